#include "vesk/proc/sshtransport.h"

#include "vesk/base/diagnostics.h"
#include "vesk/base/platform.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/processreaper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace vesk {

namespace {

// The wrapper's line before GAP's output: "VESK-REMOTE <pid> <directory>".
const char *const remoteLine = "VESK-REMOTE ";
// Arguments starting with this name a file in the remote temporary directory.
const char *const dirMarker = "@VESK-DIR@/";
// How much of ssh's own messages and of the text before the wrapper's line is kept.
const int tailLimit = 4096;
const int headLimit = 65536;
// How long closing may keep cleaning up on the remote side.
const int cleanupTimeout = 30000;

void appendBounded(QByteArray &buffer, const QByteArray &bytes, int limit)
{
    buffer += bytes;
    if (buffer.size() > limit)
        buffer.remove(0, buffer.size() - limit);
}

// ssh's last words: the last non-empty line of its standard error.
QString lastLine(const QByteArray &err)
{
    const QList<QByteArray> lines = err.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty())
            return QString::fromLocal8Bit(line);
    }
    return QString();
}

bool isLoginFailure(const QByteArray &err)
{
    static const QRegularExpression re(
        QStringLiteral("Permission denied|Host key verification failed|REMOTE HOST IDENTIFICATION "
                       "HAS CHANGED|No more authentication methods|Too many authentication "
                       "failures|host key is known for|Authentication failed"));
    return re.match(QString::fromLocal8Bit(err)).hasMatch();
}

// A file name for the remote directory: letters, digits and ".-_" only.
QString plainFileName(const QString &name)
{
    QString s;
    for (const QChar c : name)
        s += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('.')
                     || c == QLatin1Char('-') || c == QLatin1Char('_')
                 ? c
                 : QLatin1Char('_');
    return s;
}

std::atomic<int> g_cleanups{0};
// How long a connection whose GAP ended in good order waits for the next GAP; ssh's own
// ControlPersist (60 s) is the backstop should this program die.
int g_idleMsecs = 45000;

// Connections to a computer whose GAP ended in good order, each kept a while for the next GAP
// there (a restart, another worksheet): a new login costs a quarter of a second or more. An
// idle connection serves one transport at a time, so each GAP still has a connection of its own.
class IdleMasters
{
public:
    struct Entry {
        quint64 id = 0;
        QString key;
        QString program;
        QStringList exitArgs;
        std::unique_ptr<QTemporaryDir> dir;
    };

    static std::unique_ptr<QTemporaryDir> take(const QString &key)
    {
        // The newest first: the one least likely to have been dropped meanwhile.
        auto &all = entries();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->key != key)
                continue;
            std::unique_ptr<QTemporaryDir> dir = std::move(it->dir);
            all.erase(std::next(it).base());
            return dir;
        }
        return nullptr;
    }

    static void keep(Entry entry)
    {
        static quint64 lastId = 0;
        entry.id = ++lastId;
        const quint64 id = entry.id;
        entries().push_back(std::move(entry));
        QTimer::singleShot(g_idleMsecs,
                           [id] { close([id](const Entry &e) { return e.id == id; }); });
    }

    // Ends the kept connections that `which` picks (in the background, see SshCleanup).
    static void close(const std::function<bool(const Entry &)> &which);

private:
    static std::vector<Entry> &entries()
    {
        static std::vector<Entry> all;
        return all;
    }
};

// Runs ssh commands one after the other (end GAP and remove its directory, then stop the
// connection); lives on its own after the transport is gone, removes the local socket
// directory at the end, and gives up after a while.
class SshCleanup : public QObject
{
public:
    SshCleanup(QString program, QList<QStringList> steps, std::unique_ptr<QTemporaryDir> dir)
        : program(std::move(program)), steps(std::move(steps)), dir(std::move(dir))
    {
        ++g_cleanups;
        QTimer::singleShot(cleanupTimeout, this, [this] {
            qWarning("%s: gave up", qPrintable(VESK_FUNC));
            this->steps.clear();
            next();
        });
        next();
    }

    ~SshCleanup() override { --g_cleanups; }

private:
    void next()
    {
        release();
        if (steps.isEmpty()) {
            deleteLater();
            return;
        }
        proc = new ProcessReaper;
        proc->ref();
        proc->holdSelf();
        proc->setStandardInputFile(QProcess::nullDevice());
        proc->setStandardOutputFile(QProcess::nullDevice());
        proc->setStandardErrorFile(QProcess::nullDevice());
        connect(proc, &QProcess::finished, this, &SshCleanup::next);
        connect(proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                next();
        });
        proc->start(program, steps.takeFirst());
    }

    void release()
    {
        if (!proc)
            return;
        proc->disconnect(this);
        if (proc->state() != QProcess::NotRunning)
            proc->kill();
        proc->unref();
        proc = nullptr;
    }

    QString program;
    QList<QStringList> steps;
    std::unique_ptr<QTemporaryDir> dir;
    ProcessReaper *proc = nullptr;
};

void IdleMasters::close(const std::function<bool(const Entry &)> &which)
{
    auto &all = entries();
    for (auto it = all.begin(); it != all.end();) {
        if (!which(*it)) {
            ++it;
            continue;
        }
        new SshCleanup(it->program, {it->exitArgs}, std::move(it->dir));
        it = all.erase(it);
    }
}

// What makes two connections the same one: every argument ssh gets.
QString connectionKey(const GapConnection &conn)
{
    return (QStringList{conn.sshProgram}
            + SshTransport::sshArguments(conn, QString(), false, QString()))
        .join(QChar(0));
}

} // namespace

int SshTransport::cleanupsRunning()
{
    return g_cleanups;
}

void SshTransport::closeIdleConnections()
{
    IdleMasters::close([](const IdleMasters::Entry &) { return true; });
}

void SshTransport::finishCleanups(int msecs)
{
    // Windows closed last are deleted here, and their transports with them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    closeIdleConnections();
    QElapsedTimer t;
    t.start();
    while (g_cleanups > 0 && t.elapsed() < msecs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void SshTransport::setIdleConnectionTime(int msecs)
{
    g_idleMsecs = msecs;
}

SshTransport::SshTransport(const GapConnection &connection, QObject *parent)
    : GapTransport(parent), conn(connection)
{}

SshTransport::~SshTransport()
{
    close();
}

QString SshTransport::shellQuote(const QString &word)
{
    QString q = word;
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString SshTransport::loginFailureMessage(const GapConnection &c, const QString &sshSaid)
{
    QString command = QStringLiteral("ssh ");
    if (c.port > 0)
        command += QStringLiteral("-p %1 ").arg(c.port);
    command += c.user.isEmpty() ? c.host : c.user + QLatin1Char('@') + c.host;
    return QStringLiteral("Could not log in to %1 (ssh: %2). VESK never answers password or "
                          "host key questions: set up key authentication so that \"%3\" works "
                          "in a terminal without asking anything (accept the host key there "
                          "once; use a key without a passphrase or an ssh agent), then restart "
                          "GAP.")
        .arg(c.displayName(), sshSaid, command);
}

void SshTransport::setStartUploads(const QStringList &localFiles)
{
    startUploads = localFiles;
}

bool SshTransport::ensureControlDir(QString *error)
{
    if (controlDir)
        return true;
    controlDir = IdleMasters::take(connectionKey(conn));
    if (controlDir) {
        qDebug("%s: the connection to %s is used again", qPrintable(VESK_FUNC),
               qPrintable(conn.displayName()));
        return true;
    }
    // A short path: the socket's name must fit in a sockaddr_un.
    auto dir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1String("/vesk-ssh-XXXXXX"));
    if (!dir->isValid()) {
        if (error)
            *error = QStringLiteral("Could not create a directory for the ssh connection: %1")
                         .arg(dir->errorString());
        return false;
    }
    controlDir = std::move(dir);
    return true;
}

QString SshTransport::controlPath() const
{
    return controlDir ? controlDir->path() + QLatin1String("/ssh-%C") : QString();
}

QStringList SshTransport::sshArguments(const QString &remoteCommand) const
{
    return sshArguments(conn, controlPath(), true, remoteCommand);
}

QStringList SshTransport::sshArguments(const GapConnection &conn, const QString &controlPath,
                                       bool mayStartMaster, const QString &remoteCommand)
{
    QStringList a{QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                  mayStartMaster ? QStringLiteral("ControlMaster=auto")
                                 : QStringLiteral("ControlMaster=no"),
                  QStringLiteral("-o"), QStringLiteral("ControlPath=") + controlPath,
                  // If this program dies, the connection ends a minute later by itself.
                  QStringLiteral("-o"), QStringLiteral("ControlPersist=60"), QStringLiteral("-o"),
                  QStringLiteral("ConnectTimeout=20"), QStringLiteral("-o"),
                  QStringLiteral("ServerAliveInterval=15"), QStringLiteral("-o"),
                  QStringLiteral("ServerAliveCountMax=4"),
                  // GAP needs neither a terminal nor the user's agent or display.
                  QStringLiteral("-T"), QStringLiteral("-a"), QStringLiteral("-x")};
    if (conn.port > 0)
        a << QStringLiteral("-p") << QString::number(conn.port);
    if (!conn.user.isEmpty())
        a << QStringLiteral("-l") << conn.user;
    a += conn.sshOptions;
    a << QStringLiteral("--") << conn.host;
    if (!remoteCommand.isEmpty())
        a << remoteCommand;
    return a;
}

void SshTransport::runSsh(const QString &remoteCommand, const Done &done, const QString &inputFile,
                          const QString &outputFile)
{
    auto *p = new ProcessReaper;
    p->ref();
    p->holdSelf();
    helpers.append(p);
    struct Buffers {
        QByteArray out;
        QByteArray err;
    };
    auto buffers = std::make_shared<Buffers>();
    connect(p, &QProcess::readyReadStandardOutput, this,
            [p, buffers] { appendBounded(buffers->out, p->readAllStandardOutput(), headLimit); });
    connect(p, &QProcess::readyReadStandardError, this,
            [p, buffers] { appendBounded(buffers->err, p->readAllStandardError(), tailLimit); });
    auto end = [this, p, buffers, done](int code, QProcess::ExitStatus status) {
        appendBounded(buffers->out, p->readAllStandardOutput(), headLimit);
        appendBounded(buffers->err, p->readAllStandardError(), tailLimit);
        p->disconnect(this);
        helpers.removeAll(p);
        p->unref();
        done(code, status, buffers->out, buffers->err);
    };
    connect(p, &QProcess::finished, this, end);
    connect(p, &QProcess::errorOccurred, this, [p, buffers, end](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        // No ssh at all: its absence is told as ssh's last words.
        buffers->err += "\n" + p->errorString().toLocal8Bit();
        end(-1, QProcess::CrashExit);
    });
    p->setStandardInputFile(inputFile.isEmpty() ? QProcess::nullDevice() : inputFile);
    if (!outputFile.isEmpty())
        p->setStandardOutputFile(outputFile);
    p->program = conn.sshProgram;
    platform::endWithThisProgram(*p);
    p->start(conn.sshProgram, sshArguments(remoteCommand));
}

void SshTransport::start(const QString &prog, const QStringList &arguments, const QString &dir,
                         const Environment &env)
{
    if (startRequested || closed) {
        diag::assertionFailed(VESK_FUNC, "!startRequested && !closed");
        return;
    }
    startRequested = true;
    program = prog;
    args = arguments;
    workingDir = dir;
    environment = env;
    if (!conn.error.isEmpty()) {
        failStart(conn.error);
        return;
    }
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    for (auto it = env.constBegin(); it != env.constEnd(); ++it) {
        if (!name.match(it.key()).hasMatch() || it.value().contains(QLatin1Char('\n'))
            || it.value().contains(QLatin1Char('\r')) || it.value().contains(QChar(0))) {
            failStart(QStringLiteral("The environment variable %1 cannot be handed to GAP on %2.")
                          .arg(it.key(), conn.displayName()));
            return;
        }
    }
    QString error;
    if (!ensureControlDir(&error)) {
        failStart(error);
        return;
    }
    if (startUploads.isEmpty() || remoteDirPrepared)
        launchGap();
    else
        prepareRemoteDir();
}

void SshTransport::failStart(const QString &reason)
{
    // Reported from the event loop: the caller may still be inside start().
    QTimer::singleShot(0, this, [this, reason] {
        if (!closed)
            Q_EMIT failedToStart(reason);
    });
}

void SshTransport::prepareRemoteDir()
{
    const QString cmd =
        QStringLiteral("umask 077 && d=$(mktemp -d \"${TMPDIR:-/tmp}/vesk.XXXXXXXX\")"
                       " && printf '")
        + QLatin1String(remoteLine) + QStringLiteral("%s\\n' \"$d\"");
    runSsh(cmd, [this](int code, QProcess::ExitStatus status, const QByteArray &out,
                       const QByteArray &err) {
        const int at = int(out.indexOf(remoteLine));
        const QString dir = at < 0 ? QString()
                                   : QString::fromLocal8Bit(out.mid(at + int(qstrlen(remoteLine))))
                                         .section(QLatin1Char('\n'), 0, 0);
        if (code != 0 || status != QProcess::NormalExit || !dir.startsWith(QLatin1Char('/'))) {
            failStart(startFailure(code, status, err));
            return;
        }
        remoteDir = dir;
        remoteDirPrepared = true;
        uploadStartFiles();
    });
}

void SshTransport::uploadStartFiles()
{
    uploadsLeft = int(startUploads.size());
    auto failures = std::make_shared<QStringList>();
    for (int i = 0; i < startUploads.size(); ++i) {
        const QString local = startUploads.at(i);
        const QString remote = remoteDir + QLatin1Char('/') + QStringLiteral("u%1-").arg(i)
                               + plainFileName(QFileInfo(local).fileName());
        const int id = upload(local, remote);
        auto conn = std::make_shared<QMetaObject::Connection>();
        *conn = connect(this, &GapTransport::transferDone, this,
                        [this, id, conn, failures](int doneId, bool ok, const QString &error) {
                            if (doneId != id)
                                return;
                            disconnect(*conn);
                            if (!ok)
                                *failures << error;
                            if (--uploadsLeft > 0)
                                return;
                            if (failures->isEmpty())
                                launchGap();
                            else
                                failStart(failures->join(QLatin1Char('\n')));
                        });
    }
}

QStringList SshTransport::mappedArgs() const
{
    const QString restore = get_restore_g();
    QStringList mapped;
    for (const QString &a : args) {
        const int upload = int(startUploads.indexOf(a));
        if (!restore.isEmpty() && a == restore)
            mapped << QLatin1String(dirMarker) + QLatin1String("restore.g");
        else if (upload >= 0)
            mapped << QLatin1String(dirMarker) + QStringLiteral("u%1-").arg(upload)
                          + plainFileName(QFileInfo(a).fileName());
        else
            mapped << a;
    }
    return mapped;
}

QString SshTransport::wrapperScript() const
{
    // The support script's bootstrap as a printf format with the remote script path as "%s".
    const QChar slot(1);
    QString format = restoreScriptText(QString(slot));
    format.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    format.replace(QLatin1Char('%'), QLatin1String("%%"));
    format.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    format.replace(slot, QLatin1String("%s"));
    const int scriptSize = int(supportScriptText().size());

    // One line of shell: no line breaks, which some login shells do not take inside quotes.
    QStringList s;
    s << QStringLiteral("umask 077");
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
        s << QStringLiteral("IFS= read -r %1 || exit 126").arg(it.key())
          << QStringLiteral("export %1").arg(it.key());
    if (remoteDirPrepared)
        s << QStringLiteral("d=%1").arg(shellQuote(remoteDir));
    else
        s << QStringLiteral("d=$(mktemp -d \"${TMPDIR:-/tmp}/vesk.XXXXXXXX\") || exit 126");
    // The directory goes into GAP string literals as it is.
    s << QStringLiteral("case $d in *\\\"*|*\\\\*) echo \"vesk: unusable temporary directory "
                        "$d\" >&2; exit 126;; esac")
      // Nothing follows the script on standard input before GAP runs: head cannot read past it.
      << QStringLiteral("head -c %1 >\"$d/vesk.g\" || exit 126").arg(scriptSize)
      << QStringLiteral("printf %1 \"$d/vesk.g\" \"$d/vesk.g\" >\"$d/restore.g\" || exit 126")
             .arg(shellQuote(format))
      // Arguments naming the remote directory get its real path.
      << QStringLiteral("n=$#; while [ \"$n\" -gt 0 ]; do a=$1; shift; case $a in %1*) "
                        "a=$d/${a#%1};; esac; set -- \"$@\" \"$a\"; n=$((n-1)); done")
             .arg(QLatin1String(dirMarker));
    if (!workingDir.isEmpty())
        s << QStringLiteral("cd %1 || exit 126").arg(shellQuote(workingDir));
    // When the session ends (this program, its ssh or the connection gone), nobody can
    // interrupt or close GAP any more, and GAP computing would not notice: its input comes
    // through a relay outside its process tree, which ends GAP at the end of the session's
    // input (cat ends; killed by a signal, it found GAP gone). Where the session's input is
    // also its output (a server using a socket pair), the relay lets go of it once GAP has
    // ended, so that the session can close.
    s << QStringLiteral("p=$$; mkfifo \"$d/gap-input\" || exit 126; exec 3<&0")
      << QStringLiteral("( ( trap '' INT HUP; cat <&3 >\"$d/gap-input\" & c=$!; exec 3<&-; "
                        "( while kill -0 $p; do sleep 2; done; kill $c ) & wait $c; "
                        "[ $? -ge 128 ] || kill -KILL $p ) </dev/null >/dev/null 2>&1 & )")
      << QStringLiteral("printf '%1%s %s\\n' \"$$\" \"$d\"").arg(QLatin1String(remoteLine))
      << QStringLiteral("exec %1 \"$@\" <\"$d/gap-input\" 3<&- 2>&1").arg(program);
    return s.join(QLatin1String("; "));
}

void SshTransport::launchGap()
{
    if (closed)
        return;
    QStringList command{QStringLiteral("exec sh -c"), shellQuote(wrapperScript()),
                        QStringLiteral("vesk-gap")};
    for (const QString &a : mappedArgs())
        command << shellQuote(a);

    gap = new ProcessReaper;
    gap->ref();
    connect(gap, &QProcess::readyReadStandardOutput, this, &SshTransport::readGapOutput);
    connect(gap, &QProcess::readyReadStandardError, this, &SshTransport::readGapErrors);
    connect(gap, &QProcess::finished, this, &SshTransport::gapFinished);
    connect(gap, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        const QString why = gap->errorString();
        close();
        Q_EMIT failedToStart(QStringLiteral("Could not run the ssh program \"%1\" (%2): install "
                                            "the OpenSSH client.")
                                 .arg(conn.sshProgram, why));
    });
    gap->program = conn.sshProgram;
    // Its end closes GAP's session, and the wrapper then ends GAP.
    platform::endWithThisProgram(*gap);
    gap->holdSelf();
    gap->start(conn.sshProgram, sshArguments(command.join(QLatin1Char(' '))),
               QIODevice::ReadWrite | QIODevice::Unbuffered);

    QByteArray preamble;
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
        preamble += it.value().toLocal8Bit() + '\n';
    preamble += supportScriptText();
    gap->write(preamble);
}

void SshTransport::readGapErrors()
{
    if (gap)
        appendBounded(errors, gap->readAllStandardError(), tailLimit);
}

void SshTransport::readGapOutput()
{
    if (!gap)
        return;
    QByteArray bytes = gap->readAllStandardOutput();
    if (!gapStarted) {
        // Login scripts may print before the wrapper: everything up to its line is dropped.
        head += bytes;
        const int at = int(head.indexOf(remoteLine));
        const int eol = at < 0 ? -1 : int(head.indexOf('\n', at));
        if (eol < 0) {
            if (head.size() > headLimit) {
                const QString why = QStringLiteral("GAP on %1 did not start: the remote side "
                                                   "printed too much before it.")
                                        .arg(conn.displayName());
                close();
                Q_EMIT failedToStart(why);
            }
            return;
        }
        const QString line = QString::fromLocal8Bit(
            head.mid(at + int(qstrlen(remoteLine)), eol - at - int(qstrlen(remoteLine))));
        const qint64 pid = line.section(QLatin1Char(' '), 0, 0).toLongLong();
        const QString dir = line.section(QLatin1Char(' '), 1);
        // Closing kills this process and removes this directory: they must be what the
        // wrapper made.
        static const QRegularExpression made(QStringLiteral("^/.*/vesk\\.[A-Za-z0-9]{8}$"));
        if (pid <= 1 || (remoteDirPrepared ? dir != remoteDir : !made.match(dir).hasMatch())) {
            const QString why = QStringLiteral("GAP on %1 did not start: the remote side "
                                               "answered \"%2\".")
                                    .arg(conn.displayName(), line.left(200));
            close();
            Q_EMIT failedToStart(why);
            return;
        }
        remotePid = pid;
        remoteDir = dir;
        remoteMayRun = true;
        bytes = head.mid(eol + 1);
        head.clear();
        gapStarted = true;
        everStarted = true;
        qDebug("%s: GAP runs on %s as process %lld", qPrintable(VESK_FUNC),
               qPrintable(conn.displayName()), remotePid);
        if (!heldInput.isEmpty()) {
            gap->write(std::exchange(heldInput, QByteArray()));
            startInterrupter();
        }
        Q_EMIT started();
        if (!gap)
            return;
    }
    if (!bytes.isEmpty())
        Q_EMIT output(bytes);
}

void SshTransport::gapFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug("%s: %d %d", qPrintable(VESK_FUNC), exitCode, int(exitStatus));
    readGapOutput();
    readGapErrors();
    if (!gap)
        return;
    const bool wasStarted = gapStarted;
    // An exit status came through: the remote GAP is gone, and its process id may be reused.
    if (exitStatus == QProcess::NormalExit && exitCode != 255)
        remoteMayRun = false;
    if (exitStatus == QProcess::NormalExit && exitCode == 255)
        connectionBroken = true;
    stopInterrupter();
    gap->disconnect(this);
    gap->unref();
    gap = nullptr;
    if (wasStarted)
        Q_EMIT finished(exitCode, exitStatus, endReason(exitCode, exitStatus));
    else
        Q_EMIT failedToStart(startFailure(exitCode, exitStatus, errors));
}

QString SshTransport::startFailure(int exitCode, QProcess::ExitStatus status,
                                   const QByteArray &err) const
{
    const QString said = lastLine(err);
    if (status == QProcess::CrashExit)
        return QStringLiteral("The connection to %1 was lost while GAP was starting: %2.")
            .arg(conn.displayName(),
                 said.isEmpty() ? QStringLiteral("the ssh program ended unexpectedly") : said);
    if (exitCode == 255 && isLoginFailure(err))
        return loginFailureMessage(conn, said);
    if (exitCode == 255)
        return QStringLiteral("Could not connect to %1: %2")
            .arg(conn.displayName(), said.isEmpty() ? QStringLiteral("ssh gave no reason") : said);
    return QStringLiteral("GAP could not be started on %1 (exit code %2)%3")
        .arg(conn.displayName())
        .arg(exitCode)
        .arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said);
}

QString SshTransport::endReason(int exitCode, QProcess::ExitStatus status) const
{
    const QString said = lastLine(errors);
    if (status == QProcess::CrashExit)
        return QStringLiteral("The connection to %1 was lost: the ssh program was ended.")
            .arg(conn.displayName());
    if (exitCode == 255)
        return QStringLiteral("The connection to %1 was lost: %2")
            .arg(conn.displayName(), said.isEmpty() ? QStringLiteral("ssh gave no reason") : said);
    if (exitCode == 127)
        return QStringLiteral("The GAP command \"%1\" was not found on %2.")
            .arg(program, conn.displayName());
    return QString();
}

void SshTransport::write(const QByteArray &bytes)
{
    if (gap && gapStarted) {
        gap->write(bytes);
        startInterrupter();
    } else if (startRequested && !gapStarted && !closed) {
        // Held back until the wrapper has read its own part of standard input.
        heldInput += bytes;
    } else {
        diag::assertionFailed(VESK_FUNC, "gap");
    }
}

void SshTransport::interrupt()
{
    if (!gap || !remoteMayRun)
        return;
    // Written while the session still opens, the line waits in its input.
    if (interrupter) {
        interrupter->write("\n");
        ++interruptsUnanswered;
        return;
    }
    interruptBySsh();
}

void SshTransport::interruptBySsh()
{
    runSsh(QStringLiteral("kill -INT %1").arg(remotePid),
           [](int code, QProcess::ExitStatus, const QByteArray &, const QByteArray &err) {
               if (code != 0)
                   qWarning("could not interrupt GAP: %s", qPrintable(lastLine(err)));
           });
}

void SshTransport::startInterrupter()
{
    if (interrupterStarted || closed || !controlDir || remotePid <= 1)
        return;
    interrupterStarted = true;
    // Shell builtins per line: no process starts on either side when the user interrupts. Each
    // signal sent is answered with a line; the loop ends with the session, when its input ends.
    const QString loop =
        QStringLiteral("while IFS= read -r l; do kill -INT %1 || exit 1; echo; done")
            .arg(remotePid);
    auto *p = new ProcessReaper;
    p->ref();
    p->holdSelf();
    interrupter = p;
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] {
        const int answered = int(p->readAllStandardOutput().count('\n'));
        interruptsUnanswered = std::max(0, interruptsUnanswered - answered);
    });
    connect(p, &QProcess::readyReadStandardError, this, [p] {
        const QByteArray said = p->readAllStandardError().left(tailLimit);
        qWarning("%s: %s", qPrintable(VESK_FUNC), qPrintable(lastLine(said).left(200)));
    });
    connect(p, &QProcess::finished, this, &SshTransport::interrupterGone);
    connect(p, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            interrupterGone();
    });
    p->program = conn.sshProgram;
    platform::endWithThisProgram(*p);
    p->start(conn.sshProgram, sshArguments(QStringLiteral("exec sh -c ") + shellQuote(loop)),
             QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void SshTransport::interrupterGone()
{
    if (!interrupter)
        return;
    const int answered = int(interrupter->readAllStandardOutput().count('\n'));
    const bool owed = interruptsUnanswered > answered;
    stopInterrupter();
    // The session was refused or lost: an interrupt it took and did not answer goes by a login
    // of its own, as every later one does.
    if (owed && gap && remoteMayRun)
        interruptBySsh();
}

void SshTransport::stopInterrupter()
{
    interruptsUnanswered = 0;
    if (!interrupter)
        return;
    ProcessReaper *p = std::exchange(interrupter, nullptr);
    p->disconnect(this);
    // Its session ends with it: the remote loop reads the end of its input.
    if (p->state() != QProcess::NotRunning)
        p->kill();
    p->unref();
}

bool SshTransport::isRunning() const
{
    return gap && gapStarted;
}

qint64 SshTransport::processId() const
{
    return gapStarted ? remotePid : 0;
}

qint64 SshTransport::sshProcessId() const
{
    return gap ? gap->processId() : 0;
}

void SshTransport::close()
{
    if (closed)
        return;
    closed = true;
    for (const QPointer<ProcessReaper> &h : helpers) {
        if (!h)
            continue;
        h->disconnect(this);
        if (h->state() != QProcess::NotRunning)
            h->kill();
        h->unref();
    }
    helpers.clear();
    stopInterrupter();
    if (gap) {
        gap->disconnect(this);
        if (gap->state() != QProcess::NotRunning)
            gap->kill();
        gap->unref();
        gap = nullptr;
    }
    for (int id : std::exchange(pendingTransfers, {}))
        reportTransferLater(id, false, QStringLiteral("the connection to GAP was closed"));
    if (!controlDir)
        return;
    QStringList parts;
    if (remoteMayRun)
        parts << QStringLiteral("kill -KILL %1 2>/dev/null").arg(remotePid);
    if (remoteDir.startsWith(QLatin1Char('/')))
        parts << QStringLiteral("rm -rf -- %1").arg(shellQuote(remoteDir));
    // Without starting a new master: through the connection while it lasts, else directly.
    QList<QStringList> steps;
    if (!parts.isEmpty())
        steps << sshArguments(conn, controlPath(), false, parts.join(QLatin1String("; ")));
    const QStringList exitArgs = QStringList{QStringLiteral("-O"), QStringLiteral("exit")}
                                 + sshArguments(conn, controlPath(), false, QString());
    // A connection that carried a GAP to its end in good order serves the next GAP there at
    // once (a restart); its clean-up here shares it meanwhile.
    if (everStarted && !connectionBroken) {
        IdleMasters::Entry kept;
        kept.key = connectionKey(conn);
        kept.program = conn.sshProgram;
        kept.exitArgs = exitArgs;
        kept.dir = std::move(controlDir);
        IdleMasters::keep(std::move(kept));
    } else {
        steps << exitArgs;
    }
    new SshCleanup(conn.sshProgram, steps, std::move(controlDir));
}

QString SshTransport::remoteTempPath(const QString &name) const
{
    if (remoteDir.isEmpty() || !isPlainFileName(name))
        return QString();
    return remoteDir + QLatin1Char('/') + name;
}

int SshTransport::transfer(const QString &remoteCommand, const QString &inputFile,
                           const QString &outputFile)
{
    const int id = nextTransferId();
    QString error;
    if (closed) {
        reportTransferLater(id, false, QStringLiteral("the connection is closed"));
        return id;
    }
    if (!ensureControlDir(&error)) {
        reportTransferLater(id, false, error);
        return id;
    }
    if (!inputFile.isEmpty() && !QFileInfo(inputFile).isFile()) {
        reportTransferLater(id, false, QStringLiteral("%1 is not a file").arg(inputFile));
        return id;
    }
    const bool toRemote = outputFile.isEmpty();
    pendingTransfers << id;
    auto done = [this, id, outputFile, toRemote](int code, QProcess::ExitStatus status,
                                                 const QByteArray &, const QByteArray &err) {
        pendingTransfers.removeAll(id);
        const bool ok = code == 0 && status == QProcess::NormalExit;
        if (!ok && !toRemote)
            QFile::remove(outputFile);
        const QString said = lastLine(err);
        const QString why =
            ok ? QString()
               : QStringLiteral("Copying a file %1 %2 failed: %3")
                     .arg(toRemote ? QStringLiteral("to") : QStringLiteral("from"),
                          conn.displayName(),
                          said.isEmpty() ? QStringLiteral("exit code %1").arg(code) : said);
        Q_EMIT transferDone(id, ok, why);
    };
    runSsh(remoteCommand, done, inputFile, outputFile);
    return id;
}

int SshTransport::upload(const QString &localPath, const QString &remotePath)
{
    // The file goes to a new name first, so that a broken transfer leaves no half file.
    const QString part = remotePath + QLatin1String(".part");
    return transfer(QStringLiteral("umask 077 && cat > %1 && mv -f -- %1 %2")
                        .arg(shellQuote(part), shellQuote(remotePath)),
                    localPath, QString());
}

int SshTransport::download(const QString &remotePath, const QString &localPath)
{
    return transfer(QStringLiteral("cat -- %1").arg(shellQuote(remotePath)), QString(), localPath);
}

} // namespace vesk
