// The worksheet under GAP's largest outputs: the 8.2 MB of
//   l := List([1..10^6], i -> i);; Print(l, "\n");
// appended in 4 KiB chunks through writeOutput with the widget shown (folding past 2,000 lines,
// until the next prompt has shown the tail), against GAP printing it to a pipe; the longest
// single call; a keystroke below that output; and "Show all" of it against GAP's printing, with
// the longest the event loop waited between two turns meanwhile (a 1 ms timer's gaps).
#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

const char *const statement = "l := List([1..10^6], i -> i);; Print(l, \"\\n\");\n";

QString findGap()
{
    return QStandardPaths::findExecutable(QStringLiteral("gap"));
}

// GAP's time to print the list into a pipe, from a workspace that already holds `l`.
double gapPrintMs(const QString &gap, const QString &workspace, QByteArray *output)
{
    QProcess p;
    p.start(gap, {"-b", "-n", "-T", "-q", "-L", workspace});
    p.waitForStarted();
    // The statement's output lies between two markers, so that start-up is not counted.
    p.write("Print(\"<<START>>\\n\");; Print(l, \"\\n\");; Print(\"<<END>>\\n\");;\n");
    QByteArray all;
    QElapsedTimer t;
    bool started = false;
    double ms = -1;
    while (p.waitForReadyRead(60000)) {
        all += p.readAll();
        if (!started && all.contains("<<START>>\n")) {
            started = true;
            t.start();
        }
        if (started && all.contains("<<END>>")) {
            ms = double(t.nsecsElapsed()) / 1e6;
            break;
        }
    }
    p.write("QUIT;\n");
    p.waitForFinished(10000);
    const int s = int(all.indexOf("<<START>>\n")) + 10;
    const int e = int(all.indexOf("<<END>>"));
    if (output && s >= 10 && e > s)
        *output = all.mid(s, e - s);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString gap = findGap();
    if (gap.isEmpty()) {
        std::fprintf(stderr, "no gap on PATH\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString workspace = dir.filePath(QStringLiteral("ws"));
    {
        QProcess p;
        p.start(gap, {"-b", "-n", "-T", "-q"});
        p.write(QByteArray(statement).replace("Print(l, \"\\n\");", "")
                + QStringLiteral("SaveWorkspace(\"%1\");;\nQUIT;\n").arg(workspace).toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(300000);
    }
    QByteArray output;
    std::vector<double> gapMs;
    for (int i = 0; i < 3; ++i)
        gapMs.push_back(gapPrintMs(gap, workspace, i == 0 ? &output : nullptr));
    std::sort(gapMs.begin(), gapMs.end());
    if (output.size() < 8000000) {
        std::fprintf(stderr, "GAP printed %lld bytes\n", static_cast<long long>(output.size()));
        return 1;
    }

    sarn::ws::Worksheet w;
    // The program's default: past 2,000 lines an output folds.
    w.setOutputFoldLines(2000);
    w.resize(900, 700);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    w.startInput(QString());
    QTest::keyClicks(&w, QStringLiteral("l := List([1..10^6], i -> i);; Print(l, \"\\n\");"));
    // Submit: processInput is a no-op here, the output follows as GAP would send it.
    QTest::keyClick(&w, Qt::Key_Return);

    const int chunk = 4096;
    double maxStall = 0;
    QElapsedTimer total;
    total.start();
    for (int pos = 0; pos < output.size(); pos += chunk) {
        QElapsedTimer one;
        one.start();
        w.writeOutput(QString::fromLatin1(output.mid(pos, chunk)));
        maxStall = std::max(maxStall, double(one.nsecsElapsed()) / 1e6);
        // The event loop runs between reads, as it does while GAP streams.
        QElapsedTimer events;
        events.start();
        QCoreApplication::processEvents();
        maxStall = std::max(maxStall, double(events.nsecsElapsed()) / 1e6);
    }
    // The output is complete (the next prompt): the tail shows under the fold line.
    sarn::ws::OutputBlock *out = nullptr;
    for (sarn::ws::Block *b = w.document()->lastBlock(); b && !out; b = b->prev())
        out = dynamic_cast<sarn::ws::OutputBlock *>(b);
    w.startInput(QString());
    w.viewport()->repaint();
    QCoreApplication::processEvents();
    const double feedMs = double(total.nsecsElapsed()) / 1e6;
    if (!out || out->text().size() + 1 < output.size()) {
        std::fprintf(stderr, "the output block lost text\n");
        return 1;
    }
    double keyMs = 1e9;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer k;
        k.start();
        QTest::keyClick(&w, Qt::Key_X);
        w.viewport()->repaint();
        keyMs = std::min(keyMs, double(k.nsecsElapsed()) / 1e6);
    }

    // "Show all": every line into the shown document.
    QElapsedTimer showAll;
    showAll.start();
    double showAllStall = 0;
    QElapsedTimer sinceTurn;
    QTimer turns;
    turns.setInterval(1);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        showAllStall = std::max(showAllStall, double(sinceTurn.nsecsElapsed()) / 1e6);
        sinceTurn.start();
    });
    sinceTurn.start();
    turns.start();
    w.showAllOutput(out);
    showAllStall = std::max(showAllStall, double(sinceTurn.nsecsElapsed()) / 1e6);
    turns.stop();
    w.viewport()->repaint();
    QCoreApplication::processEvents();
    const double showAllMs = double(showAll.nsecsElapsed()) / 1e6;
    if (out->isFolded()) {
        std::fprintf(stderr, "\"Show all\" left the output folded\n");
        return 1;
    }

    std::fprintf(stderr, "(%lld bytes: worksheet %.0f ms, gap %.0f ms)\n",
                 static_cast<long long>(output.size()), feedMs, gapMs[1]);
    std::printf("output_8MB_vs_gap_ratio: %.2f\n", feedMs / gapMs[1]);
    std::printf("output_max_stall_ms: %.1f\n", maxStall);
    std::printf("keystroke_ms_after_big_output: %.2f\n", keyMs);
    std::printf("show_all_8MB_vs_gap_ratio: %.2f\n", showAllMs / gapMs[1]);
    std::printf("show_all_max_stall_ms: %.1f\n", showAllStall);
    return 0;
}
