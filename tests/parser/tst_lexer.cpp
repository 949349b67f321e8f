/*
 * Runs the lexer alone, without the parser, over short texts and checks four things: the tokens
 * with their columns, the source lines it collects, the one error it reports, and its verdict on
 * input that breaks off. Each data function fills a table, and the test of the same name makes a
 * fresh Lexer per row and drives it through scan(). The lexer's lines, errors, status and atEnd
 * are read after scan() has pulled tokens up to the end or the first error, not before.
 */
#include "gapgrammar.hpp"
#include "vesk/parser/lexer.h"

#include <QtTest>

using vesk::parser::Lexer;
using vesk::parser::Location;

namespace {

// Gives the tables readable words in place of numeric token codes. Single-character tokens have no
// case of their own: their code is the character, so 40 comes back as "(". A named token missing
// from the switch comes back as "#" and its number, so a new row that uses another keyword needs a
// case here first.
QString tokenName(int t)
{
    switch (t) {
        case IDENTIFIER: return QStringLiteral("identifier");
        case INTEGER: return QStringLiteral("integer");
        case FLOAT: return QStringLiteral("float");
        case STRING: return QStringLiteral("string");
        case CHARACTER: return QStringLiteral("character");
        case ASSIGN: return QStringLiteral(":=");
        case BANGDOT: return QStringLiteral("!.");
        case BANGBRACKET: return QStringLiteral("![");
        case DOTDOT: return QStringLiteral("..");
        case DOTDOTDOT: return QStringLiteral("...");
        case LE: return QStringLiteral("<=");
        case GE: return QStringLiteral(">=");
        case NE: return QStringLiteral("<>");
        case MAPTO: return QStringLiteral("->");
        case IF: return QStringLiteral("if");
        case FUNCTION: return QStringLiteral("function");
        case END: return QStringLiteral("end");
        case CONTINUE: return QStringLiteral("continue");
        case ATOMIC: return QStringLiteral("atomic");
        case READONLY: return QStringLiteral("readonly");
        case TRUE: return QStringLiteral("true");
        default: break;
    }
    return t > 0 && t < 128 ? QString(QChar(t)) : QStringLiteral("#%1").arg(t);
}

// Every token with its columns, "name@first-last", until the end or an error.
QString scan(const QString &text, Lexer &lexer)
{
    QStringList out;
    // The bound makes a lexer that never reports its end fail a test instead of hanging it. It
    // must stay above the longest row: "NUL after the first KiB" gives 4 tokens on each of 150
    // lines and then "y", 601 in all, before its error.
    for (int guard = 0; guard < 1000; ++guard) {
        Location loc;
        const int t = lexer.nextToken(loc);
        // An error ends the loop just as the end of the text does, so the returned string cannot
        // tell them apart; the callers look at errors, status or atEnd for that.
        if (t <= 0)
            break;
        // Columns count from 0 and the last one is included. The line is left out, so a token
        // after a joined line starts again at small numbers.
        out.append(QStringLiteral("%1@%2-%3")
                       .arg(tokenName(t))
                       .arg(loc.first_column)
                       .arg(loc.last_column));
    }
    Q_UNUSED(text);
    return out.join(QLatin1Char(' '));
}

} // namespace

// Qt Test pairs a slot with the one that has "_data" added to its name and runs it once per row.
// Column names and types in the data function must match the QFETCH lines of the test.
class tst_Lexer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokens_data();
    void tokens();
    void collectedLines_data();
    void collectedLines();
    void errors_data();
    void errors();
    void unfinished_data();
    void unfinished();
};

// These are texts the lexer itself takes from start to end. Some, like "% &", are still not valid
// GAP: the lexer hands the character on as a token, and refusing it is left to the parser.
void tst_Lexer::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tokens");

    // The escaped "+" is part of the name, and the columns count the backslash: four characters as
    // typed, so 0-3.
    QTest::newRow("escaped operator in a word") << "a\\+b"
                                                << "identifier@0-3";
    // The escaped word is a name although its letters spell a keyword; the plain one beside it is
    // the keyword.
    QTest::newRow("escaped keyword") << "\\if if"
                                     << "identifier@0-2 if@4-4";
    QTest::newRow("integer and word") << "123 12ab"
                                      << "integer@0-2 identifier@4-7";
    QTest::newRow("escaped dollar and underscore") << "\\$a _b"
                                                   << "identifier@0-2 identifier@4-5";
    // GAP 4.12 reads "$" only escaped: alone it is a character the grammar does not know.
    QTest::newRow("dollar") << "$a"
                            << "$@0-0 identifier@1-1";
    // "@" is a name character (GAP's namespaces), wherever it stands.
    QTest::newRow("at sign in names") << "a@ a@b @ @a a@@b"
                                      << "identifier@0-1 identifier@3-5 identifier@7-7 "
                                         "identifier@9-10 identifier@12-15";
    QTest::newRow("digits then at sign") << "1@ 12@x 1_"
                                         << "identifier@0-1 identifier@3-6 "
                                            "identifier@8-9";
    QTest::newRow("escaped digits are a name") << "\\1 \\12 1\\2"
                                               << "identifier@0-1 identifier@3-5 identifier@7-9";
    QTest::newRow("escaped blank and at sign") << "a\\ b\\@"
                                               << "identifier@0-5";
    QTest::newRow("integer component names") << "P!.7 r.1"
                                             << "identifier@0-0 !.@1-2 integer@3-3 "
                                                "identifier@5-5 .@6-6 integer@7-7";
    // After a dot, "1e5" is a component name and not a number with an exponent.
    QTest::newRow("component name of digits and letters")
        << "r.1e5 r!.2a"
        << "identifier@0-0 .@1-1 identifier@2-4 identifier@6-6 !.@7-8 identifier@9-10";
    // Keywords carry the column of their first character alone, so "function" is 0-0 despite its
    // eight letters. The parser's errors show the same: a misplaced "od" in tst_parse.cpp is
    // marked 13-13.
    QTest::newRow("keyword at its first character") << "function"
                                                    << "function@0-0";
    QTest::newRow("operators") << ":= !. ![ .. <= >= <> ->"
                               << ":=@0-1 !.@3-4 ![@6-7 ..@9-10 <=@12-13 >=@15-16 <>@18-19 "
                                  "->@21-22";
    // The "1" must not take the first dot, as it does in "1." in the next row: with a second dot
    // behind it, the integer ends and ".." is an operator.
    QTest::newRow("range, not float") << "[1..2]"
                                      << "[@0-0 integer@1-1 ..@2-3 integer@4-4 ]@5-5";
    // Digits may be missing on either side of the dot, and letters may follow: "1.i_y" is one
    // token of five columns, 24-28. The "float then ..." rows of errors_data() show tails that are
    // refused.
    QTest::newRow("floats") << "1.5 + .5 2.0e-3 1. 1.5_ 1.i_y 3.0q2"
                            << "float@0-2 +@4-4 float@6-7 float@9-14 float@16-17 float@19-22 "
                               "float@24-28 float@30-34";
    // How a dot is read depends on what stands before it: ".5" after "+" is a float, ".2" after a
    // component name is a selector and an integer.
    QTest::newRow("component, not float") << "r.1.2"
                                          << "identifier@0-0 .@1-1 integer@2-2 .@3-3 integer@4-4";
    QTest::newRow("selector after a call") << "f(x).5"
                                           << "identifier@0-0 (@1-1 identifier@2-2 "
                                              ")@3-3 .@4-4 integer@5-5";
    QTest::newRow("variadic") << "(a...)"
                              << "(@0-0 identifier@1-1 ...@2-4 )@5-5";
    QTest::newRow("lambda") << "{} -> 1"
                            << "{@0-0 }@1-1 ->@3-4 integer@6-6";
    QTest::newRow("qualifiers") << "atomic readonly continue"
                                << "atomic@0-0 readonly@7-7 continue@16-16";
    // A token split by a continuation gets its columns from the line it ends on: ":" stands at
    // column 2 of the first line, but the whole token is reported as 0-0, the place of the "=".
    QTest::newRow("continued operator") << "x :\\\n= 1"
                                        << "identifier@0-0 :=@0-0 integer@2-2";
    QTest::newRow("strings and characters") << "\"a\\\"b\" 'c' '\\n' '\\101' \"\\0x41\""
                                            << "string@0-5 character@7-9 character@11-14 "
                                               "character@16-21 string@23-29";
    QTest::newRow("triple-quoted") << "\"\"\"a\"b\"\"\" 1"
                                   << "string@0-8 integer@10-10";
    // Columns count QString characters, not UTF-8 bytes: the letter takes two bytes but one
    // column, so the closing quote is at 2.
    QTest::newRow("non-ASCII in a string") << "\"\u00e9\""
                                           << "string@0-2";
    QTest::newRow("undefined characters") << "% &"
                                          << "%@0-0 &@2-2";
}

void tst_Lexer::tokens()
{
    QFETCH(QString, text);
    QFETCH(QString, tokens);
    Lexer lexer(text);
    QCOMPARE(scan(text, lexer), tokens);
    // The token text alone would also match if the lexer stopped with an error right after the
    // last expected token, so the empty error list and atEnd are checked too.
    QVERIFY(lexer.errors.isEmpty());
    QVERIFY(lexer.atEnd);
}

void tst_Lexer::collectedLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("comment cut, blanks kept") << "x := 1;   # set x" << QStringList{"x := 1;   "};
    // The backslash and the line break both vanish: two typed lines give one entry, with the "2"
    // directly behind the "+".
    QTest::newRow("continuation joined") << "a := 1 +\\\n2;" << QStringList{"a := 1 +2;"};
    // A final line break opens one more line, which is empty. A comment on that line leaves the
    // same empty entry, as the next row shows.
    QTest::newRow("final line break") << "1;\n" << QStringList{"1;", ""};
    QTest::newRow("ends in a comment") << "1;\n# done" << QStringList{"1;", ""};
    QTest::newRow("ends inside a comment") << "1; # c" << QStringList{"1; "};
    // "\r\n" is one break, and so is a lone "\r". Counted as two, the first would put an empty
    // entry between "a;" and "b;".
    QTest::newRow("CRLF and CR") << "a;\r\nb;\rc;" << QStringList{"a;", "b;", "c;"};
    QTest::newRow("continued string") << "\"ab\\\ncd\";" << QStringList{"\"abcd\";"};
    QTest::newRow("continued word") << "Gro\\\nup;" << QStringList{"Group;"};
    QTest::newRow("hash in a string") << "\"#no\"; # yes" << QStringList{"\"#no\"; "};
    // A line break inside """...""" belongs to the string: it stays inside one piece.
    QTest::newRow("triple-quoted string over lines")
        << "x := \"\"\"a\nb\"\"\";\ny;" << QStringList{"x := \"\"\"a\nb\"\"\";", "y;"};
}

void tst_Lexer::collectedLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    Lexer lexer(text);
    // The token text is dropped here; the call is needed to take the lexer through the whole input
    // before its lines are compared.
    scan(text, lexer);
    QVERIFY(lexer.errors.isEmpty());
    QCOMPARE(lexer.lines, lines);
}

void tst_Lexer::errors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // "line:first-last:message"

    // The end of the text counts as a line end, and the range runs from the opening quote at 5 to
    // the last character at 8. When a real line break cuts the string, as in the next row, the
    // character before the break is marked alone.
    QTest::newRow("unterminated string") << "x := \"abc"
                                         << "0:5-8:Syntax error: String must not include <newline>";
    QTest::newRow("line break in a string")
        << "\"ab\ncd\""
        << "0:2-2:Syntax error: String must not include <newline>";
    QTest::newRow("two characters")
        << "'ab'"
        << "0:0-1:Syntax error: Missing single quote in character constant";
    QTest::newRow("lone quote")
        << "x := '"
        << "0:5-5:Syntax error: Character literal must not include <newline>";
    // An octal escape takes three characters after the backslash. The range 1-4 covers the
    // backslash and all three, the closing quote included, as it stands where the third digit
    // belongs.
    QTest::newRow("bad octal") << "'\\19'"
                               << "0:1-4:Syntax error: Expecting octal digit";
    // The text ends after two digits, so the range stops at 3. With one more backslash at the end
    // the same text is unfinished and not wrong; see unfinished_data().
    QTest::newRow("short octal") << "\"\\12"
                                 << "0:1-3:Syntax error: Expecting octal digit";
    QTest::newRow("invalid character") << "x := \u00e9;"
                                       << "0:5-5:invalid character";
    QTest::newRow("on a later line") << "1;\n  \u00ff"
                                     << "1:2-2:invalid character";
    QTest::newRow("exponent without digits")
        << "1.5e;"
        << "0:0-3:Syntax error: Badly formed number: need at least one digit in the exponent";
    QTest::newRow("over-long name")
        << QString(1024, QLatin1Char('a'))
        << "0:0-1023:Syntax error: Identifiers in GAP must consist of at most 1023 characters.";
    // An escape is one character of the name: 1023 of them are allowed, one more is not.
    QTest::newRow("over-long escaped name")
        << QStringLiteral("\\a").repeated(1024)
        << "0:0-2047:Syntax error: Identifiers in GAP must consist of at most 1023 characters.";
    // GAP reads bytes: the second byte of an escaped "\u00e4" stands unescaped.
    QTest::newRow("escaped character outside ASCII") << "a\\\u00e4 := 1;"
                                                     << "0:2-2:invalid character";
    // A number that runs on into a name.
    QTest::newRow("float then at sign") << "1.5@;"
                                        << "0:0-2:Syntax error: Badly formed number";
    // A single letter after the digits can belong to the float, so the range takes in the "a" at 8
    // and stops before the "b".
    QTest::newRow("float then two letters") << "x := 1.5ab;"
                                            << "0:5-8:Syntax error: Badly formed number";
    QTest::newRow("float suffix then digit") << "1.5_1;"
                                             << "0:0-3:Syntax error: Badly formed number";
    QTest::newRow("float then escape") << ".5\\x;"
                                       << "0:0-1:Syntax error: Badly formed number";
    // A string continued on the next line: the columns are of that line.
    QTest::newRow("unterminated string after a continuation")
        << "x := \"ab\\\ncd"
        << "1:0-1:Syntax error: String must not include <newline>";
    QTest::newRow("line break right after a continuation")
        << "\"ab\\\n\ncd\""
        << "1:0-0:Syntax error: String must not include <newline>";
    // "\u2400" stands for a NUL: never the end of the input, wherever it stands.
    QTest::newRow("NUL between tokens") << "x := 1;\u2400 y;"
                                        << "0:7-7:invalid character";
    QTest::newRow("NUL first") << "\u2400x := 1;"
                               << "0:0-0:invalid character";
    QTest::newRow("NUL in a word") << "ab\u2400c;"
                                   << "0:2-2:invalid character";
    QTest::newRow("NUL in a string") << "Print(\"a\u2400b\");"
                                     << "0:8-8:invalid character";
    QTest::newRow("NUL escaped in a string") << "\"\\\u2400\";"
                                             << "0:2-2:invalid character";
    QTest::newRow("NUL escaped in a word") << "a\\\u2400;"
                                           << "0:2-2:invalid character";
    QTest::newRow("NUL as a character") << "'\u2400';"
                                        << "0:1-1:invalid character";
    QTest::newRow("NUL in a triple-quoted string") << "\"\"\"a\nb\u2400\"\"\""
                                                   << "1:1-1:invalid character";
    QTest::newRow("NUL in a comment") << "1; # a\u2400b"
                                      << "0:6-6:invalid character";
    // 150 lines of 8 characters put 1200 characters before the last line, so the NUL lies well
    // past the first 1024.
    QTest::newRow("NUL after the first KiB")
        << QString(QStringLiteral("x := 1;\n")).repeated(150) + QStringLiteral("y\u2400;")
        << "150:1-1:invalid character";
}

void tst_Lexer::errors()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    // A real NUL in a row's literal would end the C string when it is turned into a QString, hence
    // the substitute. The swap must come before the Lexer gets the text.
    text.replace(QChar(0x2400), QChar(0));
    Lexer lexer(text);
    scan(text, lexer);
    QCOMPARE(lexer.errors.size(), 1);
    const vesk::ParseError &e = lexer.errors.first();
    QCOMPARE(QStringLiteral("%1:%2-%3:%4")
                 .arg(e.line)
                 .arg(e.firstColumn)
                 .arg(e.lastColumn)
                 .arg(e.message),
             error);
    // The status and the flag are fields of their own and must agree with the error list.
    QCOMPARE(lexer.status, int(vesk::Errors));
    QVERIFY(lexer.errorReported);
}

// Input that ends where GAP's reader would wait for the next line: unfinished, not wrong.
void tst_Lexer::unfinished_data()
{
    QTest::addColumn<QString>("text");

    // A backslash at the very end escapes the line end Enter adds: GAP joins the next line.
    QTest::newRow("escaped line end in a string") << "str := \"abc\\";
    // Three backslashes: the first two make one escaped backslash, and the third waits for the
    // line end.
    QTest::newRow("escaped line end after an escaped backslash") << "s := \"a\\\\\\";
    QTest::newRow("escaped line end in an octal escape") << "\"\\12\\";
    QTest::newRow("escaped line end in a name") << "ab\\";
    QTest::newRow("escaped line end after an escape in a name") << "ab\\\\";
    QTest::newRow("escaped line end between tokens") << "x := 1 +\\";
    QTest::newRow("escaped line end after a statement") << "x := 1;\\";
    QTest::newRow("escaped line end alone") << "\\";
    QTest::newRow("escaped line end in a character") << "c := '\\";
    QTest::newRow("escaped line end after a character") << "c := 'a\\";
    QTest::newRow("escaped line end in an exponent") << "1.5e\\";
    QTest::newRow("escaped line end after a comment") << "# note\n\\";
    // A triple-quoted string without its closing quotes.
    QTest::newRow("open triple-quoted string") << "s := \"\"\"first line";
    QTest::newRow("open triple-quoted string over lines") << "s := \"\"\"a\nb";
    // One or two quotes may still turn out to be text of the string, so the lexer has to wait for
    // more input instead of closing it.
    QTest::newRow("one closing quote") << "s := \"\"\"a\"";
    QTest::newRow("two closing quotes") << "s := \"\"\"a\"\"";
    QTest::newRow("only the opening quotes") << "\"\"\"";
}

void tst_Lexer::unfinished()
{
    QFETCH(QString, text);
    Lexer lexer(text);
    scan(text, lexer);
    QVERIFY(lexer.errors.isEmpty());
    QCOMPARE(lexer.status, int(vesk::Incomplete));
    QVERIFY(lexer.atEnd);
}

// The Q_OBJECT class is defined in this source file, so moc's output is included below it; the
// include has to follow a renaming of the file.
QTEST_GUILESS_MAIN(tst_Lexer)
#include "tst_lexer.moc"
