/*
 * Checks vesk::parse() from typed lines to verdict: it returns Complete, Incomplete or Errors,
 * fills a list of errors with lines and columns counted from 0, and leaves the text without
 * comments and continuations in ParseResult::lines. Tables cover the verdicts with their exact
 * messages, GAP 4.12 syntax that must pass, and the joining of lines. Further tests cover deep
 * nesting, arbitrary input, the rewording of parser messages and the recognition of help requests.
 * The inputs are parsed and never run, so names without a value do no harm.
 */
#include "tests/funcmessage.h"
#include "vesk/parser/parser.h"

#include <QRandomGenerator>
#include <QtTest>

using vesk::ParseError;
using vesk::ParseResult;
using vesk::ParseStatus;

namespace {
// Brings the errors into the form "line:first-last:message" used by the table, so that one
// comparison covers their number, order, place and wording.
QStringList describe(const QList<ParseError> &errors)
{
    QStringList out;
    for (const ParseError &e : errors)
        out.append(QStringLiteral("%1:%2-%3:%4")
                       .arg(e.line)
                       .arg(e.firstColumn)
                       .arg(e.lastColumn)
                       .arg(e.message));
    return out;
}
} // namespace

// The slots share no state: those that call parse() make their own result and error list, so they
// can be run singly.
class tst_Parse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void verdicts_data();
    void verdicts();
    void gap412Syntax_data();
    void gap412Syntax();
    void cleanedLines();
    void joinedLines_data();
    void joinedLines();
    void deepNestingExhaustsTheStack();
    void anyInputGetsAVerdict();
    void translate();
    void helpRequests();
};

void tst_Parse::verdicts_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("errors");

    // The status passes through the table as an int, which is why verdicts() casts what parse()
    // returns before comparing.
    const int C = vesk::Complete, I = vesk::Incomplete, E = vesk::Errors;
    // Nothing, blanks or a comment hold no statement, yet they are complete and not unfinished: no
    // further line is awaited.
    QTest::newRow("empty block") << QStringList() << C << QStringList();
    QTest::newRow("blanks only") << QStringList{"   "} << C << QStringList();
    QTest::newRow("comment only") << QStringList{"# nothing"} << C << QStringList();
    QTest::newRow("statement") << QStringList{"x := 1;"} << C << QStringList();
    // Without its ";" the expression could go on in the next line, so this is no error.
    QTest::newRow("missing semicolon") << QStringList{"1+1"} << I << QStringList();
    QTest::newRow("open if") << QStringList{"if x then", "  y;"} << I << QStringList();
    QTest::newRow("open for") << QStringList{"for i in l do"} << I << QStringList();
    QTest::newRow("open function") << QStringList{"f := function(x)"} << I << QStringList();
    // The place is that of the token that cannot follow, here the ";" at column 2, not of the "+"
    // before it.
    QTest::newRow("operator then semicolon")
        << QStringList{"1+;"} << E << QStringList{"0:2-2:Syntax error: expression expected"};
    // "if true then " fills columns 0 to 12, so "od" starts at 13. A keyword is marked at its
    // first character, hence 13-13.
    QTest::newRow("if closed by od")
        << QStringList{"if true then od;"} << E
        << QStringList{
               "0:13-13:Syntax error: while parsing an 'if' statement: statement or 'fi' expected"};
    QTest::newRow("if with a body closed by od")
        << QStringList{"if x then", "  y := 1;", "od;"} << E
        << QStringList{
               "2:0-0:Syntax error: while parsing an 'if' statement: statement or 'fi' expected"};
    QTest::newRow("parenthesis and integer")
        << QStringList{"(1;"} << E << QStringList{"0:2-2:Syntax error: ) expected"};
    QTest::newRow("IsBound of an integer")
        << QStringList{"IsBound(1);"} << E
        << QStringList{"0:8-8:Syntax error: Identifier expected"};
    // After an error the parser picks up again with a later statement: "y := 2;" passes without a
    // message, and the mistake in the last line is still found.
    QTest::newRow("two errors") << QStringList{"x := 1+;", "y := 2;", "z := [;"} << E
                                << QStringList{"0:7-7:Syntax error: expression expected",
                                               "2:6-6:Syntax error: expression expected"};
    // The ";" lies inside the open string, so the range is 5-9. No second message about a missing
    // ";" may follow the lexer's own.
    QTest::newRow("lexical error stands alone")
        << QStringList{"x := \"abc;"} << E
        << QStringList{"0:5-9:Syntax error: String must not include <newline>"};
    // A character GAP has no symbol for: its words for the place, never "$undefined".
    QTest::newRow("undefined character")
        << QStringList{"1 % 2;"} << E << QStringList{"0:2-2:Syntax error: ; expected"};
    QTest::newRow("unescaped dollar")
        << QStringList{"$a := 1;"} << E << QStringList{"0:0-0:Syntax error: expression expected"};
    QTest::newRow("control character")
        << QStringList{"x := \x01;"} << E << QStringList{"0:5-5:Syntax error: expression expected"};
    // Component names are names or integers, never keywords.
    QTest::newRow("keyword as a component name")
        << QStringList{"r.if := 1;"} << E
        << QStringList{"0:2-2:Syntax error: Record component name expected"};
    QTest::newRow("keyword after !.")
        << QStringList{"r!.fi;"} << E
        << QStringList{"0:3-3:Syntax error: Record component name expected"};
    QTest::newRow("float running into a name")
        << QStringList{"x := 1.5@;"} << E << QStringList{"0:5-7:Syntax error: Badly formed number"};
    // Where GAP waits for the next line, so does the worksheet.
    QTest::newRow("open triple-quoted string")
        << QStringList{"s := \"\"\"first line"} << I << QStringList();
    QTest::newRow("triple-quoted string closed on the next line")
        << QStringList{"s := \"\"\"a", "b\"\"\";"} << C << QStringList();
    QTest::newRow("escaped line end in a string")
        << QStringList{"str := \"abc\\"} << I << QStringList();
    QTest::newRow("continued string closed on the next line")
        << QStringList{"str := \"abc\\", "def\";"} << C << QStringList();
    QTest::newRow("escaped line end after a statement")
        << QStringList{"x := 1;\\"} << I << QStringList();
    // The comment runs to the end of its line, backslash included, so nothing is continued here,
    // unlike in the row before.
    QTest::newRow("backslash at the end of a comment")
        << QStringList{"1; # done \\"} << C << QStringList();
    // The string goes on in the empty line after the continuation, and ends there unclosed.
    QTest::newRow("escaped line end, then an empty line")
        << QStringList{"str := \"abc\\", ""} << E
        << QStringList{"1:0-0:Syntax error: String must not include <newline>"};
    // Token 0 is the end of the input: a NUL must not end it early, with nothing to send.
    QTest::newRow("NUL first") << QStringList{QString(QChar(0)) + "x := 1;"} << E
                               << QStringList{"0:0-0:invalid character"};
    // Both statements are complete by themselves, so stopping quietly at the NUL would give
    // Complete and lose the error.
    QTest::newRow("NUL after a complete statement")
        << QStringList{"x := 1;", QString("y := 2;") + QChar(0)} << E
        << QStringList{"1:7-7:invalid character"};
    // Comparisons do not chain: after "1 < 2" the statement has to end, so the second "<" at
    // column 6 is refused.
    QTest::newRow("two comparisons")
        << QStringList{"1 < 2 < 3;"} << E << QStringList{"0:6-6:Syntax error: ; expected"};
    QTest::newRow("two powers") << QStringList{"2^2^2;"} << E
                                << QStringList{"0:3-3:Syntax error: '^' is not associative"};
    // Two powers in a row are refused above, but a minus sign before the base or the exponent
    // makes no such chain.
    QTest::newRow("unary minus before a power") << QStringList{"-2^-2;"} << C << QStringList();
    // An error, then the last statement runs into the end: the user is still typing.
    QTest::newRow("error then unfinished")
        << QStringList{"1+;", "x := 1 + 2 +"} << I
        << QStringList{"0:2-2:Syntax error: expression expected"};
    // GAP's reader stops at the "1" (no statement starts with a number), before the check's "+;".
    QTest::newRow("error inside a loop recovers at the top")
        << QStringList{"for i in l do 1+; od; y := 2;", "z;"} << E
        << QStringList{
               "0:14-14:Syntax error: while parsing a 'for' loop: statement or 'od' expected"};
}

void tst_Parse::verdicts()
{
    QFETCH(QStringList, lines);
    QFETCH(int, status);
    QFETCH(QStringList, errors);

    ParseResult result;
    QList<ParseError> found;
    const ParseStatus got = vesk::parse(lines, result, found);
    // QCOMPARE leaves the function at the first mismatch. With the errors compared first, a
    // failing row shows its messages and not just two status numbers.
    QCOMPARE(describe(found), errors);
    QCOMPARE(int(got), status);
}

void tst_Parse::gap412Syntax_data()
{
    QTest::addColumn<QString>("input");
    // Every text is both the data and the name of its row. A "\n" inside marks where a typed line
    // ends: "1.2e\\\n0;" reaches parse() as the lines "1.2e\" and "0;", which join to the float
    // 1.2e0.
    const char *const inputs[] = {
        "x := 1.5 + .5 * 2.0e-3 - 1. + 1.5_;",
        "for i in [1..3] do if i = 2 then continue; fi; od;",
        "f := function(a, b...) return b; end;",
        "g := {a, b} -> a + b;; h := {} -> 1;; k := {a...} -> a;",
        "atomic readwrite a, readonly b do od;",
        "f := atomic function(readonly x, readwrite y) return x; end;",
        "s := \"\"\"a \"quoted\" #text\"\"\";",
        "[1,2,3][2]; \"abc\"[1]; rec(a := 1).a; function(x) return x; end(3);",
        "(function(x) return x; end)(4); 1{[1]};",
        "m[1,2] := 3; IsBound(m[1,2]); Unbind(m[1,2]);",
        "rec(1 := 2, (\"a\") := 3, b := 4,);",
        "f(1 : (\"a\") := 23, b);",
        "\"\\0x41\";",
        "r.(\"b\") := 4;; r.1 := 5;; l![1]; r!.x;",
        "[1,,2]; [,1]; [1,2,,]; rec(,a := 1);",
        "x -> x; (1,2)(3,4); ();",
        "return; quit; QUIT; break;",
        "1.2e\\\n0;",
        // Names with "@" (GAP's namespaces) and escapes, integer component names.
        "a@ := 1;; a@b; @a; @; a@@b; 1@; 12@x; f := a@ -> a@;",
        "function(a@) local b@; b@ := a@; return b@; end;",
        "P!.7; r.1; P!.7 := 1;; r!.1.2 := 3;; r.1e5; r!.2a; r.a@b; r.@;",
        "rec(1a := 2, @ := 3).@; (x)!.7; [1]!.2;",
        "\\1 := 2;; \\12 + \\1; a\\ b; G\\(2\\,5\\); \\$VESK_X; r.\\if := 1;",
        // GAP joins lines before every character it reads, an escaped one too.
        "s := \"a\\\\\nn\"; c := '\\\na'; a\\\\\nb := 1;",
    };
    for (const char *input : inputs)
        QTest::newRow(input) << QString::fromLatin1(input);
}

void tst_Parse::gap412Syntax()
{
    QFETCH(QString, input);
    ParseResult result;
    QList<ParseError> errors;
    QCOMPARE(int(vesk::parse(input.split(QLatin1Char('\n')), result, errors)), int(vesk::Complete));
    // The status does not vouch for an empty list: "error then unfinished" above is Incomplete and
    // has an error. So the list is checked separately.
    QVERIFY(errors.isEmpty());
}

void tst_Parse::cleanedLines()
{
    ParseResult result;
    QList<ParseError> errors;
    // Three typed lines give two: the comments go, the blanks before them stay, and the backslash
    // joins "  2" and "3; " into the one number 23.
    QCOMPARE(int(vesk::parse({"x := 1 + # one", "  2\\", "3; # done"}, result, errors)),
             int(vesk::Complete));
    QCOMPARE(result.lines, (QStringList{"x := 1 + ", "  23; "}));
}

// The lines sent keep the meaning GAP gives the lines typed.
void tst_Parse::joinedLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("sent");

    // A continuation right after an escape's backslash: GAP reads the character after it.
    QTest::newRow("escape over a line end in a string")
        << QStringList{"s := \"a\\\\", "n\";"} << QStringList{"s := \"a\\n\";"};
    // Here the only backslash goes with the line break, so nothing is left to escape the "a". In
    // the row above one of two backslashes remains and escapes the "n".
    QTest::newRow("character over a line end")
        << QStringList{"c := '\\", "a';"} << QStringList{"c := 'a';"};
    QTest::newRow("escape over a line end in a name")
        << QStringList{"a\\\\", "b := 1;"} << QStringList{"a\\b := 1;"};
    // A triple-quoted string keeps its line break.
    QTest::newRow("triple-quoted string over two lines")
        << QStringList{"s := \"\"\"a", "b\"\"\";"} << QStringList{"s := \"\"\"a\nb\"\"\";"};
}

void tst_Parse::joinedLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, sent);
    ParseResult result;
    QList<ParseError> errors;
    QCOMPARE(int(vesk::parse(lines, result, errors)), int(vesk::Complete));
    // Reached only with a Complete verdict, so nothing is claimed about the lines left behind by
    // other input.
    QCOMPARE(result.lines, sent);
}

void tst_Parse::deepNestingExhaustsTheStack()
{
    ParseResult result;
    QList<ParseError> errors;
    // 300 levels, all closed and ended by ";": the text is valid and fails for its depth alone. If
    // the parser's stack limit is raised, this number has to grow with it.
    const QString deep = QString(300, QLatin1Char('(')) + QLatin1Char('1')
                         + QString(300, QLatin1Char(')')) + QLatin1Char(';');
    QCOMPARE(int(vesk::parse({deep}, result, errors)), int(vesk::Errors));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().message, QStringLiteral("memory exhausted"));

    // Running out at the end of the input only means the input is unfinished.
    errors.clear();
    // The list was cleared first, so the check below cannot trip over the error of the deep text.
    // These brackets are still open, and more input could follow.
    QCOMPARE(int(vesk::parse({QString(100, QLatin1Char('['))}, result, errors)),
             int(vesk::Incomplete));
    QVERIFY(errors.isEmpty());

    // Moderate nesting is fine.
    const QString fine = QString(30, QLatin1Char('(')) + QLatin1Char('1')
                         + QString(30, QLatin1Char(')')) + QLatin1Char(';');
    // The same shape as the first text at a tenth of its depth, so the two differ in nothing but
    // the nesting.
    QCOMPARE(int(vesk::parse({fine}, result, errors)), int(vesk::Complete));
}

void tst_Parse::anyInputGetsAVerdict()
{
    ParseResult result;
    QList<ParseError> errors;
    const QString controls = QStringLiteral("x\x01\x02\x1b;\x7f") + QChar(0) + QStringLiteral(";");
    // The verdict alone is checked here; which of the characters the message points at is left
    // open.
    QVERIFY(vesk::parse({controls}, result, errors) == vesk::Errors);

    // Two halves of surrogate pairs without their partners, one outside a string and one inside:
    // text that is not valid Unicode needs a verdict as well.
    QString surrogates;
    surrogates += QChar(0xd800);
    surrogates += QStringLiteral("; \"");
    surrogates += QChar(0xdc00);
    surrogates += QStringLiteral("\";");
    errors.clear();
    QCOMPARE(int(vesk::parse({surrogates}, result, errors)), int(vesk::Errors));

    QString big;
    for (int i = 0; i < 100000; ++i)
        big += QStringLiteral("x + 1 ");
    errors.clear();
    big.truncate(1000000);
    // After "x + 1" the next "x" follows with neither an operator nor a ";", so the text cannot be
    // complete. Either of the other two verdicts will do.
    QVERIFY(vesk::parse({big}, result, errors) != vesk::Complete);
    errors.clear();
    // Strings have no limit like the 1023 characters of a name: a million letters between quotes
    // are accepted.
    QCOMPARE(int(vesk::parse({QStringLiteral("\"") + QString(1000000, QLatin1Char('a'))
                              + QStringLiteral("\";")},
                             result, errors)),
             int(vesk::Complete));

    // Random text over GAP's alphabet and beyond.
    const QString alphabet = QStringLiteral("abc019 \t\n\r;:=()[]{}<>.,!~'\"\\#+-*/^%$_@&?")
                             + QChar(0xe9) + QChar(0) + QChar(0xd800);
    // The fixed seed gives the same 3000 texts on every run, so a failure can be repeated. A
    // change to the alphabet or to the order of the draws gives other texts.
    QRandomGenerator rng(7);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        // The upper bound is excluded, so a text has 1 to 79 characters.
        const int n = int(rng.bounded(1, 80));
        for (int i = 0; i < n; ++i)
            text += alphabet.at(int(rng.bounded(alphabet.size())));
        // Errors left from an earlier round could otherwise satisfy the check for a non-empty list
        // below and hide a refusal without a message.
        errors.clear();
        // The alphabet contains "\n", so many texts become several lines, while a "\r" stays
        // inside its entry.
        const ParseStatus s = vesk::parse(text.split(QLatin1Char('\n')), result, errors);
        QVERIFY(s == vesk::Complete || s == vesk::Incomplete || s == vesk::Errors);
        if (s == vesk::Errors)
            QVERIFY(!errors.isEmpty());
        // Messages speak of characters and the end of the input, not of the parser's symbols.
        for (const ParseError &e : errors)
            QVERIFY2(!e.message.contains(QLatin1String("$end"))
                         && !e.message.contains(QLatin1String("$undefined")),
                     qPrintable(e.message));
    }
}

void tst_Parse::translate()
{
    using vesk::parser::translate;
    QCOMPARE(QString::fromLatin1(translate("syntax error")), QStringLiteral("Syntax error"));
    // The part after the colon speaks of the parser's inner workings and is dropped.
    QCOMPARE(QString::fromLatin1(translate("syntax error: cannot back up")),
             QStringLiteral("Syntax error"));
    // The text is a format, so each %s has to survive in its place; only the first letter changes.
    QCOMPARE(QString::fromLatin1(translate("syntax error, unexpected %s, expecting %s or %s")),
             QStringLiteral("Syntax error, unexpected %s, expecting %s or %s"));
    // Passed on unchanged, and so the very text that deepNestingExhaustsTheStack() expects.
    QCOMPARE(QString::fromLatin1(translate("memory exhausted")),
             QStringLiteral("memory exhausted"));
    // Must stand before the call, as it announces the critical message that a null argument logs.
    // Qt Test also fails the test if the message never comes, so both the log and the null result
    // are checked.
    QTest::ignoreMessage(QtCriticalMsg,
                         funcMessage("vesk::parser::translate", "assertion `s != 0' failed"));
    QCOMPARE(translate(nullptr), nullptr);
}

void tst_Parse::helpRequests()
{
    QVERIFY(vesk::isHelpRequest({"?Size"}));
    // Blanks before and after the "?" make no difference.
    QVERIFY(vesk::isHelpRequest({"  ?  ref:Size "}));
    // The request has to stand alone: a further line with code, or code before the "?" as in the
    // next check, makes it ordinary input.
    QVERIFY(!vesk::isHelpRequest({"?Size", "x;"}));
    QVERIFY(!vesk::isHelpRequest({"x; ?Size"}));
    // Blank lines after it (a paste ending in a line break) keep it a help request.
    QVERIFY(vesk::isHelpRequest({"?Sylow", ""}));
    QVERIFY(vesk::isHelpRequest({"?Sylow", "  ", "\t"}));
    // Blank lines are allowed after the request but not before it: the "?" has to be in the first
    // line.
    QVERIFY(!vesk::isHelpRequest({"", "?Sylow"}));
    // An empty list has no first line to look at, and the answer is still a plain no.
    QVERIFY(!vesk::isHelpRequest({}));
}

// The tests need no window system, so an application object without a GUI is enough and they run
// without a display.
QTEST_GUILESS_MAIN(tst_Parse)
#include "tst_parse.moc"
