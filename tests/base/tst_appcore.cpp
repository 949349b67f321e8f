/*
 * Runs AppCore's temporary directories, settings files and user data directory against the real
 * file system, in one process and without a GUI. The test methods share AppCore's static state:
 * the directory from topTempDir() stays current until removeTopTempDir(), so a method that needs a
 * fresh one removes it first. What happens when a process ends is seen from outside, by starting a
 * helper program and looking at the path it prints. The stale directory and permission tests point
 * TMPDIR or XDG_DATA_HOME at a directory of their own. An expected log message is announced before
 * the call that emits it, and the test fails if it does not come.
 */
#include "tests/filemodes.h"
#include "tests/funcmessage.h"
#include "tests/proc/scopedenv.h"
#include "vesk/base/appcore.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QtTest>

#include <csignal>

using vesk::AppCore;
using namespace filemodes;

class tst_AppCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    // QtTest runs the slots in the order declared here. This one expects the unnumbered "x" and
    // the bare "1" from a directory in which no name was handed out yet, so it stays ahead of the
    // others.
    void tempNamesAreUnique();
    void tempDirIsPrivateAndRemoved();
    void tempDirNamesAreUnpredictable();
    void tempDirGoesWithTheProcess_data();
    void tempDirGoesWithTheProcess();
    void tempFiles();
    void noTempDirMeansNoPath();
    void settingsFiles();
    void userDataDir();
    void tempDirRecordsItsOwner();
    void staleTempDirs_data();
    void staleTempDirs();
    void killedProgramsTempDirIsRemoved();
    void userDataIsPrivate();
    void settingsFilesArePrivate();
};

void tst_AppCore::initTestCase()
{
    // Both names become parts of the paths expected below, such as "/vesk-gap.org/vesk.ini", so
    // they are set before the first test.
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
}

void tst_AppCore::tempNamesAreUnique()
{
    const QString top = AppCore::topTempDir();
    QVERIFY(!top.isEmpty());
    // The first request for a name gets it unchanged and repeats get a number in front. An empty
    // name starts at "1", since without a number the path would be the directory itself. Its
    // numbers do not continue those of "x": after "2-x" comes "1", not "3".
    QCOMPARE(AppCore::tempFileName(QStringLiteral("x")), top + QStringLiteral("/x"));
    QCOMPARE(AppCore::tempFileName(QStringLiteral("x")), top + QStringLiteral("/1-x"));
    QCOMPARE(AppCore::tempFileName(QStringLiteral("x")), top + QStringLiteral("/2-x"));
    QCOMPARE(AppCore::tempFileName(QString()), top + QStringLiteral("/1"));
    QCOMPARE(AppCore::tempFileName(QString()), top + QStringLiteral("/2"));
    // Unlike tempFileName(), tempDir() only joins the name to the top directory and adds no
    // number.
    QCOMPARE(AppCore::tempDir(), top);
    QCOMPARE(AppCore::tempDir(QStringLiteral("vesk.g")), top + QStringLiteral("/vesk.g"));
}

void tst_AppCore::tempDirIsPrivateAndRemoved()
{
    const QString top = AppCore::topTempDir();
    const QFileInfo info(top);
    QVERIFY(info.isDir());
    // "vesk-" and eight random letters or digits
    static const QRegularExpression name(QStringLiteral("^vesk-[A-Za-z0-9]{8}$"));
    QVERIFY2(name.match(info.fileName()).hasMatch(), qPrintable(info.fileName()));
    // The mask keeps three bits, and comparing with an empty set demands that none of them is set.
    QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
             QFileDevice::Permissions());

    // Removal must not follow a link out of the directory.
    QTemporaryDir outside;
    QFile precious(outside.filePath(QStringLiteral("precious")));
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.close();
    // The link leads from inside the tree to a directory outside it, so a removal that descended
    // through it would delete "precious".
    QVERIFY(QFile::link(outside.path(), top + QStringLiteral("/link")));
    const QString sub = AppCore::makeTempDir();
    QVERIFY(QFileInfo(sub).isDir());
    QVERIFY(sub.startsWith(top + QLatin1Char('/')));

    AppCore::removeTopTempDir();
    QVERIFY(!QFileInfo::exists(top));
    QVERIFY(precious.exists());
    // After a removal topTempDir() has to make a new directory, not return the path it had before.
    QVERIFY(QFileInfo(AppCore::topTempDir()).isDir());
}

// The names come from the system's random source, not from the clock: another user cannot
// create them in advance, and runs started in the same second get different ones.
void tst_AppCore::tempDirNamesAreUnpredictable()
{
    QSet<QString> names;
    for (int i = 0; i < 5; ++i) {
        AppCore::removeTopTempDir();
        const QString top = AppCore::topTempDir();
        QVERIFY(QFileInfo(top).isDir());
        names.insert(QFileInfo(top).fileName());
    }
    // The set drops duplicates, so a size of 5 means that no two rounds got the same name.
    QCOMPARE(names.size(), 5);
}

void tst_AppCore::tempDirGoesWithTheProcess_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("return from main") << "return";
    QTest::newRow("exit()") << "exit";
}

void tst_AppCore::tempDirGoesWithTheProcess()
{
    QFETCH(QString, ending);
    QProcess helper;
    helper.start(QStringLiteral(TEMPDIR_HELPER), {ending});
    QVERIFY(helper.waitForFinished());
    // A crash would show in the exit status, while exit code 2 would mean that the helper got no
    // directory.
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    const QString top = QString::fromLocal8Bit(helper.readAllStandardOutput()).trimmed();
    // This check gives the next one its meaning: an empty or garbled path would not exist either
    // and would pass there.
    QVERIFY(top.startsWith(QDir::tempPath() + QStringLiteral("/vesk-")));
    QVERIFY2(!QFileInfo::exists(top), qPrintable(top));
}

void tst_AppCore::tempFiles()
{
    QString error;
    const QString path =
        AppCore::saveTempFile(QStringLiteral("Read(\"\u00e4\");"), error, QStringLiteral("init.g"));
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    QVERIFY(path.startsWith(AppCore::topTempDir() + QLatin1Char('/')));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The one character U+00E4 comes back as the two bytes C3 A4, so the text is written as UTF-8
    // whatever the locale.
    QCOMPARE(f.readAll(), QByteArray("Read(\"\xc3\xa4\");"));

    // openTempFile() needs a closed file. Given an open one it logs the failed assertion and
    // returns false.
    QFile open(AppCore::tempFileName(QStringLiteral("busy")));
    QVERIFY(open.open(QIODevice::WriteOnly));
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::AppCore::openTempFile",
                                                    "assertion `!file.isOpen()' failed"));
    QVERIFY(!AppCore::openTempFile(open, error, QStringLiteral("other")));
}

void tst_AppCore::noTempDirMeansNoPath()
{
    // With a directory already made, topTempDir() would not try to create one, and the bad TMPDIR
    // would go unnoticed.
    AppCore::removeTopTempDir();
    // qgetenv() returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The end of the test uses this to put back the exact former state.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/vesk-test");
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::AppCore::topTempDir", "oops"));
    QVERIFY(AppCore::topTempDir().isEmpty());

    // Every later helper reports failure instead of handing out a path elsewhere.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("oops"));
    // The failure is not remembered: each helper tries again to make the directory and logs "oops"
    // again, so each call needs its own announcement.
    QVERIFY(AppCore::tempFileName(QStringLiteral("y")).isNull());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("oops"));
    QVERIFY(AppCore::tempDir(QStringLiteral("y")).isNull());
    QString error;
    QFile file;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("oops"));
    QVERIFY(!AppCore::openTempFile(file, error, QStringLiteral("y")));
    QVERIFY(!error.isEmpty());
    // Cleared so that the check below proves that saveTempFile() sets the text itself.
    error.clear();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("oops"));
    QVERIFY(AppCore::saveTempFile(QStringLiteral("x"), error, QStringLiteral("y")).isNull());
    QVERIFY(!error.isEmpty());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("oops"));
    QVERIFY(AppCore::makeTempDir().isNull());

    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    // With TMPDIR restored the same call succeeds, so an earlier failure does not block later
    // attempts.
    QVERIFY(!AppCore::topTempDir().isEmpty());
}

void tst_AppCore::settingsFiles()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^SettingsPrefs '.*/vesk.ini'$"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^SettingsState '.*/vesk-state.ini'$"));
    QSettings *prefs = AppCore::settings(vesk::SettingsPrefs);
    QSettings *state = AppCore::settings(vesk::SettingsState);
    QVERIFY(prefs && state && prefs != state);
    QCOMPARE(prefs->format(), QSettings::IniFormat);
    QVERIFY(prefs->fileName().endsWith(QLatin1String("/vesk-gap.org/vesk.ini")));
    QVERIFY(state->fileName().endsWith(QLatin1String("/vesk-gap.org/vesk-state.ini")));

    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::AppCore::settings",
                                                    "assertion `type >= 0 && type < 2' failed"));
    // The value 2 is one past the valid range 0 to 1. The caller still gets a usable object,
    // distinct from the two real ones, so it need not test for null.
    QSettings *other = AppCore::settings(vesk::SettingsType(2));
    QVERIFY(other && other != prefs && other != state);
    AppCore::releaseSettings();
}

void tst_AppCore::userDataDir()
{
    const QString base = AppCore::userDataDir();
    QVERIFY(!base.isEmpty());
    QCOMPARE(AppCore::userDataDir(QStringLiteral("workspace.ini")),
             base + QStringLiteral("/workspace.ini"));
    QVERIFY(AppCore::ensureUserDataDir(QStringLiteral("sub/dir")));
    QVERIFY(QFileInfo(base + QStringLiteral("/sub/dir")).isDir());

    // A plain file where a directory is needed makes creation fail even for root, which missing
    // permissions would not.
    QFile blocker(base + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^could not create directory '.*'$"));
    QVERIFY(!AppCore::ensureUserDataDir(QStringLiteral("file/below")));
}

void tst_AppCore::tempDirRecordsItsOwner()
{
    // The record is one line, process id, space, start time: id 4711 started at 98765 gives "4711
    // 98765".
    QFile owner(AppCore::topTempDir() + QStringLiteral("/.owner"));
    QVERIFY(owner.open(QIODevice::ReadOnly));
    const vesk::platform::ProcessStamp me = vesk::platform::currentProcess();
    QVERIFY(me.started > 0);
    QCOMPARE(owner.readAll(),
             QByteArray::number(me.pid) + ' ' + QByteArray::number(me.started) + '\n');
    QVERIFY(vesk::platform::isRunning(me));
    // The same id with another start time counts as a different process, because the system hands
    // out ids again after a process ends.
    QVERIFY(!vesk::platform::isRunning({me.pid, me.started + 1}));
}

// "name" is the entry placed in the temporary directory, "kind" selects how staleTempDirs() builds
// it, and "removed" says whether it must be gone afterwards.
void tst_AppCore::staleTempDirs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    const QString ours = QStringLiteral("vesk-Ab3dE9xZ");
    QTest::newRow("owner gone") << ours << "dead" << true;
    QTest::newRow("owner alive") << ours << "alive" << false;
    QTest::newRow("owner's id taken by a later process") << ours << "reused" << true;
    QTest::newRow("no owner record, just made") << ours << "no record" << false;
    QTest::newRow("no owner record, two days old") << ours << "no record, old" << true;
    QTest::newRow("owner record unreadable") << ours << "garbage" << false;
    QTest::newRow("symbolic link to a dead owner's") << ours << "link" << false;
    QTest::newRow("another user's") << ours << "other user" << false;
    QTest::newRow("a file") << ours << "file" << false;
    // This row and the next have a dead owner, so the name alone must save them: one has the wrong
    // prefix, the other three characters after "vesk-" where eight are expected.
    QTest::newRow("another program's name") << "other-Ab3dE9xZ"
                                            << "dead" << false;
    QTest::newRow("not a name the program makes") << "vesk-Ab3"
                                                  << "dead" << false;
}

// At start the program removes the temporary directories of its runs that are gone, and
// nothing else.
void tst_AppCore::staleTempDirs()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    if (kind == "other user" && !isRoot())
        QSKIP("only root can give a directory to another user");
    QTemporaryDir tmp;
    QTemporaryDir outside;
    // Set after both directories are made, since QTemporaryDir follows TMPDIR too and "outside"
    // would otherwise land within "tmp". The scan then sees just this row's entry and leaves the
    // user's real directories alone.
    const ScopedEnv tmpdir("TMPDIR", QFile::encodeName(tmp.path()));

    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(sleeper.waitForStarted());
    const auto alive = vesk::platform::processStamp(sleeper.processId());
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    QVERIFY(ended.waitForStarted());
    // Read before waitForFinished(), because QProcess reports 0 once the process has ended. The
    // wait then reaps it, so the id no longer names a running process.
    const qint64 deadPid = ended.processId();
    QVERIFY(ended.waitForFinished());

    const QString dir = tmp.filePath(name);
    const QString made = kind == "link" ? outside.filePath("made") : dir;
    if (kind == "file")
        QVERIFY(vesk::saveFileAtomically(dir, QStringLiteral("a file")));
    else
        QVERIFY(QDir().mkdir(made));
    QByteArray record = QByteArray::number(deadPid) + " 12345\n";
    // "reused" keeps the live sleeper's id but adds one to its start time: if it started at 500,
    // the record says 501, and the owner must count as gone although the id is in use.
    if (kind == "alive" || kind == "reused")
        record = QByteArray::number(alive.pid) + ' '
                 + QByteArray::number(alive.started + (kind == "reused" ? 1 : 0)) + '\n';
    else if (kind == "garbage")
        record = "not a process\n";
    if (!kind.startsWith("no record") && kind != "file")
        QVERIFY(vesk::saveFileAtomically(made + "/.owner", record));
    // Makes the directory non-empty, so that removal has to delete its contents first. In the
    // "link" row it also shows whether the target was touched.
    if (kind != "file")
        QVERIFY(vesk::saveFileAtomically(made + "/precious", QStringLiteral("x")));
    if (kind == "link")
        QVERIFY(QFile::link(made, dir));
    if (kind == "other user")
        QVERIFY(giveToOtherUser(dir));
    // Comes after the files are written, since creating an entry renews the directory's
    // modification time.
    if (kind == "no record, old")
        QVERIFY(makeOld(dir, 2 * AppCore::OwnerlessTempDirSeconds));

    // The return value is the number of directories removed, and each row offers at most one.
    QCOMPARE(AppCore::removeStaleTempDirs(), removed ? 1 : 0);
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to see
    // whether the link itself is still there.
    QCOMPARE(QFileInfo(dir).exists() || QFileInfo(dir).isSymLink(), !removed);
    if (kind == "link")
        QVERIFY(QFileInfo::exists(made + "/precious"));
    sleeper.kill();
    sleeper.waitForFinished();
}

// A program killed with SIGKILL leaves its directory; the next start removes it, not while the
// program lives.
void tst_AppCore::killedProgramsTempDirIsRemoved()
{
    QTemporaryDir tmp;
    const ScopedEnv tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
    QProcess helper;
    helper.start(QStringLiteral(TEMPDIR_HELPER), {QStringLiteral("wait")});
    QVERIFY(helper.waitForStarted());
    QByteArray said;
    // The path may arrive in pieces, and the macro may evaluate its expression again after
    // success. Appending to "said" keeps what was read; the newline shows that the path is
    // complete.
    QTRY_VERIFY((said += helper.readAllStandardOutput()).contains('\n'));
    const QString top = QString::fromLocal8Bit(said).trimmed();
    QVERIFY2(top.startsWith(tmp.path() + QStringLiteral("/vesk-")), qPrintable(top));
    QCOMPARE(AppCore::removeStaleTempDirs(), 0);
    QVERIFY(QFileInfo(top).isDir());

    // SIGKILL cannot be caught, so no cleanup code of the helper runs. Waiting for it afterwards
    // matters: until it is reaped, its id still belongs to a process.
    QVERIFY(::kill(pid_t(helper.processId()), SIGKILL) == 0);
    QVERIFY(helper.waitForFinished());
    QVERIFY(QFileInfo(top).isDir());
    QCOMPARE(AppCore::removeStaleTempDirs(), 1);
    QVERIFY(!QFileInfo::exists(top));
}

// Under umask 022 the data directory and each one the program makes above it are 0700; an
// earlier version's 0755 directories become so, while one others may write stays as it is and
// is named as the reason not to believe it.
void tst_AppCore::userDataIsPrivate()
{
    QTemporaryDir home;
    const ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    // With this mask an ordinary directory would come out as 0777 less 022, that is 0755, so 0700
    // shows that the mode is set on purpose.
    const ScopedUmask mask(022);
    QVERIFY(AppCore::ensureUserDataDir(QStringLiteral("recovery")));
    const QString top = AppCore::userDataTop();
    QCOMPARE(top, home.filePath("data/vesk-gap.org"));
    for (const QString &dir :
         {home.filePath("data"), top, AppCore::userDataDir(), AppCore::userDataDir("recovery")})
        QCOMPARE(modeOf(dir), 0700);
    QCOMPARE(AppCore::whyUserDataNotPrivate(), QString());

    QVERIFY(setMode(top, 0755));
    QVERIFY(setMode(AppCore::userDataDir(), 0755));
    QVERIFY(AppCore::ensureUserDataDir());
    QCOMPARE(modeOf(top), 0700);
    QCOMPARE(modeOf(AppCore::userDataDir()), 0700);

    QVERIFY(setMode(top, 0777));
    QVERIFY(AppCore::ensureUserDataDir());
    QCOMPARE(modeOf(top), 0777);
    // The question is about "recovery" but the answer names the directory above it: whoever can
    // write there can replace what lies below.
    QCOMPARE(AppCore::whyUserDataNotPrivate("recovery"), top + " can be changed by other users");
}

// The settings (the recent files among them) are the user's alone too, through every write.
void tst_AppCore::settingsFilesArePrivate()
{
    // Settings that an earlier test left open would not log their paths again, and the messages
    // announced next would be missed.
    AppCore::releaseSettings();
    // The same pattern is announced twice, once for each type, so the order in which they are
    // opened does not matter.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Settings(Prefs|State) '.*'$"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Settings(Prefs|State) '.*'$"));
    const QString state = AppCore::settings(vesk::SettingsState)->fileName();
    const QString prefs = AppCore::settings(vesk::SettingsPrefs)->fileName();
    const QString dir = QFileInfo(state).absolutePath();
    AppCore::releaseSettings();
    // The directory and files must be made anew under the mask below, so that the modes checked
    // are those given at creation.
    QVERIFY(vesk::removeRecursively(dir));

    const ScopedUmask mask(022);
    for (int i = 0; i < 2; ++i)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Settings(Prefs|State) '.*'$"));
    AppCore::initSettings();
    AppCore::settings(vesk::SettingsState)->setValue("files/recent-files", QStringList{"/a.vws"});
    // Forces the write now. The mode is checked after it because saving may replace the file, and
    // the new one must be private as well.
    AppCore::settings(vesk::SettingsState)->sync();
    QCOMPARE(modeOf(dir), 0700);
    // Nothing was set in the preferences here, yet their file has to exist with mode 0600 too.
    for (const QString &file : {state, prefs})
        QCOMPARE(modeOf(file), 0600);
    QVERIFY(QFileInfo(state).size() > 0);
    AppCore::releaseSettings();
}

QTEST_GUILESS_MAIN(tst_AppCore)
#include "tst_appcore.moc"
