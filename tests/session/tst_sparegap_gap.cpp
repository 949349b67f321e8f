/*
 * Starts two sessions and a spare with the real GAP and checks by process id whether the second
 * session takes the spare. The first session runs in one directory and the spare is made beside
 * it; the second starts in the same directory or in another, and must see the marker file of its
 * own. A Listener for each session gathers output and prompts, so that an input can be sent and
 * its answer compared as text.
 */
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/sparegap.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vesk;

namespace {
// A session with what it said since the last input.
struct Listener {
    // The lambdas keep the address of this Listener, so it has to stay where it was constructed.
    explicit Listener(GapSession &session) : session(session)
    {
        QObject::connect(&session, &GapSession::output, &session,
                         [this](QString text, GapProcess::OutputType) { output += text; });
        QObject::connect(&session, &GapSession::prompt, &session,
                         [this](QString, bool firstTime) { prompts << firstTime; });
    }

    QString run(const QString &input)
    {
        output.clear();
        const auto before = prompts.size();
        // An input that is not accepted is reported at once, not after a minute's wait for its
        // prompt.
        if (session.submit({input}, nullptr, nullptr) != GapSession::Sent)
            return QStringLiteral("not sent");
        if (!QTest::qWaitFor([&] { return prompts.size() > before; }, 60000))
            return QStringLiteral("no prompt");
        return output;
    }

    GapSession &session;
    QString output;
    QList<bool> prompts;
};

qint64 gapPid(const GapSession &session)
{
    // The one with a child: one stopped may still wait for its deletion.
    for (const GapProcess *p : session.findChildren<GapProcess *>()) {
        if (p->processId() > 0)
            return p->processId();
    }
    return 0;
}
} // namespace

// The real GAP as a spare: taken by a window in another directory it changes there, and says
// of its directory what a GAP started there says.
class tst_SpareGapGap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void takenSpareRunsInItsWindowsDirectory_data();
    void takenSpareRunsInItsWindowsDirectory();

private:
    QTemporaryDir dir;
};

void tst_SpareGapGap::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    Prefs().setValue(Prefs::GapSpare, true);
    QVERIFY(dir.isValid());
    // Makes first/marker-first and second/marker-second. The names differ, so finding one by its
    // relative name tells the directories apart.
    for (const char *name : {"first", "second"}) {
        QVERIFY(QDir(dir.path()).mkdir(QLatin1String(name)));
        QFile marker(dir.filePath(QStringLiteral("%1/marker-%1").arg(QLatin1String(name))));
        QVERIFY(marker.open(QIODevice::WriteOnly));
    }
}

void tst_SpareGapGap::takenSpareRunsInItsWindowsDirectory_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("taken");
    QTest::newRow("where the spare started") << "first" << true;
    // Moving a GAP would wait on it: a window elsewhere starts a GAP of its own.
    QTest::newRow("another directory") << "second" << false;
}

void tst_SpareGapGap::takenSpareRunsInItsWindowsDirectory()
{
    QFETCH(QString, where);
    QFETCH(bool, taken);
    // Declared before the sessions and therefore destroyed after them.
    SpareGap spare;
    GapSession first;
    Listener one(first);
    first.start(QString(), dir.filePath(QStringLiteral("first")));
    QVERIFY(QTest::qWaitFor([&] { return first.state() == GapProcess::InPrompt; }, 120000));
    QVERIFY(QTest::qWaitFor([&] { return spare.isReady(); }, 120000));
    // The first session did not take a spare, so its answer is the measure for the second one's.
    const QString freshSays = one.run(QStringLiteral("DirectoryCurrent();"));
    QCOMPARE(freshSays, QStringLiteral("dir(\"./\")\n"));

    // Noted before the second session starts, since the spare may be gone or replaced afterwards.
    const qint64 sparePid = spare.processId();
    GapSession second;
    Listener two(second);
    second.start(QString(), dir.filePath(where));
    // The ids must agree in the row "first" and differ in the row "second".
    QCOMPARE(gapPid(second) == sparePid, taken);
    QTRY_COMPARE_WITH_TIMEOUT(two.prompts, QList<bool>{true}, 120000);
    QCOMPARE(two.run(QStringLiteral("IsReadableFile(\"marker-%1\");").arg(where)),
             QStringLiteral("true\n"));
    QCOMPARE(two.run(QStringLiteral("DirectoryCurrent();")), freshSays);
}

QTEST_GUILESS_MAIN(tst_SpareGapGap)
#include "tst_sparegap_gap.moc"
