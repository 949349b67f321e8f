#include "vesk/worksheet/gapsource.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A test file's inputs, in the corpus's order.
struct TestFile {
    QString name;
    QList<QStringList> inputs;
};

constexpr int FileTimeoutMs = 120000;
// Printed between two inputs fed to a plain GAP: where one input's output ends.
const QLatin1String Mark("@@vesk-corpus-mark@@");
} // namespace

// GAP 4.12.1's own test inputs run by "vesk --execute --export X.tst", and X.tst by GAP's Test()
// in a plain GAP: it passes for every test file whose outputs GAP itself reproduces. A file whose
// inputs, fed to a plain GAP session, print what Test() does not read back is skipped: there GAP
// itself differs (messages that name the kind of loop, output to the terminal that Test() does not
// capture, breaks of long lines). The files of tst/testinstall, in order, as many as the time
// budget allows (VESK_CORPUS_SECONDS, 150 s); those not reached are skipped as such.
class tst_CorpusExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void testFile_data();
    void testFile();
    void cleanupTestCase();

private:
    // Feeds `input` to a plain GAP; what it printed, or a null string when it did not end in time.
    QString gap(const QString &input, bool session = false);
    bool testPasses(const QString &file);
    QTemporaryDir dir;
    QList<TestFile> files;
    // A workspace of the plain GAP, so that each start takes a second, not several.
    QString workspace;
    QElapsedTimer clock;
    qint64 budgetMs = 150000;
    int passed = 0;
    int skipped = 0;
    int notReached = 0;
};

void tst_CorpusExport::initTestCase()
{
    QFile corpus(QStringLiteral(GAP_CORPUS));
    if (!corpus.exists() && qEnvironmentVariable("VESK_REQUIRE_GAP_CORPUS") == QLatin1String("1"))
        QFAIL(qPrintable(
            QStringLiteral("VESK_REQUIRE_GAP_CORPUS=1 and %1 is missing").arg(corpus.fileName())));
    if (!corpus.exists())
        QSKIP("the GAP input corpus is not beside this checkout");
    if (QStandardPaths::findExecutable(QStringLiteral("gap")).isEmpty())
        QSKIP("GAP is not installed");
    QVERIFY(corpus.open(QIODevice::ReadOnly));
    const QLatin1String folder("tst/testinstall/");
    while (!corpus.atEnd()) {
        const QJsonObject obj = QJsonDocument::fromJson(corpus.readLine()).object();
        const QString name = obj.value(QLatin1String("file")).toString();
        if (!name.startsWith(folder))
            continue;
        QStringList lines;
        for (const QJsonValue &v : obj.value(QLatin1String("input")).toArray())
            lines.append(v.toString());
        if (files.isEmpty() || files.last().name != name)
            files.append({name, {}});
        files.last().inputs.append(lines);
    }
    QVERIFY(!files.isEmpty());
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("VESK_CORPUS_SECONDS", &ok);
    if (ok && seconds > 0)
        budgetMs = qint64(seconds) * 1000;
    clock.start();
    gap(QStringLiteral("SaveWorkspace(\"plain.ws\");"));
    if (QFileInfo::exists(dir.filePath(QStringLiteral("plain.ws"))))
        workspace = dir.filePath(QStringLiteral("plain.ws"));
}

QString tst_CorpusExport::gap(const QString &input, bool session)
{
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A session as the worksheet's GAP has it: errors return to the top level.
    QStringList args{QStringLiteral("-q"), QStringLiteral("-b")};
    if (session)
        args << QStringLiteral("-T");
    if (!workspace.isEmpty())
        args << QStringLiteral("-L") << workspace;
    p.start(QStringLiteral("gap"), args);
    if (!p.waitForStarted())
        return QString();
    p.write((input + QStringLiteral("\nQUIT;\n")).toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(FileTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(p.readAll());
}

bool tst_CorpusExport::testPasses(const QString &file)
{
    return gap(QStringLiteral("Print(\"result: \", Test(\"%1\"), \"\\n\");").arg(file))
        .contains(QLatin1String("result: true"));
}

void tst_CorpusExport::testFile_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < files.size(); ++i)
        QTest::newRow(qPrintable(files.at(i).name)) << i;
}

void tst_CorpusExport::testFile()
{
    QFETCH(int, index);
    if (clock.elapsed() > budgetMs) {
        ++notReached;
        QSKIP("not reached within the time budget");
    }
    const TestFile &t = files.at(index);
    const QString base = QFileInfo(t.name).completeBaseName();
    QList<vesk::gapsource::SourceBlock> blocks;
    for (const QStringList &input : t.inputs)
        blocks.append({vesk::gapsource::SourceBlock::Input, input.join(QLatin1Char('\n'))});
    QFile source(dir.filePath(base + QStringLiteral(".g")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(vesk::gapsource::write(blocks).toUtf8());
    source.close();

    QProcess vesk;
    vesk.setWorkingDirectory(dir.path());
    vesk.start(QStringLiteral(VESK_BINARY),
               {QStringLiteral("--execute"), QStringLiteral("--export"),
                base + QStringLiteral(".tst"), source.fileName()});
    const bool ended = vesk.waitForFinished(FileTimeoutMs);
    if (!ended) {
        vesk.kill();
        vesk.waitForFinished();
    }
    const QString err = QString::fromUtf8(vesk.readAllStandardError());
    QVERIFY2(ended, "vesk did not end");
    QVERIFY2(vesk.exitStatus() == QProcess::NormalExit && vesk.exitCode() <= 1, qPrintable(err));
    if (testPasses(base + QStringLiteral(".tst"))) {
        ++passed;
        return;
    }

    // The same inputs in a plain GAP session, each output up to a mark, as a test file: does
    // Test() read GAP's own outputs back?
    QString input;
    for (const QStringList &lines : t.inputs)
        input +=
            lines.join(QLatin1Char('\n')) + QStringLiteral("\nPrint(\"\\n%1\\n\");\n").arg(Mark);
    const QStringList outputs =
        gap(input, true).split(QLatin1Char('\n') + Mark + QLatin1Char('\n'));
    QString plain;
    for (qsizetype i = 0; i < t.inputs.size(); ++i) {
        const QStringList &lines = t.inputs.at(i);
        for (qsizetype k = 0; k < lines.size(); ++k)
            plain += (k == 0 ? QLatin1String("gap> ") : QLatin1String("> ")) + lines.at(k)
                     + QLatin1Char('\n');
        const QString out = i < outputs.size() ? outputs.at(i) : QString();
        plain +=
            out
            + (out.isEmpty() || out.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n"));
    }
    QFile reference(dir.filePath(base + QStringLiteral(".plain.tst")));
    QVERIFY(reference.open(QIODevice::WriteOnly));
    reference.write(plain.toUtf8());
    reference.close();
    if (!testPasses(reference.fileName())) {
        ++skipped;
        QSKIP("a plain GAP session prints what Test() does not read back");
    }
    const QString diff = gap(QStringLiteral("Test(\"%1.tst\");").arg(base));
    qWarning("%s", qPrintable(diff.left(4000)));
    QFAIL("Test() does not read back the exported outputs; it does a plain GAP session's");
}

void tst_CorpusExport::cleanupTestCase()
{
    if (files.isEmpty())
        return;
    qInfo("%d of %lld tst/testinstall files passed, %d skipped (a plain GAP differs), "
          "%d not reached in %lld s",
          passed, qlonglong(files.size()), skipped, notReached, qlonglong(clock.elapsed() / 1000));
}

QTEST_GUILESS_MAIN(tst_CorpusExport)
#include "tst_corpus_export.moc"
