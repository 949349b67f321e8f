/*
 * Starts a throwaway ssh server and describes connections to it that succeed or fail in a chosen
 * way. start() creates the keys, then lets launch() write the configuration for a free port, run
 * sshd and watch its log until it listens. The connection methods read the port and the key files,
 * so they are of use only after start() has returned an empty string. stop() ends the server and
 * also runs from the destructor, before the temporary directory is removed.
 */
#pragma once

// A private OpenSSH server on 127.0.0.1 for tests and benchmarks: its own host key, user keys,
// configuration and pid file in a temporary directory, on a free port; nothing outside that
// directory changes and no system service is used. Qt Core only.

#include "vesk/proc/gapconnection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

class SshdFixture
{
public:
    // An absolute path, as sshd demands for starting itself again.
    static constexpr const char *sshd = "/usr/sbin/sshd";

    SshdFixture() = default;
    SshdFixture(const SshdFixture &) = delete;
    SshdFixture &operator=(const SshdFixture &) = delete;
    ~SshdFixture() { stop(); }

    // Empty when the server listens; else why not (no sshd, no ssh-keygen, ...).
    QString start()
    {
        if (!QFileInfo(QString::fromLatin1(sshd)).isExecutable())
            return QStringLiteral("%1 is not installed (package openssh-server)").arg(sshd);
        if (!dir.isValid())
            return QStringLiteral("no temporary directory");
        // The empty passphrase (-N "") keeps ssh-keygen and later ssh from asking for one.
        for (const char *key : {"host_key", "id", "other_id"}) {
            const QString error =
                run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C",
                                                   "vesk-test", "-f", path(QLatin1String(key))});
            if (!error.isEmpty())
                return error;
        }
        // Only "id" is authorised; "other_id" stays out, which is what makes refusedConnection()
        // fail.
        if (!copy(path("id.pub"), path("authorized_keys")))
            return QStringLiteral("could not write authorized_keys");
        QString why;
        // A port found free can be taken by another process before sshd binds it, so each attempt
        // picks a new one. After three failures the last reason is returned.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port = freePort();
            why = launch();
            if (why.isEmpty())
                return QString();
        }
        return why;
    }

    void stop()
    {
        // Asks the server to end and kills it if it is still there after 5 seconds; the second
        // wait collects the killed process.
        if (server && server->state() != QProcess::NotRunning) {
            server->terminate();
            if (!server->waitForFinished(5000))
                server->kill();
            server->waitForFinished(5000);
        }
        server.reset();
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // The connection of a user whose key the server takes.
    vesk::GapConnection connection() const { return withKey(QStringLiteral("id"), true); }
    // A key the server does not know.
    vesk::GapConnection refusedConnection() const
    {
        return withKey(QStringLiteral("other_id"), true);
    }
    // The right key, but the server's host key is unknown to the client.
    vesk::GapConnection unknownHostConnection() const
    {
        return withKey(QStringLiteral("id"), false);
    }

    // 0 until start() has picked a port.
    int port = 0;

private:
    vesk::GapConnection withKey(const QString &key, bool knownHost) const
    {
        vesk::GapConnection c;
        c.kind = vesk::GapConnection::Ssh;
        c.host = QStringLiteral("127.0.0.1");
        c.port = port;
        c.user = userName();
        // Shuts out the user's own ssh setup: no configuration file, no further keys from an agent
        // and no host keys known elsewhere. The result then depends only on the chosen key and
        // known-hosts file.
        c.sshOptions = QStringList{
            "-F", "/dev/null",
            "-i", path(key),
            "-o", "IdentitiesOnly=yes",
            "-o", "UserKnownHostsFile=" + path(knownHost ? "known_hosts" : "no_known_hosts"),
            "-o", "GlobalKnownHostsFile=/dev/null"};
        return c;
    }

    static QString userName()
    {
        // The current user, since a server not run by root can't log in anyone else.
        const passwd *pw = ::getpwuid(::getuid());
        return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
    }

    static int freePort()
    {
        // Binds to port 0, for which the kernel picks a free port, and reads back the number. The
        // socket is closed again, so the port isn't reserved; 0 is returned on failure.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }

    static QString run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        // waitForFinished() also returns false when the program can't be started, so a missing
        // ssh-keygen ends up here as well as a timeout or a failing exit code.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit
            || p.exitCode() != 0)
            return QStringLiteral("%1 failed: %2 %3")
                .arg(program, p.errorString(), QString::fromLocal8Bit(p.readAllStandardError()));
        return QString();
    }

    static bool copy(const QString &from, const QString &to)
    {
        // QFile::copy() refuses to overwrite an existing file.
        QFile::remove(to);
        return QFile::copy(from, to);
    }

    bool writeFile(const QString &name, const QByteArray &text) const
    {
        QFile f(path(name));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    }

    QString launch()
    {
        QFile hostKey(path("host_key.pub"));
        if (!hostKey.open(QIODevice::ReadOnly))
            return QStringLiteral("no host key");
        const QList<QByteArray> words = hostKey.readAll().split(' ');
        const QByteArray known = "[127.0.0.1]:" + QByteArray::number(port) + ' ' + words.value(0)
                                 + ' ' + words.value(1) + '\n';
        const QByteArray config =
            "HostKey " + path("host_key").toLocal8Bit()
            + "\n"
              "AuthorizedKeysFile "
            + path("authorized_keys").toLocal8Bit()
            + "\n"
              "PidFile "
            + path("sshd.pid").toLocal8Bit()
            + "\n"
              "StrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
              "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
              "PubkeyAuthentication yes\nAllowTcpForwarding no\nX11Forwarding no\n"
              "PrintMotd no\nMaxSessions 30\nMaxStartups 30\n"
              // A user's ~/.bashrc is read for every ssh command; SHLVL=1 makes bash skip it, so
              // that login scripts of this machine do not slow every test session down.
              "SetEnv SHLVL=1\n";
        // Written anew at each launch, as the known-hosts line contains the port. "no_known_hosts"
        // is left empty on purpose, for unknownHostConnection().
        if (!writeFile("known_hosts", known) || !writeFile("no_known_hosts", QByteArray())
            || !writeFile("sshd_config", config))
            return QStringLiteral("could not write the server's files");

        // The log goes to a file: a pipe nobody reads would stop the server once full.
        const QString logFile = path("sshd.log");
        // sshd appends to its log, and the loop below must not take an earlier launch's text for
        // this one's.
        QFile::remove(logFile);
        // With -D sshd stays in the foreground, so that "server" is the daemon itself and stop()
        // can end it.
        QStringList argv{QString::fromLatin1(sshd),
                         "-D",
                         "-E",
                         logFile,
                         "-f",
                         path("sshd_config"),
                         "-p",
                         QString::number(port),
                         "-o",
                         "ListenAddress=127.0.0.1"};
        server = std::make_unique<QProcess>();
        server->setStandardInputFile(QProcess::nullDevice());
        server->setStandardOutputFile(path("sshd.out"));
        server->setStandardErrorFile(path("sshd.out"));
        if (::geteuid() == 0 && !QFileInfo(QStringLiteral("/run/sshd")).isDir()) {
            // sshd run by root needs its empty privilege separation directory, which only the
            // system service creates: give it one in a mount namespace of its own.
            if (QFileInfo(QStringLiteral("/usr/bin/unshare")).isExecutable()) {
                // sh takes the first argument after the script as $0, here the sshd path, and the
                // rest as "$@". Through exec sshd replaces the shell, so the signals from stop()
                // reach it directly.
                argv = QStringList{"-m", "sh", "-c",
                                   "mount -t tmpfs -o mode=755 tmpfs /run && mkdir -m 755 "
                                   "/run/sshd && exec \"$0\" \"$@\""}
                       + argv;
                server->start(QStringLiteral("/usr/bin/unshare"), argv);
            } else {
                return QStringLiteral("/run/sshd is missing and unshare is not installed");
            }
        } else {
            server->start(argv.first(), argv.mid(1));
        }
        QByteArray log;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            // Serves as the pause between looks at the log, up to 50 ms, and returns early if the
            // server exits.
            server->waitForFinished(50);
            QFile f(logFile);
            if (f.open(QIODevice::ReadOnly))
                log = f.readAll();
            // Looked at before the process state; only this line in the log counts as success.
            if (log.contains("Server listening on"))
                return QString();
            if (server->state() == QProcess::NotRunning) {
                // What sshd printed before it opened its log, or what the shell or mount
                // complained of, is found here and not in the log file.
                QFile out(path("sshd.out"));
                if (out.open(QIODevice::ReadOnly))
                    log += out.readAll();
                break;
            }
        }
        const QString why =
            QStringLiteral("sshd did not start: %1").arg(QString::fromLocal8Bit(log));
        // Leaves no half-started server behind before start() tries the next port.
        stop();
        return why;
    }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vesk-sshd-XXXXXX")};
    std::unique_ptr<QProcess> server;
};
