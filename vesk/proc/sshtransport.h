#pragma once

#include "vesk/proc/gaptransport.h"

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class QTemporaryDir;

namespace vesk {

// GAP on another computer, through the system's OpenSSH client. Every ssh this transport runs
// shares one connection (a control master whose socket lies in a private local directory), so
// GAP's streams, the interrupt and the file transfers cost one login. ssh runs in batch mode: a
// password or host-key question fails with a message instead of being asked.
//
// The environment values never appear on a command line: a small shell wrapper on the remote
// side reads them from the first lines of its standard input, copies the support script into a
// fresh remote temporary directory, prints its process id and that directory on a line of its
// own, and replaces itself with the remote GAP command. GAP's input passes through a relay that
// ends GAP when the session ends (this program, its ssh or the connection gone).
// From GAP's first input on, a second session on the connection waits for interrupts: one line
// to it is one SIGINT to GAP, with no new ssh and no new session per interrupt.
// close() kills the remote GAP and removes the remote directory; the connection is kept a while
// for the next GAP on that computer (see closeIdleConnections()).
class SshTransport : public GapTransport
{
    Q_OBJECT

public:
    explicit SshTransport(const GapConnection &connection, QObject *parent = nullptr);
    ~SshTransport() override;

    // Local files that travel to the remote temporary directory before GAP starts; each
    // argument naming one of them names the remote copy instead.
    void setStartUploads(const QStringList &localFiles);

    // `program` is the remote command line (a shell command, used as written); the arguments
    // are quoted for the remote shell. An argument naming the local support script (restore.g)
    // names the remote copy. `workingDir` is a remote directory (empty: the remote home).
    void start(const QString &program, const QStringList &args, const QString &workingDir,
               const Environment &environment) override;
    void write(const QByteArray &bytes) override;
    void interrupt() override;
    void close() override;
    bool isRunning() const override;
    // The remote GAP's process id.
    qint64 processId() const override;
    // The local ssh client that carries GAP's streams.
    qint64 sshProcessId() const;

    QString remoteTempPath(const QString &name) const override;
    QString remoteTempDir() const { return remoteDir; }
    int upload(const QString &localPath, const QString &remotePath) override;
    int download(const QString &remotePath, const QString &localPath) override;

    // The ssh command line for a remote command through this transport's connection.
    QStringList sshArguments(const QString &remoteCommand) const;
    // The same for any connection and control socket; only `mayStartMaster` makes a new
    // control master when none runs.
    static QStringList sshArguments(const GapConnection &connection, const QString &controlPath,
                                    bool mayStartMaster, const QString &remoteCommand);
    QString controlPath() const;

    // Clean-ups of closed transports still going on in the background (the event loop runs
    // them); a program about to quit may wait for them to reach 0.
    static int cleanupsRunning();
    // A connection whose GAP ended in good order is kept a while for the next GAP on the same
    // computer; this ends the kept ones now.
    static void closeIdleConnections();
    // For a program about to quit: ends the kept connections and runs the clean-ups for up to
    // `msecs`.
    static void finishCleanups(int msecs);
    // How long a kept connection waits (tests).
    static void setIdleConnectionTime(int msecs);

    // Quotes a word for a POSIX shell.
    static QString shellQuote(const QString &word);
    // The text shown when ssh could not log in: how to set up key authentication.
    static QString loginFailureMessage(const GapConnection &connection, const QString &sshSaid);

private:
    using Done = std::function<void(int exitCode, QProcess::ExitStatus status,
                                    const QByteArray &out, const QByteArray &err)>;

    bool ensureControlDir(QString *error);
    // Runs a remote command through the connection; standard input from `inputFile` (else
    // nothing), standard output into `outputFile` when given.
    void runSsh(const QString &remoteCommand, const Done &done,
                const QString &inputFile = QString(), const QString &outputFile = QString());
    void prepareRemoteDir();
    void uploadStartFiles();
    void launchGap();
    // The session that interrupts GAP on each line it reads. Started with GAP's first input, it
    // opens while GAP computes rather than while GAP starts; once only.
    void startInterrupter();
    void stopInterrupter();
    void interrupterGone();
    void interruptBySsh();
    QString wrapperScript() const;
    QStringList mappedArgs() const;
    void readGapOutput();
    void readGapErrors();
    void gapFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void failStart(const QString &reason);
    QString startFailure(int exitCode, QProcess::ExitStatus status, const QByteArray &err) const;
    QString endReason(int exitCode, QProcess::ExitStatus status) const;
    int transfer(const QString &remoteCommand, const QString &inputFile, const QString &outputFile);

    GapConnection conn;
    std::unique_ptr<QTemporaryDir> controlDir;
    QStringList startUploads;
    QString program;
    QStringList args;
    QString workingDir;
    Environment environment;
    bool startRequested = false;
    bool remoteDirPrepared = false;
    int uploadsLeft = 0;

    ProcessReaper *gap = nullptr;
    QByteArray head;      // GAP's standard output before the wrapper's line
    QByteArray errors;    // the last of ssh's standard error
    QByteArray heldInput; // written before GAP ran
    bool gapStarted = false;
    bool everStarted = false;
    bool connectionBroken = false; // ssh said so (exit code 255)
    bool closed = false;
    qint64 remotePid = 0;
    bool remoteMayRun = false;
    QString remoteDir;
    QList<QPointer<ProcessReaper>> helpers;
    ProcessReaper *interrupter = nullptr;
    bool interrupterStarted = false;
    int interruptsUnanswered = 0;
    QList<int> pendingTransfers;
};

} // namespace vesk
