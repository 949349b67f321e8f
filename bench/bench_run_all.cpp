// run_all_100_inputs_vs_gap_ratio: 100 small inputs run through Run All in a worksheet, from the
// run's start to its end (the program's event loop waiting), against the same inputs piped into a
// raw "gap -q -b" from the first line written to the last answer read (blocking reads); both
// measured alternately in the same run, medians. Both GAPs are started once and live through
// every round, as a worksheet's GAP does. Each side is timed right after a round trip through its
// GAP: raw GAP answers a Print first, the worksheet runs its first input alone.
//
// A raw GAP started afresh for every round would leave the worksheet idle for the half second of
// its start-up, and a process idle that long wakes slowly on a virtual machine: the worksheet's
// rounds then took 7 to 19 ms for the same work, the raw GAP's 5 ms throughout.
#include "bench/benchsettings.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/worksheet/worksheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Inputs = 100;
// VESK_BENCH_ROUNDS raises the number of rounds, for a profiler to see them above start-up.
int rounds()
{
    const int n = qEnvironmentVariableIntValue("VESK_BENCH_ROUNDS");
    return n > 0 ? n : 9;
}

QStringList inputs()
{
    QStringList lines;
    for (int i = 0; i < Inputs; ++i)
        lines << QStringLiteral("x%1 := %1 * (%1 + 1);").arg(i);
    return lines;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool waitUntil(const std::function<bool()> &done, int ms = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(1);
    }
    return true;
}

// Milliseconds from start() to the run's end, or -1 if it did not end complete. The program's own
// event loop waits for the end: polling would add its own sleeps to every input.
double timeRun(vesk::Worksheet &w, const std::function<void()> &start)
{
    QEventLoop loop;
    bool complete = false;
    const QMetaObject::Connection c =
        QObject::connect(&w, &sarn::ws::Worksheet::runFinished, &loop, [&](bool all) {
            complete = all;
            loop.quit();
        });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    start();
    loop.exec();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    QObject::disconnect(c);
    const bool ok = complete && waitUntil([&] {
                        return w.gapState() == vesk::GapProcess::InPrompt && w.isInInput();
                    });
    return ok ? ms : -1;
}

// Milliseconds of one Run All over the worksheet's inputs, right after its first input ran
// alone, or -1.
double timeRunAll(vesk::Worksheet &w)
{
    auto *first = static_cast<sarn::ws::PromptBlock *>(w.document()->firstBlock());
    if (timeRun(w, [&] { w.runInputs({first}, true, true); }) < 0)
        return -1;
    return timeRun(w, [&] { w.runAll(); });
}

// A raw GAP for the rounds: started once, ended when it goes.
class RawGap
{
public:
    // Started and answering: its start-up is over before the rounds begin.
    bool start()
    {
        gap.setProcessChannelMode(QProcess::MergedChannels);
        gap.start(vesk::GapOptions::exe(), {QStringLiteral("-q"), QStringLiteral("-b")});
        return gap.waitForStarted(30000) && answers(readyInput, "ready\n");
    }
    ~RawGap()
    {
        gap.write("QUIT;\n");
        gap.waitForFinished(10000);
    }

    // Milliseconds from the first of `lines` written to the answer to the last, or -1.
    double time(const QStringList &lines)
    {
        if (!answers(readyInput, "ready\n"))
            return -1;
        QElapsedTimer t;
        t.start();
        const QByteArray batch =
            (lines.join(QLatin1Char('\n')) + QStringLiteral("\nPrint(\"done\\n\");\n")).toUtf8();
        return answers(batch, "done\n") ? double(t.nsecsElapsed()) / 1e6 : -1;
    }

private:
    static constexpr const char *readyInput = "Print(\"ready\\n\");\n";

    // Writes `input` and reads until `last` came, with blocking reads: the answer is taken the
    // moment it comes.
    bool answers(const QByteArray &input, const QByteArray &last)
    {
        QByteArray seen;
        gap.write(input);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 120000 && gap.state() == QProcess::Running) {
            if (!gap.waitForReadyRead(1000))
                continue;
            seen += gap.readAll();
            if (seen.contains(last))
                return true;
        }
        return false;
    }

    QProcess gap;
};

} // namespace

int main(int argc, char **argv)
{
    const BenchSettings settings;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchSettings::init();

    vesk::Worksheet w;
    w.resize(800, 600);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    w.start();
    if (!waitUntil([&] { return w.gapState() == vesk::GapProcess::InPrompt && w.isInInput(); })) {
        std::fprintf(stderr, "GAP did not start\n");
        return 1;
    }
    const QStringList lines = inputs();
    auto *first = static_cast<sarn::ws::PromptBlock *>(w.document()->firstBlock());
    first->setText(lines.first());
    for (const QString &line : lines.mid(1)) {
        auto *b = new sarn::ws::PromptBlock;
        w.document()->appendBlock(b);
        b->setText(line);
    }
    RawGap rawGap;
    if (!rawGap.start()) {
        std::fprintf(stderr, "raw GAP did not start\n");
        return 1;
    }
    std::vector<double> sheet, raw;
    for (int i = 0, n = rounds(); i < n; ++i) {
        const double s = timeRunAll(w);
        const double r = rawGap.time(lines);
        if (s < 0 || r <= 0) {
            std::fprintf(stderr, "a run failed (%g ms, %g ms)\n", s, r);
            return 1;
        }
        sheet.push_back(s);
        raw.push_back(r);
    }
    std::printf("run_all_100_inputs_ms: %.1f\n", median(sheet));
    std::printf("raw_gap_100_inputs_ms: %.1f\n", median(raw));
    std::printf("run_all_100_inputs_vs_gap_ratio: %.2f\n", median(sheet) / median(raw));
    return 0;
}
