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
};

void tst_GapCheck::files()
{
    QTemporaryDir dir;
    auto write = [&](const char *name, const QByteArray &text) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("good.g", "x := 1;\n# done\n");
    write("bad.g", "x := 1;\nif true then od;\n");
    write("open.g", "f := function(x)\n  return x;\n");

    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(GAPCHECK), {"good.g"});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());

    p.start(QStringLiteral(GAPCHECK), {"good.g", "bad.g", "open.g"});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 1);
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
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 1);
    const QList<QByteArray> out = p.readAllStandardOutput().split('\n');
    QCOMPARE(out.size(), 5);
    QCOMPARE(out.at(0), QByteArray("{\"errors\":[],\"lines\":[\"x := 1; \",\"y;\"],\"status\":"
                                   "\"complete\"}"));
    QCOMPARE(out.at(1), QByteArray("{\"errors\":[],\"lines\":[\"1+\"],\"status\":\"incomplete\"}"));
    QCOMPARE(out.at(2), QByteArray("{\"errors\":[{\"first\":2,\"last\":2,\"line\":0,\"message\":"
                                   "\"Syntax error: expression expected\"}],\"lines\":[\"1+;\"],"
                                   "\"status\":\"errors\"}"));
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
    QTest::newRow("open triple-quoted string") << "s := \"\"\"a"
                                               << "incomplete";
}

void tst_GapCheck::gap412Names()
{
    QFETCH(QString, input);
    QFETCH(QString, status);
    QProcess p;
    p.start(QStringLiteral(GAPCHECK), {"--jsonl", "-"});
    QVERIFY(p.waitForStarted());
    const QJsonObject line{{"input", QJsonArray{input}}};
    p.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished());
    const QJsonObject verdict = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QCOMPARE(verdict.value("status").toString(), status);
    QCOMPARE(p.exitCode(), status == QLatin1String("complete") ? 0 : 1);
}

QTEST_GUILESS_MAIN(tst_GapCheck)
#include "tst_gapcheck.moc"
