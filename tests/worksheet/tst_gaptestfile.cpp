/*
 * Tests the conversion of a worksheet to a GAP test file on documents made in memory, without
 * starting GAP. build() turns a compact description into a TextDocument, gapTestFile() converts
 * it, and the text and the numbers of the left-out inputs are compared with what the row expects.
 * One level lower, output() hands testOutput() a single printed output with its line breaks,
 * result, input and width. failedInputs() uses the same builder to ask whether the first input
 * counts as failed. The rows share no state: each builds what it needs and drops it.
 */
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/worksheet/gaptestfile.h"

#include <QRegularExpression>
#include <QtTest>

using namespace vesk;
using namespace sarn::ws;

namespace {
// A document from a compact description: blocks parted by "|", each "P:" (input), "O:" (GAP's
// output), "E:" (this program's message under an input) or "T:" (commentary) and its text, with
// "\n" between lines. Between the letter and the colon an output may carry its run in braces:
// "O{w=70,r=error,b=2}:" (width, result ok/error/interrupted, final line breaks; an output
// with a run and no "b" ends with one line break), "O{esc}:" (terminal escapes); an input,
// the text it ran as: "P{ran=old text}:new text" (its output is stale).
void build(TextDocument &doc, const QString &description)
{
    // Anchored at both ends, with "." matching line breaks too, so that a text of several lines is
    // taken whole. The description is split at "|" before this is applied, so neither the braces
    // nor the text can hold a "|".
    static const QRegularExpression part(QStringLiteral("^([POET])(?:\\{([^}]*)\\})?:(.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    // The input that following outputs are attached to. Commentary resets it, so an output right
    // after a "T:" belongs to no input.
    PromptBlock *input = nullptr;
    for (const QString &text : description.split(QLatin1Char('|'))) {
        const QRegularExpressionMatch m = part.match(text);
        // A failed check here returns from build() alone: the calling test goes on with the blocks
        // made so far, though it is already marked as failed.
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const QChar kind = m.captured(1).at(0);
        QHash<QString, QString> attributes;
        // "w=70,r=error" gives w and r with their values, and "esc" gives a key with an empty
        // value. The second section() runs to the end of the entry, so "ran=x := 1;" keeps the "="
        // inside "x := 1;". A comma inside a value would cut it in two.
        for (const QString &a : m.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
            attributes.insert(a.section(QLatin1Char('='), 0, 0), a.section(QLatin1Char('='), 1));
        TextBlockBase *b = nullptr;
        if (kind == QLatin1Char('P')) {
            b = input = new PromptBlock;
        } else if (kind == QLatin1Char('T')) {
            b = new TextBlock;
            input = nullptr;
        } else {
            // The block's type is 1 for a message of this program and 0 for GAP's output; the
            // input files the block under that type, so it can have one of each.
            auto *out = new OutputBlock(kind == QLatin1Char('E') ? 1 : 0);
            if (input)
                input->setOutputBlock(out->outputType(), out);
            // An output without braces gets no run at all, which is how the rows describe older
            // files and outputs of unknown width.
            if (!attributes.isEmpty()) {
                OutputBlock::RunInfo run;
                // Without "w" the width is 0, since toInt() of an empty string gives 0.
                run.width = attributes.value(QStringLiteral("w")).toInt();
                const QString r = attributes.value(QStringLiteral("r"));
                run.result = r == QLatin1String("ok")            ? OutputBlock::Succeeded
                             : r == QLatin1String("error")       ? OutputBlock::Failed
                             : r == QLatin1String("interrupted") ? OutputBlock::Interrupted
                                                                 : OutputBlock::ResultUnknown;
                // Counts the line breaks after the text, which the text itself does not hold:
                // "O{b=2}:a" stands for a printed "a\n\n".
                run.endBreaks = attributes.value(QStringLiteral("b"), QStringLiteral("1")).toInt();
                // The key's presence counts, because "esc" carries no value.
                run.escapes = attributes.contains(QStringLiteral("esc"));
                out->setRunInfo(run);
            }
            b = out;
        }
        doc.appendBlock(b);
        if (!m.captured(3).isEmpty())
            b->append(m.captured(3));
        // The cast holds for a prompt block alone, so "ran" may be written in the braces of a "P"
        // and nowhere else.
        if (attributes.contains(QStringLiteral("ran")))
            static_cast<PromptBlock *>(b)->setRanText(attributes.value(QStringLiteral("ran")));
    }
}

// Takes the five characters that output() cuts off the result column. An empty name gives
// ResultUnknown, the case in which the text itself has to tell whether there was an error.
OutputBlock::RunResult resultNamed(const QString &name)
{
    return name == QLatin1String("ok")      ? OutputBlock::Succeeded
           : name == QLatin1String("error") ? OutputBlock::Failed
                                            : OutputBlock::ResultUnknown;
}

// The file after its two header lines.
QString body(const GapTestFile &file)
{
    // Fields count from 0, so this starts at the third line. The header's own wording is left to
    // header(), and the other rows need not repeat it.
    return file.text.section(QLatin1Char('\n'), 2);
}

// The numbers of the left-out inputs as one string, "1,2,5" for example, so that a row can give
// them in a single column; empty when nothing was left out.
QString leftOutList(const GapTestFile &file)
{
    QStringList out;
    for (const LeftOutInput &l : file.leftOut)
        out << QString::number(l.input);
    return out.join(QLatin1Char(','));
}
} // namespace

// A worksheet as a GAP test file: outputs as GAP's Test() prints them, at the width they were
// made at, and never an output that Test() would run or evaluate.
class tst_GapTestFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void output_data();
    void output();
    void file_data();
    void file();
    void header();
    void failedInputs_data();
    void failedInputs();
};

// The printed text comes without its final line breaks, whose number is a column of its own (-1:
// not known). An expected text that begins with "!" means that the output must be refused, with
// the rest of it found in the problem; a real output beginning with "!" can therefore not be a row
// here.
void tst_GapTestFile::output_data()
{
    QTest::addColumn<QString>("printed");
    QTest::addColumn<int>("endBreaks");
    QTest::addColumn<QString>("result"); // "ok", "error" (and a width: "error70"), or not known
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // the output, or "!" and a word of the problem

    QTest::newRow("lines as printed") << "[ 1, 2,\n  3 ]" << 1 << "ok"
                                      << "[1,2,3];"
                                      << "[ 1, 2,\n  3 ]\n";
    // Three breaks at the end are one that ends the line "a" and two empty lines, and all three
    // must be in the file.
    QTest::newRow("trailing empty lines") << "a" << 3 << "ok"
                                          << "Print(\"a\\n\\n\\n\");"
                                          << "a\n\n\n";
    // An empty text is not the same as no output: its two breaks have to appear as two empty
    // lines.
    QTest::newRow("an output of line breaks only") << "" << 2 << "ok"
                                                   << "Print(\"\\n\\n\");"
                                                   << "\n\n";
    QTest::newRow("end not known: one line break") << "a" << -1 << "ok"
                                                   << "a;"
                                                   << "a\n";
    // A known count of 0 is refused, while the unknown one above is taken as 1.
    QTest::newRow("no final line break") << "a" << 0 << "ok"
                                         << "Print(\"a\");"
                                         << "!line break";

    // GAP 4.12 with --alwaystrace; Test() prints the message alone.
    QTest::newRow("error at the top level")
        << "Error, Variable: 'x' must have a value\nnot in any function at *stdin*:3" << 1
        << "error"
        << "x;"
        << "Error, Variable: 'x' must have a value\n";
    // The message ends before " in": the statement, its place and the calls below it are trace and
    // go, down to the read-eval loop.
    QTest::newRow("error in a function")
        << "Error, Rational operations: <divisor> must not be zero in\n  1 / 0 at *stdin*:2 "
           "called from \n<function \"f\">( <arguments> )\n called from read-eval loop at "
           "*stdin*:3"
        << 1 << "error"
        << "f();"
        << "Error, Rational operations: <divisor> must not be zero\n";
    // Here the trace starts in the middle of the first line, at " at *stdin*:5", and the message
    // before it stays.
    QTest::newRow("Error() in functions, its place named")
        << "Error, deep at *stdin*:5 called from\nh(  ) at *stdin*:7 called from\n<function "
           "\"k\">( <arguments> )\n called from read-eval loop at *stdin*:8"
        << 1 << "error"
        << "k(1);"
        << "Error, deep\n";
    // At the top level no place is named, so the cut comes before " called from".
    QTest::newRow("Error() at the top level") << "Error, hi called from\nnot in any function at "
                                                 "*stdin*:4"
                                              << 1 << "error"
                                              << "Error(\"hi\");"
                                              << "Error, hi\n";
    // Both lines that begin with "Error, " are one message. Just the second ends in a place, and
    // the cut must not take the first for a report without a trace.
    QTest::newRow("a report of two error lines")
        << "Error, no method found! For debugging hints type ?Recovery from NoMethodFound\n"
           "Error, no 1st choice method found for `Size' on 1 arguments at "
           "/usr/share/gap/lib/methsel2.g:249 called from\n<function \"HANDLE_METHOD_NOT_FOUND\">"
           "( <arguments> )\n called from read-eval loop at *stdin*:9"
        << 1 << "error"
        << "Size(1);"
        << "Error, no method found! For debugging hints type ?Recovery from NoMethodFound\n"
           "Error, no 1st choice method found for `Size' on 1 arguments\n";
    // The printed message is broken after 75 characters, the expected one after 68, which leaves
    // room for the "\\" within 70 columns. The old break has to be undone before the new one is
    // made, or the text would carry both.
    QTest::newRow("a message too long for the width, broken as Test() breaks it")
        << "Error, no method found! For debugging hints type ?Recovery from NoMethodFou\\\nnd\n"
           "Error, no 1st choice method found for `Size' on 1 arguments at "
           "/usr/share/gap/lib/methsel2.g:249 called from\n<function \"HANDLE_METHOD_NOT_FOUND\">"
           "( <arguments> )\n called from read-eval loop at *stdin*:2"
        << 1 << "error70"
        << "Size(1);"
        << "Error, no method found! For debugging hints type ?Recovery from NoMe\\\nthodFound\n"
           "Error, no 1st choice method found for `Size' on 1 arguments\n";
    // "error" without a number gives width 0, which here means 80 columns. The first line has 77
    // characters and so stays whole.
    QTest::newRow("a message that fits at 80 is not broken")
        << "Error, no method found! For debugging hints type ?Recovery from NoMethodFound\n"
           "Error, no 1st choice method found for `Size' on 1 arguments at "
           "/usr/share/gap/lib/methsel2.g:249 called from\n<function \"HANDLE_METHOD_NOT_FOUND\">"
           "( <arguments> )\n called from read-eval loop at *stdin*:2"
        << 1 << "error"
        << "Size(1);"
        << "Error, no method found! For debugging hints type ?Recovery from NoMethodFound\n"
           "Error, no 1st choice method found for `Size' on 1 arguments\n";
    // A line break inside the message does not end it; the second line is cut at " called from"
    // like a single one.
    QTest::newRow("a message of two lines") << "Error, a\nb called from\nnot in any function "
                                               "at *stdin*:1"
                                            << 1 << "error"
                                            << "Error(\"a\\nb\");"
                                            << "Error, a\nb\n";
    // Each report loses its own trace, and the text between and after them stays, so the end of a
    // trace must be found exactly.
    QTest::newRow("output around two reports")
        << "1\nError, a\nnot in any function at *stdin*:1\n2\nError, b called from\nnot in any "
           "function at *stdin*:1\n3"
        << 1 << "error"
        << "1; a; 2; Error(\"b\"); 3;"
        << "1\nError, a\n2\nError, b\n3\n";
    // With no result recorded, a text of the right shape is enough to be treated as a report.
    QTest::newRow("result not known: reports are looked for")
        << "Error, x\nnot in any function at *stdin*:1" << 1 << ""
        << "x;"
        << "Error, x\n";
    // The same text as in the row before, but the run is known to have succeeded, so nothing may
    // be cut from it.
    QTest::newRow("printed text shaped like a report stays")
        << "Error, x\nnot in any function at *stdin*:1" << 1 << "ok"
        << "Print(s);"
        << "Error, x\nnot in any function at *stdin*:1\n";
    // When the end of the message cannot be told from the trace, the output is refused rather than
    // written with a guess.
    QTest::newRow("a report whose trace has no known shape")
        << "Error, x\nsomething else" << 1 << "error"
        << "x;"
        << "!traceback";

    // GAP names no place for what it reads from its standard input; Test() does.
    QTest::newRow("syntax warning on a later line of the input")
        << "Syntax warning: Unbound global variable\nreturn zz; end;;\n       ^^" << 1 << "ok"
        << "g := function()\nlocal a;\nreturn zz; end;;"
        << "Syntax warning: Unbound global variable in stream:3\nreturn zz; end;;\n       ^^\n";
    // GAP's copy of the line stops before the comment, with a blank at its end; the expected one
    // is the full line from the input. The carets keep their column because the comment comes
    // after them.
    QTest::newRow("syntax warning: the line with its comment, as Test() reads it")
        << "Syntax warning: Unbound global variable\nf := function() return yy; end;; \n"
           "                       ^^"
        << 1 << "ok"
        << "f := function() return yy; end;; # soon"
        << "Syntax warning: Unbound global variable in stream:1\nf := function() return yy; "
           "end;; # soon\n                       ^^\n";
    QTest::newRow("two warnings on one line, then the same text on the next")
        << "Syntax warning: Unbound global variable\nf := function() return a + b; end;;\n"
           "                       ^\nSyntax warning: Unbound global variable\n"
           "f := function() return a + b; end;;\n                           ^\n"
           "Syntax warning: Unbound global variable\nf := function() return a + b; end;;\n"
           "                       ^"
        << 1 << "ok"
        << "f := function() return a + b; end;;\nf := function() return a + b; end;;"
        << "Syntax warning: Unbound global variable in stream:1\nf := function() return a + b; "
           "end;;\n                       ^\nSyntax warning: Unbound global variable in "
           "stream:1\nf := function() return a + b; end;;\n                           ^\n"
           "Syntax warning: Unbound global variable in stream:2\nf := function() return a + b; "
           "end;;\n                       ^\n";
    QTest::newRow("warnings on an input GAP read as one line")
        << "Syntax warning: Unbound global variable\ng := function()   return zz + yy;  end;;\n"
           "                         ^^\nSyntax warning: Unbound global variable\n"
           "g := function()   return zz + yy;  end;;\n                              ^^"
        << 1 << "ok"
        << "g := function()\n  return zz + yy; # both unbound\nend;;"
        << "Syntax warning: Unbound global variable in stream:2\n  return zz + yy; # both "
           "unbound\n         ^^\nSyntax warning: Unbound global variable in stream:2\n  return "
           "zz + yy; # both unbound\n              ^^\n";
    // GAP breaks its long line with "\\" at 78 characters, the line of carets too.
    const QString spaces(78, QLatin1Char(' '));
    QTest::newRow("a warning on an input GAP read as one line too long for the width")
        << "Syntax warning: Unbound global variable\nfor A in [ GF(5), Integers, Rationals ] do  "
           "    for x in [1,3] do        R:=Po\\\nlynomialRing(A, x);        "
           "checkStandardAssociate(R, List([1..30],i->PseudoRan\\\ndom(R)));      od;    od;\n"
               + spaces + "\\\n" + spaces + "\\\n    ^"
        << 1 << "ok"
        << "for A in [ GF(5), Integers, Rationals ] do\n     for x in [1,3] do\n       "
           "R:=PolynomialRing(A, x);\n       checkStandardAssociate(R, "
           "List([1..30],i->PseudoRandom(R)));\n     od;\n   od;"
        << "Syntax warning: Unbound global variable in stream:4\n       checkStandardAssociate(R, "
           "List([1..30],i->PseudoRandom(R)));\n"
               + QString(62, QLatin1Char(' ')) + "^\n";
    // The first piece is "x := [" and 72 digits, 78 characters, and the other 18 digits follow on
    // the next line. The carets at column 97 are broken at the same place: 78 blanks, then 19
    // more.
    QTest::newRow("a long line of the input broken as Test() breaks it")
        << "Syntax warning: Unbound global variable\nx := [" + QString(90, QLatin1Char('1'))
               + "] + yy;\n" + QString(97, QLatin1Char(' ')) + "^^"
        << 1 << "ok"
        << "x := [" + QString(90, QLatin1Char('1')) + "] + yy;"
        << "Syntax warning: Unbound global variable in stream:1\nx := ["
               + QString(72, QLatin1Char('1')) + "\\\n" + QString(18, QLatin1Char('1'))
               + "] + yy;\n" + spaces + "\\\n" + QString(19, QLatin1Char(' ')) + "^^\n";
    // The message has 67 characters and " in stream:" brings it to 78, so the line number itself
    // no longer fits and moves to the next line.
    QTest::newRow("a syntax error whose place makes its line too long")
        << "Syntax error: while parsing a function: statement or 'end' expected\nfunction() 123; "
           "end;\n           ^^^"
        << 1 << "ok"
        << "function() 123; end;"
        << "Syntax error: while parsing a function: statement or 'end' expected in stream:\\\n1\n"
           "function() 123; end;\n           ^^^\n";
    // The warning already names a file and a line, so no "in stream" is added and the text is not
    // looked up in the input.
    QTest::newRow("a warning about a file GAP read keeps its place")
        << "Syntax warning: Unbound global variable in f.g:3\nx;\n^" << 1 << "ok"
        << "Read(\"f.g\");"
        << "Syntax warning: Unbound global variable in f.g:3\nx;\n^\n";
    // The line "y;" does not occur in the input "x;", so no line number can be given and the
    // output is refused.
    QTest::newRow("a warning whose line is not the input's")
        << "Syntax warning: Unbound global variable\ny;\n^" << 1 << "ok"
        << "x;"
        << "!cannot be found";

    // Lines Test() would take for input or commands: never written as output.
    QTest::newRow("an input line") << "a\ngap> Exec(\"touch X\");" << 1 << "ok"
                                   << "Print(s);"
                                   << "!run as input";
    QTest::newRow("a continuation line") << "> Exec(\"touch X\");" << 1 << "ok"
                                         << "Print(s);"
                                         << "!run as input";
    // A tab after ">" counts like a blank. With another character after it, as in ">x" in the last
    // row, the line is plain output.
    QTest::newRow("a continuation after a tab") << ">\tx" << 1 << "ok"
                                                << "Print(s);"
                                                << "!run as input";
    QTest::newRow("a command Test() evaluates") << "x\n#@if Exec(\"touch X\") = 0" << 1 << "ok"
                                                << "Print(s);"
                                                << "!command";
    QTest::newRow("any #@ line") << "#@exec 1" << 1 << "ok"
                                 << "Print(s);"
                                 << "!command";
    // After an empty line, Test() reads a line with "#" as commentary and no longer as output. The
    // next row has the same kind of line directly after text, where it is allowed.
    QTest::newRow("an empty line before a # line") << "a\n\n# b" << 1 << "ok"
                                                   << "Print(s);"
                                                   << "!empty line";
    QTest::newRow("a # line after text is output") << "a\n# b\n#" << 1 << "ok"
                                                   << "Print(s);"
                                                   << "a\n# b\n#\n";
    // Three near misses: a blank before "gap> ", the prompt of the break loop, and ">" without a
    // blank after it.
    QTest::newRow("prompt-like text not at the start of a line")
        << " gap> x\nbrk> y\n>x" << 1 << "ok"
        << "Print(s);"
        << " gap> x\nbrk> y\n>x\n";
}

// Runs one row through testOutput() and checks either the text or the refusal.
void tst_GapTestFile::output()
{
    QFETCH(QString, printed);
    QFETCH(int, endBreaks);
    QFETCH(QString, result);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // "error70": an error printed 70 characters wide.
    const int width = result.mid(5).toInt();
    // left(5) leaves "error" of "error70" and the whole of "ok"; for "ok", mid(5) above is empty
    // and the width 0. The input goes in as lines because warnings are placed by line number.
    const TestOutput t = testOutput(printed, endBreaks, resultNamed(result.left(5)),
                                    input.split(QLatin1Char('\n')), width);
    if (expected.startsWith(QLatin1Char('!'))) {
        QVERIFY2(t.problem.contains(expected.mid(1)), qPrintable(t.problem));
        // A refused output must come without text, so that no caller can write part of it by
        // mistake.
        QVERIFY(t.text.isEmpty());
    } else {
        QVERIFY2(t.problem.isEmpty(), qPrintable(t.problem));
        QCOMPARE(t.text, expected);
    }
}

// Each row gives a worksheet for build(), the file after its header, and the numbers of the inputs
// that are left out.
void tst_GapTestFile::file_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("leftOut");

    // The second 70 adds no line since nothing changed. The output of t has no run, so its width
    // is unknown and the 106 set before z simply stays in force.
    QTest::newRow("the width first as a command, then as an input where it changes")
        << "P:x;|O{w=70}:1|P:y;|O{w=70}:2|P:z;|O{w=106}:3|P:y := 1;;|P:t;|O:4"
        << "#@exec SizeScreen([ 70 ]);\ngap> x;\n1\ngap> y;\n2\ngap> SizeScreen([ 106 ]);;\n"
           "gap> z;\n3\ngap> y := 1;;\ngap> t;\n4\n"
        << "";
    QTest::newRow("no width known: Test()'s own") << "P:x;|O:1"
                                                  << "gap> x;\n1\n"
                                                  << "";
    // Each line gets "# ", and an empty one a bare "#". The blank matters for "@of order 6":
    // without it the line would begin with "#@" and be a command. An empty line parts commentary
    // from the output above it.
    QTest::newRow("commentary, first and between")
        << "T:Groups\n\n@of order 6|P:Size(G);|O:6|T:end"
        << "\n# Groups\n#\n# @of order 6\ngap> Size(G);\n6\n\n# end\n"
        << "";
    QTest::newRow("an error as Test() prints it, continued input")
        << "P:1/0;\n2;|O{w=80,r=error}:Error, Rational operations: <divisor> must not be "
           "zero\nnot in any function at *stdin*:1\n2"
        << "#@exec SizeScreen([ 80 ]);\ngap> 1/0;\n> 2;\nError, Rational operations: <divisor> "
           "must not be zero\n2\n"
        << "";
    // All lines of a left-out input become comments, the continuation line too. The reason quotes
    // the offending line, but behind "# " it can no longer be run.
    QTest::newRow("an output Test() would run is left out as comments")
        << "P:Print(s);\nPrint(t);|O{w=80}:gap> Exec(\"touch X\");|P:2;|O{w=80}:2"
        << "#@exec SizeScreen([ 80 ]);\n\n# Left out, its output has a line that GAP's Test() "
           "would run as input: \"gap> Exec(\"touch X\");\":\n# gap> Print(s);\n# > Print(t);\n"
           "gap> 2;\n2\n"
        << "1";
    // Of the three line breaks after "a", two are the output's own and the third is the empty line
    // that sets off the commentary. The left-out input is number 2, since the kept one before it
    // counts.
    QTest::newRow("trailing empty lines, then commentary and a left-out input")
        << "P:Print(\"a\\n\\n\");|O{b=2}:a|T:c|P:Print(\"b\");|O{b=0}:b"
        << "gap> Print(\"a\\n\\n\");\na\n\n\n# c\n\n# Left out, its output does not end with a "
           "line break, which a test file cannot hold:\n# gap> Print(\"b\");\n"
        << "2";
    // One input for each further reason to leave something out. In the last of them the text that
    // ran, "x := 1;", differs from the present "x := 2;", so its output is stale. The kept input
    // after them shows that the file goes on normally.
    QTest::newRow("help requests, inputs not run, interrupted, escapes, stale")
        << "P:?Size|O:Help|P:1 +;|E:Syntax error: expression expected|P:while true do od;|"
           "O{r=interrupted}:Error, user interrupt|P:Print(c);|O{esc}:red|"
           "P{ran=x := 1;}:x := 2;|O:1|P:3;|O:3"
        << "\n# Left out, a help request:\n# gap> ?Size\n\n# Left out, GAP did not run it: "
           "\"Syntax error: expression expected\":\n# gap> 1 +;\n\n# Left out, it was "
           "interrupted:\n# gap> while true do od;\n\n# Left out, its output had terminal "
           "escapes (colours), which the worksheet keeps as formats only:\n# gap> Print(c);\n\n"
           "# Left out, its output is from before the input was changed:\n# gap> x := 2;\n"
           "gap> 3;\n3\n"
        << "1,2,3,4,5";
    // Print(s) is the fourth block with a prompt but input 2, because the empty one and the one of
    // blanks and a line break do not count.
    QTest::newRow("blank inputs are dropped, not counted")
        << "P:|P:  \n|P:x;|O:1|P:Print(s);|O:#@fi"
        << "gap> x;\n1\n\n# Left out, its output has a line that GAP's Test() would evaluate "
           "as a command: \"#@fi\":\n# gap> Print(s);\n"
        << "2";
}

// Compares file and list with the row, then looks for rules that must hold for all rows alike.
void tst_GapTestFile::file()
{
    QFETCH(QString, blocks);
    QFETCH(QString, body);
    QFETCH(QString, leftOut);
    TextDocument doc;
    build(doc, blocks);
    const GapTestFile file = gapTestFile(&doc, QStringLiteral("sheet.vws"));
    // The fetched column "body" hides the function of that name, so "::" is needed to reach the
    // function.
    QCOMPARE(::body(file), body);
    QCOMPARE(leftOutList(file), leftOut);
    // Whatever the worksheet, no line of the file is a command but the width's, and every line
    // Test() reads as input is one of the worksheet's inputs.
    for (const QString &line : file.text.split(QLatin1Char('\n'))) {
        // A command at the start of a line would be evaluated by Test(); the width is the one use
        // of it allowed here.
        if (line.startsWith(QLatin1String("#@")))
            QVERIFY2(line.startsWith(QLatin1String("#@exec SizeScreen([ ")), qPrintable(line));
        // The harmful text of the left-out rows may appear in the file, quoted as a reason or an
        // input, but then in comment lines alone.
        QVERIFY2(!line.contains(QLatin1String("Exec(\"touch")) || line.startsWith(QLatin1Char('#')),
                 qPrintable(line));
    }
}

// The title stays in comment lines whatever it holds.
void tst_GapTestFile::header()
{
    TextDocument doc;
    build(doc, QStringLiteral("P:x;|O:1"));
    // Both the line feed and the paragraph separator U+2029 must turn into blanks; otherwise "gap>
    // b" would start a line of its own and be run.
    const GapTestFile file = gapTestFile(&doc, QStringLiteral("a\ngap> b\u2029c"));
    const QStringList lines = file.text.split(QLatin1Char('\n'));
    QVERIFY2(lines.at(0).startsWith(QLatin1String("# a gap> b c as a GAP test file")),
             qPrintable(lines.at(0)));
    QVERIFY(lines.at(1).startsWith(QLatin1String("# ")));
    // The body begins at the third line exactly, so a title with line breaks has not made the
    // header longer. body() depends on this.
    QCOMPARE(lines.mid(2).join(QLatin1Char('\n')), QStringLiteral("gap> x;\n1\n"));
}

// A known result decides by itself. The rows without braces stand for files that recorded none,
// where the output's text is searched.
void tst_GapTestFile::failedInputs_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<bool>("failed");

    QTest::newRow("GAP reported an error") << "P:f();|O{r=error}:x" << true;
    QTest::newRow("it succeeded, whatever it printed")
        << "P:f();|O{r=ok}:Error, x\nnot in any function at *stdin*:1" << false;
    QTest::newRow("interrupted") << "P:f();|O{r=interrupted}:Error, user interrupt" << false;
    // The report comes after a line of ordinary output, so the search cannot stop at the start of
    // the text.
    QTest::newRow("older file: an error report in the output")
        << "P:f();|O:1\nError, x\nnot in any function at *stdin*:1" << true;
    // "Errors, none" begins with "Error" but is no report; a search for that word alone would get
    // this row wrong.
    QTest::newRow("older file: no report") << "P:f();|O:1\nErrors, none" << false;
    // An input that was never sent has just this program's message below it, and that is enough to
    // count as failed.
    QTest::newRow("not sent: this program's message") << "P:1 +;|E:Syntax error" << true;
    QTest::newRow("no output") << "P:x := 1;;" << false;
}

void tst_GapTestFile::failedInputs()
{
    QFETCH(QString, blocks);
    QFETCH(bool, failed);
    TextDocument doc;
    build(doc, blocks);
    // The cast relies on each description starting with "P:", which makes the first block a prompt
    // block.
    QCOMPARE(failedWhenRun(static_cast<const PromptBlock *>(doc.firstBlock())), failed);
}

QTEST_MAIN(tst_GapTestFile)
#include "tst_gaptestfile.moc"
