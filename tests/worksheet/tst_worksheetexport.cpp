#include "sarnws/richtext.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/worksheet/worksheetexport.h"

#include <QtTest>

using namespace vesk;
using namespace sarn::ws;

namespace {
// A document from a compact description: blocks separated by "|", each "P:" (input), "O:"
// (output), "E:" (error output) or "T:" (commentary) and its text with "\n" between lines.
void build(TextDocument &doc, const QString &description)
{
    for (const QString &part : description.split(QLatin1Char('|'))) {
        const QChar kind = part.at(0);
        TextBlockBase *b = nullptr;
        if (kind == QLatin1Char('P'))
            b = new PromptBlock;
        else if (kind == QLatin1Char('O'))
            b = new OutputBlock(0);
        else if (kind == QLatin1Char('E'))
            b = new OutputBlock(1);
        else
            b = new TextBlock;
        doc.appendBlock(b);
        if (part.size() > 2)
            b->append(part.mid(2));
    }
}
} // namespace

// The worksheet as a GAP session transcript and as an HTML page.
class tst_WorksheetExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void transcript_data();
    void transcript();
    void transcriptOfARange();
    void html();
};

void tst_WorksheetExport::transcript_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<QString>("text");

    QTest::newRow("input and output") << "P:1+1;|O:2"
                                      << "gap> 1+1;\n2\n";
    QTest::newRow("continued input, output of several lines")
        << "P:x := [ 1,\n2 ];|O:[ 1,\n  2 ]"
        << "gap> x := [ 1,\n> 2 ];\n[ 1,\n  2 ]\n";
    QTest::newRow("no output") << "P:y := 3;;"
                               << "gap> y := 3;;\n";
    QTest::newRow("error output follows its input")
        << "P:1/0;|E:Error, Rational operations: <divisor> must not be zero"
        << "gap> 1/0;\nError, Rational operations: <divisor> must not be zero\n";
    QTest::newRow("commentary after an empty line, never a test command")
        << "P:1;|O:1|T:Two lines\n@not a command|P:2;|O:2"
        << "gap> 1;\n1\n\n# Two lines\n# @not a command\ngap> 2;\n2\n";
    QTest::newRow("empty commentary lines") << "T:a\n\nb"
                                            << "\n# a\n#\n# b\n";
    QTest::newRow("help requests and empty inputs are left out with their output")
        << "P:?Size|O:Help: several entries match|P:|P:3;|O:3"
        << "gap> 3;\n3\n";
    QTest::newRow("blank commentary is left out") << "P:1;|O:1|T:  "
                                                  << "gap> 1;\n1\n";
}

void tst_WorksheetExport::transcript()
{
    QFETCH(QString, blocks);
    QFETCH(QString, text);
    TextDocument doc;
    build(doc, blocks);
    QCOMPARE(gapTranscript(&doc), text);
}

void tst_WorksheetExport::transcriptOfARange()
{
    TextDocument doc;
    build(doc, QStringLiteral("P:1;|O:1|P:2;|O:2|P:3;|O:3"));
    const Block *second = doc.firstBlock()->next()->next();
    QCOMPARE(gapTranscript(&doc, second, second->next()), QStringLiteral("gap> 2;\n2\n"));
    // Only an output: it belongs to an input not copied.
    QCOMPARE(gapTranscript(&doc, second->next(), second->next()), QString());
}

void tst_WorksheetExport::html()
{
    TextDocument doc;
    build(doc, QStringLiteral("T:|P:x := 1;\ny;|O:|E:Error, no"));
    auto *text = static_cast<TextBlock *>(doc.firstBlock());
    text->append(rt::parse(QStringLiteral(
        "<span font-weight=\"600\">bold</span> &lt;tag&gt; "
        "<a href=\"gfile:///usr/share/gap/doc/ref/chap30.html#X1\">Size</a> "
        "<a href=\"https://www.gap-system.org/\">web</a> "
        "<a href=\"javascript:alert(1)\">bad</a> <a href=\"file:///etc/passwd\">file</a>")));
    const QString html = worksheetHtml(&doc, QStringLiteral("A <title>"));

    QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    QVERIFY(html.contains(QStringLiteral("<title>A &lt;title&gt;</title>")));
    QVERIFY(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    QVERIFY(!html.contains(QStringLiteral("javascript:")));
    QVERIFY(!html.contains(QStringLiteral("/etc/passwd")));
    // Formats as inline styles (commentary carries its colour too); text escaped.
    QVERIFY2(html.contains(QRegularExpression(
                 QStringLiteral("<span style=\"font-weight:bold[^\"]*\">bold</span>"))),
             qPrintable(html));
    QVERIFY(html.contains(QStringLiteral(" &lt;tag&gt; ")));
    QVERIFY(html.contains(QRegularExpression(QStringLiteral(
        "<a href=\"file:///usr/share/gap/doc/ref/chap30.html#X1\"><span[^>]*>Size</span></a>"))));
    QVERIFY(html.contains(QRegularExpression(
        QStringLiteral("<a href=\"https://www.gap-system.org/\"><span[^>]*>web</span></a>"))));
    // Other links keep their text only.
    QVERIFY(!html.contains(QStringLiteral("bad</span></a>")));
    QVERIFY(html.contains(QStringLiteral(">bad</span>")));
    // The prompt marks tell input from output without colour.
    QVERIFY(html.contains(QRegularExpression(QStringLiteral(
        "<pre class=\"input\"><span class=\"prompt\">gap&gt; </span>(<span[^>]*>)?x := 1;(</span>)?\n"
        "<span class=\"prompt\">&gt; </span>(<span[^>]*>)?y;(</span>)?</pre>"))));
    QVERIFY(html.contains(QRegularExpression(
        QStringLiteral("<pre class=\"error\">(<span[^>]*>)?Error, no(</span>)?</pre>"))));
    // An empty output leaves no trace.
    QCOMPARE(html.count(QStringLiteral("<pre class=\"output\">")), 0);
}

QTEST_MAIN(tst_WorksheetExport)
#include "tst_worksheetexport.moc"
