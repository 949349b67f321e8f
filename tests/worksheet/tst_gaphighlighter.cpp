/*
 * Checks how a Worksheet colours GAP code and marks the two halves of a keyword or bracket pair.
 * Tests write a few blocks as XML with element(), load them into a Worksheet made anew by init()
 * and read back what is shown. colours() turns the formats of the text layout into a short string,
 * and pairs() does the same with the extra selections, so that expectations are plain text. As the
 * colours live in the layout, notADocumentEdit() can demand that saving, undo and the modified
 * flag are untouched by them.
 */
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/prefs/prefs.h"
#include "vesk/worksheet/gaphighlighter.h"
#include "vesk/worksheet/worksheet.h"

#include <QCoreApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QXmlStreamWriter>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace vesk;

namespace {

// Each line becomes a paragraph. The lines are escaped, so code such as "2 <> 3" stays
// well-formed, but attrs goes in as it stands and must begin with a space.
QByteArray element(const char *tag, const QStringList &lines, int id, const char *attrs = "")
{
    QByteArray xml = QByteArray("<") + tag + " id=\"" + QByteArray::number(id) + "\"" + attrs + ">";
    for (const QString &line : lines)
        xml += "<p>" + line.toHtmlEscaped().toUtf8() + "</p>";
    return xml + "</" + tag + ">";
}

QByteArray sheet(const QByteArray &blocks)
{
    return "<vesk-worksheet version=\"2.1\"><content content-type=\"richtext\">" + blocks
           + "</content></vesk-worksheet>";
}

// The layout's colours of a block's paragraphs as "kind(text)", lines joined by " | ".
QString colours(const sarn::ws::Block *b)
{
    // In the order of HighlightColours::tokens, because the index of a matching colour picks the
    // name. Kinds are told apart by colour alone: if two shared one, the first would be reported.
    static const char *const names[] = {"plain", "kw", "global", "num", "str", "char", "comment"};
    const HighlightColours hc = HighlightColours::fromPrefs();
    QStringList lines;
    // All blocks lie in one text document, so p.next() would run on into the following block
    // without this stop.
    const QTextBlock last = b->endCursor().block();
    for (QTextBlock p = b->startCursor().block(); p.isValid(); p = p.next()) {
        QStringList tokens;
        for (const QTextLayout::FormatRange &r : p.layout()->formats()) {
            const QColor c = r.format.foreground().color();
            const auto it = std::find(hc.tokens.begin(), hc.tokens.end(), c);
            const QString name = it == hc.tokens.end()
                                     ? QStringLiteral("?")
                                     : QString::fromLatin1(names[it - hc.tokens.begin()]);
            tokens << QStringLiteral("%1(%2)").arg(name, p.text().mid(r.start, r.length));
        }
        // A line without colours still adds an empty entry, so the bars keep counting lines.
        lines << tokens.join(QLatin1Char(' '));
        if (p == last)
            break;
    }
    return lines.join(QStringLiteral(" | "));
}

QString worksheetXml(sarn::ws::Worksheet *w)
{
    QByteArray out;
    QXmlStreamWriter writer(&out);
    w->format(writer);
    return QString::fromUtf8(out);
}

} // namespace

class tst_GapHighlighter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void tokenColours_data();
    void tokenColours();
    void onlyInputBlocks();
    void eachInputBlockBeginsAfresh();
    void editsCarryTheStateOn();
    void notADocumentEdit();
    void coloursFromPrefs();
    void defaultsReadableOnLightAndDark_data();
    void defaultsReadableOnLightAndDark();
    void pairs_data();
    void pairs();
    void pairsFollowTheCursor();

private:
    void load(const QByteArray &blocks);
    // Made in init() and deleted in cleanup(), so it belongs to one test at a time.
    Worksheet *w = nullptr;
};

void tst_GapHighlighter::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
}

void tst_GapHighlighter::init()
{
    w = new Worksheet;
    w->resize(600, 400);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

void tst_GapHighlighter::cleanup()
{
    delete w;
    w = nullptr;
}

// A failed load is recorded with the loader's message, but QVERIFY2 returns from this helper alone
// and the calling test runs on.
void tst_GapHighlighter::load(const QByteArray &blocks)
{
    QString error;
    QVERIFY2(w->loadXml(sheet(blocks), error), qPrintable(error));
}

void tst_GapHighlighter::tokenColours_data()
{
    QTest::addColumn<QStringList>("lines");
    // Lists just the coloured tokens, in order. Names, operators and brackets leave no entry, so
    // "f := {x} -> x^2;" gives "num(2)".
    QTest::addColumn<QString>("expected");

    QTest::newRow("branches") << QStringList{"if x then return 1; elif y then break; else "
                                             "continue; fi;"}
                              << "kw(if) kw(then) kw(return) num(1) kw(elif) kw(then) kw(break) "
                                 "kw(else) kw(continue) kw(fi)";
    // The range [1..n] yields num(1): its dots are not drawn into the number, although "1." by
    // itself is a float in a later row. true and false count as globals, not as keywords.
    QTest::newRow("loops and functions")
        << QStringList{"f := function(n) local i; for i in [1..n] do od; while not false do od; "
                       "repeat until true; end;"}
        << "kw(function) kw(local) kw(for) kw(in) num(1) kw(do) kw(od) kw(while) kw(not) "
           "global(false) kw(do) kw(od) kw(repeat) kw(until) global(true) kw(end)";
    QTest::newRow("word operators and records") << QStringList{"a and b or c mod 2 <> rec(x := 1)"}
                                                << "kw(and) kw(or) kw(mod) num(2) kw(rec) num(1)";
    QTest::newRow("keyword-like globals")
        << QStringList{"[fail, infinity, IsBound(r.a), Unbind(r.a), TryNextMethod()]"}
        << "global(fail) global(infinity) global(IsBound) global(Unbind) global(TryNextMethod)";
    QTest::newRow("integers and floats") << QStringList{"[1, 23, 1.5, .5, 2.0e-3, 1., 3.0q2]"}
                                         << "num(1) num(23) num(1.5) num(.5) num(2.0e-3) num(1.) "
                                            "num(3.0q2)";
    // Without the C++ escapes the string reads "say \"hi\"\n": an escaped quote does not end it.
    QTest::newRow("strings and characters")
        << QStringList{"s := \"say \\\"hi\\\"\\n\"; c := 'x'; d := '\\\\';"}
        << "str(\"say \\\"hi\\\"\\n\") char('x') char('\\\\')";
    QTest::newRow("comment to the end of the line")
        << QStringList{"x := 1; # if \"x\" 2"} << "num(1) comment(# if \"x\" 2)";
    QTest::newRow("a comment ends with its line")
        << QStringList{"# open \"quote", "if"} << "comment(# open \"quote) | kw(if)";
    // A backslash at the end of a line continues a string, as rows below show, but not a comment.
    QTest::newRow("a comment is not continued")
        << QStringList{"# note \\", "fi;"} << "comment(# note \\) | kw(fi)";
    // The open string is carried from paragraph to paragraph. Single quotes inside do not close
    // it, and if and fi in it are not keywords.
    QTest::newRow("triple-quoted over lines")
        << QStringList{"s := \"\"\"first", "if \"inside\" fi", "last\"\"\" ; 1"}
        << "str(\"\"\"first) | str(if \"inside\" fi) | str(last\"\"\") num(1)";
    QTest::newRow("short function") << QStringList{"f := {x} -> x^2;"} << "num(2)";
    QTest::newRow("atomic") << QStringList{"atomic readwrite a, readonly b do od;"}
                            << "kw(atomic) kw(readwrite) kw(readonly) kw(do) kw(od)";
    QTest::newRow("unfinished string ends with its line")
        << QStringList{"s := \"abc", "x := 1;"} << "str(\"abc) | num(1)";
    QTest::newRow("continued string")
        << QStringList{"s := \"abc\\", "def\" + 1;"} << "str(\"abc\\) | str(def\") num(1)";
    // The line ends in two backslashes. The last one continues the string even though the one
    // before it escapes it.
    QTest::newRow("continued after an escaping backslash")
        << QStringList{"s := \"a\\\\", "n\" + 1;"} << "str(\"a\\\\) | str(n\") num(1)";
    QTest::newRow("unfinished character") << QStringList{"c := 'x", "1"} << "char('x) | num(1)";
    // Neither the malformed 1.5ab nor the letter outside ASCII gets a colour, and the scan picks
    // up again after each.
    QTest::newRow("errors do not stop the line")
        << QStringList{"x := 1.5ab + \"s\"; y := \u00e4; if"} << "str(\"s\") kw(if)";
    QTest::newRow("broken escape") << QStringList{"\"\\1x\" 1"} << "str(\"\\1x\") num(1)";
    // Nothing is coloured: a keyword or digit within a longer name does not count, and the
    // backslash makes \if a name too.
    QTest::newRow("keywords inside names") << QStringList{"iffy := fi_x + Info2 + \\if;"} << "";
}

void tst_GapHighlighter::tokenColours()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, expected);
    load(element("input", lines, 1));
    QCOMPARE(colours(w->document()->firstBlock()), expected);
}

void tst_GapHighlighter::onlyInputBlocks()
{
    const QStringList code{"if x then 1; fi; \"s\" # c"};
    // The same code in three kinds of block, so that the kind alone decides whether it is
    // coloured.
    load(element("input", code, 1, " stdout=\"2\"") + element("output", code, 2, " type=\"out\"")
         + element("text", code, 3));
    const sarn::ws::Block *input = w->document()->firstBlock();
    QCOMPARE(colours(input),
             QStringLiteral("kw(if) kw(then) num(1) kw(fi) str(\"s\") comment(# c)"));
    QCOMPARE(colours(input->next()), QString());
    QCOMPARE(colours(input->next()->next()), QString());
}

void tst_GapHighlighter::eachInputBlockBeginsAfresh()
{
    // The first block ends inside an open triple-quoted string. Its state must not pass to the
    // next paragraph when that one belongs to another block.
    load(element("input", {"s := \"\"\"open"}, 1) + element("input", {"if 1"}, 2));
    QCOMPARE(colours(w->document()->lastBlock()), QStringLiteral("kw(if) num(1)"));
}

void tst_GapHighlighter::editsCarryTheStateOn()
{
    load(element("input", {"x", "if 1", "fi"}, 1));
    sarn::ws::Block *b = w->document()->firstBlock();
    w->setTextCursor(b->startCursor());
    // The typed quotes open a string that reaches the end of the block, so the two lines below
    // change colour without being edited.
    QTest::keyClicks(w, QStringLiteral("\"\"\""));
    QCOMPARE(colours(b), QStringLiteral("str(\"\"\"x) | str(if 1) | str(fi)"));
    // One undo takes back all three quotes. The first line is then a bare x without colour, hence
    // the empty entry before the first bar.
    w->undo();
    QCOMPARE(colours(b), QStringLiteral(" | kw(if) num(1) | kw(fi)"));
}

void tst_GapHighlighter::notADocumentEdit()
{
    const QByteArray blocks =
        element("input", {"if x then \"s\"; fi; # c", "1.5"}, 1) + element("text", {"prose"}, 2);
    load(blocks);
    w->document()->setModified(false); // as after opening a file
    // The base class, loaded with the same XML, supplies the file to compare with.
    sarn::ws::Worksheet plain;
    QString error;
    QVERIFY(plain.loadXml(sheet(blocks), error));
    // Proves that there are colours at all; without them the equal files below would show nothing.
    QVERIFY(colours(w->document()->firstBlock()).startsWith(QLatin1String("kw(if)")));
    // The saved file is the one without colours.
    QCOMPARE(worksheetXml(w), worksheetXml(&plain));

    QSignalSpy changed(w->document(), &sarn::ws::TextDocument::contentsChanged);
    w->applyPrefs(); // colours everything again
    QCOMPARE(changed.count(), 0);
    QVERIFY(!w->document()->canUndo());
    QVERIFY(!w->document()->isModified());

    // One keystroke is one step of undo, its colours none.
    w->setTextCursor(w->document()->firstBlock()->startCursor());
    QTest::keyClicks(w, QStringLiteral("\"\"\""));
    // Undoing with nothing left has no effect, so three calls suffice whether the quotes were
    // merged into one step or not.
    w->undo();
    w->undo();
    w->undo();
    QVERIFY(!w->document()->canUndo());
    QVERIFY(!w->document()->isModified());
    QCOMPARE(worksheetXml(w), worksheetXml(&plain));
}

void tst_GapHighlighter::coloursFromPrefs()
{
    load(element("input", {"if 1"}, 1));
    const QString old = Prefs().value(Prefs::HighlightKeyword);
    Prefs().setValue(Prefs::HighlightKeyword, QStringLiteral("#123456"));
    w->applyPrefs();
    const QTextBlock p = w->document()->firstBlock()->startCursor().block();
    const QList<QTextLayout::FormatRange> ranges = p.layout()->formats();
    // Put back before the checks, because a failing one returns at once and would leave the
    // changed colour to later tests.
    Prefs().setValue(Prefs::HighlightKeyword, old);
    QVERIFY(!ranges.isEmpty());
    QCOMPARE(ranges.first().format.foreground().color(), QColor(0x12, 0x34, 0x56));
}

void tst_GapHighlighter::defaultsReadableOnLightAndDark_data()
{
    QTest::addColumn<QColor>("background");
    QTest::newRow("white page") << QColor(Qt::white);
    QTest::newRow("dark page") << QColor(0x1e, 0x1e, 0x1e);
}

// The contrast ratio of text and page (1 to 21): 3 is readable for code of an ordinary size.
static double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each channel is made linear and then weighted. The weights add up to 1,
    // so black gives 0 and white 1.
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
               + 0.0722 * channel(c.blueF());
    };
    // The added 0.05 keeps the divisor above zero: white on black is 1.05 / 0.05 = 21, and equal
    // colours give 1. Taking the larger over the smaller makes the order of the arguments
    // irrelevant.
    const double la = luminance(a) + 0.05, lb = luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

void tst_GapHighlighter::defaultsReadableOnLightAndDark()
{
    QFETCH(QColor, background);
    const HighlightColours defaults = HighlightColours::fromPrefs();
    // Entry 0 is plain text and is left out.
    for (size_t i = 1; i < defaults.tokens.size(); ++i) {
        const QColor c = defaults.tokens[i];
        QVERIFY(c.isValid());
        // On white a ratio of 3 needs a luminance of at most 1.05 / 3 - 0.05 = 0.30. The dark page
        // has about 0.013 and asks for at least 0.14, so one set of colours has to fit between the
        // two.
        QVERIFY2(contrast(c, background) >= 3.0, qPrintable(c.name()));
    }
}

void tst_GapHighlighter::pairs_data()
{
    QTest::addColumn<QString>("text"); // "@" is the cursor
    // Each mark is text@line:column with the "@" of the input taken out, the token at the cursor
    // first and its partner second.
    QTest::addColumn<QString>("marks");

    QTest::newRow("if at its start") << "@if x then f(1); fi;"
                                     << "if@0:0 fi@0:16";
    QTest::newRow("fi from inside") << "if x then f(1); f@i;"
                                    << "fi@0:16 if@0:0";
    // The cursor is in column 6, just behind the bracket in column 5, whose partner is in column
    // 3.
    QTest::newRow("bracket before the cursor") << "f(g(1)@, 2)"
                                               << ")@0:5 (@0:3";
    // Here the cursor is in column 2 with a bracket on either side. The one after it is chosen, so
    // 2 pairs with 4.
    QTest::newRow("bracket at the cursor wins") << "f(@(1))"
                                                << "(@0:2 )@0:4";
    // The partner of od is do, not for, and the if and fi between them are passed over.
    QTest::newRow("over lines") << "for i in [1..3] do\n  if i > 1 then\n    Print(i);\n  fi;\n@od;"
                                << "od@4:0 do@0:16";
    // The inner function and end, in columns 18 and 29, cancel out, which leaves the last end as
    // the partner.
    QTest::newRow("nested functions") << "@function() return function() end; end"
                                      << "function@0:0 end@0:34";
    QTest::newRow("brackets in strings do not count") << "@( \")\" )"
                                                      << "(@0:0 )@0:6";
    QTest::newRow("comments do not count") << "@if x then # fi\nfi"
                                           << "if@0:0 fi@1:0";
    QTest::newRow("repeat and until") << "repeat x; @until y;"
                                      << "until@0:10 repeat@0:0";
    // The two characters of ![ are one token, found even with the cursor in front of it.
    QTest::newRow("list access") << "l@![1]"
                                 << "![@0:1 ]@0:4";
    QTest::newRow("no partner") << "@if x then"
                                << "";
    // then is a keyword but not half of a pair, so nothing is marked.
    QTest::newRow("not a pair") << "if x t@hen fi"
                                << "";
}

void tst_GapHighlighter::pairs()
{
    QFETCH(QString, text);
    QFETCH(QString, marks);
    QStringList lines = text.split(QLatin1Char('\n'));
    int line = 0, column = -1;
    for (; line < lines.size() && column < 0; ++line)
        column = int(lines[line].indexOf(QLatin1Char('@')));
    // The loop steps once more after finding the "@": in the row "over lines" it stops at 5 for
    // the line with index 4. Without an "@" column stays -1 and the next check fails.
    --line;
    QVERIFY(column >= 0);
    lines[line].remove(column, 1);
    load(element("input", lines, 1));
    w->setTextCursor(w->document()->firstBlock()->cursorAt(line, column));

    QStringList shown;
    for (const QTextEdit::ExtraSelection &s : w->extraSelections()) {
        const QTextCursor c = s.cursor;
        QTextCursor start(c);
        // Measured from the start of the selection, since its cursor may stand at either end, and
        // in lines from the top of the block.
        start.setPosition(c.selectionStart());
        shown << QStringLiteral("%1@%2:%3")
                     .arg(c.selectedText())
                     .arg(start.blockNumber()
                          - w->document()->firstBlock()->startCursor().blockNumber())
                     .arg(start.positionInBlock());
        // A mark without a background would be in the list but not visible.
        QVERIFY(s.format.background().style() != Qt::NoBrush);
    }
    QCOMPARE(shown.join(QLatin1Char(' ')), marks);
}

void tst_GapHighlighter::pairsFollowTheCursor()
{
    load(element("input", {"(1)"}, 1) + element("text", {"(1)"}, 2));
    sarn::ws::Block *input = w->document()->firstBlock();
    w->setTextCursor(input->startCursor());
    QCOMPARE(w->extraSelections().size(), 2);
    // The cursor ends up just behind the opening bracket, a place that would show the pair if
    // nothing were selected.
    QTextCursor c = input->startCursor();
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    w->setTextCursor(c); // a selection shows no pair
    QCOMPARE(w->extraSelections().size(), 0);
    w->setTextCursor(input->next()->startCursor()); // nor does commentary
    QCOMPARE(w->extraSelections().size(), 0);
}

// Needs the full application object, as the tests show a widget and send it keys.
QTEST_MAIN(tst_GapHighlighter)
#include "tst_gaphighlighter.moc"
