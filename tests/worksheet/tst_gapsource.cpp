/*
 * Tests how a worksheet's blocks are written as GAP source and how source is read back into
 * blocks. read() handles two sorts of text, told apart by a header at the start: with it, the
 * marks that begin the lines give the blocks; without it, the text is cut into inputs at blank
 * lines between statements. The tables give blocks in a one-line shorthand. parseBlocks() turns it
 * into blocks for write(), and describe() turns what read() returns back into shorthand, so that
 * plain strings can be compared.
 */
#include "vesk/worksheet/gapsource.h"

#include <QtTest>

using namespace vesk::gapsource;

namespace {
// Blocks from a compact description: "|" between blocks, each "P:" (input), "O:" (output),
// "E:" (error output), "T:" (commentary) or "F:" (an input that failed) and its text, "/"
// between lines.
QList<SourceBlock> parseBlocks(const QString &description)
{
    // "T:Groups/of order 6" becomes one commentary block of two lines. As "|" and "/" are
    // separators, a block's text in the tables cannot contain either. A letter other than P, O, E
    // or F gives commentary.
    QList<SourceBlock> out;
    // split() on an empty string gives one empty part, for which at(0) below would be out of
    // range.
    if (description.isEmpty())
        return out;
    for (const QString &part : description.split(QLatin1Char('|'))) {
        const QChar k = part.at(0);
        const SourceBlock::Kind kind = k == QLatin1Char('P')   ? SourceBlock::Input
                                       : k == QLatin1Char('O') ? SourceBlock::Output
                                       : k == QLatin1Char('E') ? SourceBlock::ErrorOutput
                                       : k == QLatin1Char('F') ? SourceBlock::FailedInput
                                                               : SourceBlock::Text;
        out.append({kind, part.mid(2).replace(QLatin1Char('/'), QLatin1Char('\n'))});
    }
    return out;
}

QString describe(const QList<SourceBlock> &blocks)
{
    QStringList out;
    for (const SourceBlock &b : blocks) {
        const char *kind = b.kind == SourceBlock::Input         ? "P:"
                           : b.kind == SourceBlock::Output      ? "O:"
                           : b.kind == SourceBlock::ErrorOutput ? "E:"
                           : b.kind == SourceBlock::FailedInput ? "F:"
                                                                : "T:";
        // The text is copied first because replace() works in place and the block is const.
        out << QLatin1String(kind) + QString(b.text).replace(QLatin1Char('\n'), QLatin1Char('/'));
    }
    return out.join(QLatin1Char('|'));
}

// The first line that write() produces. Header alone is enough for recognition:
// ownFileEditedByHand() leaves out the remark in brackets and its marks are still read.
const QString header =
    QLatin1String(Header)
    + QStringLiteral(" (GAP reads the inputs; \"#>\" marks output, \"#%\" commentary)\n");
} // namespace

// GAP source files: the worksheet's own, whose blocks come back, and anyone's, cut into inputs.
class tst_GapSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void foreignFiles_data();
    void foreignFiles();
    void ownFileEditedByHand_data();
    void ownFileEditedByHand();
};

void tst_GapSource::roundTrip_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<QString>("file");

    // Inputs are stored unchanged so that GAP can run them. The marks of output and commentary
    // begin with "#", which makes those lines comments to GAP.
    QTest::newRow("input, output, commentary")
        << "T:Groups/of order 6|P:G := SymmetricGroup(3);;/Size(G);|O:6"
        << "#% Groups\n#% of order 6\nG := SymmetricGroup(3);;\nSize(G);\n#> 6\n";
    // An empty block still takes one line, or it would be lost: the empty output is a bare "#>",
    // the empty input at the end a blank line.
    QTest::newRow("error output apart from output")
        << "P:Inverse(0);|O:|E:Error, Rational operations|P:"
        << "Inverse(0);\n#>\n#>! Error, Rational operations\n\n";
    // Neighbouring lines of one kind would read back as a single block, so "#+" parts them. Where
    // the kind changes, as from y := 2; to the commentary a, no "#+" is needed.
    QTest::newRow("blocks of one kind in a row are parted")
        << "P:x := 1;|P:y := 2;|T:a|T:b|O:1|O:2"
        << "x := 1;\n#+\ny := 2;\n#% a\n#+\n#% b\n#> 1\n#+\n#> 2\n";
    // A text with n line breaks takes n + 1 lines: the first input has three breaks and fills four
    // lines.
    QTest::newRow("empty lines keep their place") << "P:/x := 1;//|T:/|P:"
                                                  << "\nx := 1;\n\n\n#%\n#%\n\n";
    // An input with lines that could be taken for marks is preceded by "#+" and its number of
    // lines, here 5, and those lines are then taken as they stand. The count also tells where the
    // input ends, so x; follows without a "#+" between.
    QTest::newRow("an input with lines that look like marks is counted")
        << "P:#> not output/#% nor text/#+/#+ 1/  #> indented|P:x;|O:#> output of a mark"
        << "#+ 5\n#> not output\n#% nor text\n#+\n#+ 1\n  #> indented\nx;\n#> #> output of a mark\n";
    QTest::newRow("counted inputs in a row")
        << "P:s := \"\"\"/#% in a string\"\"\";|P:#+"
        << "#+ 2\ns := \"\"\"\n#% in a string\"\"\";\n#+ 1\n#+\n";
    // Just one blank after a mark belongs to it, so the second blank in "#>  two blanks" is text.
    // That blank also keeps the output "!" apart from the error mark "#>!".
    QTest::newRow("marks and blanks inside output and commentary")
        << "O: two blanks/!|T:#+"
        << "#>  two blanks\n#> !\n#% #+\n";
    QTest::newRow("an input that failed is kept from running, its output after it")
        << "F:Inverse(0);|O:Error, Rational operations|P:x := 1;|F:y;"
        << "#+! Inverse(0);\n#> Error, Rational operations\nx := 1;\n#+! y;\n";
    // Each line of a failed input carries its own "#+!", so "#> not output" needs no count here.
    // Failed inputs in a row are still parted by "#+".
    QTest::newRow("failed inputs in a row, blank lines and marks in them")
        << "F:f := function()//#> not output/end;|F:g();|F:#+ 1"
        << "#+! f := function()\n#+!\n#+! #> not output\n#+! end;\n#+\n#+! g();\n#+\n#+! #+ 1\n";
    QTest::newRow("no blocks") << ""
                               << "";
}

// What is written reads back as the same blocks; an input runs in GAP as it stands.
void tst_GapSource::roundTrip()
{
    QFETCH(QString, blocks);
    QFETCH(QString, file);
    const QList<SourceBlock> parsed = parseBlocks(blocks);
    const QString text = write(parsed);
    // The file text is compared as well, because a mistake made alike in write() and read() would
    // not show in the blocks.
    QCOMPARE(text, header + file);
    QVERIFY(isOwnFormat(text));
    QCOMPARE(describe(read(text)), blocks);
    // Another program's line ends change nothing.
    QCOMPARE(describe(read(QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n")))),
             blocks);
}

void tst_GapSource::foreignFiles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("blocks");

    QTest::newRow("consecutive lines are one input") << "x := 1;\ny := 2;\n"
                                                     << "P:x := 1;/y := 2;";
    QTest::newRow("a blank line parts inputs") << "x := 1;\n\n\ny := 2;"
                                               << "P:x := 1;|P:y := 2;";
    QTest::newRow("a comment goes with the statement after it")
        << "x := 1;\n\n# the next one\ny := 2;"
        << "P:x := 1;|P:# the next one/y := 2;";
    // The blank line between the comments does not cut, because a statement still follows. In the
    // "trailing comments" row nothing follows, and there the blank line does cut.
    QTest::newRow("comments and blanks before a statement stay with it")
        << "x := 1;\n# first\n\n# second\ny := 2;\n"
        << "P:x := 1;|P:# first//# second/y := 2;";
    QTest::newRow("a comment after the semicolon stays on its line") << "x := 1; # one\n\ny := 2;"
                                                                     << "P:x := 1; # one|P:y := 2;";
    // The semicolon after return x ends no input, since the function stays open until its end.
    QTest::newRow("blank lines inside a function are no break")
        << "f := function(x)\n\n  return x;\n\nend;\n\nf(1);"
        << "P:f := function(x)//  return x;//end;|P:f(1);";
    QTest::newRow("nesting of every kind")
        << "if a then\n\nfor i in [1..2] do\n\nod;\nfi;\n\nrepeat\n\nx := rec(a := [1,\n\n2]);\n\nuntil true;\n\nl![1];"
        << "P:if a then//for i in [1..2] do//od;/fi;|P:repeat//x := rec(a := [1,//2]);//until true;|P:l![1];";
    QTest::newRow("a semicolon in a string or a comment ends nothing")
        << "s := \";\";\n# ;\n\nt := 1;"
        << "P:s := \";\";|P:# ;//t := 1;";
    QTest::newRow("double semicolons, statements sharing lines")
        << "x := 1;; y := 2;\n\nz := [\n1];;\n"
        << "P:x := 1;; y := 2;|P:z := [/1];;";
    QTest::newRow("a triple-quoted string with blank lines")
        << "s := \"\"\"a\n\nb\"\"\";\n\nt := 2;"
        << "P:s := \"\"\"a//b\"\"\";|P:t := 2;";
    QTest::newRow("leading and trailing blanks are dropped") << "\n\n  \nx := 1;\n\n\t\n"
                                                             << "P:x := 1;";
    // Code need not be complete to hold the comment before it: "y := " has no semicolon and still
    // takes "# done" along.
    QTest::newRow("trailing comment and unfinished code") << "x := 1;\n# done\n\ny := \n"
                                                          << "P:x := 1;|P:# done//y := ";
    QTest::newRow("trailing comments") << "x := 1;\n# a\n\n# b\n# c\n\n"
                                       << "P:x := 1;/# a|P:# b/# c";
    // Once a quote is left open, later blank lines may lie inside the string, so none of them
    // cuts. The cut before it, after x := 1;, remains.
    QTest::newRow("an unfinished string keeps the rest in one input")
        << "x := 1;\n\ns := \"open;\n\ny := 2;\n\nz := 3;"
        << "P:x := 1;|P:s := \"open;//y := 2;//z := 3;";
    QTest::newRow("an open triple-quoted string keeps the rest in one input")
        << "x := 1;\n\ns := \"\"\"open;\n\ny := 2;"
        << "P:x := 1;|P:s := \"\"\"open;//y := 2;";
    QTest::newRow("a character GAP refuses keeps the rest in one input")
        << "x := 1;\n\n\u00e4 := 2;\n\nz := 3;"
        << "P:x := 1;|P:\u00e4 := 2;//z := 3;";
    // Cuts fall between lines, so the finished x := 1; stays with the open string that shares its
    // line.
    QTest::newRow("a string left open in a statement's line keeps that line's group")
        << "x := 1; s := \"open\n\ny := 2;"
        << "P:x := 1; s := \"open//y := 2;";
    // A closer without an opener must not upset the nesting: the blank line after od; still parts
    // the inputs.
    QTest::newRow("stray closers do not swallow the file") << "od;\n\nx := 1;"
                                                           << "P:od;|P:x := 1;";
    QTest::newRow("unbalanced openers keep the rest together")
        << "f := function()\n\nx := 1;\n\ny := 2;"
        << "P:f := function()//x := 1;//y := 2;";
    QTest::newRow("carriage returns") << "x := 1;\r\n\r\ny := 2;\r\n"
                                      << "P:x := 1;|P:y := 2;";
    QTest::newRow("only comments") << "# a\n\n# b\n"
                                   << "P:# a|P:# b";
    QTest::newRow("empty file") << ""
                                << "";
    // The header counts only at the start of the text. Here it is an ordinary comment, and "#> 1"
    // stays in the input instead of becoming output.
    QTest::newRow("the header further down is not ours")
        << "x := 1;\n" + QLatin1String(Header) + "\n#> 1\n"
        << "P:x := 1;/#@vesk-worksheet 1/#> 1";
}

// Another program's GAP source: inputs by statement groups, nothing of its text lost.
void tst_GapSource::foreignFiles()
{
    QFETCH(QString, text);
    QFETCH(QString, blocks);
    // Makes sure the row exercises the cutting at statements, since read() itself chooses how to
    // treat the text.
    QVERIFY(!isOwnFormat(text));
    QCOMPARE(describe(read(text)), blocks);
}

void tst_GapSource::ownFileEditedByHand_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("blocks");

    QTest::newRow("marks without their blank") << "#>1\n#>!e\n#%t\n"
                                               << "O:1|E:e|T:t";
    // Unlike in another program's file, a blank line is content here: it becomes the empty first
    // line of the next input.
    QTest::newRow("a blank line is input") << "x;\n#> 1\n\ny;\n"
                                           << "P:x;|O:1|P:/y;";
    QTest::newRow("header alone") << ""
                                  << "";
    // A "#+" with nothing after it starts no empty block.
    QTest::newRow("a trailing break") << "x;\n#+\n"
                                      << "P:x;";
    QTest::newRow("a count beyond the end") << "#+ 3\nx;\n"
                                            << "P:x;";
    // Only a positive whole number makes a count. Other lines beginning with "#+" are kept as
    // input, so their text is not lost.
    QTest::newRow("a mark that is no count") << "#+ x\n#+ 0\n#+ -1\n"
                                             << "P:#+ x/#+ 0/#+ -1";
}

// Our own file as someone's editor left it: every line still has its place.
void tst_GapSource::ownFileEditedByHand()
{
    QFETCH(QString, file);
    QFETCH(QString, blocks);
    QCOMPARE(describe(read(QLatin1String(Header) + QLatin1Char('\n') + file)), blocks);
}

QTEST_MAIN(tst_GapSource)
#include "tst_gapsource.moc"
