// Writes the seed inputs of the fuzz targets, one directory per target:
//   fuzz_seeds OUTPUT_DIR [GAP_CORPUS_JSONL]
// GAP inputs come from GAP's own test inputs (every 40th, when the corpus is there) and a few
// of the worksheet's; frames, markup, worksheet files and archives are made as the program
// makes them.
#include "contrib/zip/zip.h"
#include "fuzzapp.h"
#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/worksheet/vwsarchive.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>

namespace {

// Root of the output, set in main() before the first write().
QString g_out;

// Stores one seed under the target's directory. mkpath() succeeds on a directory that exists, so
// it can run for each file. A failed open or a short write ends the program, so an incomplete set
// of seeds does not pass as a finished one.
void write(const char *target, const QString &name, const QByteArray &data)
{
    const QString dir = g_out + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(dir);
    QFile f(dir + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(f.fileName()));
}

// The built-in inputs are written first, so they exist without a corpus: an empty or unreadable
// path fails to open and the function just returns.
void gapInputs(const QString &corpus)
{
    // The entry with a NUL passes its length, 7 characters + NUL + ";" = 9, because a QByteArray
    // made from a plain literal would end at the NUL. Files are numbered by position here, so an
    // entry added in the middle renames those after it.
    const QByteArray own[] = {
        "x := 1;",
        "for i in [1..3] do\n  Print(i);\nod;",
        "f := function(a, b...) local c; c := a + 1; return [c, b]; end;;",
        "s := \"a\\\"b\\n\";; c := 'x';; t := \"\"\"multi\nline\"\"\";;",
        "r := rec(a := 1, b := [1..10], (\"c\") := 2.5e-3);; r.a; IsBound(r.b[2]);",
        "if x > 1 then y := 2; elif x < 0 then y := 3; else y := 4; fi;",
        "atomic readonly a do od; repeat x := x - 1; until x = 0;",
        "# a comment\n1 + \\\n2;",
        "?Size",
        QByteArray("x := 1;\0;", 9),
        "1+;",
    };
    int n = 0;
    for (const QByteArray &in : own)
        write("gapinput", QStringLiteral("own-%1").arg(n++), in);
    QFile file(corpus);
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (int line = 0; !file.atEnd(); ++line) {
        const QByteArray raw = file.readLine();
        if (line % 40 != 0)
            continue;
        // The "input" array holds one string per line of GAP code. A line that is not JSON, or has
        // no such array, gives an empty list and so an empty seed, not an error.
        QStringList lines;
        const QJsonArray input =
            QJsonDocument::fromJson(raw).object().value(QLatin1String("input")).toArray();
        for (const QJsonValue &v : input)
            lines.append(v.toString());
        write("gapinput", QStringLiteral("corpus-%1").arg(line),
              lines.join(QLatin1Char('\n')).toUtf8());
    }
}

// Builds a frame whose length stands in front as eight hex digits: a payload of 25 bytes gets
// "00000019". The length counts bytes, NULs included, so the payload needs no end mark and may
// hold anything.
QByteArray fixedFrame(const QByteArray &payload)
{
    return "@VESK@f" + QByteArray::number(payload.size(), 16).rightJustified(8, '0') + payload;
}

void gapOutputs()
{
    // Covers frames closed by an end mark, frames with a length, text around them and sequences
    // that only look like a frame. The lengths given for the globals lists include the NUL after
    // each name: 14 + 4 + 1 + 5 + 1 = 25 for the first.
    const QByteArray frames[] = {
        "@VESK@vprompt:gap> @VESK@e",
        "2\n@VESK@vprompt:gap> @VESK@e",
        "Error, Variable: 'x' must have a value\n@VESK@vprompt:brk> @VESK@e",
        "@VESK@vmarkup:see <a href=\"ghelp:Size\">Size</a>\n@VESK@e",
        "@VESK@voutput:ok@VESK@e@VESK@vstatus:busy@VESK@e",
        "@VESK@vscript:help.open(\"Size\")@VESK@e",
        fixedFrame(QByteArray("globals-added:Size\0Group\0", 25)),
        fixedFrame(QByteArray("globals-deleted:x\0", 18)),
        "text @VES then @VESK@x not a frame @VESK@vprompt:> @VESK@e",
    };
    int n = 0;
    // The target computes its step as 1 + byte % 13, so frame-0 is fed one byte at a time and
    // frame-8 in pieces of nine.
    for (const QByteArray &f : frames) {
        // The first byte chooses the chunking.
        write("gapoutput", QStringLiteral("frame-%1").arg(n), char(n) + f);
        ++n;
    }
}

// These are the markup strings alone, without a frame around them, since the target hands its
// input straight to the markup parser. They mix attributes, links, entities, CDATA and both kinds
// of line end.
void markup()
{
    const QByteArray samples[] = {
        "plain text",
        "x<span font-weight=\"700\">bold</span> and <span font-style=\"italic\" "
        "color=\"#ff0000\">red</span>",
        "see <a href=\"ghelp:Size\">Size</a> or <a href=\"gfile:/usr/share/gap/doc/ref/chap1.html\">"
        "chapter 1</a>",
        "<span font-size=\"large\" underline=\"1\" vertical-align=\"super\">2</span>\n\nnext",
        "&lt;&amp;&#65;&quot;<![CDATA[<raw>]]>",
        "<span background-color=\"yellow\" word-spacing=\"2px\" line-through=\"1\">x</span>\r\ny",
    };
    int n = 0;
    for (const QByteArray &m : samples)
        write("markup", QStringLiteral("markup-%1").arg(n++), m);
}

// Builds the sheet through the worksheet classes and lets format() write it, so the seed follows
// the format the program saves. It holds a prompt with two outputs, a text block and a history.
QByteArray sampleSheet()
{
    sarn::ws::Worksheet w;
    auto *p = new sarn::ws::PromptBlock;
    w.document()->appendBlock(p);
    p->append(QStringLiteral("for i in [1..2] do\n  Print(i);\nod;"));
    auto *o = new sarn::ws::OutputBlock(0);
    w.document()->appendBlock(o);
    o->addText(QStringLiteral("12\nsee <a href=\"ghelp:Size\">Size</a>"), true);
    auto *e = new sarn::ws::OutputBlock(1);
    w.document()->appendBlock(e);
    e->addText(QStringLiteral("Error, oops"), false);
    // The indexes match the numbers the output blocks were made with: 0 has the markup, 1 the
    // plain error text.
    p->setOutputBlock(0, o);
    p->setOutputBlock(1, e);
    auto *t = new sarn::ws::TextBlock;
    w.document()->appendBlock(t);
    QTextCursor c = t->startCursor();
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(Qt::red);
    // One run with a character format and one with none, so the saved text has both kinds; the
    // newline in the second starts another paragraph.
    w.document()->insertText(c, QStringLiteral("Bold"), &bold);
    w.document()->insertText(c, QStringLiteral(" note\nsecond"), nullptr);
    QTextBlockFormat centre;
    centre.setAlignment(Qt::AlignHCenter);
    c.mergeBlockFormat(centre);
    w.addHistory(QStringLiteral("1+1;"));
    w.addHistory(QStringLiteral("Size(G);"));
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    w.format(writer);
    return xml;
}

// Besides the full sheet, an empty one and a hand-written one with a different version and an
// element the sample lacks. Its input refers to output 2 by id before that output appears.
void worksheets(const QByteArray &sheet)
{
    write("worksheetxml", QStringLiteral("sheet"), sheet);
    write("worksheetxml", QStringLiteral("empty"), "<vesk-worksheet version=\"2.0\"/>");
    write("worksheetxml", QStringLiteral("lenient"),
          "<vesk-worksheet version=\"2.1\"><content><input id=\"1\" stdout=\"2\"><p>a;</p></input>"
          "<output id=\"2\"><p align=\"right\">x<a href=\"ghelp:x\">y</a></p></output>"
          "<picture/></content><history><item>h</item></history></vesk-worksheet>");
}

// Makes four archives in a temporary directory and copies each into the seeds: a worksheet without
// and with a workspace, an encrypted ZIP and a ZIP64 one.
void archives(const QByteArray &sheet)
{
    const QString tmp = vesk::AppCore::makeTempDir();
    int n = 0;
    for (bool withWorkspace : {false, true}) {
        const QString file = tmp + QStringLiteral("/a%1.vws").arg(n);
        // The steps go in order: open, fill the workspace file, add the worksheet, write. Only
        // then is the archive complete and can be read back.
        vesk::VwsWriter writer(file);
        QString error;
        if (!writer.open(error))
            qFatal("%s", qPrintable(error));
        if (withWorkspace) {
            // The block closes the file and so flushes its 14 * 400 = 5600 bytes before the writer
            // packs it.
            QFile ws(writer.workspaceFilename());
            if (!ws.open(QIODevice::WriteOnly))
                qFatal("cannot write the workspace");
            ws.write(QByteArray("GAP workspace ").repeated(400));
        }
        // write() runs only if the worksheet was added, so error holds the message of the step
        // that failed.
        if (!writer.addWorksheet(sheet, error) || !writer.write(error))
            qFatal("%s", qPrintable(error));
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        write("archive", QStringLiteral("archive-%1").arg(n++), f.readAll());
    }
    // An encrypted member and one in a folder, for the ZIP reader itself.
    const QString src = tmp + QStringLiteral("/src");
    QDir().mkpath(src + QStringLiteral("/sub"));
    QFile a(src + QStringLiteral("/sub/a.txt"));
    a.open(QIODevice::WriteOnly);
    a.write(QByteArray("some text ").repeated(20));
    // Closed by hand because the object outlives the zipping, which needs the text on disk.
    a.close();
    Zip zip;
    // The fuzz target sets no password, so this seed takes it to members it has no key for.
    zip.setPassword(QStringLiteral("secret"));
    const QString file = tmp + QStringLiteral("/z.zip");
    // The chain keeps the order and stops at the first failure. close() has to come before the
    // file is read below.
    if (zip.create(new QFile(file)) != Zip::ZipOk
        || zip.addFolder(src, Zip::LevelBySuffix) != Zip::ZipOk || zip.close() != Zip::ZipOk)
        qFatal("cannot write the zip seed");
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    write("archive", QStringLiteral("zip-encrypted"), f.readAll());

    // A worksheet archive with every ZIP64 record, as a workspace over 4 GiB makes them.
    const QString members = tmp + QStringLiteral("/members64");
    QDir().mkpath(members);
    // Each member is closed when the lambda returns, so addFolder() finds complete files.
    auto member = [&members](const char *name, const QByteArray &data) {
        QFile m(members + QLatin1Char('/') + QLatin1String(name));
        if (!m.open(QIODevice::WriteOnly) || m.write(data) != data.size())
            qFatal("cannot write the ZIP64 seed's members");
    };
    // The names given in info.ini must be those of the two members written next.
    member("info.ini", "[vws]\nversion=1.0\nworksheet=worksheet.xml\nworkspace=workspace\n");
    member("worksheet.xml", sheet);
    member("workspace", QByteArray("GAP workspace ").repeated(400));
    Zip zip64;
    // The members are a few kilobytes, far too small to need ZIP64 records by size.
    zip64.setForceZip64(true);
    const QString file64 = tmp + QStringLiteral("/z64.vwp");
    if (zip64.create(new QFile(file64)) != Zip::ZipOk
        || zip64.addFolder(members, Zip::LevelBySuffix) != Zip::ZipOk
        || zip64.close() != Zip::ZipOk)
        qFatal("cannot write the ZIP64 seed");
    QFile f64(file64);
    f64.open(QIODevice::ReadOnly);
    write("archive", QStringLiteral("archive-zip64"), f64.readAll());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTPUT_DIR [GAP_CORPUS_JSONL]\n");
        return 2;
    }
    // Needed before sampleSheet(), whose document works with fonts.
    fuzz::ensureApplication();
    g_out = QFile::decodeName(argv[1]);
    // Empties the whole output directory, so seeds of an earlier run do not linger; anything else
    // kept there goes too.
    QDir(g_out).removeRecursively();
    gapInputs(argc > 2 ? QFile::decodeName(argv[2]) : QString());
    gapOutputs();
    markup();
    // Made once, so the XML seed and the worksheets inside the archives are the same bytes.
    const QByteArray sheet = sampleSheet();
    worksheets(sheet);
    archives(sheet);
    vesk::AppCore::removeTopTempDir();
    return 0;
}
