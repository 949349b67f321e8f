// gap_first_prompt_ratio: from GapProcess::start() to the first prompt with a valid automatic
// workspace, against raw "gap -b -n -T -L <that workspace>" printing its first prompt; both
// measured alternately in the same run.
#include "bench/benchsettings.h"
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gapprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vesk;

namespace {

double median(std::vector<double> v)
{
    // Sorts its own copy, so the caller's order stays. The vector must not be empty; five values
    // give index 2, the true middle, while an even count gives the upper of the two middle ones.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds from start() to the first prompt, or -1.
double timeGapProcess(const GapCommand &cmd)
{
    GapProcess p(cmd);
    QEventLoop loop;
    // Stays -1 unless a prompt comes, so an error or the timeout both reach the caller as a
    // negative time.
    double ms = -1;
    QElapsedTimer t;
    QObject::connect(&p, &GapProcess::prompt, [&](QString, bool) {
        ms = double(t.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    QObject::connect(&p, &GapProcess::error, [&] { loop.quit(); });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // Running before start() is called, so creating the process is part of the figure, as it is in
    // timeRawGap().
    t.start();
    p.start();
    loop.exec();
    return ms;
}

double timeRawGap(const QString &exe, const QString &workspace)
{
    QProcess gap;
    // With both channels merged, the prompt is found whichever of them GAP writes it to.
    gap.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    double ms = -1;
    QElapsedTimer t;
    QByteArray seen;
    QObject::connect(&gap, &QProcess::readyRead, [&] {
        // Output arrives in arbitrary pieces: "ga" and then "p> " would be missed if each read
        // were searched alone. The test on ms keeps the time of the first prompt if more output
        // follows.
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
    // The time is already taken. Waiting for the end keeps this GAP from running on into the next
    // round's measurement.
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

    // The first start writes the automatic workspace.
    const GapCommand first = makeGapCommand(QString(), {"-n", "-T"});
    if (timeGapProcess(first) < 0) {
        std::fprintf(stderr, "GAP did not start\n");
        return 1;
    }
    // Built again after the first start, because -L is looked for in it and stands for a workspace
    // that start has saved.
    const GapCommand cmd = makeGapCommand(QString(), {"-n", "-T"});
    const int at = int(cmd.args.indexOf(QStringLiteral("-L")));
    if (at < 0) {
        std::fprintf(stderr, "no automatic workspace was saved\n");
        return 1;
    }
    const QString workspace = cmd.args.at(at + 1);

    std::vector<double> ours, raw;
    // Taking turns spreads a slow spell of the machine over both sides, and with five rounds a
    // single outlier cannot become the median.
    for (int round = 0; round < 5; ++round) {
        ours.push_back(timeGapProcess(cmd));
        raw.push_back(timeRawGap(GapOptions::exe(), workspace));
    }
    std::fprintf(stderr, "(first prompt: vesk %.0f ms, raw gap %.0f ms)\n", median(ours),
                 median(raw));
    // Above 1 means GapProcess is slower: 300 ms against 200 ms prints 1.50.
    std::printf("gap_first_prompt_ratio: %.2f\n", median(ours) / median(raw));
    AppCore::removeTopTempDir();
    return 0;
}
