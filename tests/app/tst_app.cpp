/*
 * Runs the checks against one live App and then against what its destruction leaves behind. main()
 * builds the App, notes its temporary directory and puts a file there, and hands the cases to Qt
 * Test while that object lives. The cases read the names, icon and settings it has set up; only
 * after they are done does the App go, and main() looks whether the directory went with it.
 */
#include "vesk/app/app.h"
#include "vesk/app/infobox.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QtTest>

#include <cstdio>

using vesk::App;

// One application object for the whole run, as in the program.
class tst_App : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identity();
    void settingsFiles();
    void quitsWithTheLastWindow();
    void informationTextPadding_data();
    void informationTextPadding();
};

void tst_App::identity()
{
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("vesk"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.9.6"));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("vesk-gap.org"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("vesk-gap.org"));
    const QIcon icon = QApplication::windowIcon();
    // Four sizes in all, with each of the four below among them, leaves no room for a fifth or a
    // double.
    QCOMPARE(icon.availableSizes().size(), 4);
    for (int s : {16, 32, 48, 64})
        QVERIFY(icon.availableSizes().contains(QSize(s, s)));
}

void tst_App::settingsFiles()
{
    QSettings *prefs = App::settings(vesk::SettingsPrefs);
    QSettings *state = App::settings(vesk::SettingsState);
    QCOMPARE(prefs->format(), QSettings::IniFormat);
    QCOMPARE(QFileInfo(prefs->fileName()).fileName(), QStringLiteral("vesk.ini"));
    QCOMPARE(QFileInfo(state->fileName()).fileName(), QStringLiteral("vesk-state.ini"));
    QCOMPARE(QFileInfo(prefs->fileName()).dir().dirName(), QStringLiteral("vesk-gap.org"));
}

void tst_App::quitsWithTheLastWindow()
{
    QVERIFY(QApplication::quitOnLastWindowClosed());
}

void tst_App::informationTextPadding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    // Two characters are added for each one missing from 40: "Saved." lacks 34, so 6 + 68 = 74,
    // and the empty text gets 80. At 40 or 100 characters nothing is added.
    QTest::newRow("short") << "Saved." << 6 + 2 * 34;
    QTest::newRow("empty") << "" << 80;
    QTest::newRow("exactly wide") << "This document could not be saved because" << 40;
    QTest::newRow("long") << QString(100, QLatin1Char('x')) << 100;
}

void tst_App::informationTextPadding()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    const QString padded = vesk::padInformationText(text);
    QCOMPARE(padded.size(), length);
    // With the comparison of the trimmed texts this pins the padding down to white space after the
    // text.
    QVERIFY(padded.startsWith(text));
    QCOMPARE(padded.trimmed(), text.trimmed());
}

int main(int argc, char **argv)
{
    // Both are read after the App is destroyed, so they live outside its scope.
    QString top;
    int status;
    {
        App app(argc, argv);
        top = App::topTempDir();
        // The file stays behind on purpose: the directory is not empty when the App has to remove
        // it.
        QFile f(App::tempFileName(QStringLiteral("leftover")));
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        f.close();
        tst_App tc;
        status = QTest::qExec(&tc, argc, argv);
    }
    // The application object takes its temporary directory with it.
    if (top.isEmpty() || QFileInfo::exists(top)) {
        // An empty path fails as well, since it exists nowhere and would pass for a removed
        // directory. The exit status is then 1 even if every case passed.
        std::fprintf(stderr, "FAIL: temporary directory %s not removed\n", qPrintable(top));
        return 1;
    }
    return status;
}

#include "tst_app.moc"
