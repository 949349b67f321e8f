#include "vesk/proc/gapprocesswrapper.h"

#include "vesk/base/diagnostics.h"
#include "vesk/proc/sshtransport.h"

#include <QDebug>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace vesk {

int GapProcessWrapper::startTimeout = 1000;

QByteArray GapProcessWrapper::newSessionKey()
{
    // 128 bits from the system's random source, as hex: they go into a GAP string literal.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

// GAP takes its terminal's encoding (GAPInfo.TermEncoding, which GAPDoc's manual text, package
// banners and GAP's own box drawing follow) from the first of LC_ALL, LC_CTYPE and LANG that is
// set, UTF-8 when that names it and Latin-1 otherwise. The worksheet shows UTF-8, so GAP is told
// that where its environment says otherwise; GAP itself never calls setlocale, so nothing else
// of it changes.
GapTransport::Environment GapProcessWrapper::localeEnvironment(const QProcessEnvironment &inherited)
{
    const QString utf8 = QStringLiteral("C.UTF-8");
    for (const QString &name :
         {QStringLiteral("LC_ALL"), QStringLiteral("LC_CTYPE"), QStringLiteral("LANG")}) {
        if (!inherited.contains(name))
            continue;
        const QString value = inherited.value(name).toLower();
        if (value.contains(QLatin1String("utf-8")) || value.contains(QLatin1String("utf8")))
            return {};
        break;
    }
    // LC_ALL is read first: where it is set, only it can say so.
    return {{inherited.contains(QStringLiteral("LC_ALL")) ? QStringLiteral("LC_ALL")
                                                          : QStringLiteral("LC_CTYPE"),
             utf8}};
}

GapProcessWrapper::GapProcessWrapper(QObject *parent) : QObject(parent) {}

GapProcessWrapper::~GapProcessWrapper()
{
    // The transport lets the killed child be reaped after we are gone.
    dropProcess();
}

qint64 GapProcessWrapper::processId() const
{
    return proc ? proc->processId() : 0;
}

void GapProcessWrapper::start(const QStringList &argv, const QString &workingDir)
{
    start(argv, workingDir, GapConnection());
}

void GapProcessWrapper::start(const QStringList &argv, const QString &workingDir,
                              const GapConnection &connection, const QStringList &uploads)
{
    qDebug() << "starting GAP: " << argv << "on" << connection.displayName();
    gap_started = false;
    endReason.clear();
    if (argv.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "!argv.isEmpty()");
        return;
    }

    proc.reset(makeTransport(connection).release());
    if (auto *ssh = qobject_cast<SshTransport *>(proc.get()))
        ssh->setStartUploads(uploads);
    connect(proc.get(), &GapTransport::started, this, &GapProcessWrapper::childStarted);
    connect(proc.get(), &GapTransport::output, this, &GapProcessWrapper::childOutput);
    connect(proc.get(), &GapTransport::failedToStart, this,
            [this](const QString &reason) { childEnded(-1, QProcess::CrashExit, reason); });
    connect(proc.get(), &GapTransport::finished, this, &GapProcessWrapper::childEnded);

    // A fresh key for every attempt, told GAP once it runs (childStarted()).
    sessionKey = newSessionKey();
    stdoutParser.setSessionKey(sessionKey);
    const GapTransport::Environment env = localeEnvironment(
        connection.isLocal() ? QProcessEnvironment::systemEnvironment() : QProcessEnvironment());
    // A local directory means nothing on another computer.
    proc->start(argv.first(), argv.mid(1), connection.isLocal() ? workingDir : QString(), env);
}

void GapProcessWrapper::write(const QByteArray &bytes)
{
    if (!gap_started) {
        diag::assertionFailed(VESK_FUNC, "gap_started");
        return;
    }
    if (!proc) {
        diag::assertionFailed(VESK_FUNC, "proc");
        return;
    }
    proc->write(bytes);
}

void GapProcessWrapper::sendIntr()
{
    if (proc)
        proc->interrupt();
}

QByteArray GapProcessWrapper::sessionKeyLine(const QByteArray &key)
{
    return "#vesk key=" + key + '\n';
}

void GapProcessWrapper::childStarted()
{
    // The support script reads the key before anything else GAP reads. On standard input, not
    // in the environment: the programs GAP starts inherit that.
    proc->write(sessionKeyLine(sessionKey));
    if (announcedOnly)
        return;
    // GAP runs from now on: the time it may take to say so starts here (a remote start spends
    // a while connecting first).
    startTimer = new QTimer(this);
    startTimer->setSingleShot(true);
    connect(startTimer, &QTimer::timeout, this, &GapProcessWrapper::timeout);
    startTimer->start(startTimeout);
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
        const auto announces = [this](const GapMsg &msg) {
            return (msg.type == GapMsg::Status && msg.data == "started")
                   || (announcedOnly && msg.type == GapMsg::Prompt);
        };
        if (std::none_of(batch.cbegin(), batch.cend(), announces)) {
            pending += batch;
            return;
        }
        qDebug("%s: GAP said it is up", qPrintable(VESK_FUNC));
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

void GapProcessWrapper::childOutput(const QByteArray &bytes)
{
    QList<GapMsg> batch;
    const char *data = bytes.constData();
    uint len = uint(bytes.size());
    while (len > 0)
        stdoutParser.readChars(&data, &len, batch);
    dispatchOutput(batch);
}

void GapProcessWrapper::dropProcess()
{
    if (!proc)
        return;
    proc->disconnect(this);
    proc->close();
    proc.reset();
}

void GapProcessWrapper::childEnded(int exitCode, QProcess::ExitStatus exitStatus,
                                   const QString &reason)
{
    qDebug("%s: %d %d %s", qPrintable(VESK_FUNC), exitCode, int(exitStatus), qPrintable(reason));
    dropProcess();
    stopTimer();
    endReason = reason;
    if (gap_started) {
        Q_EMIT finished(exitCode, exitStatus);
    } else {
        const QList<GapMsg> output = pending;
        pending.clear();
        Q_EMIT error(exitCode, exitStatus, output);
    }
}

} // namespace vesk
