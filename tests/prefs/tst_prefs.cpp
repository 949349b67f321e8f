/*
 * Checks how Prefs maps typed keys to entries of an ini file: each test writes through a Prefs
 * object and then looks at the same store through file(). The setting file lies in a temporary
 * directory, which has to be arranged before the settings are first opened. init() empties the
 * store before each test function and each data row, so the rows don't depend on one another. The
 * rule tested most is that writing a default removes the entry, so an absent key reads as the
 * default.
 */
#include "tests/funcmessage.h"
#include "vesk/prefs/prefs.h"

#include <QFont>
#include <QFontDatabase>

#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using vesk::AppCore;
using vesk::Prefs;

class tst_Prefs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void defaults();
    void writingTheDefaultRemovesTheKey_data();
    void writingTheDefaultRemovesTheKey();
    void fonts();
    void listsAndBytes();
    void outOfRangeKeys();

private:
    // The raw store behind Prefs, used to see whether a key is really there; value() can't tell an
    // absent key from a stored default.
    QSettings *file() { return AppCore::settings(vesk::SettingsPrefs); }
    // A member, so that the directory lasts as long as the test object and is deleted with it.
    QTemporaryDir home;
};

void tst_Prefs::initTestCase()
{
    // Must come before initSettings(): a new path has no effect on QSettings objects that exist
    // already.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    // Each call takes one message and an expected message that never comes fails the test, so
    // initSettings() has to log exactly two lines that start so.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Settings"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Settings"));
    AppCore::initSettings();
    // Guards the user's own settings: if this fails, no test function runs, and so init() never
    // clears a file outside the temporary directory.
    QVERIFY(file()->fileName().startsWith(home.path()));
}

void tst_Prefs::init()
{
    file()->clear();
}

void tst_Prefs::defaults()
{
    Prefs prefs;
    // Nothing is stored at this point, so all values here come from the defaults.
    QCOMPARE(prefs.value(Prefs::GapFileFormat), QStringLiteral("workspace"));
    QCOMPARE(prefs.value(Prefs::GapExe), QString());
    QVERIFY(prefs.value(Prefs::GapSaveWorkspace));
    QVERIFY(prefs.value(Prefs::GapUseDefault));
    QCOMPARE(prefs.value(Prefs::HelpBookmarks), QStringList());
    QCOMPARE(prefs.value(Prefs::PrintPageSetup), QByteArray());
    // The two fonts have different defaults: the fixed font for the worksheet, the application's
    // font for help.
    QCOMPARE(prefs.value(Prefs::WorksheetFont),
             QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QCOMPARE(prefs.value(Prefs::HelpFont), QGuiApplication::font());
    QCOMPARE(Prefs::key(Prefs::GapFileFormat), QStringLiteral("gap-file/format"));
}

void tst_Prefs::writingTheDefaultRemovesTheKey_data()
{
    QTest::addColumn<int>("kind"); // 0 string, 1 bool
    QTest::addColumn<int>("key");
    // QVariant columns let string and bool rows share one table; "kind" tells which enum "key" is
    // cast back to.
    QTest::addColumn<QVariant>("other");
    QTest::addColumn<QVariant>("byDefault");
    QTest::addColumn<QString>("keyString");

    QTest::newRow("file format") << 0 << int(Prefs::GapFileFormat) << QVariant("worksheet")
                                 << QVariant("workspace") << "gap-file/format";
    QTest::newRow("empty string") << 0 << int(Prefs::GapArgs) << QVariant("-m 1g")
                                  << QVariant(QString()) << "gap/args";
    QTest::newRow("use default") << 1 << int(Prefs::GapUseDefault) << QVariant(false)
                                 << QVariant(true) << "gap/use-default";
    QTest::newRow("save workspace") << 1 << int(Prefs::GapSaveWorkspace) << QVariant(false)
                                    << QVariant(true) << "gap/save-workspace";
    QTest::newRow("connection") << 0 << int(Prefs::GapConnectTo)
                                << QVariant("ssh:me@example.org:2222") << QVariant("local")
                                << "gap/connection";
    QTest::newRow("remote command")
        << 0 << int(Prefs::GapRemoteCommand) << QVariant("/opt/gap/bin/gap -m 1g")
        << QVariant("gap") << "gap/remote-command";
    QTest::newRow("keyword colour") << 0 << int(Prefs::HighlightKeyword) << QVariant("#000000")
                                    << QVariant("#3b6fd4") << "highlight/keyword";
}

void tst_Prefs::writingTheDefaultRemovesTheKey()
{
    QFETCH(int, kind);
    QFETCH(int, key);
    QFETCH(QVariant, other);
    QFETCH(QVariant, byDefault);
    QFETCH(QString, keyString);

    Prefs prefs;
    auto set = [&](const QVariant &v) {
        if (kind == 0)
            prefs.setValue(Prefs::StringKey(key), v.toString());
        else
            prefs.setValue(Prefs::BoolKey(key), v.toBool());
    };
    // Wraps either type in a QVariant, so that the result compares directly with the row's "other"
    // and "byDefault".
    auto get = [&] {
        return kind == 0 ? QVariant(prefs.value(Prefs::StringKey(key)))
                         : QVariant(prefs.value(Prefs::BoolKey(key)));
    };

    set(byDefault);
    // Writing the default over an absent key must not create it. For "file format", "workspace"
    // leaves gap-file/format absent, "worksheet" creates it and "workspace" then removes it again.
    QVERIFY(!file()->contains(keyString));
    set(other);
    QVERIFY(file()->contains(keyString));
    QCOMPARE(get(), other);
    set(byDefault);
    QVERIFY(!file()->contains(keyString));
    QCOMPARE(get(), byDefault);
}

void tst_Prefs::fonts()
{
    Prefs prefs;
    QFont courier = QFontDatabase::systemFont(QFontDatabase::FixedFont); // the default
    prefs.setValue(Prefs::WorksheetFont, courier);
    QVERIFY(!file()->contains(QStringLiteral("worksheet/font")));

    QFont big(QStringLiteral("Courier New"), 23);
    prefs.setValue(Prefs::WorksheetFont, big);
    // Stored as the font description, never as a serialised font.
    QCOMPARE(file()->value(QStringLiteral("worksheet/font")).toString(), big.toString());
    QCOMPARE(prefs.value(Prefs::WorksheetFont).pointSize(), 23);
    prefs.setValue(Prefs::WorksheetFont, courier);
    QVERIFY(!file()->contains(QStringLiteral("worksheet/font")));

    prefs.setValue(Prefs::HelpFont, QGuiApplication::font());
    QVERIFY(!file()->contains(QStringLiteral("help/font")));

    // A key that is present but empty is not the same as an absent one: value() logs the failed
    // assertion and returns the application's font, not the fixed font that is the default.
    file()->setValue(QStringLiteral("worksheet/font"), QString());
    QTest::ignoreMessage(QtCriticalMsg,
                         funcMessage("vesk::Prefs::value", "assertion `!fs.isEmpty()' failed"));
    QCOMPARE(prefs.value(Prefs::WorksheetFont), QGuiApplication::font());
}

void tst_Prefs::listsAndBytes()
{
    Prefs prefs;
    // A blank and a comma inside the entries show that a list isn't split or joined at them.
    const QStringList roots{QStringLiteral("/opt/gap pkgs"), QStringLiteral("/b,c")};
    prefs.setValue(Prefs::GapExtraRoots, roots);
    QCOMPARE(prefs.value(Prefs::GapExtraRoots), roots);
    prefs.setValue(Prefs::GapExtraRoots, {QStringLiteral("one")});
    QCOMPARE(prefs.value(Prefs::GapExtraRoots), QStringList{QStringLiteral("one")});
    prefs.setValue(Prefs::GapExtraRoots, QStringList());
    QVERIFY(!file()->contains(QStringLiteral("gap/extraroots")));

    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end: 1 + 1 + 4 + 1 = 7 bytes.
    const QByteArray setup("\0\x01page\xff", 7);
    prefs.setValue(Prefs::PrintPageSetup, setup);
    QCOMPARE(prefs.value(Prefs::PrintPageSetup), setup);
    prefs.setValue(Prefs::PrintPageSetup, QByteArray());
    QVERIFY(!file()->contains(QStringLiteral("print/page-setup")));
}

void tst_Prefs::outOfRangeKeys()
{
    Prefs prefs;
    // The pattern leaves room for compilers that spell the function's signature differently, with
    // or without the class name and "const".
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^QString vesk::Prefs::value\\((?:vesk::Prefs::)?"
                                            "StringKey\\)(?: const)?, line \\d+: should not be "
                                            "reached$"));
    QCOMPARE(prefs.value(Prefs::StringKey(42)), QString());
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("^void vesk::Prefs::setValue\\((?:vesk::Prefs::)?"
                                            "BoolKey, bool\\), line \\d+: should not be reached$"));
    // A bad key must be reported and then dropped; the next check finds the whole store still
    // empty.
    prefs.setValue(Prefs::BoolKey(9), false);
    QVERIFY(file()->allKeys().isEmpty());
}

// The fonts need a GUI application object, which this macro creates; the moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_Prefs)
#include "tst_prefs.moc"
