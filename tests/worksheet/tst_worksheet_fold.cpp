/*
 * Runs one long GAP list through a live worksheet and through a separate gap process, then
 * compares the two texts. The helpers type input, wait for the prompt and find an input's output
 * block. The same text must survive folding, a save, reopening in a second worksheet and
 * unfolding.
 */
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/worksheet/worksheet.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vesk;

namespace {

// Polls every 20 ms; qWait() keeps the event loop running meanwhile, so the worksheet can go on
// working. Returns false once the timeout, five minutes by default, has passed.
bool waitForInput(Worksheet &w, int timeout = 300000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout) {
        if (w.gapState() == GapProcess::InPrompt && w.isInInput())
            return true;
        QTest::qWait(20);
    }
    return false;
}

void enter(Worksheet &w, const QString &text)
{
    QTest::keyClicks(&w, text);
    QTest::keyClick(&w, Qt::Key_Return);
}

// The output block of the input whose text is `input`.
sarn::ws::OutputBlock *outputOf(Worksheet &w, const QString &input)
{
    // The first match from the top wins, so each input looked up must be unique in the worksheet.
    // No match gives null.
    for (sarn::ws::Block *b = w.document()->firstBlock(); b; b = b->next()) {
        auto *p = dynamic_cast<sarn::ws::PromptBlock *>(b);
        if (p && p->text() == input)
            return p->outputBlock(0);
    }
    return nullptr;
}

QString plainText(const sarn::ws::OutputBlock *out)
{
    // Qt separates paragraphs with U+2029, while the process output has newlines. A null block
    // gives an empty string, which toInt() turns into 0, failing the width check.
    return out ? out->text().replace(QChar(0x2029), QLatin1Char('\n')) : QString();
}

} // namespace

// GAP's largest everyday output, with the real GAP: it folds, and every byte of it stays.
class tst_WorksheetFold : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void millionElementList();

private:
    QTemporaryDir dir;
};

void tst_WorksheetFold::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
}

void tst_WorksheetFold::millionElementList()
{
    const QString input = QStringLiteral("List([1..10^6], i -> i);");
    auto w = std::make_unique<Worksheet>();
    w->resize(700, 500);
    w->show();
    w->start();
    QVERIFY(waitForInput(*w));
    // GAP's own output at the worksheet's line width.
    enter(*w, QStringLiteral("SizeScreen()[1];"));
    QVERIFY(waitForInput(*w));
    const int width = plainText(outputOf(*w, QStringLiteral("SizeScreen()[1];"))).toInt();
    QVERIFY(width > 20);
    QProcess gap;
    gap.start(QStandardPaths::findExecutable(QStringLiteral("gap")), {"-q", "-b", "-A"});
    // Line breaks depend on the screen width, so the process gets the worksheet's own. The double
    // semicolon keeps this setup call from printing.
    gap.write(QStringLiteral("SizeScreen([%1, 24]);;\n%2\nQUIT;\n").arg(width).arg(input).toUtf8());
    gap.closeWriteChannel();
    QVERIFY(gap.waitForFinished(300000));
    // Drops the final newline, which the block's text does not carry.
    const QString expected = QString::fromUtf8(gap.readAllStandardOutput()).chopped(1);
    // Guards against a truncated reference: the digits alone come to 5,888,896 characters, and the
    // separators add about two million.
    QVERIFY(expected.size() > 6000000);

    enter(*w, input);
    QVERIFY(waitForInput(*w));
    sarn::ws::OutputBlock *out = outputOf(*w, input);
    QVERIFY(out);
    QVERIFY(out->isFolded());
    // At 80 columns, for example, the list fills roughly 100,000 lines.
    QVERIFY(out->hiddenLineCount() > 50000);
    QVERIFY(plainText(out) == expected);

    // Saved, opened again: folded, and "Show all" gives back every line.
    const QString vws = dir.filePath(QStringLiteral("list.vws"));
    QSignalSpy saved(w.get(), &Worksheet::savingFinished);
    w->save(vws, WorksheetFile);
    QVERIFY2(!saved.isEmpty() && saved.last().at(0).toBool(),
             qPrintable(saved.last().at(1).toString()));
    // This worksheet is never started, so its output comes from the saved file.
    auto opened = std::make_unique<Worksheet>();
    opened->resize(700, 500);
    opened->show();
    QString error;
    QVERIFY2(opened->open(vws, error), qPrintable(error));
    sarn::ws::OutputBlock *back = outputOf(*opened, input);
    QVERIFY(back && back->isFolded());
    QVERIFY(plainText(back) == expected);
    opened->showAllOutput(back);
    QVERIFY(!back->isFolded());
    // Reads the text through a document cursor, independently of text().
    QTextCursor all = back->startCursor();
    all.setPosition(back->endCursor().position(), QTextCursor::KeepAnchor);
    QVERIFY(all.selectedText().replace(QChar(0x2029), QLatin1Char('\n')) == expected);
}

QTEST_MAIN(tst_WorksheetFold)
#include "tst_worksheet_fold.moc"
