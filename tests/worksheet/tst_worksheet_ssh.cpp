/*
 * Drives worksheets whose GAP runs over ssh and checks that a variable survives saving to a
 * workspace archive and reopening, and that a manual entry chosen in that GAP opens as a local
 * file URL. One server, started in initTestCase(), serves both tests, while newSheet() gives each
 * worksheet a session that connects to it. Input goes in as key strokes, so every enter() needs a
 * waitForInput() after it before the output is read or more is typed.
 */
#include "../proc/sshdfixture.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "urlcatcher.h"
#include "vesk/base/appcore.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/sshtransport.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/worksheet.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vesk;

// A worksheet whose GAP runs through ssh, on a server of the test's own on 127.0.0.1, driven as
// a user would: the workspace of a ".vwp" goes down when saved and up again when opened.
class tst_WorksheetSsh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void workspaceArchiveRoundTrip();
    void helpOpensThisComputersManual();

private:
    std::unique_ptr<Worksheet> newSheet();
    bool waitForInput(Worksheet &w);
    static void enter(Worksheet &w, const QString &text);
    static QString lastOutput(Worksheet &w);

    SshdFixture sshd;
    QTemporaryDir dir;
    // One catcher serves the whole class, so a test clears its list before the step it judges.
    UrlCatcher catcher{"gfile", "ghelp", "help"};
};

void tst_WorksheetSsh::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    const QString problem = sshd.start();
    // An empty string means the server runs; other text is the reason it does not, and skipping
    // here skips all tests of the class.
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no ssh server for the test: ") + problem));
}

void tst_WorksheetSsh::cleanupTestCase()
{
    // The connections kept for a next GAP end before the server does.
    SshTransport::finishCleanups(40000);
    // The server is a member and outlives this function, so connections that end within this wait
    // still have it on the other side.
    QTRY_COMPARE_WITH_TIMEOUT(SshTransport::cleanupsRunning(), 0, 40000);
    AppCore::removeTopTempDir();
}

// Returns a sheet that is shown but has no GAP yet: the caller picks start() for a fresh one or
// open() for a saved one.
std::unique_ptr<Worksheet> tst_WorksheetSsh::newSheet()
{
    auto w = std::make_unique<Worksheet>();
    const GapConnection connection = sshd.connection();
    // The connection is captured by value because the factory is called after this function has
    // returned. The workspace argument is passed on, so the same factory serves both kinds of
    // start.
    w->session()->setCommandFactory([connection](const QString &workspace) {
        GapStartSettings settings;
        settings.connection = connection;
        return makeGapCommand(settings, workspace, sessionGapArgs());
    });
    w->resize(700, 500);
    w->show();
    return w;
}

bool tst_WorksheetSsh::waitForInput(Worksheet &w)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 120000) {
        if (w.gapState() == GapProcess::InPrompt && w.isInInput())
            return true;
        // Waiting this way runs the event loop, without which GAP's output would not be handled
        // and the state could not change.
        QTest::qWait(20);
    }
    return false;
}

void tst_WorksheetSsh::enter(Worksheet &w, const QString &text)
{
    QTest::keyClicks(&w, text);
    QTest::keyClick(&w, Qt::Key_Return);
}

QString tst_WorksheetSsh::lastOutput(Worksheet &w)
{
    QString out;
    // Later blocks overwrite earlier ones, so the last output in the document wins, not the answer
    // to the latest input: after an input that prints nothing this is still an older answer. It is
    // empty if there is no output.
    for (sarn::ws::Block *b = w.document()->firstBlock(); b; b = b->next()) {
        if (!sarn::ws::isPromptBlock(b) && !sarn::ws::isTextBlock(b))
            out = static_cast<sarn::ws::TextBlockBase *>(b)->text();
    }
    return out;
}

void tst_WorksheetSsh::workspaceArchiveRoundTrip()
{
    const QString vwp = dir.filePath(QStringLiteral("remote.vwp"));
    {
        // The scope ends this worksheet before the file is opened, so the value read later can
        // come only from the archive.
        auto w = newSheet();
        w->start();
        QVERIFY(waitForInput(*w));
        QCOMPARE(w->session()->connectionName(),
                 QStringLiteral("ssh: %1").arg(sshd.connection().displayName()));
        enter(*w, QStringLiteral("remembered := [ 1 .. 5 ] * 7;;"));
        QVERIFY(waitForInput(*w));
        // The spy exists before save() is called, so a signal sent during the call is counted too.
        QSignalSpy saved(w.get(), &Worksheet::savingFinished);
        w->save(vwp, WorkspaceFile);
        QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
        QVERIFY2(saved.last().at(0).toBool(), qPrintable(saved.last().at(1).toString()));
    }
    QVERIFY(QFileInfo(vwp).size() > 100000);

    // Saved here by this user: no question, and GAP on the other side starts from the workspace.
    auto opened = newSheet();
    QString error;
    bool asked = false;
    QVERIFY2(opened->open(vwp, error,
                          [&asked](const QString &) {
                              asked = true;
                              return WorkspaceChoice::Cancel;
                          }),
             qPrintable(error));
    QVERIFY(!asked);
    QVERIFY(waitForInput(*opened));
    // The assignment ended in ";;" and printed nothing, so the block right after it is the next
    // input, not an output.
    opened->setTextCursor(opened->document()->firstBlock()->next()->startCursor());
    enter(*opened, QStringLiteral("remembered;"));
    QVERIFY(waitForInput(*opened));
    QCOMPARE(lastOutput(*opened), QStringLiteral("[ 7, 14, 21, 28, 35 ]"));

    // An error over ssh, from a workspace, has its traceback, and GAP stays at its prompt.
    enter(*opened, QStringLiteral("f := function(x) return 1/x; end;; f(0);"));
    QVERIFY(waitForInput(*opened));
    QVERIFY2(lastOutput(*opened).contains(QLatin1String("1 / x at *stdin*:")),
             qPrintable(lastOutput(*opened)));
    // GAP counts list places from 1, so place 2 of 7, 14, 21, 28, 35 is 14.
    enter(*opened, QStringLiteral("remembered[2];"));
    QVERIFY(waitForInput(*opened));
    QCOMPARE(lastOutput(*opened), QStringLiteral("14"));
}

void tst_WorksheetSsh::helpOpensThisComputersManual()
{
    // The remote GAP is this computer's GAP: its manual page is here, and opens here.
    if (installedGapVersion(GapOptions::rootDir()).isEmpty())
        QSKIP("GAP's manuals are not installed here");
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, QStringLiteral("?Size"));
    QVERIFY(waitForInput(*w));
    // "?Size" lists the matching entries and "?1" picks the first of them; clearing in between
    // makes the count of 1 below apply to the pick alone.
    catcher.urls.clear();
    enter(*w, QStringLiteral("?1"));
    QVERIFY(waitForInput(*w));
    QCOMPARE(catcher.urls.size(), 1);
    QVERIFY2(catcher.urls.first().startsWith(QStringLiteral("gfile:///")),
             qPrintable(catcher.urls.first()));
    QVERIFY(catcher.urls.first().contains(QStringLiteral("/doc/ref/chap")));
}

QTEST_MAIN(tst_WorksheetSsh)
#include "tst_worksheet_ssh.moc"
