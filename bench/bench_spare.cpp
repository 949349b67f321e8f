// restart_first_prompt_ratio: a session's restart() to its first prompt with the spare GAP ready,
// against raw "gap -b -n -T -L <the automatic workspace>" printing its first prompt; both
// measured alternately in the same run, each while the machine is otherwise idle.
// spare_gap_rss_mb: the ready spare's resident memory.
#include "bench/benchsettings.h"
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/sparegap.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vesk;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool waitFor(const std::function<bool()> &done, int ms = 120000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

qint64 gapPid(const GapSession &session)
{
    // The one with a child: one stopped may still wait for its deletion.
    for (const GapProcess *p : session.findChildren<GapProcess *>()) {
        if (p->processId() > 0)
            return p->processId();
    }
    return 0;
}

// Milliseconds from restart() to the first prompt, or -1.
double timeRestart(GapSession &session)
{
    double ms = -1;
    QElapsedTimer t;
    const auto c = QObject::connect(&session, &GapSession::prompt, [&](QString, bool firstTime) {
        if (firstTime && ms < 0)
            ms = double(t.nsecsElapsed()) / 1e6;
    });
    t.start();
    session.restart();
    waitFor([&] { return ms >= 0; });
    QObject::disconnect(c);
    return ms;
}

double timeRawGap(const QString &exe, const QString &workspace)
{
    QProcess gap;
    gap.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    double ms = -1;
    QElapsedTimer t;
    QByteArray seen;
    QObject::connect(&gap, &QProcess::readyRead, [&] {
        seen += gap.readAll();
        if (seen.contains("gap> ") && ms < 0) {
            ms = double(t.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    t.start();
    gap.start(exe, {"-b", "-n", "-T", "-L", workspace});
    loop.exec();
    gap.kill();
    gap.waitForFinished();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    const BenchSettings settings;
    QCoreApplication app(argc, argv);
    BenchSettings::init();
    Prefs().setValue(Prefs::GapSaveWorkspace, true);
    Prefs().setValue(Prefs::GapSpare, true);

    SpareGap spare;
    GapSession session;
    // The first start writes the automatic workspace; the spare follows once GAP waits.
    session.start();
    if (!waitFor([&] { return session.state() == GapProcess::InPrompt; })) {
        std::fprintf(stderr, "GAP did not start\n");
        return 1;
    }
    const GapCommand cmd = makeGapCommand(QString(), sessionGapArgs());
    const int at = int(cmd.args.indexOf(QStringLiteral("-L")));
    if (at < 0) {
        std::fprintf(stderr, "no automatic workspace was saved\n");
        return 1;
    }
    const QString workspace = cmd.args.at(at + 1);

    std::vector<double> ours, raw, rss;
    int taken = 0;
    for (int round = 0; round < 7; ++round) {
        if (!waitFor([&] { return spare.isReady(); })) {
            std::fprintf(stderr, "no spare GAP came\n");
            return 1;
        }
        rss.push_back(double(spare.residentBytes()) / (1024 * 1024));
        const qint64 sparePid = spare.processId();
        ours.push_back(timeRestart(session));
        taken += gapPid(session) == sparePid ? 1 : 0;
        // The next spare is up before the raw GAP starts: it has the machine to itself.
        waitFor([&] { return spare.isReady(); });
        raw.push_back(timeRawGap(GapOptions::exe(), workspace));
    }
    std::fprintf(stderr, "(first prompt: restart %.1f ms, raw gap %.0f ms; spare taken %d of %d)\n",
                 median(ours), median(raw), taken, int(ours.size()));
    std::printf("restart_first_prompt_ratio: %.3f\n", median(ours) / median(raw));
    std::printf("spare_gap_rss_mb: %.1f\n", median(rss));
    session.stop();
    spare.drop();
    AppCore::removeTopTempDir();
    return 0;
}
