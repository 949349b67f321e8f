/*
 * Brings a worksheet into the state its data row names, deletes it, and checks that no signal was
 * seen and no GAP process stays behind. The branches of deletionTellsNobody() do the set-up, and a
 * common tail does the deletion and the checks. The order in the tail matters: process ids are
 * read while their owners still exist, and the signal watch is attached last so that set-up
 * signals do not count. The spare and saving rows add checks of their own at the end.
 */
#include "sarnws/wstextdocument.h"
#include "tests/signalwatch.h"
#include "vesk/base/appcore.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/proc/processreaper.h"
#include "vesk/session/sparegap.h"
#include "vesk/worksheet/worksheet.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>

using namespace vesk;

namespace {
// Zero stands for a worksheet without a GAP. With two process objects alive, as just after a
// restart, the first found may be the old one, so a caller then has to retry.
qint64 gapPid(Worksheet &w)
{
    const auto procs = w.findChildren<GapProcess *>();
    return procs.isEmpty() ? 0 : procs.first()->processId();
}

// Signal 0 delivers nothing and only tests whether the process exists. A failure other than ESRCH,
// such as EPERM, means it does exist, and an ended child not yet reaped still counts as there.
// Process id 0 would address the caller's own group, so callers leave it out.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
} // namespace

// A worksheet deleted in every state it can be in: with undo history, loaded from a file, with
// GAP starting, waiting at its prompt, computing or saving its workspace. It goes without a
// signal to anyone (its owner may be halfway destroyed) and takes its GAP with it; a save under
// way leaves the file as it was.
class tst_WorksheetTeardown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void deletionTellsNobody_data();
    void deletionTellsNobody();

private:
    bool waitForInput(Worksheet &w);
    QTemporaryDir dir;
};

void tst_WorksheetTeardown::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
}

bool tst_WorksheetTeardown::waitForInput(Worksheet &w)
{
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        // Both conditions are needed: keys typed next go to the cursor, which must be in an input,
        // and GAP must be ready to read it.
        if (w.gapState() == GapProcess::InPrompt && w.isInInput())
            return true;
        QTest::qWait(20);
    }
    return false;
}

// The test compares these strings literally; one it does not know would be handled like "prompt".
void tst_WorksheetTeardown::deletionTellsNobody_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("undo history, no GAP") << "undo";
    QTest::newRow("loaded from a file") << "file";
    QTest::newRow("GAP starting") << "starting";
    QTest::newRow("GAP at its prompt, with undo history") << "prompt";
    QTest::newRow("GAP computing") << "computing";
    QTest::newRow("GAP saving its workspace") << "saving";
    QTest::newRow("GAP from the spare computing, a new spare starting") << "spare";
}

void tst_WorksheetTeardown::deletionTellsNobody()
{
    QFETCH(QString, state);
    // Declared before the worksheet, so when a failed check returns early the worksheet is
    // destroyed first and the spare after it.
    std::unique_ptr<SpareGap> spare;
    auto w = std::make_unique<Worksheet>();
    w->resize(600, 400);
    w->show();
    if (state == QLatin1String("undo")) {
        // This writes a prompt without starting GAP, which is why this row alone expects process
        // id 0 below.
        w->startInput(QStringLiteral("gap> "));
        QTest::keyClicks(w.get(), QStringLiteral("x := 1;"));
        QVERIFY(w->document()->canUndo());
    } else if (state == QLatin1String("file")) {
        w->startInput(QStringLiteral("gap> "));
        QTest::keyClicks(w.get(), QStringLiteral("x := 1;"));
        const QString path = dir.filePath(QStringLiteral("sheet.vws"));
        w->save(path, WorksheetFile);
        QVERIFY(!w->isModified());
        // The sheet that wrote the file is destroyed here; the one deleted under watch is the new
        // one, which has only loaded it.
        w = std::make_unique<Worksheet>();
        QString error;
        QVERIFY2(w->open(path, error), qPrintable(error));
        QVERIFY(waitForInput(*w));
    } else {
        const bool computing =
            state == QLatin1String("computing") || state == QLatin1String("spare");
        if (state == QLatin1String("spare"))
            spare = std::make_unique<SpareGap>();
        w->start();
        // The "starting" row skips all waiting, so the deletion comes while GAP is still on its
        // way up.
        if (state != QLatin1String("starting")) {
            QVERIFY(waitForInput(*w));
            if (spare) {
                // The spare must be ready before the restart, which then takes it over: the
                // worksheet's process id becomes the one noted here, and the spare object goes on
                // to start another.
                QTRY_VERIFY_WITH_TIMEOUT(spare->isReady(), 120000);
                const qint64 sparePid = spare->processId();
                w->restartGap();
                QVERIFY(waitForInput(*w));
                QTRY_COMPARE(gapPid(*w), sparePid); // the old GAP's object goes later
                QTRY_VERIFY(spare->hasSpare());
            }
            // The endless loop keeps GAP busy until the deletion, however slow the machine is.
            QTest::keyClicks(w.get(), computing ? QStringLiteral("while true do od;")
                                                : QStringLiteral("precious := 42;"));
            QTest::keyClick(w.get(), Qt::Key_Return);
            if (computing) {
                QTRY_COMPARE(w->gapState(), GapProcess::Busy);
            } else {
                QVERIFY(waitForInput(*w));
                // Typed without Return, so the text stays in the input as an edit that can be
                // undone.
                QTest::keyClicks(w.get(), QStringLiteral("precious"));
                QVERIFY(w->document()->canUndo());
            }
        }
    }
    const QString kept = dir.filePath(QStringLiteral("kept.vwp"));
    if (state == QLatin1String("saving")) {
        QFile before(kept);
        // Known content put there first lets the end of the test tell an untouched file from a
        // partly or fully written one.
        QVERIFY(before.open(QIODevice::WriteOnly) && before.write("the file before") > 0);
        before.close();
        w->save(kept, WorkspaceFile);
        // If the save had already finished, the deletion would not interrupt anything and the row
        // would prove nothing.
        QCOMPARE(w->docState(), Worksheet::Saving);
    }
    const qint64 pid = gapPid(*w);
    QCOMPARE(pid != 0, state != QLatin1String("undo"));

    SignalWatch watch;
    watch.watch(w.get(), QStringLiteral("worksheet"));
    watch.watch(w->document(), QStringLiteral("document"));
    w.reset();
    QVERIFY2(watch.emitted().isEmpty(), qPrintable(watch.emitted().join(QLatin1String(", "))));
    if (pid != 0)
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);
    // The program's end takes the next spare with it, whether it started yet or not.
    const qint64 sparePid = spare ? spare->processId() : 0;
    // The id was read just before, since the object is gone after this; it is 0 if no spare
    // process runs yet, and then there is nothing to wait for.
    spare.reset();
    if (sparePid != 0)
        QTRY_VERIFY_WITH_TIMEOUT(processGone(sparePid), 30000);
    QTRY_COMPARE(ProcessReaper::liveCount(), 0);
    if (state == QLatin1String("saving")) {
        // A write that comes late would show up in this pause, before the file is read.
        QTest::qWait(200);
        QFile after(kept);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("the file before"));
    }
}

QTEST_MAIN(tst_WorksheetTeardown)
#include "tst_worksheet_teardown.moc"
