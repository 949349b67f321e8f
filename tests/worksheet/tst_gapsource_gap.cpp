/*
 * Checks saved worksheets against an installed GAP: a sheet is built from a shorthand string,
 * saved as GAP source, read by a GAP process and opened again in a second worksheet. The values
 * GAP prints show that the inputs ran, and the absence of syntax errors that the rest was skipped.
 * blocks() then turns the reopened sheet back into shorthand, so it must use the same letters and
 * separators as build().
 */
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/worksheet.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk;
using sarn::ws::Block;
using sarn::ws::isPromptBlock;
using sarn::ws::isTextBlock;
using sarn::ws::OutputBlock;
using sarn::ws::PromptBlock;
using sarn::ws::TextBlock;
using sarn::ws::TextBlockBase;
using sarn::ws::TextDocument;

namespace {
// "P:" input, "O:" output, "E:" error output, "T:" commentary; "|" between blocks, "/" lines.
void build(TextDocument &doc, const QString &description)
{
    // Inside a block, lines are parted by the paragraph separator U+2029, which blocks() turns
    // back into "/". The 1 or 0 given to OutputBlock is what blocks() later tests through
    // outputType().
    for (const QString &part : description.split(QLatin1Char('|'))) {
        const QChar kind = part.at(0);
        TextBlockBase *b = nullptr;
        if (kind == QLatin1Char('P'))
            b = new PromptBlock;
        else if (kind == QLatin1Char('O') || kind == QLatin1Char('E'))
            b = new OutputBlock(kind == QLatin1Char('E') ? 1 : 0);
        else
            b = new TextBlock;
        doc.appendBlock(b);
        b->append(part.mid(2).replace(QLatin1Char('/'), QChar(0x2029)));
    }
}

QString blocks(Worksheet &w)
{
    QStringList out;
    for (Block *b = w.document()->firstBlock(); b; b = b->next()) {
        // Null for other kinds of block, so it is used only after prompt and commentary have been
        // ruled out.
        const auto *o = dynamic_cast<OutputBlock *>(b);
        const char *kind = isPromptBlock(b)  ? "P:"
                           : isTextBlock(b)  ? "T:"
                           : o->outputType() ? "E:"
                                             : "O:";
        out << QLatin1String(kind)
                   + static_cast<TextBlockBase *>(b)->text().replace(QChar(0x2029),
                                                                     QLatin1Char('/'));
    }
    return out.join(QLatin1Char('|'));
}

void noGap(Worksheet &w)
{
    // The path is one that should not exist, so the GAP under test is the process started by
    // gapReadsTheInputsOnly(), not the worksheet's own session.
    w.session()->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral("/nonexistent/vesk-test/gap")};
        return cmd;
    });
}
} // namespace

// A worksheet saved as ".g" is a file the real GAP reads: its inputs run, its output and
// commentary do not.
class tst_GapSourceGap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void gapReadsTheInputsOnly();

private:
    QTemporaryDir dir;
};

void tst_GapSourceGap::initTestCase()
{
    // QSettings finds its storage by these two names, so they are set before initSettings().
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
}

void tst_GapSourceGap::gapReadsTheInputsOnly()
{
    const QString gap = QStandardPaths::findExecutable(QStringLiteral("gap"));
    if (gap.isEmpty())
        QSKIP("GAP is not installed");
    // Output and commentary that GAP would refuse or run as code, inputs that look like marks.
    const QString sheet = QStringLiteral(
        "T:Setting x;/x := 1000;|P:x := 6;;/y := x * 7;|O:42|"
        "P:#> a comment that looks like output/z := y + 1;|O:43|"
        "P:Inverse(0);|E:Error, Rational operations: <divisor> must not be zero/"
        "not in a function|T:and then: (]|P:w := \"\"\"a/#% inside a string\"\"\";;|P:");
    Worksheet w;
    noGap(w);
    // build() only appends, so a block already in the document would end up in the file and spoil
    // the final comparison.
    w.clear();
    build(*w.document(), sheet);
    const QString file = dir.filePath(QStringLiteral("sheet.g"));
    w.save(file, GapSourceFile);
    QVERIFY(QFileInfo(file).isFile());

    QProcess p;
    // Brings error messages into the same output, where the search for "Syntax error" can see
    // them.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(gap, {"-q", "-A"});
    QVERIFY(p.waitForStarted());
    // Prints "@@ 6 42 43 20": y is 6 * 7, z is 42 + 1, and w holds "a", a line break and the 18
    // characters of "#% inside a string". As w is assigned after the failing Inverse(0);, its
    // length also shows that reading went on past the error.
    p.write("Read(\"" + file.toUtf8()
            + "\");\n"
              "Print(\"@@ \", x, \" \", y, \" \", z, \" \", Length(w), \"\\n\");\nQUIT;\n");
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAll());
    QVERIFY2(!out.contains(QLatin1String("Syntax error")), qPrintable(out));
    // The input line "Inverse(0);" is an error in GAP too; nothing else is.
    QVERIFY2(out.contains(QLatin1String("@@ 6 42 43 20\n")), qPrintable(out));

    // The file opens as the worksheet that was saved.
    Worksheet back;
    noGap(back);
    QString error;
    QVERIFY2(back.open(file, error), qPrintable(error));
    QCOMPARE(blocks(back), sheet);
}

QTEST_MAIN(tst_GapSourceGap)
#include "tst_gapsource_gap.moc"
