// Opening long worksheets, shown widget: open_20k_blocks_ms for 20,000 input blocks with their
// outputs; open_blocks_scaling, the time for 40,000 over twice the time for 20,000 (1.0 is
// linear); open_70k_output_lines_ms for one output of 70,428 lines (GAP's List([1..10^6], i->i)),
// which opens folded; open_max_stall_ms, the longest the event loop waited between two turns
// (a 1 ms timer's gaps) while the 20,000 blocks open.
#include "sarnws/worksheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray worksheetXml(int prompts, int outputLines, int lineLength)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vesk-worksheet "
                     "version=\"2.1\">\n<content content-type=\"richtext\">\n";
    const QByteArray line(lineLength, '7');
    for (int i = 0; i < prompts; ++i) {
        const QByteArray in = QByteArray::number(2 * i + 1), out = QByteArray::number(2 * i + 2);
        xml += "<input id=\"" + in + "\" stdout=\"" + out + "\"><p>x" + QByteArray::number(i)
               + " := " + QByteArray::number(i) + ";</p></input>\n<output id=\"" + out
               + "\" type=\"out\">";
        for (int l = 0; l < outputLines; ++l)
            xml += "<p>" + (outputLines == 1 ? QByteArray::number(i) : line) + "</p>";
        xml += "</output>\n";
    }
    return xml + "</content>\n</vesk-worksheet>\n";
}

// The longest gap between two turns of the event loop while it lives, seen by a 1 ms timer.
class StallMeter
{
public:
    StallMeter()
    {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            max = std::max(max, double(since.nsecsElapsed()) / 1e6);
            since.start();
        });
        since.start();
        timer.start();
    }
    double maxMs() const { return std::max(max, double(since.nsecsElapsed()) / 1e6); }

private:
    QTimer timer;
    QElapsedTimer since;
    double max = 0;
};

// Milliseconds to load `xml` into a shown worksheet and paint it once; -1 on failure.
// `settleStall` receives the longest stall in the two seconds after that, while the layout
// of the rest of the document goes on in the background.
double openMs(const QByteArray &xml, double *maxStall = nullptr, double *settleStall = nullptr)
{
    sarn::ws::Worksheet w;
    w.setOutputFoldLines(2000); // the program's default
    w.resize(900, 700);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    QString error;
    QElapsedTimer t;
    t.start();
    StallMeter stalls;
    if (!w.loadXml(xml, error)) {
        std::fprintf(stderr, "not opened: %s\n", qPrintable(error));
        return -1;
    }
    const double a = double(t.nsecsElapsed()) / 1e6;
    w.viewport()->repaint();
    const double b = double(t.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    if (maxStall)
        *maxStall = std::max(*maxStall, stalls.maxMs());
    fprintf(stderr, "load %.0f repaint %.0f events %.0f\n", a, b - a,
            double(t.nsecsElapsed()) / 1e6 - b);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (settleStall) {
        StallMeter after;
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        *settleStall = std::max(*settleStall, after.maxMs());
    }
    return ms;
}

double medianOpenMs(const QByteArray &xml, int runs, double *maxStall = nullptr,
                    double *settleStall = nullptr)
{
    std::vector<double> v;
    for (int i = 0; i < runs; ++i)
        v.push_back(openMs(xml, maxStall, settleStall));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double stall20 = 0;
    double settle20 = 0;
    const double ms20 = medianOpenMs(worksheetXml(20000, 1, 0), 3, &stall20, &settle20);
    const double ms40 = medianOpenMs(worksheetXml(40000, 1, 0), 3);
    const double msBig = medianOpenMs(worksheetXml(1, 70428, 117), 3);
    if (ms20 < 0 || ms40 < 0 || msBig < 0)
        return 1;
    std::printf("open_20k_blocks_ms: %.0f\n", ms20);
    std::printf("open_blocks_scaling: %.2f\n", ms40 / (2 * ms20));
    std::printf("open_70k_output_lines_ms: %.0f\n", msBig);
    std::printf("open_max_stall_ms: %.1f\n", stall20);
    std::printf("open_settle_max_stall_ms: %.1f\n", settle20);
    return 0;
}
