#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QXmlStreamWriter>
#include <QtTest>

using namespace sarn::ws;

namespace {

QString xmlOf(Worksheet &w)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    w.format(writer);
    return xml;
}

// "1\n2\n…n\n", each line `width` characters wide at least.
QString numberedLines(int n)
{
    QString s;
    for (int i = 1; i <= n; ++i)
        s += QString::number(i) + QLatin1Char('\n');
    return s;
}

// Runs one input whose output arrives in pieces of `chunk` characters, then the next prompt.
OutputBlock *runOutput(Worksheet &w, const QString &output, int chunk)
{
    w.startInput(QString());
    QTest::keyClicks(&w, QStringLiteral("Print(x);"));
    QTest::keyClick(&w, Qt::Key_Return);
    for (int at = 0; at < output.size(); at += chunk)
        w.writeOutput(output.mid(at, chunk));
    OutputBlock *out = nullptr;
    for (Block *b = w.document()->lastBlock(); b && !out; b = b->prev())
        out = dynamic_cast<OutputBlock *>(b);
    w.startInput(QString());
    return out;
}

int paragraphsOf(const Block *b)
{
    return b->endCursor().blockNumber() - b->startCursor().blockNumber() + 1;
}

QString shownText(const Block *b)
{
    QTextCursor c = b->startCursor();
    c.setPosition(b->endCursor().position(), QTextCursor::KeepAnchor);
    return c.selectedText().replace(QChar(0x2029), QLatin1Char('/'));
}

} // namespace

// Long outputs: only a head, a fold line and a tail are in the text document, and the block
// still has every line for saving, copying and "Show all".
class tst_OutputFold : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void streamingFolds_data();
    void streamingFolds();
    void savedAsIfUnfolded();
    void reopenedFoldedAndSavedBack();
    void showAll();
    void foldLinks();
    void saveOutput();
    void deletedAndUndone();
    void fullTextSurvives_data();
    void fullTextSurvives();
    void errorColourClearedBehindFold();
};

void tst_OutputFold::streamingFolds_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("folds");
    QTest::newRow("short") << 40 << 40 << 7 << false;
    QTest::newRow("folding off") << 0 << 500 << 100 << false;
    // Once the tail shows, nothing would be left behind the fold line.
    QTest::newRow("one line over") << 40 << 41 << 100000 << false;
    QTest::newRow("a few lines over") << 40 << 45 << 100000 << true;
    QTest::newRow("long, one write") << 40 << 1000 << 100000 << true;
    QTest::newRow("long, pieces cut inside lines") << 40 << 1000 << 7 << true;
    QTest::newRow("long, one character a write") << 40 << 300 << 1 << true;
}

void tst_OutputFold::streamingFolds()
{
    QFETCH(int, limit);
    QFETCH(int, lines);
    QFETCH(int, chunk);
    QFETCH(bool, folds);
    Worksheet w;
    w.setOutputFoldLines(limit);
    const QString all = numberedLines(lines);
    OutputBlock *out = runOutput(w, all, chunk);
    QVERIFY(out);
    QCOMPARE(out->isFolded(), folds);
    // Every line is the block's, whatever is shown.
    QCOMPARE(out->text(), all.chopped(1).replace(QLatin1Char('\n'), QChar(0x2029)));
    if (!folds) {
        QCOMPARE(paragraphsOf(out), lines);
        return;
    }
    // The head, the fold line, the tail.
    const int tail = lines - limit - out->hiddenLineCount();
    QVERIFY(tail >= 1);
    QCOMPARE(paragraphsOf(out), limit + 1 + tail);
    const QStringList shown = shownText(out).split(QLatin1Char('/'));
    QCOMPARE(shown.first(), QStringLiteral("1"));
    QCOMPARE(shown.at(limit - 1), QString::number(limit));
    QCOMPARE(shown.at(limit),
             QStringLiteral("\u2026 %1 more lines (Show all \u00b7 Save output as\u2026)")
                 .arg(QLocale().toString(out->hiddenLineCount())));
    QCOMPARE(shown.last(), QString::number(lines));
}

void tst_OutputFold::savedAsIfUnfolded()
{
    // The file is the same as without folding: readers that know nothing of it read it all.
    QString ansi;
    for (int i = 0; i < 300; ++i)
        ansi += i % 7 == 0 ? QStringLiteral("\x1b[1;31mred %1\x1b[0m plain\n").arg(i)
                           : QStringLiteral("line %1\n").arg(i);
    Worksheet plain;
    runOutput(plain, ansi, 333);
    Worksheet folded;
    folded.setOutputFoldLines(20);
    OutputBlock *out = runOutput(folded, ansi, 333);
    QVERIFY(out->isFolded());
    QCOMPARE(xmlOf(folded), xmlOf(plain));
}

void tst_OutputFold::reopenedFoldedAndSavedBack()
{
    Worksheet original;
    runOutput(original, numberedLines(5000), 4096);
    const QString xml = xmlOf(original);

    Worksheet back;
    back.setOutputFoldLines(100);
    QString error;
    QVERIFY2(back.loadXml(xml.toUtf8(), error), qPrintable(error));
    auto *out = dynamic_cast<OutputBlock *>(back.document()->firstBlock()->next());
    QVERIFY(out && out->isFolded());
    QVERIFY(paragraphsOf(out) < 200);
    QCOMPARE(xmlOf(back), xml);
    // More output elsewhere leaves it as it is.
    runOutput(back, QStringLiteral("2\n"), 10);
    QVERIFY(out->isFolded());
}

void tst_OutputFold::showAll()
{
    Worksheet w;
    w.setOutputFoldLines(30);
    const QString all = numberedLines(2000);
    OutputBlock *out = runOutput(w, all, 500);
    QVERIFY(out->isFolded());
    const QString before = xmlOf(w);
    w.showAllOutput(out);
    QVERIFY(!out->isFolded());
    QCOMPARE(paragraphsOf(out), 2000);
    QCOMPARE(shownText(out), all.chopped(1).replace(QLatin1Char('\n'), QLatin1Char('/')));
    QCOMPARE(xmlOf(w), before);
    // The next block is still where it was.
    QVERIFY(isPromptBlock(out->next()));
    QCOMPARE(out->next()->startCursor().blockNumber(), out->endCursor().blockNumber() + 1);
}

void tst_OutputFold::foldLinks()
{
    Worksheet w;
    w.resize(600, 400);
    w.setOutputFoldLines(10);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A file's or GAP's text may carry the same link: it is not the fold line's.
    w.startInput(QString());
    QTest::keyClicks(&w, QStringLiteral("x;"));
    QTest::keyClick(&w, Qt::Key_Return);
    w.writeOutput(QStringLiteral("<a href=\"%1\">Show all</a>\n").arg(OutputBlock::showAllLink),
                  true, true);
    OutputBlock *out = runOutput(w, numberedLines(100), 4096);
    QVERIFY(out->isFolded());
    QSignalSpy refused(&w, &Worksheet::linkRefused);
    QList<OutputBlock *> save;
    connect(&w, &Worksheet::saveOutputRequested, this, [&](OutputBlock *b) { save << b; });

    auto clickOn = [&](const QString &href, const Block *in) {
        QTextCursor c = in->startCursor();
        for (QTextBlock tb = c.block(); tb.isValid(); tb = tb.next()) {
            for (auto it = tb.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().anchorHref() != href)
                    continue;
                c.setPosition(it.fragment().position() + 1);
                w.setTextCursor(c);
                w.ensureCursorVisible();
                const QPoint at = w.cursorRect(c).center();
                QTest::mouseClick(w.viewport(), Qt::LeftButton, {}, at);
                return true;
            }
            if (tb == in->endCursor().block())
                break;
        }
        return false;
    };
    QVERIFY(clickOn(OutputBlock::showAllLink, w.document()->firstBlock()->next()));
    QCOMPARE(refused.count(), 1);
    QVERIFY(out->isFolded());

    QVERIFY(clickOn(OutputBlock::saveOutputLink, out));
    QCOMPARE(save.count(), 1);
    QCOMPARE(save.at(0), out);
    QVERIFY(clickOn(OutputBlock::showAllLink, out));
    QVERIFY(!out->isFolded());
    QCOMPARE(refused.count(), 1);
}

void tst_OutputFold::saveOutput()
{
    Worksheet w;
    w.setOutputFoldLines(10);
    const QString all = numberedLines(500);
    OutputBlock *out = runOutput(w, all, 64);
    QVERIFY(out->isFolded());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.txt"));
    QString error;
    QVERIFY2(Worksheet::saveOutput(out, file, error), qPrintable(error));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), all);
}

void tst_OutputFold::deletedAndUndone()
{
    Worksheet w;
    w.setOutputFoldLines(10);
    const QString all = numberedLines(300);
    runOutput(w, all, 64);
    const QString before = xmlOf(w);
    w.deleteAllOutput();
    QVERIFY(!xmlOf(w).contains(QStringLiteral("<output")));
    w.undo();
    QCOMPARE(xmlOf(w), before);
    OutputBlock *out = nullptr;
    for (Block *b = w.document()->firstBlock(); b && !out; b = b->next())
        out = dynamic_cast<OutputBlock *>(b);
    QVERIFY(out && out->isFolded());
    QCOMPARE(out->text(), all.chopped(1).replace(QLatin1Char('\n'), QChar(0x2029)));
}

void tst_OutputFold::fullTextSurvives_data()
{
    QTest::addColumn<QString>("output"); // what GAP printed
    QTest::addColumn<int>("chunk");      // characters a write
    QTest::addColumn<QString>("text");   // the block's lines, as "\n" ends them

    QString utf8;
    for (int i = 0; i < 3000; ++i)
        utf8 +=
            QStringLiteral("%1 \u03b1\u2192\u03b2 \u65e5\u672c \U0001F600 \u00e9\u00ff\n").arg(i);
    QTest::newRow("multi-byte UTF-8") << utf8 << 4096 << utf8;
    QString bmp;
    for (int i = 0; i < 3000; ++i)
        bmp += QStringLiteral("%1 \u03b1\u2192\u03b2 \u65e5\u672c\n").arg(i);
    QTest::newRow("multi-byte UTF-8, small writes") << bmp << 7 << bmp;

    // One line of 300,000 bytes among short ones: it runs over the chunk it starts in, with a
    // multi-byte character across every 64 KiB boundary.
    QString longLine;
    while (longLine.size() < 150000)
        longLine += QStringLiteral("ab\u00e9\u4e2d\U0001F600");
    QString longOutput;
    for (int i = 0; i < 500; ++i)
        longOutput += QStringLiteral("before %1\n").arg(i);
    longOutput += longLine + QLatin1Char('\n');
    for (int i = 0; i < 500; ++i)
        longOutput += QStringLiteral("after %1\n").arg(i);
    QTest::newRow("a line over a chunk boundary") << longOutput << 4096 << longOutput;
    QTest::newRow("a line over a chunk boundary, one write")
        << longOutput << int(longOutput.size()) << longOutput;

    // Tabs, delete, a byte order mark and Latin-1 are text; the bell and the terminal's escape
    // sequences are not.
    QString controls, controlsText;
    for (int i = 0; i < 400; ++i) {
        controls += QStringLiteral("\ufeff%1\tabc\x7f\x07"
                                   "d \x1b[1;31mred\x1b[0m \x1b[38;5;33m\u00fc\x1b[0m\n\n")
                        .arg(i);
        controlsText += QStringLiteral("\ufeff%1\tabc\x7f"
                                       "d red \u00fc\n\n")
                            .arg(i);
    }
    // Line breaks at the end wait for more output: they are no lines of the block.
    controls += QStringLiteral("end\n");
    controlsText += QStringLiteral("end\n");
    QTest::newRow("control characters, colours, empty lines") << controls << 333 << controlsText;
}

// Every byte of a folded output comes back from the block, from "Save output as", from the
// worksheet file (also when the file is opened folded again) and from "Show all".
void tst_OutputFold::fullTextSurvives()
{
    QFETCH(QString, output);
    QFETCH(int, chunk);
    QFETCH(QString, text);
    const QString paragraphs = text.chopped(1).replace(QLatin1Char('\n'), QChar(0x2029));

    Worksheet unfolded;
    runOutput(unfolded, output, chunk);
    const QString xml = xmlOf(unfolded);

    Worksheet w;
    w.setOutputFoldLines(100);
    OutputBlock *out = runOutput(w, output, chunk);
    QVERIFY(out && out->isFolded());
    QCOMPARE(out->text(), paragraphs);
    // The file is that of the same output unfolded, formats and all.
    QCOMPARE(xmlOf(w), xml);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.txt"));
    QString error;
    QVERIFY2(Worksheet::saveOutput(out, file, error), qPrintable(error));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), text.toUtf8());

    Worksheet back;
    back.setOutputFoldLines(100);
    QVERIFY2(back.loadXml(xml.toUtf8(), error), qPrintable(error));
    auto *loaded = dynamic_cast<OutputBlock *>(back.document()->firstBlock()->next());
    QVERIFY(loaded && loaded->isFolded());
    QCOMPARE(loaded->text(), paragraphs);
    QCOMPARE(xmlOf(back), xml);

    for (Worksheet *sheet : {&w, &back}) {
        auto *block = dynamic_cast<OutputBlock *>(sheet->document()->firstBlock()->next());
        QVERIFY(sheet->showAllOutput(block));
        QVERIFY(!block->isFolded());
        QCOMPARE(textBetween(sheet->document()->textDocument(), block->startCursor().position(),
                             block->endCursor().position()),
                 paragraphs);
        QCOMPARE(xmlOf(*sheet), xml);
    }
}

// Text shaped like an error report that GAP then says was none takes the output's colour, also
// in the lines behind the fold line: in the file and once shown.
void tst_OutputFold::errorColourClearedBehindFold()
{
    const auto run = [](Worksheet &w) {
        w.startInput(QString());
        QTest::keyClicks(&w, QStringLiteral("Print(x);"));
        QTest::keyClick(&w, Qt::Key_Return);
        for (int i = 0; i < 300; ++i) {
            if (i % 3 == 0)
                w.writeOutputInErrorColour(QStringLiteral("Error, %1\n").arg(i));
            else
                w.writeOutput(QStringLiteral("line %1\n").arg(i));
        }
        auto *out = dynamic_cast<OutputBlock *>(w.document()->firstBlock()->next());
        w.startInput(QString());
        out->clearErrorColour();
        return out;
    };
    Worksheet unfolded;
    run(unfolded);
    const QString xml = xmlOf(unfolded);
    QVERIFY(!xml.contains(unfolded.document()->colors()[2].name()));
    Worksheet w;
    w.setOutputFoldLines(20);
    OutputBlock *out = run(w);
    QVERIFY(out->isFolded());
    QCOMPARE(xmlOf(w), xml);
    QVERIFY(w.showAllOutput(out));
    QCOMPARE(xmlOf(w), xml);
}

QTEST_MAIN(tst_OutputFold)
#include "tst_outputfold.moc"
