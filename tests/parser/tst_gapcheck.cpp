/*
 * Runs the gapcheck program as a child process and compares its output and exit status with fixed
 * expectations. Input reaches it as files in a temporary working directory or, with --jsonl and -,
 * as one JSON object a line on standard input. For checked input the status is 0 when everything
 * is complete and 1 when something is wrong or unfinished; wrong usage gives 2. Tests share no
 * files or processes, so they can run in any order.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The gapcheck program: its output forms and exit statuses.
class tst_GapCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void files();
    void nulAfterTheFirstKiB();
    void jsonLines();
    void gap412Names_data();
    void gap412Names();
    void options_data();
    void options();
};

void tst_GapCheck::files()
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its text is on disk before gapcheck starts. A
    // failed QVERIFY leaves the lambda only, not the test.
    auto write = [&](const char *name, const QByteArray &text) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("good.g", "x := 1;\n# done\n");
    write("bad.g", "x := 1;\nif true then od;\n");
    write("open.g", "f := function(x)\n  return x;\n");

    QProcess p;
    // Running inside the directory lets the files be passed by bare name, which keeps the random
    // temporary path out of the expected output.
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(GAPCHECK), {"good.g"});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());

    p.start(QStringLiteral(GAPCHECK), {"good.g", "bad.g", "open.g"});
    QVERIFY(p.waitForFinished());
    // One faulty file is enough for status 1, even though good.g passes and prints nothing.
    QCOMPARE(p.exitCode(), 1);
    // Line and column count from 1: in "if true then od;" the word od starts at column 14. An
    // unfinished file gets no position, since more text could still complete it.
    QCOMPARE(p.readAllStandardOutput(),
             QByteArray("bad.g:2:14: Syntax error: while parsing an 'if' statement: statement or "
                        "'fi' expected\n"
                        "open.g: incomplete\n"));
}

void tst_GapCheck::nulAfterTheFirstKiB()
{
    // Once taken for the end of the input: "complete", with nothing after it checked.
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("nul.g")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("x := 1;\n").repeated(200) + QByteArray("y := \0 1 +;\n", 12));
    // The file object is still in scope when the process starts, so it is closed by hand to flush
    // the buffered data.
    f.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(GAPCHECK), {"nul.g"});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.readAllStandardOutput(), QByteArray("nul.g:201:6: invalid character\n"));
    QCOMPARE(p.exitCode(), 1);
}

void tst_GapCheck::jsonLines()
{
    QProcess p;
    p.start(QStringLiteral(GAPCHECK), {"--jsonl", "-"});
    QVERIFY(p.waitForStarted());
    p.write("{\"input\": [\"x := 1; # c\", \"y;\"]}\n"
            "{\"input\": [\"1+\"]}\n"
            "{\"input\": [\"1+;\"]}\n"
            "{\"input\": [\"?Size\"]}\n");
    // Ends standard input; without it gapcheck could go on waiting for another line and
    // waitForFinished() would time out.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 1);
    const QList<QByteArray> out = p.readAllStandardOutput().split('\n');
    // Four answers, each ending in a newline, split into five parts, the last of them empty.
    QCOMPARE(out.size(), 5);
    // The comment is cut from the line but the blank before it stays. The comparison is byte for
    // byte, so the alphabetical order of the keys matters too.
    QCOMPARE(out.at(0), QByteArray("{\"errors\":[],\"lines\":[\"x := 1; \",\"y;\"],\"status\":"
                                   "\"complete\"}"));
    QCOMPARE(out.at(1), QByteArray("{\"errors\":[],\"lines\":[\"1+\"],\"status\":\"incomplete\"}"));
    QCOMPARE(out.at(2), QByteArray("{\"errors\":[{\"first\":2,\"last\":2,\"line\":0,\"message\":"
                                   "\"Syntax error: expression expected\"}],\"lines\":[\"1+;\"],"
                                   "\"status\":\"errors\"}"));
    // A help request is not a GAP statement, yet it counts as complete and is returned unchanged.
    QCOMPARE(out.at(3), QByteArray("{\"errors\":[],\"lines\":[\"?Size\"],\"status\":"
                                   "\"complete\"}"));
}

// Names and component names as GAP 4.12's reader takes them, and what it refuses.
void tst_GapCheck::gap412Names_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("status");

    QTest::newRow("namespace name") << "a@ := 1;"
                                    << "complete";
    QTest::newRow("name in a namespace") << "a@b;"
                                         << "complete";
    QTest::newRow("integer component after !.") << "P!.7;"
                                                << "complete";
    QTest::newRow("integer component") << "r.1;"
                                       << "complete";
    QTest::newRow("unescaped dollar") << "$a := 1;"
                                      << "errors";
    QTest::newRow("keyword as a component") << "r.if := 1;"
                                            << "errors";
    QTest::newRow("nothing after !.") << "P!.;"
                                      << "errors";
    QTest::newRow("float running into a name") << "1.5@;"
                                               << "errors";
    // A triple-quoted string may run over several lines, so a missing end means that more input is
    // needed, not that there is an error.
    QTest::newRow("open triple-quoted string") << "s := \"\"\"a"
                                               << "incomplete";
}

// One process checks one input, so the exit status belongs to that input alone: 0 for complete, 1
// for both errors and incomplete.
void tst_GapCheck::gap412Names()
{
    QFETCH(QString, input);
    QFETCH(QString, status);
    QProcess p;
    p.start(QStringLiteral(GAPCHECK), {"--jsonl", "-"});
    QVERIFY(p.waitForStarted());
    // Building the line with QJsonDocument escapes the quotes in the input, and the compact form
    // keeps the object on one line, as the line-based format needs.
    const QJsonObject line{{"input", QJsonArray{input}}};
    p.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished());
    const QJsonObject verdict = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(verdict.value("status").toString(), status);
    QCOMPARE(p.exitCode(), status == QLatin1String("complete") ? 0 : 1);
}

// The options: the usage on request (standard output, status 0) or after wrong usage (standard
// error, status 2); never an option read as a file.
void tst_GapCheck::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("usageOnStdout");
    QTest::addColumn<bool>("usageOnStderr");
    QTest::addColumn<QByteArray>("output"); // checked unless the usage is on standard output

    QTest::newRow("--help") << QStringList{"--help"} << 0 << true << false << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << true << false << QByteArray();
    // A request for help wins over a file named before it: good.g is not reported on and the
    // status is 0.
    QTest::newRow("--help after a file")
        << QStringList{"good.g", "--help"} << 0 << true << false << QByteArray();
    QTest::newRow("unknown long option")
        << QStringList{"--verbose", "good.g"} << 2 << false << true << QByteArray();
    QTest::newRow("unknown short option")
        << QStringList{"-x"} << 2 << false << true << QByteArray();
    QTest::newRow("no arguments") << QStringList{} << 2 << false << true << QByteArray();
    QTest::newRow("--jsonl without a file")
        << QStringList{"--jsonl"} << 2 << false << true << QByteArray();
    // After "--" the name is a file. options() writes "1+;" into it, so the answer is a syntax
    // error at column 3 with status 1, not the usage.
    QTest::newRow("-- then a file named like an option")
        << QStringList{"--", "--help"} << 1 << false << false
        << QByteArray("--help:1:3: Syntax error: expression expected\n");
    // Before "--" a name starting with "-" is an option.
    QTest::newRow("file named like an option, without --")
        << QStringList{"good.g", "--help.g"} << 2 << false << true << QByteArray();
}

void tst_GapCheck::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, usageOnStdout);
    QFETCH(bool, usageOnStderr);
    QFETCH(QByteArray, output);

    QTemporaryDir dir;
    // Files named like options really exist, so an option mistaken for a file would yield a
    // verdict on its content and not just a failure to open it.
    for (const char *name : {"good.g", "--help", "--help.g"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(name) == "good.g" ? "x := 1;\n" : "1+;\n");
    }
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(GAPCHECK), args);
    QVERIFY(p.waitForFinished());
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    // On standard output the usage must come first, while on standard error other text, such as a
    // complaint about the option, may stand before it.
    QCOMPARE(out.startsWith("usage: gapcheck"), usageOnStdout);
    QCOMPARE(err.contains("usage: gapcheck"), usageOnStderr);
    if (usageOnStdout) {
        QVERIFY(err.isEmpty());
        QVERIFY(out.contains("--jsonl") && out.contains("--help"));
    } else {
        // For wrong usage the expected output is empty, so nothing may be checked or printed
        // before the arguments are rejected.
        QCOMPARE(out, output);
    }
}

// Needs no display: the tests only start processes, for which a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_GapCheck)
#include "tst_gapcheck.moc"
