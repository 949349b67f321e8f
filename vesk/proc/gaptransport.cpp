/*
 * Runs GAP as a local child process and holds what all transports share for following file
 * transfers. Output and the child's end come in as QProcess signals and go out as the transport's
 * own; each way of ending detaches the process object before it is reported. Transfers are known
 * by id and report through transferDone(), which callers either wait for in a nested event loop or
 * have passed to a callback. The process object is reference counted, so it can outlive the
 * transport until the child has ended.
 */
#include "vesk/proc/gaptransport.h"

#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/platform.h"
#include "vesk/proc/processreaper.h"
#include "vesk/proc/sshtransport.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

namespace vesk {

// The nested loop ends on the matching transferDone(), on the timeout or when the transport is
// destroyed. Other events are handled meanwhile, so the caller must expect its own state to change
// during the call.
bool GapTransport::waitForTransfer(int id, QString *error, int msecs)
{
    bool done = false;
    bool success = false;
    QString why = QStringLiteral("the transfer did not end in time");
    QEventLoop loop;
    // Several transfers may be under way: while waiting for id 2, the end of id 1 is passed over
    // and the loop runs on.
    const auto conn = connect(this, &GapTransport::transferDone, &loop,
                              [&](int doneId, bool ok, const QString &err) {
                                  if (doneId != id)
                                      return;
                                  done = true;
                                  success = ok;
                                  why = err;
                                  loop.quit();
                              });
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    // A handler run by the loop may delete this transport; afterwards no member may be touched
    // unless the guard still holds.
    QPointer<GapTransport> guard(this);
    loop.exec();
    if (guard)
        disconnect(conn);
    // After a plain timeout the guard is still set, and the text given at the start remains.
    if (!done && !guard)
        why = QStringLiteral("the connection to GAP was closed");
    if (error)
        *error = success ? QString() : why;
    return success;
}

void GapTransport::whenTransferDone(int id, QObject *context, TransferCallback done, int msecs)
{
    // Goes with the context, and with it all that would report.
    auto *watch = new QObject(context);
    // Shared by the copies of finish in the three connections below, so that the first event wins.
    // If the transfer succeeds and the transport is destroyed before the queued call runs, success
    // is still what gets reported.
    const auto ended = std::make_shared<bool>(false);
    const auto finish = [watch, ended, done](bool ok, const QString &why) {
        if (std::exchange(*ended, true))
            return;
        // Never from within this transport's signal or its destructor.
        QMetaObject::invokeMethod(
            watch,
            [watch, done, ok, why] {
                // Takes the timer and the connections along, as they all hang on this object.
                watch->deleteLater();
                done(ok, why);
            },
            Qt::QueuedConnection);
    };
    connect(this, &GapTransport::transferDone, watch,
            [id, finish](int doneId, bool ok, const QString &why) {
                if (doneId == id)
                    finish(ok, why);
            });
    connect(this, &QObject::destroyed, watch,
            [finish] { finish(false, QStringLiteral("the connection to GAP was closed")); });
    auto *timer = new QTimer(watch);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, watch,
            [finish] { finish(false, QStringLiteral("the transfer did not end in time")); });
    timer->start(msecs);
}

// Keeps a name from leading out of the temporary directory: "ws.g" passes, while "../ws.g" fails
// for its slash and ".." for naming the parent.
bool GapTransport::isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\n'))
           && !name.contains(QChar(0));
}

// A local copy is finished before its id is returned, so a direct signal would come before anyone
// could listen for that id. With this object as context, nothing is emitted once the transport is
// gone.
void GapTransport::reportTransferLater(int id, bool ok, const QString &error)
{
    QTimer::singleShot(0, this, [this, id, ok, error] { Q_EMIT transferDone(id, ok, error); });
}

LocalTransport::LocalTransport(QObject *parent) : GapTransport(parent) {}

LocalTransport::~LocalTransport()
{
    close();
}

void LocalTransport::start(const QString &prog, const QStringList &args, const QString &workingDir,
                           const Environment &environment)
{
    if (proc) {
        diag::assertionFailed(VESK_FUNC, "!proc");
        return;
    }
    program = prog;
    proc = new ProcessReaper;
    // The transport's own reference; holdSelf() below adds the second, which lasts until the child
    // ends.
    proc->ref();
    connect(proc, &QProcess::started, this, &GapTransport::started);
    connect(proc, &QProcess::errorOccurred, this, &LocalTransport::childError);
    connect(proc, &QProcess::finished, this, &LocalTransport::childFinished);
    connect(proc, &QProcess::readyReadStandardOutput, this, &LocalTransport::readOutput);
    proc->setProcessChannelMode(QProcess::MergedChannels);
    // Nobody could reach a GAP that outlived this program: it would compute on for nothing.
    platform::endWithThisProgram(*proc);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A name that is already inherited gets the value given here.
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it)
        env.insert(it.key(), it.value());
    proc->setProcessEnvironment(env);

    proc->program = prog;
    proc->setProgram(prog);
    proc->setArguments(args);
    if (!workingDir.isEmpty())
        proc->setWorkingDirectory(workingDir);
    // Taken before start(), so that a failure to start also finds the handler that drops this
    // reference.
    proc->holdSelf();
    proc->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void LocalTransport::write(const QByteArray &bytes)
{
    if (!proc) {
        diag::assertionFailed(VESK_FUNC, "proc");
        return;
    }
    proc->write(bytes);
}

void LocalTransport::interrupt()
{
    if (!proc)
        return;
#ifdef Q_OS_WIN
    const QString kill = QCoreApplication::applicationDirPath() + QLatin1String("/kill.exe");
    if (!QFileInfo::exists(kill)) {
        qCritical("kill.exe not found");
        return;
    }
    const QString dir = QFileInfo(program).absolutePath();
    if (!QFileInfo::exists(dir + QLatin1String("/cygwin1.dll"))) {
        qCritical("cygwin1.dll not found");
        return;
    }
    // The tool runs in GAP's own directory, where cygwin1.dll was just found, and this call blocks
    // for up to 10 seconds.
    const QStringList args{QStringLiteral("-SIGINT"), QString::number(proc->processId())};
    qDebug() << "calling" << kill << args << dir;
    QProcess killer;
    killer.setWorkingDirectory(dir);
    killer.start(kill, args);
    if (!killer.waitForFinished(10000))
        qCritical("error in waitForFinished()");
#else
    QString error;
    if (!platform::interruptProcess(proc->processId(), &error))
        qCritical("could not interrupt GAP: %s", qPrintable(error));
#endif
}

void LocalTransport::close()
{
    if (!proc)
        return;
    // Disconnected before the kill, or the child's death would come back as a crash and be emitted
    // as finished().
    proc->disconnect(this);
    if (proc->state() != QProcess::NotRunning)
        proc->kill();
    // Leaves the count at 1 while the child still runs; the process object deletes itself when the
    // child has ended.
    proc->unref();
    proc = nullptr;
}

bool LocalTransport::isRunning() const
{
    // A child that is still starting does not count as running.
    return proc && proc->state() == QProcess::Running;
}

qint64 LocalTransport::processId() const
{
    return proc ? proc->processId() : 0;
}

void LocalTransport::readOutput()
{
    if (!proc)
        return;
    const QByteArray bytes = proc->readAllStandardOutput();
    if (!bytes.isEmpty())
        Q_EMIT output(bytes);
}

void LocalTransport::childError(QProcess::ProcessError error)
{
    qDebug("%s: %d", qPrintable(VESK_FUNC), int(error));
    // Only errors that end the child matter; the others leave it running.
    if (error == QProcess::FailedToStart) {
        // Read before close(), which sets proc to null.
        const QString reason = proc->errorString();
        close();
        Q_EMIT failedToStart(reason);
    } else if (error == QProcess::Crashed) {
        // QProcess reports a crash as an error first and as finished afterwards. Closing here cuts
        // off the second report, so finished() goes out once, with -1 as the exit code.
        readOutput();
        const QString reason = QStringLiteral("GAP crashed or was killed");
        close();
        Q_EMIT finished(-1, QProcess::CrashExit, reason);
    }
}

void LocalTransport::childFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug("%s: %d %d", qPrintable(VESK_FUNC), exitCode, int(exitStatus));
    // Whatever GAP printed last is still in the pipe.
    readOutput();
    close();
    Q_EMIT finished(exitCode, exitStatus, QString());
}

QString LocalTransport::remoteTempPath(const QString &name) const
{
    // On this computer the path is available even before GAP has started.
    return isPlainFileName(name) ? AppCore::tempDir(name) : QString();
}

int LocalTransport::copyFile(const QString &from, const QString &to)
{
    const int id = nextTransferId();
    // Copying a file onto itself would lose it, as the target is removed first. Two missing files
    // both have an empty canonical path and would compare equal, hence the check that the source
    // exists.
    if (QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath()
        && QFileInfo::exists(from)) {
        reportTransferLater(id, true, QString());
        return id;
    }
    QFile::remove(to);
    QFile source(from);
    const bool ok = source.copy(to);
    reportTransferLater(id, ok, ok ? QString() : source.errorString());
    return id;
}

int LocalTransport::upload(const QString &localPath, const QString &remotePath)
{
    return copyFile(localPath, remotePath);
}

int LocalTransport::download(const QString &remotePath, const QString &localPath)
{
    return copyFile(remotePath, localPath);
}

// The transport comes back not yet started and owned by the caller.
std::unique_ptr<GapTransport> makeTransport(const GapConnection &connection)
{
    if (connection.isLocal())
        return std::make_unique<LocalTransport>();
    return std::make_unique<SshTransport>(connection);
}

} // namespace vesk
