#include "tests/funcmessage.h"
#include "vesk/base/appcore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QtTest>

using vesk::AppCore;

class tst_AppCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void tempNamesAreUnique();
    void tempDirIsPrivateAndRemoved();
    void tempDirNamesAreUnpredictable();
    void tempDirGoesWithTheProcess_data();
    void tempDirGoesWithTheProcess();
    void tempFiles();
    void noTempDirMeansNoPath();
    void settingsFiles();
    void userDataDir();
};

void tst_AppCore::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
}

void tst_AppCore::tempNamesAreUnique()
{
    const QString top = AppCore::topTempDir();
    QVERIFY(!top.isEmpty());
    QCOMPARE(AppCore::tempFileName(QStringLiteral("x")), top + QStringLiteral("/x"));
    QCOMPARE(AppCore::tempFileName(QStringLiteral("x")), top + QStringLiteral("/1-x"));
    QCOMPARE(AppCore::tempFileName(QStringLiteral("x")), top + QStringLiteral("/2-x"));
    QCOMPARE(AppCore::tempFileName(QString()), top + QStringLiteral("/1"));
    QCOMPARE(AppCore::tempFileName(QString()), top + QStringLiteral("/2"));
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
    QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
             QFileDevice::Permissions());

    // Removal must not follow a link out of the directory.
    QTemporaryDir outside;
    QFile precious(outside.filePath(QStringLiteral("precious")));
    QVERIFY(precious.open(QIODevice::WriteOnly));
    precious.close();
    QVERIFY(QFile::link(outside.path(), top + QStringLiteral("/link")));
    const QString sub = AppCore::makeTempDir();
    QVERIFY(QFileInfo(sub).isDir());
    QVERIFY(sub.startsWith(top + QLatin1Char('/')));

    AppCore::removeTopTempDir();
    QVERIFY(!QFileInfo::exists(top));
    QVERIFY(precious.exists());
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
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    const QString top = QString::fromLocal8Bit(helper.readAllStandardOutput()).trimmed();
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
    QCOMPARE(f.readAll(), QByteArray("Read(\"\xc3\xa4\");"));

    QFile open(AppCore::tempFileName(QStringLiteral("busy")));
    QVERIFY(open.open(QIODevice::WriteOnly));
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::AppCore::openTempFile",
                                                    "assertion `!file.isOpen()' failed"));
    QVERIFY(!AppCore::openTempFile(open, error, QStringLiteral("other")));
}

void tst_AppCore::noTempDirMeansNoPath()
{
    AppCore::removeTopTempDir();
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent/vesk-test");
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::AppCore::topTempDir", "oops"));
    QVERIFY(AppCore::topTempDir().isEmpty());

    // Every later helper reports failure instead of handing out a path elsewhere.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("oops"));
    QVERIFY(AppCore::tempFileName(QStringLiteral("y")).isNull());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("oops"));
    QVERIFY(AppCore::tempDir(QStringLiteral("y")).isNull());
    QString error;
    QFile file;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("oops"));
    QVERIFY(!AppCore::openTempFile(file, error, QStringLiteral("y")));
    QVERIFY(!error.isEmpty());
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

    QFile blocker(base + QStringLiteral("/file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^could not create directory '.*'$"));
    QVERIFY(!AppCore::ensureUserDataDir(QStringLiteral("file/below")));
}

QTEST_GUILESS_MAIN(tst_AppCore)
#include "tst_appcore.moc"
