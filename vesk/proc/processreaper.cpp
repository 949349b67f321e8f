#include "vesk/proc/processreaper.h"

#include "vesk/base/diagnostics.h"

#include <atomic>

namespace vesk {

namespace {
std::atomic<int> g_live{0};
}

ProcessReaper::ProcessReaper()
{
    ++g_live;
}

ProcessReaper::~ProcessReaper()
{
    --g_live;
}

int ProcessReaper::liveCount()
{
    return g_live;
}

void ProcessReaper::ref()
{
    ++ref_count;
}

void ProcessReaper::unref()
{
    if (ref_count == 0) {
        diag::assertionFailed(QStringLiteral("void vesk::ProcessReaper::unref()"),
                              "ref_count != 0");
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
