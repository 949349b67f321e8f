// highlight_keystroke_ms: one keystroke in the middle of a 10,000-line input block, the widget
// shown, through to the repaint: the median of many, brackets among them (their partner is
// looked for on every move of the cursor).
#include "bench/benchsettings.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/worksheet/worksheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// GAP code of every token kind, one paragraph a line.
QByteArray inputBlock(int lines)
{
    const char *const samples[] = {
        "f := function(n) local i, s; s := 0;",
        "  for i in [1..n] do if IsPrime(i) and i mod 4 = 1 then s := s + i; fi; od;",
        "  return [s, 1.5e-3, 'c', \"a \\\"string\\\"\", true, fail]; # a comment",
        "end;",
        "s := \"\"\"two lines",
        "of text\"\"\"; l := List([1..10], x -> x^2);",
    };
    QByteArray xml = "<vesk-worksheet version=\"2.1\"><content content-type=\"richtext\">"
                     "<input id=\"1\">";
    for (int i = 0; i < lines; ++i)
        xml += "<p>" + QString::fromLatin1(samples[i % std::size(samples)]).toHtmlEscaped().toUtf8()
               + "</p>";
    return xml + "</input></content></vesk-worksheet>";
}

} // namespace

int main(int argc, char **argv)
{
    const BenchSettings settings;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchSettings::init();

    vesk::Worksheet w;
    w.resize(900, 700);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    QString error;
    if (!w.loadXml(inputBlock(10000), error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    w.setTextCursor(w.document()->firstBlock()->cursorAt(5000, -1));
    w.ensureCursorVisible();
    QTest::qWait(200); // the layout of the loaded text settles

    const QString keys = QStringLiteral("x := f(1); ");
    std::vector<double> ms;
    for (int i = 0; i < 400; ++i) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(&w, keys.at(i % keys.size()).toLatin1());
        QCoreApplication::processEvents();
        w.viewport()->repaint();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::fprintf(stderr, "(slowest %.2f ms)\n", ms.back());
    std::printf("highlight_keystroke_ms: %.2f\n", ms[ms.size() / 2]);
    vesk::AppCore::removeTopTempDir();
    return 0;
}
