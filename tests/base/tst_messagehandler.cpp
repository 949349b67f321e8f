/*
 * Runs a helper program with messages and switches as its arguments, and compares its output and
 * the way it ended with each row. A child process is needed because a fatal message ends the
 * process that sends it.
 */
#include <QProcess>
#include <QtTest>

class tst_MessageHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handler_data();
    void handler();
};

void tst_MessageHandler::handler_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("stderrText");
    QTest::addColumn<bool>("survives");

    const QByteArray all("D: a debug message\n*** Warning: a warning\n*** Critical: a critical "
                         "message\n");
    QTest::newRow("no switches") << QStringList{"debug", "warning", "critical"} << all << true;
    // After \"--\" a switch is an ordinary argument, so it has no effect and prints nothing.
    QTest::newRow("switch after --") << QStringList{"--", "--fatal-criticals", "debug"}
                                     << QByteArray("D: a debug message\n") << true;
    // The fatal message itself is still printed; the critical after it is not, as the process has
    // ended by then.
    QTest::newRow("fatal warnings stop at a warning")
        << QStringList{"--fatal-warnings", "debug", "warning", "critical"}
        << QByteArray("D: a debug message\n*** Warning: a warning\n") << false;
    // The switch sets a threshold: what is worse than a warning is fatal too.
    QTest::newRow("fatal warnings stop at a critical")
        << QStringList{"--fatal-warnings", "critical"}
        << QByteArray("*** Critical: a critical message\n") << false;
    QTest::newRow("fatal criticals let warnings pass")
        << QStringList{"--fatal-criticals", "warning", "critical", "debug"}
        << QByteArray("*** Warning: a warning\n*** Critical: a critical message\n") << false;
    // Only the exact bytes count.
    QTest::newRow("near misses") << QStringList{"--fatal-warnings=1", "-fatal-criticals", "warning",
                                                "critical"}
                                 << QByteArray("*** Warning: a warning\n*** Critical: a critical "
                                               "message\n")
                                 << true;
}

void tst_MessageHandler::handler()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, stderrText);
    QFETCH(bool, survives);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Either variable, inherited from the caller's environment, would change the text or make
    // warnings fatal in every row.
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    env.remove(QStringLiteral("QT_FATAL_WARNINGS"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MSGHANDLER_HELPER), args);
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.readAllStandardError(), stderrText);
    // Both signs must agree: the last line was printed and the exit was normal, or neither.
    QCOMPARE(p.readAllStandardOutput() == "survived\n", survives);
    QCOMPARE(p.exitStatus() == QProcess::NormalExit, survives);
}

QTEST_GUILESS_MAIN(tst_MessageHandler)
#include "tst_messagehandler.moc"
