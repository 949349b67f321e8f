#include "vesk/session/sparegap.h"

#include "vesk/base/diagnostics.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace vesk {

namespace {
SpareGap *current = nullptr;

// The directory a GAP started in `dir` runs in (the program's own for an empty one), as one
// name for each directory.
QString runningDir(const QString &dir)
{
    const QString path = dir.isEmpty() ? QDir::currentPath() : dir;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir(path).absolutePath() : canonical;
}

// Each command line that may save the automatic workspace has a script of its own for it, "N-"
// before the same name and the same text: one start's is as good as another's.
QStringList withoutScriptNumbers(QStringList args)
{
    static const QRegularExpression numbered(QStringLiteral("/[0-9]+-(save-workspace\\.g)$"));
    for (QString &arg : args)
        arg.replace(numbered, QStringLiteral("/\\1"));
    return args;
}

bool sameStart(const GapCommand &a, const GapCommand &b)
{
    return a.flags == b.flags && a.args == b.args && a.connection == b.connection
           && withoutScriptNumbers(a.fallbackArgs) == withoutScriptNumbers(b.fallbackArgs)
           && withoutScriptNumbers(a.uploads) == withoutScriptNumbers(b.uploads);
}

// "VmRSS:   123456 kB" from /proc/PID/status, in bytes.
qint64 residentFromStatus(const QByteArray &status)
{
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("VmRSS:"))
            continue;
        const QList<QByteArray> words = line.mid(6).simplified().split(' ');
        bool ok = false;
        const qint64 kb = words.value(0).toLongLong(&ok);
        return ok && words.value(1) == "kB" ? kb * 1024 : -1;
    }
    return -1;
}
} // namespace

SpareGap::SpareGap(QObject *parent) : QObject(parent)
{
    if (!current)
        current = this;
    enabled = Prefs().value(Prefs::GapSpare);
    delay.setSingleShot(true);
    delay.setInterval(StartDelayMs);
    connect(&delay, &QTimer::timeout, this, &SpareGap::startSpare);
}

SpareGap::~SpareGap()
{
    if (current == this)
        current = nullptr;
    if (proc)
        proc->disconnect(this);
    proc.reset();
}

SpareGap *SpareGap::instance()
{
    return current;
}

void SpareGap::sessionIdle(GapSession *session, const CommandFactory &factory)
{
    SpareGap *self = current;
    if (!self || !self->enabled || self->proc || !factory)
        return;
    self->idleSession = session;
    self->factory = factory;
    self->delay.start();
}

void SpareGap::startSpare()
{
    GapSession *session = idleSession;
    // Still waiting: a GAP that computes gets the machine to itself.
    if (!enabled || proc || !factory || !session || session->state() != GapProcess::InPrompt
        || session->runningJob() != 0)
        return;
    GapCommand cmd = factory(QString());
    if (cmd.args.isEmpty() || !cmd.connection.error.isEmpty())
        return;
    spareDir.clear();
    if (cmd.connection.isLocal()) {
        // Where the waiting GAP runs: its restart finds the spare in the right place.
        cmd.workingDir = session->workingDir();
        spareDir = runningDir(cmd.workingDir);
    }
    heard = Taken();
    proc = std::make_unique<GapProcess>(cmd);
    watch();
    proc->start();
    Q_EMIT changed();
}

void SpareGap::watch()
{
    GapProcess *p = proc.get();
    connect(p, &GapProcess::started, this, [this](GapProcess::StartResult result, QString out) {
        heard.started = true;
        heard.result = result;
        heard.startOutput = out;
    });
    connect(p, &GapProcess::prompt, this, [this](QString text, bool firstTime) {
        if (!firstTime) {
            drop();
            return;
        }
        heard.prompted = true;
        heard.promptText = text;
        Q_EMIT changed();
    });
    connect(p, &GapProcess::globalsChanged, this,
            [this](const QByteArray &names, GapProcess::GlobalsChange change) {
                heard.names.append({names, change});
            });
    connect(p, &GapProcess::variables, this,
            [this](const QByteArray &lines) { heard.variables.append(lines); });
    // Anything a fresh GAP would show, or its end, makes the spare no fresh GAP.
    connect(p, &GapProcess::output, this, &SpareGap::drop);
    connect(p, &GapProcess::markup, this, &SpareGap::drop);
    connect(p, &GapProcess::script, this, &SpareGap::drop);
    connect(p, &GapProcess::helpPage, this, &SpareGap::drop);
    connect(p, &GapProcess::error, this, &SpareGap::drop);
    connect(p, &GapProcess::finished, this, &SpareGap::drop);
}

bool SpareGap::fits(const GapCommand &cmd) const
{
    return proc && sameStart(proc->command(), cmd);
}

SpareGap::Taken SpareGap::take(GapSession *taker, const GapCommand &cmd, const QString &workingDir)
{
    SpareGap *self = current;
    if (!self || !self->enabled || !self->proc || self->proc->state() == GapProcess::Dead)
        return {};
    if (!self->fits(cmd)) {
        // Made for a command line no start uses now.
        self->drop();
        return {};
    }
    const QString target = cmd.connection.isLocal() ? runningDir(workingDir) : QString();
    // A GAP started elsewhere is no fresh GAP of this directory: moving it would wait on GAP.
    if (target != self->spareDir)
        return {};
    Taken taken = std::move(self->heard);
    self->heard = Taken();
    taken.process = std::move(self->proc);
    taken.process->disconnect(self);
    // The next spare when the taker's GAP waits at its prompt.
    self->idleSession = taker;
    self->delay.start();
    Q_EMIT self->changed();
    return taken;
}

void SpareGap::refresh()
{
    enabled = Prefs().value(Prefs::GapSpare);
    if (!enabled)
        delay.stop();
    if (proc && (!enabled || !factory || !fits(factory(QString()))))
        drop();
}

void SpareGap::drop()
{
    if (!proc)
        return;
    proc->disconnect(this);
    proc->close();
    // Possibly from within one of its signals: it goes later, and with this object at the latest.
    GapProcess *gone = proc.release();
    gone->setParent(this);
    gone->deleteLater();
    heard = Taken();
    Q_EMIT changed();
}

bool SpareGap::isReady() const
{
    return proc && heard.prompted && proc->state() == GapProcess::InPrompt;
}

qint64 SpareGap::processId() const
{
    return proc ? proc->processId() : 0;
}

qint64 SpareGap::residentBytes() const
{
    const qint64 pid = processId();
    if (pid <= 0 || !proc->command().connection.isLocal())
        return -1;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    return residentFromStatus(status.read(64 * 1024));
}

} // namespace vesk
