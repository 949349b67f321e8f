#include "vesk/proc/processreaper.h"

#include "vesk/base/diagnostics.h"

#include <QCoreApplication>
#include <QList>

namespace vesk {

namespace {
// Reapers belong to the GUI thread, like the GAP processes they run.
QList<ProcessReaper *> &liveReapers()
{
    static QList<ProcessReaper *> list;
    return list;
}
} // namespace

ProcessReaper::ProcessReaper()
{
    static const bool reapedAtExit = (qAddPostRoutine(&ProcessReaper::reapAbandoned), true);
    Q_UNUSED(reapedAtExit);
    liveReapers().append(this);
}

ProcessReaper::~ProcessReaper()
{
    liveReapers().removeOne(this);
}

int ProcessReaper::liveCount()
{
    return int(liveReapers().size());
}

void ProcessReaper::reapAbandoned()
{
    const QList<ProcessReaper *> reapers = liveReapers();
    for (ProcessReaper *r : reapers) {
        const int held = r->ref_count - (r->self ? 1 : 0);
        if (held > 0)
            continue;
        if (r->state() != QProcess::NotRunning) {
            r->kill();
            r->waitForFinished(5000);
        }
        delete r;
    }
}

void ProcessReaper::ref()
{
    ++ref_count;
}

void ProcessReaper::unref()
{
    if (ref_count == 0) {
        diag::assertionFailed(VESK_FUNC, "ref_count != 0");
        return;
    }
    if (--ref_count == 0)
        deleteLater();
}

void ProcessReaper::holdSelf()
{
    if (self)
        return;
    self = true;
    ref();
    connect(this, &QProcess::errorOccurred, this, &ProcessReaper::unrefSelf);
    connect(this, &QProcess::finished, this, &ProcessReaper::unrefSelf);
}

void ProcessReaper::unrefSelf()
{
    program.clear();
    // A start failure reports an error and no finish; a crash reports both: drop the reference
    // once, and only when the child is really gone.
    if (self && state() == QProcess::NotRunning) {
        self = false;
        unref();
    }
}

} // namespace vesk
