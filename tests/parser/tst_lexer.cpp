#include "gapgrammar.hpp"
#include "vesk/parser/lexer.h"

#include <QtTest>

using vesk::parser::Lexer;
using vesk::parser::Location;

namespace {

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
    for (int guard = 0; guard < 1000; ++guard) {
        Location loc;
        const int t = lexer.nextToken(loc);
        if (t <= 0)
            break;
        out.append(QStringLiteral("%1@%2-%3").arg(tokenName(t)).arg(loc.first_column).arg(
            loc.last_column));
    }
    Q_UNUSED(text);
    return out.join(QLatin1Char(' '));
}

} // namespace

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
};

void tst_Lexer::tokens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tokens");

    QTest::newRow("escaped operator in a word") << "a\\+b" << "identifier@0-3";
    QTest::newRow("escaped keyword") << "\\if if" << "identifier@0-2 if@4-4";
    QTest::newRow("integer and word") << "123 12ab" << "integer@0-2 identifier@4-7";
    QTest::newRow("dollar and underscore") << "$a _b" << "identifier@0-1 identifier@3-4";
    QTest::newRow("keyword at its first character") << "function" << "function@0-0";
    QTest::newRow("operators") << ":= !. ![ .. <= >= <> ->"
                               << ":=@0-1 !.@3-4 ![@6-7 ..@9-10 <=@12-13 >=@15-16 <>@18-19 "
                                  "->@21-22";
    QTest::newRow("range, not float") << "[1..2]" << "[@0-0 integer@1-1 ..@2-3 integer@4-4 ]@5-5";
    QTest::newRow("floats") << "1.5 + .5 2.0e-3 1. 1.5_ 1.i_y 3.0q2"
                            << "float@0-2 +@4-4 float@6-7 float@9-14 float@16-17 float@19-22 "
                               "float@24-28 float@30-34";
    QTest::newRow("component, not float") << "r.1.2"
                                          << "identifier@0-0 .@1-1 integer@2-2 .@3-3 integer@4-4";
    QTest::newRow("selector after a call") << "f(x).5" << "identifier@0-0 (@1-1 identifier@2-2 "
                                                          ")@3-3 .@4-4 integer@5-5";
    QTest::newRow("variadic") << "(a...)" << "(@0-0 identifier@1-1 ...@2-4 )@5-5";
    QTest::newRow("lambda") << "{} -> 1" << "{@0-0 }@1-1 ->@3-4 integer@6-6";
    QTest::newRow("qualifiers") << "atomic readonly continue"
                                << "atomic@0-0 readonly@7-7 continue@16-16";
    QTest::newRow("continued operator") << "x :\\\n= 1" << "identifier@0-0 :=@0-0 integer@2-2";
    QTest::newRow("strings and characters") << "\"a\\\"b\" 'c' '\\n' '\\101' \"\\0x41\""
                                            << "string@0-5 character@7-9 character@11-14 "
                                               "character@16-21 string@23-29";
    QTest::newRow("triple-quoted") << "\"\"\"a\"b\"\"\" 1" << "string@0-8 integer@10-10";
    QTest::newRow("non-ASCII in a string") << "\"\u00e9\"" << "string@0-2";
    QTest::newRow("undefined characters") << "% &" << "%@0-0 &@2-2";
}

void tst_Lexer::tokens()
{
    QFETCH(QString, text);
    QFETCH(QString, tokens);
    Lexer lexer(text);
    QCOMPARE(scan(text, lexer), tokens);
    QVERIFY(lexer.errors.isEmpty());
    QVERIFY(lexer.atEnd);
}

void tst_Lexer::collectedLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("comment cut, blanks kept") << "x := 1;   # set x" << QStringList{"x := 1;   "};
    QTest::newRow("continuation joined") << "a := 1 +\\\n2;" << QStringList{"a := 1 +2;"};
    QTest::newRow("final line break") << "1;\n" << QStringList{"1;", ""};
    QTest::newRow("ends in a comment") << "1;\n# done" << QStringList{"1;", ""};
    QTest::newRow("ends inside a comment") << "1; # c" << QStringList{"1; "};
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
    scan(text, lexer);
    QVERIFY(lexer.errors.isEmpty());
    QCOMPARE(lexer.lines, lines);
}

void tst_Lexer::errors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // "line:first-last:message"

    QTest::newRow("unterminated string") << "x := \"abc" << "0:5-8:expecting quote";
    QTest::newRow("line break in a string") << "\"ab\ncd\"" << "0:2-2:Syntax error";
    QTest::newRow("two characters") << "'ab'"
                                    << "0:0-1:expecting single character in a character constant";
    QTest::newRow("lone quote") << "x := '" << "0:5-5:unterminated character constant";
    QTest::newRow("bad octal") << "'\\19'" << "0:1-4:expecting three octal digits after \\";
    QTest::newRow("short octal") << "\"\\12" << "0:1-3:unterminated escape sequence";
    QTest::newRow("escape at the end") << "\"a\\" << "0:2-2:unterminated escape sequence";
    QTest::newRow("word escape at the end") << "ab\\" << "0:2-2:unterminated escape sequence";
    QTest::newRow("invalid character") << "x := \u00e9;" << "0:5-5:invalid character";
    QTest::newRow("on a later line") << "1;\n  \u00ff" << "1:2-2:invalid character";
    QTest::newRow("exponent without digits")
        << "1.5e;" << "0:0-3:Badly formed number: need at least one digit in the exponent";
    QTest::newRow("over-long name")
        << QString(1024, QLatin1Char('a'))
        << "0:0-1023:Identifiers in GAP must consist of at most 1023 characters";
    // A string continued on the next line: the columns are of that line.
    QTest::newRow("unterminated string after a continuation") << "x := \"ab\\\ncd"
                                                              << "1:0-1:expecting quote";
    QTest::newRow("line break right after a continuation") << "\"ab\\\n\ncd\""
                                                           << "1:0-0:Syntax error";
    // "@" stands for a NUL: never the end of the input, wherever it stands.
    QTest::newRow("NUL between tokens") << "x := 1;@ y;" << "0:7-7:invalid character";
    QTest::newRow("NUL first") << "@x := 1;" << "0:0-0:invalid character";
    QTest::newRow("NUL in a word") << "ab@c;" << "0:2-2:invalid character";
    QTest::newRow("NUL in a string") << "Print(\"a@b\");" << "0:8-8:invalid character";
    QTest::newRow("NUL escaped in a string") << "\"\\@\";" << "0:2-2:invalid character";
    QTest::newRow("NUL escaped in a word") << "a\\@;" << "0:2-2:invalid character";
    QTest::newRow("NUL as a character") << "'@';" << "0:1-1:invalid character";
    QTest::newRow("NUL in a triple-quoted string") << "\"\"\"a\nb@\"\"\"" << "1:1-1:invalid character";
    QTest::newRow("NUL in a comment") << "1; # a@b" << "0:6-6:invalid character";
    QTest::newRow("NUL after the first KiB")
        << QString(QStringLiteral("x := 1;\n")).repeated(150) + QStringLiteral("y@;")
        << "150:1-1:invalid character";
}

void tst_Lexer::errors()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    text.replace(QLatin1Char('@'), QChar(0));
    Lexer lexer(text);
    scan(text, lexer);
    QCOMPARE(lexer.errors.size(), 1);
    const vesk::ParseError &e = lexer.errors.first();
    QCOMPARE(QStringLiteral("%1:%2-%3:%4").arg(e.line).arg(e.firstColumn).arg(e.lastColumn).arg(
                 e.message),
             error);
    QCOMPARE(lexer.status, int(vesk::Errors));
    QVERIFY(lexer.errorReported);
}

QTEST_GUILESS_MAIN(tst_Lexer)
#include "tst_lexer.moc"
