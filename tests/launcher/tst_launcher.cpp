#include <QProcess>
#include <QtTest>

// gap-launcher runs GAP's shared library; these tests start the real GAP through it.
class tst_Launcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsInputAndReturnsTheExitStatus();
    void argumentsReachGapUnchanged_data();
    void argumentsReachGapUnchanged();

private:
    static QStringList gapOptions()
    {
        return {QStringLiteral("-l"), QStringLiteral(GAP_ROOT), QStringLiteral("-b"),
                QStringLiteral("-q"), QStringLiteral("-n"),     QStringLiteral("-T")};
    }
};

void tst_Launcher::runsInputAndReturnsTheExitStatus()
{
    QProcess gap;
    gap.start(QStringLiteral(GAP_LAUNCHER), gapOptions());
    QVERIFY(gap.waitForStarted());
    gap.write("1+1;\nQuitGap(7);\n");
    gap.closeWriteChannel();
    QVERIFY(gap.waitForFinished(120000));
    QCOMPARE(gap.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gap.exitCode(), 7);
    QCOMPARE(gap.readAllStandardOutput().trimmed(), QByteArray("2"));
}

void tst_Launcher::argumentsReachGapUnchanged_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("blanks, quotes, empty") << QStringList{
        QStringLiteral("a b"), QStringLiteral("q\"u'o"), QString(), QStringLiteral("  lead")};
    QTest::newRow("backslash and dollar") << QStringList{
        QStringLiteral("back\\slash"), QStringLiteral("$(echo no)"), QStringLiteral("*")};
}

void tst_Launcher::argumentsReachGapUnchanged()
{
    QFETCH(QStringList, extra);
    // GAP runs the -c expression before it reads any file argument: print the whole argument
    // vector as GAP received it, one argument a line with its length, and stop.
    const QString expr =
        QStringLiteral("SizeScreen([4096,24]);; for a in GAPInfo.SystemCommandLine do "
                       "Print(Length(a), \":\", a, \"\\n\"); od; QuitGap(5);");
    const QStringList args = gapOptions() + QStringList{QStringLiteral("-c"), expr} + extra;

    QProcess gap;
    gap.start(QStringLiteral(GAP_LAUNCHER), args);
    QVERIFY(gap.waitForStarted());
    gap.closeWriteChannel();
    QVERIFY(gap.waitForFinished(120000));
    QCOMPARE(gap.exitCode(), 5);

    QStringList seen;
    const QList<QByteArray> lines = gap.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            seen.append(QString::fromLocal8Bit(line.mid(colon + 1)));
    }
    QCOMPARE(seen.mid(1), args); // after the program's own path
}

QTEST_GUILESS_MAIN(tst_Launcher)
#include "tst_launcher.moc"
