/*
 * Checks how rich text passes between markup, plain text, document cursors and XML as a Fragment,
 * a list of paragraphs made of plain or formatted runs. Tests reduce a fragment to a short string
 * with describe() and compare that, then read single run formats where the string says too little.
 * Markup is tried well formed, broken and as random junk. The later tests write paragraphs as XML,
 * read them back and pin the numbers that stand for font weights in files.
 */
#include "sarnws/richtext.h"

#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QXmlStreamWriter>
#include <QtTest>

using namespace sarn::ws::rt;

namespace {
// "text|text" per paragraph, runs separated by "/", a "*" after a formatted run.
QString describe(const Fragment &f)
{
    QStringList paras;
    for (int i = 0; i < f.count(); ++i) {
        QStringList runs;
        for (const TextRun &r : f.at(i).runs())
            runs << r.text + (r.plain ? QString() : QStringLiteral("*"));
        paras << runs.join(QLatin1Char('/'));
    }
    return paras.join(QLatin1Char('|'));
}
} // namespace

class tst_RichText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void markup_data();
    void markup();
    void markupFormats();
    void attributeValues_data();
    void attributeValues();
    void markupFromOutsideNeverBreaks();
    void fragmentsFromText();
    void appendAndPrepend();
    void fragmentFromCursorKeepsFormats();
    void writeAndReadBack();
    void weightsKeepTheFileFormat();
};

void tst_RichText::markup_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("ok");

    QTest::newRow("plain and bold") << R"(x<span font-weight="700">y</span>)"
                                    << "x/y*" << true;
    QTest::newRow("line break") << "a\nb"
                                << "a|b" << true;
    QTest::newRow("empty line between") << "a\n\nb"
                                        << "a||b" << true;
    QTest::newRow("link") << R"(see <a href="gfile:/x.html">x</a>)"
                          << "see /x*" << true;
    QTest::newRow("entities") << "&lt;&amp;&#65;&quot;"
                              << "<&A\"" << true;
    // This row and the next are broken markup: parse() reports failure, yet the fragment keeps the
    // text read before the error. Here that is both pieces, as the fault shows at the end of the
    // input; in the next row "b" comes after the stray tag and is lost.
    QTest::newRow("unclosed") << "ok <span color=\"red\">then"
                              << "ok /then*" << false;
    QTest::newRow("stray close") << "a</span>b"
                                 << "a" << false;
    QTest::newRow("nested inherits")
        << R"(<span font-style="italic">a<span color="red">b</span></span>)"
        << "a*/b*" << true;
    // The markup sits in one implicit span: 63 more make the deepest nesting taken.
    auto nested = [](int depth) {
        // nested(2) gives "a", then a red span with "a" and in it a red span with "b". The first
        // "a" lies outside the spans and is the one plain run, hence no star on it.
        return QStringLiteral("a<span color=\"red\">").repeated(depth) + QStringLiteral("b")
               + QStringLiteral("</span>").repeated(depth);
    };
    QTest::newRow("nested to the limit")
        << nested(MaxNesting - 1) << "a/" + QStringList(MaxNesting - 2, "a*").join('/') + "/b*"
        << true;
    // With MaxNesting spans the innermost is refused, so its "b" is lost. The letters before it
    // stay: one plain "a" and MaxNesting - 1 formatted ones.
    QTest::newRow("nested one deeper")
        << nested(MaxNesting) << "a/" + QStringList(MaxNesting - 1, "a*").join('/') << false;
    QTest::newRow("100000 nested")
        << nested(100000) << "a/" + QStringList(MaxNesting - 1, "a*").join('/') << false;
}

void tst_RichText::markup()
{
    QFETCH(QString, markup);
    QFETCH(QString, expected);
    QFETCH(bool, ok);
    bool parsed = true;
    // The message has to be announced before parse() prints it. Qt Test also fails a row when an
    // announced message does not come, so this checks the warning as well.
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Fatal error on line 1 , column \\d+ : \".*\"$"));
    const Fragment f = parse(markup, &parsed);
    QCOMPARE(describe(f), expected);
    QCOMPARE(parsed, ok);
}

void tst_RichText::markupFormats()
{
    Fragment f = parse(R"(x<span font-weight="700">y</span>)");
    // The legacy scale counts in steps of 8: the markup's 700 is 87 there (700 / 8 in whole
    // numbers), and weightFromLegacy() turns that into Qt's weight.
    QCOMPARE(f.at(0).runs().at(1).format.fontWeight(), weightFromLegacy(87));

    f = parse(R"(<span font-style="italic">a<span color="red">b</span></span>)");
    const QTextCharFormat b = f.at(0).runs().at(1).format;
    QVERIFY(b.fontItalic());
    QCOMPARE(b.foreground().color(), QColor(Qt::red));

    // An unknown tag costs a warning but does not stop the parse: its attributes are applied, and
    // the colour of the span around it is inherited.
    QTest::ignoreMessage(QtWarningMsg, "unknown tag \"b\"");
    f = parse(R"(<span color="blue">a<b font-style="italic">b</b></span>)");
    QCOMPARE(describe(f), QStringLiteral("a*/b*"));
    QCOMPARE(f.at(0).runs().at(1).format.foreground().color(), QColor(Qt::blue));
    QVERIFY(f.at(0).runs().at(1).format.fontItalic());

    f = parse(R"(<a href="ghelp:Size">Size</a>)");
    QVERIFY(f.at(0).runs().at(0).format.isAnchor());
    QCOMPARE(f.at(0).runs().at(0).format.anchorHref(), QStringLiteral("ghelp:Size"));
}

void tst_RichText::attributeValues_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("size in points") << "font-size"
                                    << "12pt" << true;
    QTest::newRow("size in pixels") << "font-size"
                                    << "12px" << false;
    QTest::newRow("size keyword") << "font-size"
                                  << "small" << true;
    QTest::newRow("weight") << "font-weight"
                            << "600" << true;
    QTest::newRow("weight word") << "font-weight"
                                 << "bold" << false;
    QTest::newRow("style") << "font-style"
                           << "oblique" << false;
    QTest::newRow("underline") << "underline"
                               << "1" << true;
    QTest::newRow("underline yes") << "underline"
                                   << "yes" << false;
    QTest::newRow("valign") << "vertical-align"
                            << "super" << true;
    QTest::newRow("valign bad") << "vertical-align"
                                << "baseline" << false;
    QTest::newRow("spacing") << "word-spacing"
                             << "2.5px" << true;
}

void tst_RichText::attributeValues()
{
    QFETCH(QString, attribute);
    QFETCH(QString, value);
    QFETCH(bool, valid);
    // A bad value is reported, but the text is kept and the parse goes on. The pattern is tied to
    // the end of the message, so what stands before the value is free to vary.
    if (!valid)
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression("invalid value \"" + QRegularExpression::escape(value) + "\"$"));
    const Fragment f = parse(QStringLiteral("<span %1=\"%2\">t</span>").arg(attribute, value));
    // The element counts as formatted either way: the run is not plain.
    QCOMPARE(describe(f), QStringLiteral("t*"));
    const QTextCharFormat fmt = f.at(0).runs().at(0).format;
    // The two sizes are also checked for their effect: points set the point size, while the
    // keyword "small" sets a relative step of -1. The other rows check the run and, for bad
    // values, the message.
    if (attribute == "font-size" && value == "12pt")
        QCOMPARE(fmt.fontPointSize(), 12.0);
    if (attribute == "font-size" && value == "small")
        QCOMPARE(fmt.intProperty(QTextFormat::FontSizeAdjustment), -1);
}

void tst_RichText::markupFromOutsideNeverBreaks()
{
    // Whatever GAP prints inside a markup frame gives some fragment.
    const QStringList junk{"<",       "</",       "<a href=",     "&",
                           "&bogus;", "\x01\x02", "<![CDATA[",    "<span color=\"#zz\">",
                           "]]>",     "<?xml?>",  "<!DOCTYPE x>", "\n"};
    QRandomGenerator rng(3);
    // How many messages come, and with what words, depends on the junk, so a handler swallows them
    // instead of the test announcing them one by one. The old handler goes back in at the end.
    QtMessageHandler old =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    for (int i = 0; i < 500; ++i) {
        QString m;
        // Takes 1 to 11 pieces, as the upper bound is left out. The "t" puts text between the
        // broken parts.
        for (int k = int(rng.bounded(1, 12)); k > 0; --k)
            m += junk.at(int(rng.bounded(junk.size()))) + QStringLiteral("t");
        parse(m);
    }
    const Fragment big = parse(QString(1000000, QLatin1Char('x')));
    QCOMPARE(big.length(), 1000000);
    qInstallMessageHandler(old);
}

void tst_RichText::fragmentsFromText()
{
    // U+2028 splits paragraphs as a line feed does, but U+2029 stays a character inside the run. A
    // \r\n counts as one break, and a break at the end opens an empty paragraph, so "a\r\nb\n"
    // gives "a", "b" and "".
    QCOMPARE(Fragment(QStringLiteral("a\u2028b"), nullptr).count(), 2);
    const Fragment one(QStringLiteral("a\u2029b"), nullptr);
    QCOMPARE(one.count(), 1);
    QCOMPARE(one.at(0).runs().at(0).text, QStringLiteral("a\u2029b"));
    QCOMPARE(Fragment(QStringLiteral("a\r\nb\n"), nullptr).count(), 3);
    // The break between two paragraphs counts as one character: 2 + 1 + 2.
    QCOMPARE(Fragment(QStringLiteral("ab\ncd"), nullptr).length(), 5);
    QVERIFY(Fragment().isEmpty());
    QVERIFY(Fragment(QString(), nullptr).isEmpty());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QVERIFY(!Fragment(QStringLiteral("x"), &bold).at(0).runs().at(0).plain);
}

void tst_RichText::appendAndPrepend()
{
    // Joining merges the two paragraphs that meet: "cd" and "e" become two runs of one paragraph,
    // while "f" stays on its own. prepend() does the same at the other end, with "2" and "x".
    Fragment f(QStringLiteral("ab\ncd"), nullptr);
    f.append(Fragment(QStringLiteral("e\nf"), nullptr));
    QCOMPARE(describe(f), QStringLiteral("ab|cd/e|f"));
    Fragment g(QStringLiteral("x"), nullptr);
    g.prepend(Fragment(QStringLiteral("1\n2"), nullptr));
    QCOMPARE(describe(g), QStringLiteral("1|2/x"));
    Fragment empty;
    empty.append(g);
    QCOMPARE(describe(empty), describe(g));
}

void tst_RichText::fragmentFromCursorKeepsFormats()
{
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.insertText(QStringLiteral("ab"));
    c.insertText(QStringLiteral("cd"), bold);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.insertBlock(centred);
    c.insertText(QStringLiteral("ef"));
    // Positions: "ab" 0-1, "cd" 2-3, the paragraph break 4, "ef" 5-6. Selecting 1 to 6 takes "b",
    // "cd", the break and "e", hence the length of 5.
    c.setPosition(1);
    c.setPosition(6, QTextCursor::KeepAnchor);
    const Fragment f(c);
    // Text taken from a document counts as formatted even where no format was set, so "b" has a
    // star too.
    QCOMPARE(describe(f), QStringLiteral("b*/cd*|e*"));
    QCOMPARE(f.at(0).runs().at(1).format.fontWeight(), int(QFont::Bold));
    QCOMPARE(f.at(1).format().alignment(), Qt::AlignHCenter);
    QCOMPARE(f.length(), 5);
}

void tst_RichText::writeAndReadBack()
{
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat base;
    // The base format is what the writer leaves out: "plain " has it and gets no element around
    // it, while "rich" is written with just the attributes in which it differs.
    base.setForeground(QBrush(Qt::darkBlue));
    QTextCharFormat rich = base;
    rich.setFontWeight(QFont::Bold);
    rich.setFontItalic(true);
    rich.setForeground(QBrush(Qt::red));
    rich.setAnchor(true);
    rich.setAnchorHref(QStringLiteral("ghelp:Size"));
    c.insertText(QStringLiteral("plain "), base);
    c.insertText(QStringLiteral("rich"), rich);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.insertBlock(centred);
    c.insertText(QStringLiteral("second"), base);
    QTextBlockFormat left;
    left.setAlignment(Qt::AlignLeft);
    c.insertBlock(left);
    c.insertText(QStringLiteral("third"), base);

    QString xml;
    QXmlStreamWriter w(&xml);
    // This puts line breaks and indents between the elements, which must not turn up as text when
    // the XML is read back.
    w.setAutoFormatting(true);
    w.writeStartElement(QStringLiteral("text"));
    writeParagraphs(w, doc.firstBlock(), doc.lastBlock(), base);
    w.writeEndElement();
    QVERIFY2(xml.contains(QStringLiteral("<p>plain <a href=\"ghelp:Size\" font-weight=\"600\" "
                                         "font-style=\"italic\" color=\"#ff0000\">rich</a></p>")),
             qPrintable(xml));
    QVERIFY(xml.contains(QStringLiteral("<p align=\"center\">second</p>")));
    QVERIFY(xml.contains(QStringLiteral("<p>third</p>")));

    QXmlStreamReader reader(xml);
    int depth = 0;
    while (readNextBounded(reader, depth) != QXmlStreamReader::StartElement)
        QVERIFY(!reader.atEnd());
    // A budget of paragraphs that load() counts down: the XML holds 3, so 0 is left. The depth of
    // 0 afterwards shows that the closing tag of the text element was read as well.
    qsizetype paragraphsLeft = 3;
    const Fragment f = WsXmlLoader::load(reader, depth, paragraphsLeft);
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(depth, 0);
    QCOMPARE(paragraphsLeft, 0);
    QCOMPARE(describe(f), QStringLiteral("plain /rich*|second|third"));
    const QTextCharFormat back = f.at(0).runs().at(1).format;
    QCOMPARE(back.fontWeight(), int(QFont::Bold));
    QVERIFY(back.fontItalic());
    QCOMPARE(back.foreground().color(), QColor(Qt::red));
    QCOMPARE(back.anchorHref(), QStringLiteral("ghelp:Size"));
    QCOMPARE(f.at(1).format().alignment(), Qt::AlignHCenter);
}

void tst_RichText::weightsKeepTheFileFormat()
{
    // Files say 600 for bold and 400 for normal, as they always did.
    QCOMPARE(weightFromLegacy(600 / 8), int(QFont::Bold));
    QCOMPARE(legacyFromWeight(QFont::Bold) * 8, 600);
    QCOMPARE(legacyFromWeight(QFont::Normal) * 8, 400);
    QTextCharFormat base, bold;
    bold.setFontWeight(QFont::Bold);
    // Just the differences from the base are listed: the two formats differ in weight alone, so
    // there is one pair, with the value second.
    const auto attrs = attributesOfFormat(bold, base);
    QCOMPARE(attrs.size(), 1);
    QCOMPARE(attrs.first().second, QStringLiteral("600"));
}

QTEST_MAIN(tst_RichText)
#include "tst_richtext.moc"
