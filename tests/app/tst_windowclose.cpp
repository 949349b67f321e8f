/*
 * Starts real GAP processes in worksheet windows, closes the windows in different ways and checks
 * that window and process both disappear. Helpers type into the worksheet as a user would and poll
 * with a running event loop, since GAP's answers arrive through it. The process id has to be read
 * before the close, because the process object goes with the window. Afterwards the tests ask the
 * system about that id and wait until ProcessReaper has nothing left to look after.
 */
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/app/app.h"
#include "vesk/app/wswindow.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/proc/processreaper.h"
#include "vesk/worksheet/worksheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QtTest>

#include <cerrno>
#include <csignal>

using namespace vesk;

namespace {
// Waits until GAP is at its prompt and the cursor is in an input as well, as text typed earlier
// could land elsewhere. Gives up after two minutes.
bool waitForInput(Worksheet *w)
{
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        if (w->gapState() == GapProcess::InPrompt && w->isInInput())
            return true;
        QTest::qWait(20);
    }
    return false;
}

void enter(Worksheet *w, const QString &text)
{
    QTest::keyClicks(w, text);
    QTest::keyClick(w, Qt::Key_Return);
}

// Finds the process among the worksheet's child objects. Returns 0 if there is none, which callers
// must not pass on: kill with pid 0 addresses the test's own process group.
qint64 gapPid(WsWindow *w)
{
    const auto procs = w->ws()->findChildren<GapProcess *>();
    return procs.isEmpty() ? 0 : procs.first()->processId();
}

// Signal 0 delivers nothing and only checks that the process exists. Any error other than ESRCH,
// such as missing permission, means it is still there. So does an ended process that its parent
// has not yet waited for.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Writes the worksheet as one string to search in: P for inputs, O for outputs, T for everything
// else, joined by bars. An input with its answer reads P:precious;|O:42.
QString blocks(Worksheet *w)
{
    QStringList out;
    for (sarn::ws::Block *b = w->document()->firstBlock(); b; b = b->next()) {
        const char kind = sarn::ws::isPromptBlock(b) ? 'P' : sarn::ws::isOutputBlock(b) ? 'O' : 'T';
        out << QString(QLatin1Char(kind)) + QLatin1Char(':')
                   + static_cast<sarn::ws::TextBlockBase *>(b)->text();
    }
    return out.join(QLatin1Char('|'));
}

// Polls every 20 ms, so a statement that finishes quickly could be missed. It suits input that
// keeps GAP computing.
bool waitForBusy(Worksheet *w)
{
    QDeadlineTimer deadline(30000);
    while (w->gapState() != GapProcess::Busy) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A new window brought to `phase`: its GAP starting, waiting at the prompt after a statement
// (the worksheet is then modified), or computing without end. Null when GAP did not get there.
WsWindow *windowWithGap(const QString &phase)
{
    auto *w = new WsWindow;
    w->showWindow();
    // Returns without running the event loop again, so that GAP is still on its way up when the
    // test closes the window.
    if (phase == QLatin1String("starting"))
        return w;
    bool reached = waitForInput(w->ws());
    if (reached && phase == QLatin1String("computing")) {
        enter(w->ws(), QStringLiteral("while true do od;"));
        reached = waitForBusy(w->ws());
    } else if (reached) {
        enter(w->ws(), QStringLiteral("precious := 42;"));
        reached = waitForInput(w->ws());
    }
    return reached ? w : nullptr;
}

// Answers every save question with `button` while it lives.
struct SaveQuestions {
    QMessageBox::StandardButton button;
    int asked = 0;
    QTimer timer;
    explicit SaveQuestions(QMessageBox::StandardButton b) : button(b)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                // A box already answered may exist a little longer but is hidden. Skipping it
                // keeps the count at one per question.
                if (box && box->isVisible()) {
                    ++asked;
                    box->done(button);
                }
            }
        });
        timer.start();
    }
};

// Ctrl+W, as typed into the window's worksheet.
void pressCtrlW(WsWindow *w)
{
    // Shortcuts work in the active window only, so the key is sent once the window system has made
    // this one active.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->ws(), Qt::Key_W, Qt::ControlModifier);
}
} // namespace

// Closing worksheet windows whose GAP runs: by Ctrl+W, by the close button, all at once by Quit.
// The window, its worksheet and GAP go; no other window is touched.
class tst_WindowClose : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closeWhileGapRuns_data();
    void closeWhileGapRuns();
    void closingOneWindowKeepsTheOther();
    void quitClosesEveryWindow();
    void cleanup();
};

// Runs after failed tests too. Clearing the modified flag first lets the windows go as if there
// were nothing to save.
void tst_WindowClose::cleanup()
{
    for (WsWindow *w : WsWindow::worksheetWindows()) {
        w->ws()->setModified(false);
        delete w;
    }
}

void tst_WindowClose::closeWhileGapRuns_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("shortcut");
    // Three phases with two ways of closing each give six rows.
    for (const char *phase : {"starting", "prompt", "computing"}) {
        QTest::addRow("%s, Ctrl+W", phase) << QString::fromLatin1(phase) << true;
        QTest::addRow("%s, close button", phase) << QString::fromLatin1(phase) << false;
    }
}

void tst_WindowClose::closeWhileGapRuns()
{
    QFETCH(QString, phase);
    QFETCH(bool, shortcut);
    // Turns null when the window is deleted, which is how the test sees that it is gone and not
    // just hidden.
    QPointer<WsWindow> w = windowWithGap(phase);
    QVERIFY(w);
    const qint64 pid = gapPid(w);
    QVERIFY(pid != 0);
    // In the prompt and computing phases something was typed, and a modified worksheet would bring
    // up the save question.
    w->ws()->setModified(false);
    if (shortcut)
        pressCtrlW(w);
    else
        QVERIFY(w->close());
    // The window may be deleted only after control is back in the event loop, so this waits
    // instead of checking once.
    QTRY_VERIFY(w.isNull());
    QVERIFY(WsWindow::worksheetWindows().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);
    QTRY_COMPARE(ProcessReaper::liveCount(), 0);
}

// The reported case: a value in the first window, a second window opened with Ctrl+N and closed
// with Ctrl+W; the first window's GAP still knows the value.
void tst_WindowClose::closingOneWindowKeepsTheOther()
{
    auto *first = windowWithGap(QStringLiteral("prompt"));
    QVERIFY(first);
    QVERIFY(blocks(first->ws()).contains(QStringLiteral("P:precious := 42;")));
    first->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(first));
    QTest::keyClick(first->ws(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(WsWindow::worksheetWindows().size(), 2);
    // The new window is the last in the list. Comparing it with the first guards against closing
    // the wrong one.
    QPointer<WsWindow> second = WsWindow::worksheetWindows().last();
    QVERIFY(second != first);
    QVERIFY(waitForInput(second->ws()));
    const qint64 pid = gapPid(second);
    pressCtrlW(second);
    QTRY_VERIFY(second.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);

    QCOMPARE(WsWindow::worksheetWindows(), QList<WsWindow *>{first});
    // The entered statement still counts as unsaved, so closing the other window has not touched
    // this worksheet's state.
    QVERIFY(first->ws()->isModified());
    first->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(first));
    enter(first->ws(), QStringLiteral("precious;"));
    QVERIFY(waitForInput(first->ws()));
    // The answer must follow its input directly. A restarted GAP would not know the value and
    // would print an error instead.
    QVERIFY2(blocks(first->ws()).contains(QStringLiteral("P:precious;|O:42")),
             qPrintable(blocks(first->ws())));
}

// Quit with several windows in every phase of GAP, the modified one answered "Discard".
void tst_WindowClose::quitClosesEveryWindow()
{
    QList<QPointer<WsWindow>> windows;
    QList<qint64> pids;
    for (const char *phase : {"prompt", "computing", "starting"}) {
        windows << windowWithGap(QString::fromLatin1(phase));
        QVERIFY(windows.last());
        pids << gapPid(windows.last());
    }
    // Counted before quitting, because the windows are gone afterwards. At least one must be
    // modified, or the answers below would go untested.
    int modified = 0;
    for (const auto &w : std::as_const(windows))
        modified += w->ws()->isModified() ? 1 : 0;
    QVERIFY(modified > 0);
    // Must exist before maybeQuit is called, which does not return while a question is open.
    SaveQuestions answers(QMessageBox::Discard);
    App::instance()->maybeQuit();
    for (const auto &w : std::as_const(windows))
        QTRY_VERIFY(w.isNull());
    // One question for each modified window and none for the others.
    QCOMPARE(answers.asked, modified);
    for (qint64 pid : std::as_const(pids))
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);
    QTRY_COMPARE(ProcessReaper::liveCount(), 0);
}

int main(int argc, char **argv)
{
    App app(argc, argv);
    // The tests close all their windows again and again, which must not make the application quit.
    app.setQuitOnLastWindowClosed(false);
    tst_WindowClose tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_windowclose.moc"
