// output_200MB_peak_rss_per_output_byte: one input in a worksheet with its real GAP prints
// 200,000,000 bytes (3,125,000 lines of 63 characters and a line break); the process's peak
// resident size while it runs, less its resident size before, over those bytes. The output folds
// as in the program (past 2,000 lines), so nearly all of it stays behind the fold line. The
// kernel's peak (VmHWM) is reset right before the input: the figure holds the highest point
// however briefly it was reached.
#include "bench/benchsettings.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/worksheet/worksheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 Lines = 3125000;
constexpr qint64 LineBytes = 64;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), -1 if unknown.
qint64 statusBytes(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

bool ready(vesk::Worksheet &w)
{
    return w.gapState() == vesk::GapProcess::InPrompt && w.isInInput();
}

// Runs the first input with `text`; true once it ended complete and GAP waits again.
bool run(vesk::Worksheet &w, const QString &text)
{
    auto *first = static_cast<sarn::ws::PromptBlock *>(w.document()->firstBlock());
    first->setText(text);
    QEventLoop loop;
    bool complete = false;
    const QMetaObject::Connection c =
        QObject::connect(&w, &sarn::ws::Worksheet::runFinished, &loop, [&](bool all) {
            complete = all;
            loop.quit();
        });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    w.runInputs({first}, true, true);
    loop.exec();
    QObject::disconnect(c);
    return complete && waitUntil([&] { return ready(w); }, 60000);
}

// The paragraphs of the first input's output, hidden ones included.
qint64 outputLines(vesk::Worksheet &w)
{
    auto *first = static_cast<sarn::ws::PromptBlock *>(w.document()->firstBlock());
    const sarn::ws::OutputBlock *out = first->outputBlock(0);
    if (!out)
        return 0;
    const int shown = out->endCursor().blockNumber() - out->startCursor().blockNumber() + 1;
    return shown - (out->isFolded() ? 1 : 0) + out->hiddenLineCount();
}

} // namespace

int main(int argc, char **argv)
{
    const BenchSettings settings;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchSettings::init();

    vesk::Worksheet w;
    // The program's default: past 2,000 lines an output folds.
    w.setOutputFoldLines(2000);
    // Wide enough that GAP breaks none of the lines.
    w.resize(1400, 700);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    w.start();
    if (!waitUntil([&] { return ready(w); }, 120000)) {
        std::fprintf(stderr, "GAP did not start\n");
        return 1;
    }
    const QString line =
        QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz").repeated(2).left(63);
    // A first round with a small output: whatever a first output sets up is not counted.
    if (!run(w, QStringLiteral("for i in [1..3000] do Print(\"%1\\n\"); od;").arg(line))) {
        std::fprintf(stderr, "the first input did not run\n");
        return 1;
    }
    QTest::qWait(200);
    const qint64 before = statusBytes("VmRSS");
    if (before < 0 || !resetPeak()) {
        std::fprintf(stderr, "no /proc/self/status or clear_refs\n");
        return 1;
    }
    QElapsedTimer t;
    t.start();
    if (!run(w, QStringLiteral("for i in [1..%1] do Print(\"%2\\n\"); od;").arg(Lines).arg(line))) {
        std::fprintf(stderr, "the input did not run\n");
        return 1;
    }
    const double seconds = double(t.elapsed()) / 1000;
    const qint64 peak = statusBytes("VmHWM");
    const qint64 lines = outputLines(w);
    if (lines != Lines) {
        std::fprintf(stderr, "the output has %lld lines, not %lld\n", lines, Lines);
        return 1;
    }
    const double bytes = double(Lines * LineBytes);
    std::fprintf(stderr, "(RSS %.0f MB before, peak %.0f MB; %.1f s)\n", double(before) / 1e6,
                 double(peak) / 1e6, seconds);
    std::printf("output_200MB_peak_rss_per_output_byte: %.2f\n", double(peak - before) / bytes);
    return 0;
}
