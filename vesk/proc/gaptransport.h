#pragma once

#include "vesk/proc/gapconnection.h"

#include <QMap>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>

namespace vesk {

class ProcessReaper;

// How bytes get to and from one GAP process, wherever it runs: started once, written to,
// interrupted and closed. Standard output and standard error come out merged, as one stream.
// Files on GAP's side (a workspace GAP saves or loads) travel with upload() and download().
class GapTransport : public QObject
{
    Q_OBJECT

public:
    using Environment = QMap<QString, QString>;

    explicit GapTransport(QObject *parent = nullptr) : QObject(parent) {}

    // Starts `program` with `args`; `environment` is added to the inherited environment.
    // Emits started() when GAP runs, or failedToStart() with the reason.
    virtual void start(const QString &program, const QStringList &args, const QString &workingDir,
                       const Environment &environment) = 0;
    virtual void write(const QByteArray &bytes) = 0;
    // What Ctrl-C in a terminal does: SIGINT to GAP itself.
    virtual void interrupt() = 0;
    // Ends GAP without waiting for it and emits nothing more; what is left to clean up
    // (reaping the child, the remote files) goes on after the transport is deleted.
    virtual void close() = 0;
    virtual bool isRunning() const = 0;
    // GAP's process id on the computer it runs on, 0 when none.
    virtual qint64 processId() const = 0;

    // A path for `name` (a plain file name) in a private temporary directory on GAP's side.
    // Empty until GAP has started there.
    virtual QString remoteTempPath(const QString &name) const = 0;
    // Copies a file to or from GAP's side; each returns an id that transferDone() reports.
    virtual int upload(const QString &localPath, const QString &remotePath) = 0;
    virtual int download(const QString &remotePath, const QString &localPath) = 0;
    // Runs the event loop until transfer `id` is done; false with the reason on failure.
    bool waitForTransfer(int id, QString *error = nullptr, int msecs = 600000);
    // Tells `done` how transfer `id` ended, from the event loop and not once `context` has gone:
    // a failure too when this transport goes first or `msecs` pass.
    using TransferCallback = std::function<void(bool ok, const QString &error)>;
    void whenTransferDone(int id, QObject *context, TransferCallback done, int msecs = 600000);

Q_SIGNALS:
    void started();
    void output(const QByteArray &bytes);
    void failedToStart(const QString &reason);
    // `reason` says why GAP ended when the transport knows more than the exit code (the
    // connection was lost, GAP was killed); empty when GAP exited on its own.
    void finished(int exitCode, QProcess::ExitStatus exitStatus, const QString &reason);
    void transferDone(int id, bool ok, const QString &error);

protected:
    // A file name without any directory part: what remoteTempPath() takes.
    static bool isPlainFileName(const QString &name);
    int nextTransferId() { return ++lastTransferId; }
    // Reports a transfer from the event loop, after its id has been returned.
    void reportTransferLater(int id, bool ok, const QString &error);

private:
    int lastTransferId = 0;
};

// GAP as a child process of this program. The process object outlives the transport until
// the killed child has been reaped.
class LocalTransport : public GapTransport
{
    Q_OBJECT

public:
    explicit LocalTransport(QObject *parent = nullptr);
    ~LocalTransport() override;

    void start(const QString &program, const QStringList &args, const QString &workingDir,
               const Environment &environment) override;
    void write(const QByteArray &bytes) override;
    void interrupt() override;
    void close() override;
    bool isRunning() const override;
    qint64 processId() const override;

    QString remoteTempPath(const QString &name) const override;
    int upload(const QString &localPath, const QString &remotePath) override;
    int download(const QString &remotePath, const QString &localPath) override;

private:
    void childError(QProcess::ProcessError error);
    void childFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void readOutput();
    int copyFile(const QString &from, const QString &to);

    ProcessReaper *proc = nullptr;
    QString program;
};

// The transport for a connection: LocalTransport or SshTransport.
std::unique_ptr<GapTransport> makeTransport(const GapConnection &connection);

} // namespace vesk
