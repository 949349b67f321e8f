/*
 * Checks how synopses are drawn from GAPDoc manuals and how help links are picked out of GAP's
 * output. A small made-up book, an index and one chapter, goes first through the index parser
 * alone, then through the whole reader from a temporary directory, both plain and gzipped. The
 * installed manuals are then loaded in the background, where the result is ready only once the
 * finished signal has come. The link parser is tested on plain strings, without GAP running.
 */
#include "vesk/session/gapsession.h"
#include "vesk/session/helpsynopses.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

using namespace vesk;

namespace {
// A book's index as GAPDoc writes it: escapes, a string broken over lines with a backslash
// inside an escape, a section entry (not a name) and an entry of an appendix.
const char *const SixFixture =
    "#SIXFORMAT  GapDocGAP\n"
    "HELPBOOKINFOSIXTMP := rec(\n"
    "encoding := \"UTF-8\",\n"
    "bookname := \"fix\",\n"
    "entries :=\n"
    "[ [ \"Title page\", \".\", [ 0, 0, 0 ], 1, 1, \"title page\", \"X1\" ],\n"
    "  [ \"\\033[1X\\033[33X\\033[0;-2YGroups\\033[133X\\033[101X\", \"2.1\", [ 2, 1, 0 ], 1, 3,\n"
    "      \"groups\", \"X2\" ],\n"
    "  [ \"\\033[2XSylowSubgroup\\033[102X\", \"2.1-1\", [ 2, 1, 1 ], 3, 4,\n"
    "      \"sylowsubgroup\", \"X3\" ],\n"
    "  [ \"\\033[2XSize\\033[102X for a \\\n"
    "\\033[3Xgroup\\\\\n"
    "033[103X\", \"2.1-2\", [ 2, 1, 2 ], 10, 4, \"size\", \"X4\" ],\n"
    "  [ \"\\033[2XAppendixName\\033[102X\", \"A.1-1\", [ \"A\", 1, 1 ], 3, 9, \"x\", \"X5\" ] ]\n"
    ");\n";

// Chapter 2's text: a heading, calling lines (two for Size, an empty line between), a description.
const char *const ChapterFixture =
    "\033[1X2.1 Groups\033[101X\n"
    "\n"
    "\033[1X2.1-1 SylowSubgroup\033[101X\n"
    "\n"
    "\033[33X\033[1;0Y\033[29X\033[2XSylowSubgroup\033[102X( \033[3XG\033[103X, \033[3Xp\033[103X ) "
    "\033[32X operation\033[133X\n"
    "\n"
    "\033[33X\033[0;0Yreturns  a Sylow \033[3Xp\033[103X-subgroup of the finite group\n"
    "\033[3XG\033[103X. This is a subgroup.\033[133X\n"
    "\n"
    "\033[1X2.1-2 Size\033[101X\n"
    "\n"
    "\033[33X\033[1;0Y\033[29X\033[2XSize\033[102X( \033[3Xobj\033[103X ) \033[32X attribute\033[133X\n"
    "\n"
    "\033[33X\033[1;0Y\033[29X\033[2XSize\033[102X( \033[3Xobj\033[103X, \033[3Xn\033[103X ) "
    "\033[32X operation\033[133X\n"
    "\n"
    "\033[33X\033[0;0YThe size of \033[3Xobj\033[103X\033[133X\n"
    "\n";

// True only if every byte was written, so a fixture cut short fails here and not later as a
// puzzling parse result.
bool writeFile(const QString &path, const QByteArray &bytes, bool gzipped)
{
    if (!gzipped) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb");
    if (!gz)
        return false;
    // gzwrite counts the uncompressed bytes it took and gives 0 on error, so its result compares
    // directly with the size of the input.
    const int written = gzwrite(gz, bytes.constData(), unsigned(bytes.size()));
    // gzclose comes first in the condition: it flushes what is still buffered, and the handle is
    // closed even after a short write.
    return gzclose(gz) == Z_OK && written == bytes.size();
}
} // namespace

// Qt Test runs a slot once for each row of the table built by the slot of the same name with
// "_data"; parseIndex has no table and runs once.
class tst_HelpSynopses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseIndex();
    void readBook_data();
    void readBook();
    void installedManuals_data();
    void installedManuals();
    void helpLinks_data();
    void helpLinks();
};

void tst_HelpSynopses::parseIndex()
{
    const QList<HelpSynopses::IndexEntry> entries = HelpSynopses::parseIndex(SixFixture);
    // Each entry becomes name@chapter:line. SylowSubgroup has [ 2, 1, 1 ] and then 3, hence
    // "SylowSubgroup@2:3". Size's title goes on with "for a group", but only the part marked as a
    // name is kept.
    QStringList seen;
    for (const auto &e : entries)
        seen << QStringLiteral("%1@%2:%3").arg(e.name).arg(e.chapter).arg(e.line);
    // Titles and sections are no names; an appendix has no chapter text to look in.
    QCOMPARE(seen, QStringList({"SylowSubgroup@2:3", "Size@2:10"}));
}

void tst_HelpSynopses::readBook_data()
{
    QTest::addColumn<bool>("gzipped");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("synopsis");

    // The colour escapes are gone, the double space after "returns" is single, and the text's two
    // lines are joined. It ends at the first full stop, so "This is a subgroup." is left out.
    const QString sylow = "SylowSubgroup( G, p ) operation\n"
                          "returns a Sylow p-subgroup of the finite group G.";
    // Both calling lines are kept, each on its own line, though an empty line parts them. The
    // description has no full stop and is taken to its end.
    const QString size = "Size( obj ) attribute\nSize( obj, n ) operation\nThe size of obj";
    for (bool gz : {false, true}) {
        const char *how = gz ? "gzipped" : "plain";
        QTest::addRow("%s, first sentence over two lines", how) << gz << "SylowSubgroup" << sylow;
        QTest::addRow("%s, calling lines apart", how) << gz << "Size" << size;
        // The index has the section "Groups" but no name "Group", so nothing may be found.
        QTest::addRow("%s, no entry", how) << gz << "Group" << QString();
    }
}

void tst_HelpSynopses::readBook()
{
    QFETCH(bool, gzipped);
    QFETCH(QString, name);
    QFETCH(QString, synopsis);
    QTemporaryDir dir;
    const QString suffix = gzipped ? ".gz" : "";
    QVERIFY(writeFile(dir.filePath("manual.six" + suffix), SixFixture, gzipped));
    QVERIFY(writeFile(dir.filePath("chap2.txt" + suffix), ChapterFixture, gzipped));
    QCOMPARE(HelpSynopses::readBook(dir.path()).value(name), synopsis);
}

void tst_HelpSynopses::installedManuals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("start");
    // Only the beginning is given, since the rest depends on the manual installed.
    QTest::newRow("reference manual") << "SylowSubgroup"
                                      << "SylowSubgroup( G, p ) operation\n";
    QTest::newRow("a package's manual") << "FactInt"
                                        << "FactInt( n";
    QTest::newRow("no such name") << "VeskNoSuchName42" << QString();
}

// GAP's own manuals, read in the background as a hover reads them.
void tst_HelpSynopses::installedManuals()
{
    QFETCH(QString, name);
    QFETCH(QString, start);
    if (!QFile::exists("/usr/share/gap/doc/ref/manual.six.gz"))
        QSKIP("GAP's manuals are not installed");
    HelpSynopses synopses;
    // The spy must be connected before the load starts, or the signal could be missed.
    QSignalSpy done(&synopses, &HelpSynopses::finished);
    synopses.load({"/usr/share/gap/doc", "/usr/share/gap/pkg"});
    QVERIFY(synopses.isLoading());
    QVERIFY(done.wait(120000));
    QVERIFY(synopses.isLoaded());
    const QString found = synopses.synopsis(name);
    // An empty start stands for "no synopsis" and needs its own case: every string starts with the
    // empty one, so startsWith alone would accept anything.
    QVERIFY2(start.isEmpty() ? found.isEmpty() : found.startsWith(start), qPrintable(found));
}

void tst_HelpSynopses::helpLinks_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("entries");
    // The link runs from after "#vesk-help " to the tab and the title from there to the line's
    // end; the lines around it are passed over.
    QTest::newRow("one entry amid other output")
        << "#I loading\n#vesk-help gfile:/d/ref/chap39.html#X7\tref: SylowSubgroup\ngap> "
        << QStringList{"gfile:/d/ref/chap39.html#X7 = ref: SylowSubgroup"};
    QTest::newRow("several") << "#vesk-help gfile:/a.html\tref: Size\n#vesk-help gfile:/b.html\t"
                                "tut: Size\n"
                             << QStringList{"gfile:/a.html = ref: Size",
                                            "gfile:/b.html = tut: Size"};
    QTest::newRow("only help pages, never other schemes")
        << "#vesk-help http://example.com/\tx\n#vesk-help gfile:/a.html no tab\n"
        << QStringList();
    QTest::newRow("nothing found") << "gap> " << QStringList();
}

void tst_HelpSynopses::helpLinks()
{
    QFETCH(QString, output);
    QFETCH(QStringList, entries);
    QStringList found;
    for (const HelpEntry &e : parseHelpLinks(output))
        found << e.link + " = " + e.title;
    QCOMPARE(found, entries);
}

// The wait for the background load needs the application object made here. The moc file is
// included because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(tst_HelpSynopses)
#include "tst_helpsynopses.moc"
