/*
 * Starts the built program once for each row of a table and compares its exit status, standard
 * output and standard error, byte for byte. exitsEarly_data() supplies the arguments and the
 * expected results, and exitsEarly() runs them without any display settings. The rows are command
 * lines that end the program by themselves, with status 0 for a version request and 1 for a bad
 * option.
 */
#include <QProcess>
#include <QtTest>

// The real program: what it prints and how it exits, with no display at all.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exitsEarly_data();
    void exitsEarly();
};

void tst_CommandLine::exitsEarly_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("vesk 1.9.6\n")
                             << QByteArray();
    // The file does not exist, and that must not matter: the version is printed and nothing is
    // reported.
    QTest::newRow("version and a file") << QStringList{"--version", "no-such.vws"} << 0
                                        << QByteArray("vesk 1.9.6\n") << QByteArray();
    // The option is the last argument, so there is nothing left to take as its value.
    QTest::newRow("missing value") << QStringList{"--style"} << 1 << QByteArray()
                                   << QByteArray("Missing value for option '--style'\n");
    QTest::newRow("no value taken") << QStringList{"--reverse=1"} << 1 << QByteArray()
                                    << QByteArray("Option --reverse does not take a value\n");
    QTest::newRow("invalid") << QStringList{"--nosuch=3"} << 1 << QByteArray()
                             << QByteArray("Invalid option 'nosuch'\n");
    QTest::newRow("fatal switch then version") << QStringList{"--fatal-warnings", "--version"} << 0
                                               << QByteArray("vesk 1.9.6\n") << QByteArray();
}

void tst_CommandLine::exitsEarly()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A platform inherited from the test run, such as offscreen, would hide an attempt to open a
    // display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VESK_BINARY), args);
    // This also fails when the program could not be started at all.
    QVERIFY(p.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    QCOMPARE(p.readAllStandardOutput(), out);
    QCOMPARE(p.readAllStandardError(), err);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
