#include "sarnws/richtext.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "tests/filemodes.h"
#include "vesk/app/wswindow.h"
#include "vesk/base/appcore.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/notices.h"
#include "vesk/prefs/prefs.h"
#include "vesk/worksheet/recovery.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamWriter>
#include <QtTest>

#include <csignal>

using namespace vesk;

namespace {
QByteArray documentXml(Worksheet *w)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    w->format(writer);
    return xml;
}

// Typed into a worksheet: an input, and commentary with formats.
void edit(Worksheet *w, const QString &input)
{
    auto *p = new sarn::ws::PromptBlock;
    w->document()->appendBlock(p);
    p->append(input);
    auto *t = new sarn::ws::TextBlock;
    w->document()->appendBlock(t);
    t->append(sarn::ws::rt::parse(QStringLiteral(
        "<span font-weight=\"600\">bold</span> and <span color=\"#ff0000\">red</span>")));
    w->setModified(true);
}
} // namespace

// Recovery copies: written while a worksheet is modified, left behind by a killed program,
// offered and restored exactly by the next start; gone after a save or a normal close.
class tst_Recovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void child();
    void killedProgramIsRecovered();
    void savedOrClosedLeavesNothing();
    void copiesArePrivate();
    void noCopiesWhereOthersCouldChange();

private:
    QString dir() const { return AppCore::userDataDir(QStringLiteral("recovery")); }
};

void tst_Recovery::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
}

// The program that gets killed: run by killedProgramIsRecovered in a process of its own.
void tst_Recovery::child()
{
    const QString out = qEnvironmentVariable("VESK_RECOVERY_CHILD");
    if (out.isEmpty())
        QSKIP("run by killedProgramIsRecovered");
    Prefs().setValue(Prefs::AutosaveSeconds, 1);
    auto *saved = new WsWindow;
    saved->ws()->save(out + "/saved.vws", WorksheetFile);
    QVERIFY(!saved->ws()->isModified());
    edit(saved->ws(), QStringLiteral("x := 1;"));
    auto *untitled = new WsWindow;
    edit(untitled->ws(), QStringLiteral("y := [ 1,\n2 ];"));
    QTRY_COMPARE_WITH_TIMEOUT(QDir(dir()).entryList({"*.xml"}).size(), 2, 20000);
    for (auto [name, w] :
         {std::pair{"expected-saved", saved}, std::pair{"expected-untitled", untitled}}) {
        QFile expected(out + "/" + name);
        QVERIFY(expected.open(QIODevice::WriteOnly));
        expected.write(documentXml(w->ws()));
    }
    QFile where(out + "/dir");
    QVERIFY(where.open(QIODevice::WriteOnly));
    where.write(dir().toUtf8());
    where.close();
    std::puts("written");
    std::fflush(stdout);
    QTest::qWait(600000);
}

void tst_Recovery::killedProgramIsRecovered()
{
    QTemporaryDir out;
    QTemporaryDir data; // the killed program's own user data
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VESK_RECOVERY_CHILD"), out.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child")});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("written"), 60000);
    QVERIFY(::kill(pid_t(child.processId()), SIGKILL) == 0);
    QVERIFY(child.waitForFinished());

    QList<RecoveryStore::Entry> offered;
    WsWindow::setRecoveryAsker([&offered](const RecoveryStore::Entry &e) {
        offered << e;
        return WsWindow::RecoveryChoice::Restore;
    });
    QFile where(out.filePath("dir"));
    QVERIFY(where.open(QIODevice::ReadOnly));
    const QString recoveryDir = QString::fromUtf8(where.readAll());
    QVERIFY(recoveryDir.startsWith(data.path()));
    WsWindow::offerRecovery(recoveryDir);
    WsWindow::setRecoveryAsker({});
    QCOMPARE(offered.size(), 2);
    QStringList originals{offered.at(0).original, offered.at(1).original};
    originals.sort();
    QCOMPARE(originals, (QStringList{QString(), out.filePath("saved.vws")}));

    // Each restored in a window of its own, exactly as it was, as unsaved changes.
    QList<QByteArray> expected;
    for (const char *name : {"expected-saved", "expected-untitled"}) {
        QFile f(out.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        expected << f.readAll();
    }
    QList<QByteArray> restored;
    for (WsWindow *w : WsWindow::worksheetWindows()) {
        QVERIFY(w->ws()->isModified());
        restored << documentXml(w->ws());
        if (!w->ws()->filename().isEmpty())
            QCOMPARE(w->ws()->filename(), out.filePath("saved.vws"));
    }
    QCOMPARE(restored.size(), 2);
    QVERIFY(restored.contains(expected.first()));
    QVERIFY(restored.contains(expected.last()));
    // The saved file is as it was saved: a recovery never writes it.
    QVERIFY(QFileInfo(out.filePath("saved.vws")).size() > 0);
    // Offered once: the restored windows keep copies of their own from now on.
    QVERIFY(RecoveryStore(recoveryDir).orphans().isEmpty());
    QVERIFY(QDir(recoveryDir).entryList(QDir::Files).isEmpty());
    for (WsWindow *w : WsWindow::worksheetWindows()) {
        w->ws()->setModified(false);
        delete w;
    }
}

void tst_Recovery::savedOrClosedLeavesNothing()
{
    // Removing the copy leaves the lock file to the lock: a warning is fatal under
    // --fatal-warnings.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("lock file")));
    QTemporaryDir out;
    auto *w = new WsWindow;
    // Owned by the worksheet; its timer does not fire during the test.
    auto &recovery = *new WorksheetRecovery(w->ws(), 3600, out.path() + "/recovery");
    QVERIFY(!recovery.writeNow()); // nothing changed yet
    edit(w->ws(), QStringLiteral("1;"));
    QVERIFY(recovery.writeNow());
    QCOMPARE(QDir(out.path() + "/recovery").entryList({"*.xml"}).size(), 1);
    // A copy whose program still runs is not offered.
    QVERIFY(RecoveryStore(out.path() + "/recovery").orphans().isEmpty());
    // Saved: the copy goes.
    w->ws()->save(out.filePath("s.vws"), WorksheetFile);
    QVERIFY(!w->ws()->isModified());
    QVERIFY(QDir(out.path() + "/recovery").entryList(QDir::Files).isEmpty());
    // Changed again, then closed without saving: the copy goes with the window.
    edit(w->ws(), QStringLiteral("2;"));
    QVERIFY(recovery.writeNow());
    QCOMPARE(QDir(out.path() + "/recovery").entryList(QDir::Files).size(), 3);
    w->ws()->setModified(false);
    delete w;
    QVERIFY(QDir(out.path() + "/recovery").entryList(QDir::Files).isEmpty());
}

// A copy holds the whole worksheet: under umask 022 its directory is 0700 and its files 0600.
void tst_Recovery::copiesArePrivate()
{
    QTemporaryDir out;
    const QString dir = out.filePath("data/recovery");
    auto *w = new WsWindow;
    auto &recovery = *new WorksheetRecovery(w->ws(), 3600, dir);
    edit(w->ws(), QStringLiteral("secret := 1;"));
    {
        const filemodes::ScopedUmask mask(022);
        QVERIFY(recovery.writeNow());
    }
    QCOMPARE(filemodes::modeOf(dir), 0700);
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 3);
    for (const QString &f : files)
        QCOMPARE(filemodes::modeOf(QDir(dir).filePath(f)), 0600);
    w->ws()->setModified(false);
    delete w;
}

// A recovery directory others could change gets no copies, and what is in it is not offered.
void tst_Recovery::noCopiesWhereOthersCouldChange()
{
    QTemporaryDir out;
    const QString dir = out.filePath("recovery");
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(filemodes::setMode(dir, 0777));
    vesk::Notices::forget();
    QSignalSpy notices(vesk::Notices::instance(), &vesk::Notices::posted);
    auto *w = new WsWindow;
    auto &recovery = *new WorksheetRecovery(w->ws(), 3600, dir);
    edit(w->ws(), QStringLiteral("secret := 1;"));
    QVERIFY(!recovery.writeNow());
    QVERIFY(!recovery.writeNow());
    QVERIFY(QDir(dir).isEmpty());
    const QString why = dir + " can be changed by other users";
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), "No recovery copies are written: " + why);

    // A copy someone put there.
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    QByteArray xml;
    {
        QXmlStreamWriter writer(&xml);
        w->ws()->format(writer);
    }
    QVERIFY(vesk::saveFileAtomically(dir + "/" + id + ".xml", xml));
    QVERIFY(vesk::saveFileAtomically(dir + "/" + id + ".ini", QStringLiteral("[recovery]\n")));
    QVERIFY(RecoveryStore(dir).orphans().isEmpty());
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.last().first().toString(), "Recovery copies are not offered: " + why);
    QVERIFY(filemodes::setMode(dir, 0700));
    QCOMPARE(RecoveryStore(dir).orphans().size(), 1);
    w->ws()->setModified(false);
    delete w;
}

QTEST_MAIN(tst_Recovery)
#include "tst_recovery.moc"
