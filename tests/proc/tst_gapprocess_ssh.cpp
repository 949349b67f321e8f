/*
 * Drives a GapProcess over ssh and checks what comes back through a GapProcessRecorder: prompts,
 * output, state changes and the reason for an end. Each test starts its own GAP with startGap and,
 * apart from the refused login, keeps in step by waiting for the prompt count to rise after an
 * input. The server is shared: initTestCase starts it, and cleanupTestCase lets kept connections
 * finish first. Since the server runs on this machine, the process ids of both GAP and ssh can be
 * watched and signalled directly.
 */
#include "gapprocessrecorder.h"
#include "sshdfixture.h"
#include "tests/cputime.h"
#include "vesk/base/appcore.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/proc/gaptransport.h"
#include "vesk/proc/sshtransport.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <csignal>

using namespace vesk;

// The real GAP 4.12 through ssh to a server of the test's own on 127.0.0.1.
class tst_GapProcessSsh : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void onePlusOne();
    void interrupt();
    void interruptsInARow_data();
    void interruptsInARow();
    void workspaceTravelsBothWays();
    void connectionKilled();
    void keyRefused();
    void helpComesWithItsText();

private:
    std::unique_ptr<GapProcess> startGap(const GapConnection &connection,
                                         const QString &workspace = QString());

    SshdFixture sshd;
    QTemporaryDir dir;
};

void tst_GapProcessSsh::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    // An empty string means the server is up; otherwise the text says why not, and the skip here
    // keeps the tests from running.
    const QString problem = sshd.start();
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no ssh server for the test: ") + problem));
}

void tst_GapProcessSsh::cleanupTestCase()
{
    // The connections kept for a next GAP end before the server does.
    SshTransport::finishCleanups(40000);
    AppCore::removeTopTempDir();
}

void tst_GapProcessSsh::cleanup()
{
    // The test's GapProcess is a local of the test function, so it is already destroyed here.
    // Waiting for the count to reach 0 keeps leftover ssh work of one test out of the next.
    QTRY_COMPARE_WITH_TIMEOUT(SshTransport::cleanupsRunning(), 0, 40000);
}

std::unique_ptr<GapProcess> tst_GapProcessSsh::startGap(const GapConnection &connection,
                                                        const QString &workspace)
{
    GapStartSettings settings;
    settings.connection = connection;
    settings.saveWorkspace = true; // means nothing for a remote GAP
    auto p = std::make_unique<GapProcess>(makeGapCommand(settings, workspace, {"-n", "-T"}));
    // Callers attach their recorder after this returns, so the tests rely on the first event
    // arriving later, from the event loop that the QTRY macros run.
    p->start();
    return p;
}

void tst_GapProcessSsh::onePlusOne()
{
    auto p = startGap(sshd.connection());
    GapProcessRecorder rec(p.get());
    // This wait covers the ssh connection as well as GAP's own loading, hence a far longer limit
    // than for later prompts.
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    QCOMPARE(rec.events.first(), QStringLiteral("started:0:"));
    QVERIFY(rec.added.contains(QStringLiteral("SymmetricGroup")));
    QVERIFY(rec.outputText.isEmpty());
    p->writeInput({"1+1;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 30000);
    QCOMPARE(rec.outputText, QStringLiteral("2\n"));
    // The remote GAP knows its key, and the user cannot see it.
    p->writeInput({"IsBound(GAPInfo.SystemEnvironment.VESK_SESSION_KEY);"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 3, 30000);
    // The output was not cleared in between, so the 2 of the first input still stands before the
    // new answer.
    QCOMPARE(rec.outputText, QStringLiteral("2\nfalse\n"));
}

void tst_GapProcessSsh::interrupt()
{
    auto p = startGap(sshd.connection());
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    p->writeInput({"while true do od;"}, false);
    // An interrupt sent before GAP has begun the loop would test nothing, so wait until GAP uses
    // processor time. The id is that of GAP itself, not of the ssh client.
    QVERIFY(waitForCpu(p->processId()));
    QCOMPARE(rec.prompts, 1);
    p->sendIntr();
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 30000);
    QVERIFY(rec.outputText.contains(QStringLiteral("user interrupt")));
    QCOMPARE(p->state(), GapProcess::InPrompt);
    p->writeInput({"2+2;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 3, 30000);
    QVERIFY(rec.outputText.endsWith(QStringLiteral("4\n")));
}

void tst_GapProcessSsh::interruptsInARow_data()
{
    QTest::addColumn<int>("times");
    QTest::newRow("once") << 1;
    QTest::newRow("three times") << 3;
}

// Each interrupt of an endless loop on the other computer brings the prompt back, and GAP goes
// on answering.
void tst_GapProcessSsh::interruptsInARow()
{
    QFETCH(int, times);
    auto p = startGap(sshd.connection());
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    for (int i = 1; i <= times; ++i) {
        // Without this, the "user interrupt" of an earlier round would satisfy the check below.
        rec.outputText.clear();
        p->writeInput({"while true do od;"}, true);
        QVERIFY(waitForCpu(p->processId()));
        QCOMPARE(p->state(), GapProcess::Busy);
        p->sendIntr();
        // Each round adds two prompts to the one from the start: round 3 reaches 6 after the
        // interrupt and 7 after the sum.
        QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2 * i, 30000);
        QVERIFY2(rec.outputText.contains(QStringLiteral("user interrupt")),
                 qPrintable(rec.outputText));
        rec.outputText.clear();
        p->writeInput({"1+1;"}, false);
        QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2 * i + 1, 30000);
        QCOMPARE(rec.outputText, QStringLiteral("2\n"));
    }
}

void tst_GapProcessSsh::workspaceTravelsBothWays()
{
    // The space in the name makes this a path that would fall apart wherever it went unquoted.
    const QString local = dir.filePath(QStringLiteral("saved workspace"));
    {
        // The block ends the first GAP before the second starts, but only after the download,
        // which needs this GAP's transport.
        auto p = startGap(sshd.connection());
        GapProcessRecorder rec(p.get());
        QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
        p->writeInput({"x := 42;;"}, false);
        QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 30000);
        // Saved on GAP's side, then fetched.
        GapTransport *t = p->transport();
        QVERIFY(t);
        const QString remote = t->remoteTempPath(QStringLiteral("workspace"));
        QVERIFY(!remote.isEmpty());
        CommandEnds ends;
        QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(),
                              gapSaveWorkspaceCommand(remote), &ends, ends.callback()));
        // A hidden command shows no prompt, so its end is awaited through the callback's results
        // instead of rec.prompts.
        QTRY_COMPARE_WITH_TIMEOUT(ends.results.size(), 1, 30000);
        QVERIFY(ends.results.first().success);
        QCOMPARE(ends.results.first().output.trimmed(), QStringLiteral("true"));
        QString error;
        QVERIFY2(t->waitForTransfer(t->download(remote, local), &error), qPrintable(error));
    }
    QVERIFY(QFileInfo(local).size() > 1000000);

    // Opened again: the workspace goes back up and GAP starts from it.
    auto q = startGap(sshd.connection(), local);
    QVERIFY(q->command().args.contains(local));
    // The arguments still name the local file; this list is what marks it for sending to GAP's
    // side.
    QCOMPARE(q->command().uploads, QStringList{local});
    GapProcessRecorder rec(q.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    QCOMPARE(rec.events.first(), QStringLiteral("started:0:"));
    q->writeInput({"x;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 30000);
    // Only the first GAP ever assigned x, so 42 proves that the saved state was loaded.
    QCOMPARE(rec.outputText, QStringLiteral("42\n"));
}

void tst_GapProcessSsh::connectionKilled()
{
    auto p = startGap(sshd.connection());
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    p->writeInput({"while true do od;"}, false);
    QTest::qWait(200);
    auto *ssh = qobject_cast<SshTransport *>(p->transport());
    QVERIFY(ssh);
    // Taken while the connection still stands, because the last check needs it after the process
    // is Dead.
    const qint64 gapPid = p->processId();
    // kill() treats 0 and negative numbers as process groups, so such an id must not reach the
    // check at the end.
    QVERIFY(gapPid > 0);
    // SIGKILL cannot be caught, so the ssh client gets no chance to say goodbye to the server.
    QVERIFY(::kill(pid_t(ssh->sshProcessId()), SIGKILL) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(p->state(), GapProcess::Dead, 30000);
    QVERIFY(rec.events.last().startsWith(QStringLiteral("finished:")));
    QVERIFY2(p->exitReason().contains(QStringLiteral("was lost")), qPrintable(p->exitReason()));
    // The GAP left computing on the other side is ended.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(gapPid), 0) != 0 && errno == ESRCH, 30000);
}

void tst_GapProcessSsh::keyRefused()
{
    auto p = startGap(sshd.refusedConnection());
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(p->state(), GapProcess::Dead, 30000);
    // The error is the sole event: a refused login never reports a start first.
    QCOMPARE(rec.events.size(), 1);
    QVERIFY(rec.events.first().startsWith(QStringLiteral("error:")));
    QVERIFY2(p->exitReason().contains(QStringLiteral("set up key authentication")),
             qPrintable(p->exitReason()));
}

// A remote GAP's manual pages are paths on its side: a single match brings the entry's text too.
void tst_GapProcessSsh::helpComesWithItsText()
{
    auto p = startGap(sshd.connection());
    GapProcessRecorder rec(p.get());
    QSignalSpy pages(p.get(), &GapProcess::helpPage);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    p->writeInput({gapRemoteHelpCommand(QStringLiteral("Size"))}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 60000);
    QVERIFY(rec.outputText.contains(QStringLiteral("Help: several entries match this topic")));
    QCOMPARE(pages.size(), 0);
    // The number refers to the list that the Size request just produced, so the order of the two
    // requests matters.
    p->writeInput({gapRemoteHelpCommand(QStringLiteral("1"))}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 3, 30000);
    // A local GAP opens the entry with an openUrl script; here the helpPage signal takes its
    // place.
    QCOMPARE(rec.only("script:").size(), 0);
    QCOMPARE(pages.size(), 1);
    const QList<QByteArray> page = pages.first().at(0).toByteArray().split('\n');
    QVERIFY(page.size() > 5);
    QVERIFY2(page.at(0).startsWith("4."), page.at(0).constData());
    QVERIFY2(page.at(1).startsWith("gfile:/"), page.at(1).constData());
    // The heading and body of the entry, without terminal escapes.
    QVERIFY(page.at(2).contains("Size"));
    QVERIFY(!pages.first().at(0).toByteArray().contains('\033'));
}

QTEST_GUILESS_MAIN(tst_GapProcessSsh)
#include "tst_gapprocess_ssh.moc"
