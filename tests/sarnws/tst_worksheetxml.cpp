/*
 * Checks how a worksheet is written to XML and read back. The tests build a worksheet through its
 * block classes, simulated typing or hand-made XML, then compare the saved text, a compact listing
 * of the blocks, or both. The round-trip tests save, load the result into a second worksheet and
 * save again, expecting identical text, so a value lost on either side shows up. The remaining
 * tests feed loadXml odd, badly versioned or oversized files and check the return value, the
 * message and what the worksheet holds afterwards.
 */
#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <QTextBlock>
#include <QXmlStreamWriter>
#include <QtTest>

using namespace sarn::ws;

namespace {
// The writer appends straight to the returned string. Two results can be compared as plain strings
// because format() is expected to give the same text for the same content.
QString xmlOf(Worksheet &w)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    w.format(writer);
    return xml;
}

// Lists the document as kind and text, joined by bars: a prompt holding f(); followed by an error
// output holding oops gives "P:f();|O1:oops". An empty document gives an empty string.
QString blocks(Worksheet &w)
{
    QStringList out;
    for (Block *b = w.document()->firstBlock(); b; b = b->next()) {
        // Outputs fall through to O and get their type number appended below, 0 for standard
        // output and 1 for errors. A block of another kind would stay a bare O.
        QString kind = isPromptBlock(b) ? "P" : isTextBlock(b) ? "T" : "O";
        if (auto *o = dynamic_cast<OutputBlock *>(b))
            kind += QString::number(o->outputType());
        // The cast is unchecked, so a block class not derived from TextBlockBase must not reach
        // this line. Paragraphs within a block are separated by U+2029, shown here as a slash.
        out << kind + ":" + static_cast<TextBlockBase *>(b)->text().replace(QChar(0x2029), "/");
    }
    return out.join('|');
}
} // namespace

// Slots whose names end in _data fill the table for the test of the same name; Qt Test then runs
// that test once per row.
class tst_WorksheetXml : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void idsAndLinks();
    void roundTrip();
    void colouredOutput();
    void runRecord();
    void runRecordOfOlderFiles_data();
    void runRecordOfOlderFiles();
    void versions_data();
    void versions();
    void lenientContent();
    void longWorksheetRoundTrip();
    void boundedFiles_data();
    void boundedFiles();
};

// Ids are handed out in document order from 1: prompt 1, error output 2, standard output 3, text
// 4. The error output is placed first on purpose, so that stdout="3" and stderr="2" can come only
// from the links and not from the order of the blocks.
void tst_WorksheetXml::idsAndLinks()
{
    Worksheet w;
    auto *p = new PromptBlock;
    w.document()->appendBlock(p);
    p->append(QStringLiteral("f();"));
    auto *err = new OutputBlock(1);
    w.document()->appendBlock(err);
    err->addText(QStringLiteral("oops"), false);
    auto *out = new OutputBlock(0);
    w.document()->appendBlock(out);
    out->addText(QStringLiteral("1"), false);
    auto *t = new TextBlock;
    w.document()->appendBlock(t);
    t->append(QStringLiteral("note"));
    // The first argument is the slot, 0 for standard output and 1 for errors, and it matches the
    // type given to each OutputBlock.
    p->setOutputBlock(0, out);
    p->setOutputBlock(1, err);
    const QString xml = xmlOf(w);
    QVERIFY2(xml.contains(QStringLiteral("<input id=\"1\" stdout=\"3\" stderr=\"2\">")),
             qPrintable(xml));
    QVERIFY(xml.contains(QStringLiteral("<output id=\"2\" type=\"err\">")));
    QVERIFY(xml.contains(QStringLiteral("<output id=\"3\" type=\"out\">")));
    QVERIFY(xml.contains(QStringLiteral("<text id=\"4\">")));
    QVERIFY(xml.startsWith(QStringLiteral("<?xml version=\"1.0\"")));
    QVERIFY(xml.contains(QStringLiteral("\n <content content-type=\"richtext\">")));
}

// Covers both output slots, a link, character and paragraph formats and the history in one
// worksheet. The block listing alone would miss lost formats, so these are probed with cursors
// afterwards.
void tst_WorksheetXml::roundTrip()
{
    Worksheet w;
    w.startInput(QString());
    QTest::keyClicks(&w, QStringLiteral("x := 1;"));
    QTest::keyClick(&w, Qt::Key_Return);
    w.writeOutput(QStringLiteral("1\n2"));
    w.writeError(QStringLiteral("warning"));
    // The anchor is read as markup, leaving the text "see Size" with a link on it. It continues
    // the line "2" of the standard output although an error was written in between, because the
    // two kinds go to separate blocks.
    w.writeOutput(QStringLiteral("see <a href=\"ghelp:Size\">Size</a>"), true, true);
    auto *t = new TextBlock;
    w.document()->appendBlock(t);
    QTextCursor c = t->startCursor();
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    w.document()->insertText(c, QStringLiteral("Bold"), &bold);
    w.document()->insertText(c, QStringLiteral(" centred"), nullptr);
    QTextBlockFormat centre;
    centre.setAlignment(Qt::AlignHCenter);
    c.mergeBlockFormat(centre);
    w.addHistory(QStringLiteral("older"));
    w.addHistory(QStringLiteral("newer"));

    const QString xml = xmlOf(w);
    Worksheet back;
    QString error;
    QVERIFY2(back.loadXml(xml.toUtf8(), error), qPrintable(error));
    QCOMPARE(blocks(back), blocks(w));
    // History is kept newest first, the reverse of the order of the addHistory calls.
    QCOMPARE(back.history(), (QStringList{"newer", "older"}));
    auto *p = dynamic_cast<PromptBlock *>(back.document()->firstBlock());
    QVERIFY(p && p->outputBlock(0) && p->outputBlock(1));
    QCOMPARE(p->outputBlock(0)->text(), QStringLiteral("1\u20292see Size"));
    Block *tb = back.document()->lastBlock();
    QTextCursor probe = tb->startCursor();
    // QTextCursor::charFormat() describes the character before the cursor, so the probe must step
    // over the first letter to read its weight.
    probe.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
    QCOMPARE(probe.blockFormat().alignment(), Qt::AlignHCenter);
    QTextCursor link = p->outputBlock(0)->endCursor();
    // One step back from the end leaves the cursor inside "Size", where the character before it
    // belongs to the link.
    link.movePosition(QTextCursor::PreviousCharacter);
    QCOMPARE(link.charFormat().anchorHref(), QStringLiteral("ghelp:Size"));
    // The same file again.
    QCOMPARE(xmlOf(back), xml);
}

// Colours of the output are saved as the span attributes every reader of the format knows.
void tst_WorksheetXml::colouredOutput()
{
    // Escape sequences become character formats on input: 1;31 gives bold and red, 0 resets, 42
    // gives a green background. Error-coloured text stays in the standard output block, so the
    // listing below shows one O0 and no O1.
    Worksheet w;
    w.startInput(QString());
    QTest::keyClicks(&w, QStringLiteral("g(1);"));
    QTest::keyClick(&w, Qt::Key_Return);
    w.writeOutput(QStringLiteral("\x1b[1;31mred\x1b[0m plain \x1b[42mon green\x1b[0m\n"));
    w.writeOutputInErrorColour(QStringLiteral("Error, y\n"));
    const QString xml = xmlOf(w);
    QVERIFY(xml.contains(QStringLiteral("<vesk-worksheet version=\"2.1\">")));
    QVERIFY2(xml.contains(
                 QStringLiteral("<p><span font-weight=\"600\" color=\"#cd0000\">red</span> plain "
                                "<span background-color=\"#00cd00\">on green</span></p>")),
             qPrintable(xml));
    QVERIFY2(xml.contains(QStringLiteral("<p><span color=\"#ff0000\">Error, y</span></p>")),
             qPrintable(xml));
    // The escape character is not allowed in XML 1.0, so one left in the text would make the file
    // unreadable.
    QVERIFY(!xml.contains(QChar(0x1b)));

    Worksheet back;
    QString error;
    QVERIFY2(back.loadXml(xml.toUtf8(), error), qPrintable(error));
    // The line break after "Error, y" adds no empty paragraph to the listing, while the one after
    // "on green" separates the two lines.
    QCOMPARE(blocks(back), QStringLiteral("P:g(1);|O0:red plain on green/Error, y"));
    QTextCursor c = back.document()->lastBlock()->startCursor();
    c.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(c.charFormat().foreground().color(), QColor(0xcd, 0, 0));
    QCOMPARE(xmlOf(back), xml);
}

// What a run recorded of its output goes with the output into the file, and comes back.
void tst_WorksheetXml::runRecord()
{
    Worksheet w;
    // The three prompts are created before any output exists, so beginOutput() must later pick the
    // prompt that each text belongs to.
    for (const char *input : {"f();", "g();", "h();"}) {
        w.startInput(QString());
        QTest::keyClicks(&w, QLatin1String(input));
        QTest::keyClick(&w, Qt::Key_Return);
    }
    const QList<PromptBlock *> inputs = w.inputBlocks();
    QCOMPARE(inputs.size(), 3);
    // The run is recorded after the text is written. Only width and result are passed in; the
    // end-breaks and escapes values found in the file are worked out from the output itself.
    const auto output = [&](int i, const QString &text, bool record, int width,
                            OutputBlock::RunResult result) {
        w.beginOutput(inputs.at(i));
        w.writeOutput(text);
        if (record)
            inputs.at(i)->outputBlock(0)->recordRun(width, result);
    };
    output(0, QStringLiteral("a\n\n"), true, 70, OutputBlock::Failed);
    // A width of 0 means not known and is left out of the file, as the expected attributes below
    // show. The colour sequence is what sets escapes="1".
    output(1, QStringLiteral("\x1b[31mred\x1b[0m"), true, 0, OutputBlock::Succeeded);
    // With record false, the width and result given here are unused.
    output(2, QStringLiteral("plain\n"), false, 0, OutputBlock::ResultUnknown);
    const QString xml = xmlOf(w);
    // The line break before the last became the output's blank last line once the next began.
    QVERIFY2(xml.contains(QStringLiteral("type=\"out\" width=\"70\" result=\"error\" "
                                         "end-breaks=\"1\">\n   <p>a</p>\n   <p/>\n")),
             qPrintable(xml));
    QVERIFY2(xml.contains(QStringLiteral("type=\"out\" result=\"ok\" end-breaks=\"0\" "
                                         "escapes=\"1\">")),
             qPrintable(xml));
    // No run recorded, nothing claimed.
    QCOMPARE(xml.count(QStringLiteral("end-breaks")), 2);

    Worksheet back;
    QString error;
    QVERIFY2(back.loadXml(xml.toUtf8(), error), qPrintable(error));
    const QList<PromptBlock *> read = back.inputBlocks();
    QCOMPARE(read.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The fields are compared one by one, so a new field in RunInfo needs its own line here.
        const OutputBlock::RunInfo was = inputs.at(i)->outputBlock(0)->runInfo();
        const OutputBlock::RunInfo is = read.at(i)->outputBlock(0)->runInfo();
        QCOMPARE(is.width, was.width);
        QCOMPARE(is.result, was.result);
        QCOMPARE(is.endBreaks, was.endBreaks);
        QCOMPARE(is.escapes, was.escapes);
    }
    QVERIFY(read.at(2)->outputBlock(0)->runInfo().isEmpty());
    QCOMPARE(xmlOf(back), xml);
    // Output written again starts without a record.
    back.beginOutput(read.at(0));
    // This changes the worksheet, so it has to come after the comparison of the saved text.
    back.writeOutput(QStringLiteral("new\n"));
    QVERIFY(read.at(0)->outputBlock(0)->runInfo().isEmpty());
}

void tst_WorksheetXml::runRecordOfOlderFiles_data()
{
    // The text is pasted straight behind type="out" in the tag, which is why non-empty rows begin
    // with a space.
    QTest::addColumn<QString>("attributes");
    QTest::newRow("none: a file of an older version") << "";
    QTest::newRow("values out of range")
        << " width=\"-3\" result=\"maybe\" end-breaks=\"x\" escapes=\"yes\"";
    // The width does not fit a 32-bit int, so this row covers a failed conversion as well as a
    // negative count.
    QTest::newRow("far too wide") << " width=\"99999999999\" end-breaks=\"-1\"";
}

// An output without a record, or with one that makes no sense, is read as one not known.
void tst_WorksheetXml::runRecordOfOlderFiles()
{
    QFETCH(QString, attributes);
    const QString xml = QStringLiteral("<vesk-worksheet version=\"2.1\"><content><input id=\"1\" "
                                       "stdout=\"2\"><p>x;</p></input><output id=\"2\" "
                                       "type=\"out\"%1><p>1</p></output></content>"
                                       "</vesk-worksheet>")
                            .arg(attributes);
    Worksheet w;
    QString error;
    QVERIFY2(w.loadXml(xml.toUtf8(), error), qPrintable(error));
    QCOMPARE(blocks(w), QStringLiteral("P:x;|O0:1"));
    const auto *p = static_cast<PromptBlock *>(w.document()->firstBlock());
    QVERIFY(p->outputBlock(0)->runInfo().isEmpty());
    // A record that was dropped on loading must not reappear as defaults on saving.
    QVERIFY(!xmlOf(w).contains(QLatin1String("end-breaks")));
}

void tst_WorksheetXml::versions_data()
{
    // An empty error means that the file must load. Otherwise the whole message is compared, so
    // rewording one in the loader means changing it here.
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("error");
    QTest::newRow("2.0") << "<vesk-worksheet version=\"2.0\"/>"
                         << "";
    QTest::newRow("2.1") << "<vesk-worksheet version=\"2.1\"/>"
                         << "";
    // The same major number with a higher minor one has its own message; another major number,
    // older or newer, is reported as incompatible.
    QTest::newRow("2.2") << "<vesk-worksheet version=\"2.2\"/>"
                         << "file was saved with newer version of vesk";
    QTest::newRow("1.9") << "<vesk-worksheet version=\"1.9\"/>"
                         << "incompatible version '1.9'";
    QTest::newRow("3.0") << "<vesk-worksheet version=\"3.0\"/>"
                         << "incompatible version '3.0'";
    QTest::newRow("bare") << "<vesk-worksheet version=\"2\"/>"
                          << "bad version '2'";
    QTest::newRow("three parts") << "<vesk-worksheet version=\"2.1.0\"/>"
                                 << "bad version '2.1.0'";
    QTest::newRow("words") << "<vesk-worksheet version=\"two\"/>"
                           << "bad version 'two'";
    // A major number of 0 counts as malformed, unlike 1.9, which is well formed but incompatible.
    QTest::newRow("zero") << "<vesk-worksheet version=\"0.1\"/>"
                          << "bad version '0.1'";
    QTest::newRow("trailing dot") << "<vesk-worksheet version=\"2.\"/>"
                                  << "bad version '2.'";
    QTest::newRow("no version") << "<vesk-worksheet/>"
                                << "document version attribute missing";
    // The version is valid here, so the refusal can come only from the name of the root element.
    QTest::newRow("other root") << "<worksheet version=\"2.1\"/>"
                                << "vesk-worksheet element missing";
}

void tst_WorksheetXml::versions()
{
    QFETCH(QString, root);
    QFETCH(QString, error);
    Worksheet w;
    // This block must exist before loading: it tells a refused load, which keeps it, from a
    // successful one, which replaces it with the empty content of the file.
    auto *keep = new TextBlock;
    w.document()->appendBlock(keep);
    keep->append(QStringLiteral("kept"));
    QString message;
    QCOMPARE(w.loadXml(root.toUtf8(), message), error.isEmpty());
    QCOMPARE(message, error);
    // A refused file leaves the worksheet as it was.
    QCOMPARE(blocks(w), error.isEmpty() ? QString() : QStringLiteral("T:kept"));
}

// 20,000 blocks: opened, edited, the edit undone, saved as it was.
void tst_WorksheetXml::longWorksheetRoundTrip()
{
    QByteArray xml = "<vesk-worksheet version=\"2.1\"><content content-type=\"richtext\">";
    for (int i = 0; i < 10000; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += "<input id=\"i" + n + "\" stdout=\"o" + n + "\"><p>x" + n + " := " + n
               + ";</p></input><output id=\"o" + n + "\" type=\"out\"><p>" + n + "</p></output>";
    }
    xml += "</content></vesk-worksheet>";
    Worksheet w;
    QString error;
    QVERIFY2(w.loadXml(xml, error), qPrintable(error));
    // The ids i0 and o0 of the input are not expected to survive, since saving numbers the blocks
    // itself. Later comparisons therefore use this saved text and not the source XML.
    const QString saved = xmlOf(w);
    QVERIFY(saved.contains(QStringLiteral("x9999 := 9999;")));

    Worksheet back;
    QVERIFY2(back.loadXml(saved.toUtf8(), error), qPrintable(error));
    QCOMPARE(xmlOf(back), saved);
    Block *middle = back.document()->firstBlock();
    // Prompts and outputs alternate, so 10000 steps from the first block lead to prompt number
    // 5000.
    for (int i = 0; i < 10000; ++i)
        middle = middle->next();
    QVERIFY(isPromptBlock(middle));
    QTextCursor c = middle->endCursor();
    back.setTextCursor(c);
    QTest::keyClicks(&back, QStringLiteral(" + 1"));
    QVERIFY(xmlOf(back).contains(QStringLiteral("x5000 := 5000; + 1")));
    // One undo has to take back all four typed characters, so consecutive typing must stay a
    // single undo step.
    back.undo();
    QCOMPARE(xmlOf(back), saved);
}

void tst_WorksheetXml::lenientContent()
{
    // Each oddity here is tolerated: a link to a block that is no output, an output without a
    // type, and unknown elements at three levels.
    const QString xml = QStringLiteral(
        "<vesk-worksheet version=\"2.1\"><content>"
        "<input id=\"1\" stdout=\"2\"><p>a;</p></input>"
        "<text id=\"2\"><p>not output</p></text>"
        "<output id=\"3\"><p>typeless</p></output>"
        "<picture id=\"4\"/>"
        "</content><history><item>h</item><junk/></history><extra/></vesk-worksheet>");
    Worksheet w;
    QString error;
    // Expected messages have to be announced before the load. Qt Test also fails the test if an
    // announced message never arrives.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("type property missing$"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("unknown element picture$"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("unknown element junk$"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("unknown element extra$"));
    QVERIFY(w.loadXml(xml.toUtf8(), error));
    // The output without a type is read as type 0, and the unknown picture leaves no block behind.
    QCOMPARE(blocks(w), QStringLiteral("P:a;|T:not output|O0:typeless"));
    auto *p = dynamic_cast<PromptBlock *>(w.document()->firstBlock());
    QCOMPARE(p->outputBlock(0), nullptr); // id 2 is a text block
    QCOMPARE(w.history(), QStringList{"h"});
    QVERIFY(w.document()->isModified());

    QString loadError;
    QVERIFY(!w.load(QStringLiteral("/nonexistent/sheet.xml"), loadError));
    QVERIFY(!loadError.isEmpty());
}

namespace {
// Closes the elements it opens, so the content passed in must be balanced unless a row wants a
// broken file.
QByteArray sheet(const QByteArray &content)
{
    return "<?xml version=\"1.0\"?>\n<vesk-worksheet version=\"2.1\"><content>" + content
           + "</content></vesk-worksheet>";
}

// A text block with its paragraph inside `depth` nested spans.
QByteArray nestedSpans(int depth)
{
    // A depth of 2 gives two opening tags, x, and two closing tags inside the paragraph.
    return sheet("<text><p>" + QByteArray("<span color=\"red\">").repeated(depth) + "x"
                 + QByteArray("</span>").repeated(depth) + "</p></text>");
}
} // namespace

void tst_WorksheetXml::boundedFiles_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("error");   // how the message starts; empty: the file loads
    QTest::addColumn<QString>("content"); // the blocks loaded, or how many

    // Root, content, block and paragraph leave 60 levels to spans.
    QTest::newRow("spans nested to the limit") << nestedSpans(60) << ""
                                               << "T:x";
    // Root, content, text and p make 4 levels, and 61 spans bring the total to 65, one above the
    // limit.
    QTest::newRow("one level deeper")
        << nestedSpans(61) << "Invalid file: elements nested more than 64 deep"
        << "";
    // Once quadratic in the DOM: minutes.
    QTest::newRow("100000 nested spans")
        << nestedSpans(100000) << "Invalid file: elements nested more than 64 deep"
        << "";
    QTest::newRow("deep in an unknown element")
        << sheet("<text><p>a</p></text><picture>" + QByteArray("<x>").repeated(100) + "</picture>")
        << "Invalid file: elements nested more than 64 deep"
        << "";
    // The elements are left open on purpose: the depth limit must be reported before the parser
    // meets the early end of the data.
    QTest::newRow("deep in the history")
        << QByteArray("<vesk-worksheet version=\"2.1\"><history><item>")
               + QByteArray("<b>").repeated(100)
        << "Invalid file: elements nested more than 64 deep"
        << "";
    // Once quadratic in the cursors of the blocks. Each costs three paragraphs here.
    const int blocks = Worksheet::MaxParagraphs / (Worksheet::BlockCost + 1);
    // The count is the limit divided by the cost of a block plus its one paragraph. The expected
    // content is a number, which makes the test compare the block count instead of a huge listing.
    QTest::newRow("100000 sibling blocks")
        << sheet(QByteArray("<text><p>x</p></text>").repeated(blocks)) << ""
        << QString::number(blocks);
    QTest::newRow("one block too many")
        << sheet(QByteArray("<text><p>x</p></text>").repeated(blocks) + "<output type=\"out\"/>")
        << "Invalid file: too many paragraphs"
        << "";
    // Two blocks cost 2 * BlockCost, and the paragraphs fill the rest plus one, so the total is
    // MaxParagraphs + 1. The next row drops that one and lands exactly on the limit.
    QTest::newRow("one paragraph too many") << sheet(
        "<text>" + QByteArray("<p/>").repeated(Worksheet::MaxParagraphs / 2) + "</text><input>"
        + QByteArray("<p/>").repeated(Worksheet::MaxParagraphs / 2 - 2 * Worksheet::BlockCost + 1)
        + "</input>") << "Invalid file: too many paragraphs"
                                            << "";
    QTest::newRow("paragraphs to the limit") << sheet(
        "<text>" + QByteArray("<p/>").repeated(Worksheet::MaxParagraphs / 2) + "</text><input>"
        + QByteArray("<p/>").repeated(Worksheet::MaxParagraphs / 2 - 2 * Worksheet::BlockCost)
        + "</input>") << ""
                                             << "2";
    // Entities would expand a few hundred bytes into gigabytes; no worksheet declares any.
    QTest::newRow("entity expansion") << QByteArray(
        "<?xml version=\"1.0\"?><!DOCTYPE vesk-worksheet [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;"
        "&b;&b;\">]><vesk-worksheet version=\"2.1\"><content><text><p>&c;</p></text>"
        "</content></vesk-worksheet>") << "Invalid file: document type declaration not allowed"
                                      << "";
    // The content is complete before the error occurs, so this row shows that nothing is applied
    // until the whole file has been read. Only the prefix is compared, as the rest of the message
    // is left open.
    QTest::newRow("broken after the content") << sheet("<text><p>fine</p></text>") + "<trailing"
                                              << "Invalid file: "
                                              << "";
    // A paragraph holding a single space must not be dropped or trimmed as mere layout between
    // tags.
    QTest::newRow("blank paragraph kept") << sheet("<text><p> </p><p>a</p></text>") << ""
                                          << "T: /a";
}

void tst_WorksheetXml::boundedFiles()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, error);
    QFETCH(QString, content);
    Worksheet w;
    auto *keep = new TextBlock;
    w.document()->appendBlock(keep);
    keep->append(QStringLiteral("kept"));
    // The picture is reported as unknown before its depth gets the file refused, so the message is
    // expected in that row too.
    if (xml.contains("<picture>"))
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("unknown element picture$"));
    QString message;
    QCOMPARE(w.loadXml(xml, message), error.isEmpty());
    QVERIFY2(error.isEmpty() ? message.isEmpty() : message.startsWith(error), qPrintable(message));
    if (!error.isEmpty()) {
        // A refusal halfway through a file must not leave part of its blocks behind.
        QCOMPARE(blocks(w), QStringLiteral("T:kept"));
        return;
    }
    int count = 0;
    for (Block *b = w.document()->firstBlock(); b; b = b->next())
        ++count;
    bool justCount = false;
    // Only the success flag matters: "2" is a number and selects the count, while "T:x" is not and
    // selects the listing.
    content.toInt(&justCount);
    QCOMPARE(justCount ? QString::number(count) : blocks(w), content);
}

// The class is declared in a source file, so the moc output for its Q_OBJECT has to be included at
// the end, after the declaration.
QTEST_MAIN(tst_WorksheetXml)
#include "tst_worksheetxml.moc"
