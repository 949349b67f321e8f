#include "vesk/proc/gapprocesswrapper.h"

#include "vesk/base/diagnostics.h"
#include "vesk/base/platform.h"
#include "vesk/proc/processreaper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTimer>

namespace vesk {

int GapProcessWrapper::startTimeout = 1000;

const char *const GapProcessWrapper::SessionKeyVariable = "VESK_SESSION_KEY";

QByteArray GapProcessWrapper::newSessionKey()
{
    // 128 bits from the system's random source, as hex: they go into a GAP string literal.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

GapProcessWrapper::GapProcessWrapper(QObject *parent) : QObject(parent) {}

GapProcessWrapper::~GapProcessWrapper()
{
    // The reaper outlives us on its own reference until the killed child has ended.
    dropProcess();
}

qint64 GapProcessWrapper::processId() const
{
    return proc ? proc->processId() : 0;
}

void GapProcessWrapper::start(const QStringList &argv, const QString &workingDir)
{
    qDebug() << "starting GAP: " << argv;
    gap_started = false;
    if (argv.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "!argv.isEmpty()");
        return;
    }

    proc = new ProcessReaper;
    proc->ref();
    connect(proc, &QProcess::started, this, &GapProcessWrapper::childStarted);
    connect(proc, &QProcess::errorOccurred, this, &GapProcessWrapper::childError);
    connect(proc, &QProcess::finished, this, &GapProcessWrapper::childDied);
    connect(proc, &QProcess::readyReadStandardError, this,
            &GapProcessWrapper::readyReadStandardError);
    connect(proc, &QProcess::readyReadStandardOutput, this,
            &GapProcessWrapper::readyReadStandardOutput);
    proc->setProcessChannelMode(QProcess::MergedChannels);

    startTimer = new QTimer(this);
    startTimer->setSingleShot(true);
    connect(startTimer, &QTimer::timeout, this, &GapProcessWrapper::timeout);
    startTimer->start(startTimeout);

    // A fresh key for every attempt; the support script takes it from the environment.
    const QByteArray key = newSessionKey();
    stdoutParser.setSessionKey(key);
    stderrParser.setSessionKey(key);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(SessionKeyVariable), QString::fromLatin1(key));
    proc->setProcessEnvironment(env);

    proc->program = argv.first();
    proc->setProgram(argv.first());
    proc->setArguments(argv.mid(1));
    if (!workingDir.isEmpty())
        proc->setWorkingDirectory(workingDir);
    proc->holdSelf();
    proc->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void GapProcessWrapper::write(const QByteArray &bytes)
{
    if (!gap_started) {
        diag::assertionFailed(QStringLiteral("void vesk::GapProcessWrapper::write(const QByteArray&)"),
                              "gap_started");
        return;
    }
    if (!proc) {
        diag::assertionFailed(QStringLiteral("void vesk::GapProcessWrapper::write(const QByteArray&)"),
                              "proc");
        return;
    }
    proc->write(bytes);
}

void GapProcessWrapper::sendIntr()
{
    if (!proc)
        return;
#ifdef Q_OS_WIN
    const QString kill = QCoreApplication::applicationDirPath() + QLatin1String("/kill.exe");
    if (!QFileInfo::exists(kill)) {
        qCritical("kill.exe not found");
        return;
    }
    const QString dir = QFileInfo(proc->program).absolutePath();
    if (!QFileInfo::exists(dir + QLatin1String("/cygwin1.dll"))) {
        qCritical("cygwin1.dll not found");
        return;
    }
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

void GapProcessWrapper::stopTimer()
{
    if (!startTimer)
        return;
    startTimer->stop();
    startTimer->disconnect(this);
    startTimer->deleteLater();
    startTimer = nullptr;
}

void GapProcessWrapper::gapStarted()
{
    stopTimer();
    gap_started = true;
    Q_EMIT started();
    const QList<GapMsg> held = pending;
    pending.clear();
    for (const GapMsg &msg : held)
        Q_EMIT message(msg);
}

void GapProcessWrapper::timeout()
{
    if (!gap_started)
        gapStarted();
}

void GapProcessWrapper::dispatchOutput(const QList<GapMsg> &batch)
{
    if (batch.isEmpty())
        return;
    if (!gap_started) {
        bool found = false;
        for (const GapMsg &msg : batch) {
            if (msg.type == GapMsg::Status && QString::fromLatin1(msg.data) == QLatin1String("started")) {
                found = true;
                break;
            }
        }
        if (!found) {
            pending += batch;
            return;
        }
        qDebug("%s: got status:started", qPrintable(VESK_FUNC));
        gapStarted();
    }
    // A receiver may delete us while we emit.
    QPointer<GapProcessWrapper> guard(this);
    for (const GapMsg &msg : batch) {
        Q_EMIT message(msg);
        if (!guard)
            return;
    }
}

void GapProcessWrapper::readChannel(QProcess::ProcessChannel channel, GapProcessParser &parser)
{
    if (!proc)
        return;
    proc->setReadChannel(channel);
    const QByteArray bytes = proc->readAll();
    QList<GapMsg> batch;
    const char *data = bytes.constData();
    uint len = uint(bytes.size());
    while (len > 0)
        parser.readChars(&data, &len, batch);
    dispatchOutput(batch);
}

void GapProcessWrapper::readyReadStandardOutput()
{
    readChannel(QProcess::StandardOutput, stdoutParser);
}

void GapProcessWrapper::readyReadStandardError()
{
    readChannel(QProcess::StandardError, stderrParser);
}

void GapProcessWrapper::childStarted() {}

void GapProcessWrapper::dropProcess()
{
    if (!proc)
        return;
    proc->disconnect(this);
    if (proc->state() != QProcess::NotRunning)
        proc->kill();
    proc->unref();
    proc = nullptr;
}

void GapProcessWrapper::childEnded(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Whatever GAP printed last is still in the pipe.
    readyReadStandardOutput();
    dropProcess();
    stopTimer();
    if (gap_started) {
        Q_EMIT finished(exitCode, exitStatus);
    } else {
        const QList<GapMsg> output = pending;
        pending.clear();
        Q_EMIT error(exitCode, exitStatus, output);
    }
}

void GapProcessWrapper::childError(QProcess::ProcessError error)
{
    qDebug("%s: %d", qPrintable(VESK_FUNC), int(error));
    // Only errors that end the child matter; a crash is followed by finished().
    if (error != QProcess::FailedToStart && error != QProcess::Crashed)
        return;
    childEnded(-1, QProcess::CrashExit);
}

void GapProcessWrapper::childDied(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug("%s: %d %d", qPrintable(VESK_FUNC), exitCode, int(exitStatus));
    childEnded(exitCode, exitStatus);
}

GapProcessWrapper2::GapProcessWrapper2(QObject *parent) : QObject(parent) {}

GapProcessWrapper2::~GapProcessWrapper2() = default;

qint64 GapProcessWrapper2::processId() const
{
    return proc ? proc->processId() : 0;
}

void GapProcessWrapper2::startAttempt(const QStringList &args)
{
    proc = new GapProcessWrapper(this);
    connect(proc, &GapProcessWrapper::started, this, &GapProcessWrapper2::childStarted);
    connect(proc, &GapProcessWrapper::error, this, &GapProcessWrapper2::childError);
    proc->start(args, workingDir);
}

void GapProcessWrapper2::start(const QStringList &args, const QStringList &fallback,
                               const QString &dir)
{
    fallbackArgs = fallback;
    workingDir = dir;
    first = true;
    running = false;
    startAttempt(args);
}

void GapProcessWrapper2::write(const QByteArray &bytes)
{
    if (!(proc && running)) {
        diag::assertionFailed(QStringLiteral("void vesk::GapProcessWrapper2::write(const QByteArray&)"),
                              "proc && running");
        return;
    }
    proc->write(bytes);
}

void GapProcessWrapper2::sendIntr()
{
    if (!(proc && running)) {
        diag::assertionFailed(QStringLiteral("void vesk::GapProcessWrapper2::sendIntr()"),
                              "proc && running");
        return;
    }
    proc->sendIntr();
}

void GapProcessWrapper2::dropProcess()
{
    if (!proc)
        return;
    proc->disconnect(this);
    disconnect(proc, nullptr, this, nullptr);
    proc->deleteLater();
    proc = nullptr;
    running = false;
}

void GapProcessWrapper2::childStarted()
{
    running = true;
    connect(proc, &GapProcessWrapper::message, this, &GapProcessWrapper2::message);
    connect(proc, &GapProcessWrapper::finished, this, &GapProcessWrapper2::finished);
    if (first)
        Q_EMIT started(true, QList<GapMsg>());
    else
        Q_EMIT started(false, failedOutput);
}

void GapProcessWrapper2::childError(int exitCode, QProcess::ExitStatus exitStatus,
                                    QList<GapMsg> errorOutput)
{
    dropProcess();
    if (first && !fallbackArgs.isEmpty()) {
        first = false;
        failedOutput = errorOutput;
        qDebug() << "first invocation failed:" << errorOutput;
        const QStringList args = fallbackArgs;
        fallbackArgs.clear();
        startAttempt(args);
        return;
    }
    Q_EMIT error(exitCode, exitStatus, errorOutput);
}

} // namespace vesk
