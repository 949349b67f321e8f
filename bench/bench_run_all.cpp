// run_all_100_inputs_vs_gap_ratio: 100 small inputs run through Run All in a worksheet, from the
// run's start to its end (the program's event loop waiting), against the same inputs piped into a
// raw "gap -q -b" from the first line written to the last answer read (blocking reads); both
// measured alternately in the same run, medians. Each side is timed right after a round trip
// through its GAP: raw GAP answers a Print first, the worksheet runs its first input alone.
// Without that the worksheet's GAP, idle while raw GAP started, would wake from cold.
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
constexpr int Rounds = 5;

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

// Milliseconds from the first input written to raw GAP to its answer to the last, or -1.
double timeRawGap(const QStringList &lines)
{
    QProcess gap;
    gap.setProcessChannelMode(QProcess::MergedChannels);
    gap.start(vesk::GapOptions::exe(), {QStringLiteral("-q"), QStringLiteral("-b")});
    if (!gap.waitForStarted(30000))
        return -1;
    QByteArray seen;
    gap.write("Print(\"ready\\n\");\n");
    if (!waitUntil([&] {
            seen += gap.readAll();
            return seen.contains("ready\n");
        }))
        return -1;
    seen.clear();
    QElapsedTimer t;
    t.start();
    gap.write((lines.join(QLatin1Char('\n')) + QStringLiteral("\nPrint(\"done\\n\");\n")).toUtf8());
    // Blocking reads: the answer is taken the moment it comes.
    bool ok = false;
    while (!ok && t.elapsed() < 120000 && gap.waitForReadyRead(1000)) {
        seen += gap.readAll();
        ok = seen.contains("done\n");
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    gap.write("QUIT;\n");
    gap.waitForFinished(10000);
    return ok ? ms : -1;
}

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
    std::vector<double> sheet, raw;
    for (int i = 0; i < Rounds; ++i) {
        const double s = timeRunAll(w);
        const double r = timeRawGap(lines);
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
