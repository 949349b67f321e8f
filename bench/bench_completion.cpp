// completion_popup_ms: Tab in a prompt block to the popup shown, with the names of a running
// GAP 4.12 loaded.
#include "bench/benchsettings.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/worksheet/worksheet.h"
#include "vesk/worksheet/wscompleter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>

// Each of the five rounds types a prefix, times Tab until the popup shows, then closes it and
// empties the line, so all rounds start alike.
int main(int argc, char **argv)
{
    const BenchSettings settings;
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchSettings::init();

    vesk::Worksheet w;
    w.resize(800, 600);
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    w.start();
    QElapsedTimer wait;
    wait.start();
    // qWait keeps the event loop turning, without which GAP's start could not progress. After 120
    // s the loop gives up, and the count of names below decides whether to go on.
    while (!(w.gapState() == vesk::GapProcess::InPrompt && w.isInInput())
           && wait.elapsed() < 120000)
        QTest::qWait(20);
    const int names = int(w.completer()->allNames().size());
    if (names < 5000) {
        std::fprintf(stderr, "only %d names\n", names);
        return 1;
    }
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClicks(&w, QStringLiteral("Sy"));
        // Started after the prefix is typed, so only the Tab key and what follows it count.
        QElapsedTimer t;
        t.start();
        QTest::keyClick(&w, Qt::Key_Tab);
        while (!w.completer()->popup()->isVisible() && t.elapsed() < 5000)
            QCoreApplication::processEvents();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
        // The key goes to the popup itself. It has to be hidden again, or the next round's wait
        // would end at once.
        QTest::keyClick(w.completer()->popup(), Qt::Key_Escape);
        QTest::qWait(10);
        QTextCursor c = w.textCursor();
        c.select(QTextCursor::BlockUnderCursor);
        QTest::keyClick(&w, Qt::Key_Home);
        QTest::keyClick(&w, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(&w, Qt::Key_Delete);
    }
    std::fprintf(stderr, "(%d names)\n", names);
    std::printf("completion_popup_ms: %.2f\n", best);
    vesk::AppCore::removeTopTempDir();
    return 0;
}
