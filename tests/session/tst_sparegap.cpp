#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapglobals.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/sparegap.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

using namespace vesk;

namespace {
qint64 gapPid(const GapSession &session)
{
    // The one with a child: one stopped may still wait for its deletion.
    for (const GapProcess *p : session.findChildren<GapProcess *>()) {
        if (p->processId() > 0)
            return p->processId();
    }
    return 0;
}

// Signal 0 delivers nothing and just asks whether the process exists. ESRCH is required because
// kill() also fails with EPERM for a process that is there. A child that has exited but has not
// been waited for still exists, so callers poll this with QTRY_VERIFY.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
} // namespace

// The spare GAP against a stand-in GAP: who takes it, what its new owner hears, when it goes.
class tst_SpareGap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void restartTakesTheSpare_data();
    void restartTakesTheSpare();
    void workspaceStartsAfresh();
    void preferenceOff();
    void connectionChangeDropsTheSpare();
    void nothingLeftBehind_data();
    void nothingLeftBehind();

private:
    // A session started in the temporary directory, at its prompt, and a spare made from it.
    bool sessionWithSpare(bool waitUntilReady = true);
    QString run(const QString &input);

    QTemporaryDir dir;
    std::unique_ptr<SpareGap> spare;
    std::unique_ptr<GapSession> session;
    QStringList outputs;
    QList<bool> prompts;
};

void tst_SpareGap::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    QVERIFY(dir.isValid());
    // Read back by a relative name in restartTakesTheSpare(), which shows the directory an input
    // ran in. Leaving this function closes the file and so writes it out.
    QFile marker(dir.filePath(QStringLiteral("marker")));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write("in the worksheet's directory");
}

void tst_SpareGap::init()
{
    // Set before either object is constructed, so that neither can see what an earlier test left.
    Prefs().setValue(Prefs::GapSpare, true);
    Prefs().setValue(Prefs::GapConnectTo, QStringLiteral("local"));
    outputs.clear();
    prompts.clear();
    spare = std::make_unique<SpareGap>();
    session = std::make_unique<GapSession>();
    // The connection from the preferences, as the real command line has it.
    session->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), QStringLiteral("normal")};
        cmd.connection = GapConnection::fromPrefs();
        return cmd;
    });
    // These 80 columns are the "widths:80" that restartTakesTheSpare() expects from a GAP it took
    // over.
    session->setScreenSize(80, 24);
    connect(session.get(), &GapSession::output, this,
            [this](QString text, GapProcess::OutputType) { outputs << text; });
    connect(session.get(), &GapSession::prompt, this,
            [this](QString, bool firstTime) { prompts << firstTime; });
}

void tst_SpareGap::cleanup()
{
    // Here the session goes before the spare; nothingLeftBehind() destroys them the other way
    // round, and these resets then find empty pointers.
    session.reset();
    spare.reset();
    Prefs().setValue(Prefs::GapConnectTo, QStringLiteral("local"));
    Prefs().setValue(Prefs::GapSpare, true);
}

// With false this returns as soon as a spare exists, which may still be starting. A wait that
// times out gives false, for the caller's QVERIFY.
bool tst_SpareGap::sessionWithSpare(bool waitUntilReady)
{
    session->start(QString(), dir.path());
    if (!QTest::qWaitFor([this] { return session->state() == GapProcess::InPrompt; }))
        return false;
    return QTest::qWaitFor(
        [this, waitUntilReady] { return waitUntilReady ? spare->isReady() : spare->hasSpare(); });
}

QString tst_SpareGap::run(const QString &input)
{
    outputs.clear();
    // Counted before the input is written, so that its prompt is the one waited for. prompts
    // itself is not cleared, which lets a test compare the whole sequence afterwards.
    const auto before = prompts.size();
    // The stand-in's own words, unchecked.
    session->writeInput({input}, false);
    if (!QTest::qWaitFor([&] { return prompts.size() > before; }))
        return QStringLiteral("no prompt");
    return outputs.join(QString());
}

void tst_SpareGap::restartTakesTheSpare_data()
{
    QTest::addColumn<bool>("ready");
    QTest::newRow("spare at its prompt") << true;
    QTest::newRow("spare on its way") << false;
}

void tst_SpareGap::restartTakesTheSpare()
{
    QFETCH(bool, ready);
    QVERIFY(sessionWithSpare(ready));
    const qint64 sparePid = spare->processId();
    QVERIFY(sparePid > 0);
    prompts.clear();
    session->restart();
    // Checked without waiting: the handover has to be complete when restart() returns.
    QCOMPARE(gapPid(*session), sparePid);
    QVERIFY(!spare->hasSpare());
    // Its start is heard as a fresh GAP's: one first prompt, the names of the first report.
    QTRY_COMPARE(prompts, QList<bool>{true});
    QCOMPARE(session->globals()->names(), (QStringList{"a", "b"}));
    QCOMPARE(run(QStringLiteral("widths")), QStringLiteral("widths:80\n"));
    // The next input runs in the worksheet's directory.
    QCOMPARE(run(QStringLiteral("cat marker")), QStringLiteral("in the worksheet's directory\n"));
    // The true comes from the takeover, each false from one of the two run() calls.
    QCOMPARE(prompts, (QList<bool>{true, false, false}));
    // The next spare follows once the GAP waits.
    QTRY_VERIFY(spare->hasSpare());
    QVERIFY(spare->processId() != sparePid);
}

void tst_SpareGap::workspaceStartsAfresh()
{
    QVERIFY(sessionWithSpare());
    const qint64 sparePid = spare->processId();
    session->stop();
    // The spare was started without this workspace, so the session needs a process of its own and
    // the spare stays for later.
    session->start(dir.filePath(QStringLiteral("saved.ws")), dir.path());
    QTRY_COMPARE(session->state(), GapProcess::InPrompt);
    QVERIFY(gapPid(*session) != sparePid);
    QCOMPARE(spare->processId(), sparePid);
}

void tst_SpareGap::preferenceOff()
{
    QVERIFY(sessionWithSpare());
    const qint64 sparePid = spare->processId();
    Prefs().setValue(Prefs::GapSpare, false);
    spare->refresh();
    // The spare is given up by the time refresh() returns, while its process may take a moment
    // longer to end.
    QVERIFY(!spare->hasSpare());
    QTRY_VERIFY(processGone(sparePid));
    // Neither a restart nor a GAP waiting at its prompt makes one.
    session->restart();
    QTRY_COMPARE(session->state(), GapProcess::InPrompt);
    QVERIFY(gapPid(*session) != sparePid);
    // Three start delays leave time for a spare scheduled at the prompt to appear.
    QTest::qWait(3 * SpareGap::StartDelayMs);
    QVERIFY(!spare->hasSpare());
}

void tst_SpareGap::connectionChangeDropsTheSpare()
{
    QVERIFY(sessionWithSpare());
    const qint64 sparePid = spare->processId();
    // The same preferences again keep it.
    spare->refresh();
    QCOMPARE(spare->processId(), sparePid);
    Prefs().setValue(Prefs::GapConnectTo, QStringLiteral("ssh:someone@gap.example"));
    spare->refresh();
    QVERIFY(!spare->hasSpare());
    QTRY_VERIFY(processGone(sparePid));
}

void tst_SpareGap::nothingLeftBehind_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("taken");
    QTest::newRow("spare at its prompt") << true << false;
    QTest::newRow("spare on its way") << false << false;
    QTest::newRow("spare taken") << true << true;
}

void tst_SpareGap::nothingLeftBehind()
{
    QFETCH(bool, ready);
    QFETCH(bool, taken);
    QVERIFY(sessionWithSpare(ready));
    const qint64 first = gapPid(*session);
    if (taken)
        session->restart();
    QTRY_VERIFY(spare->hasSpare());
    // When taken, first is the GAP that restart() replaced, second the former spare now in the
    // session and third the spare made after it. Otherwise second and third are the same process.
    const qint64 second = taken ? gapPid(*session) : spare->processId();
    const qint64 third = spare->processId();
    spare.reset();
    session.reset();
    for (qint64 pid : {first, second, third})
        QTRY_VERIFY(processGone(pid));
}

QTEST_GUILESS_MAIN(tst_SpareGap)
#include "tst_sparegap.moc"
