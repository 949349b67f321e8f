#include "archivebuilder.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/gapsource.h"
#include "vesk/worksheet/worksheet.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk;

namespace {
QStringList tempEntries()
{
    return QDir(AppCore::topTempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

Members sheetArchive(const Member &xml)
{
    return {{"info.ini", "[vws]\nversion=1.0\nworksheet=worksheet.xml\n", {}, 0, {}}, xml};
}
} // namespace

// Hostile files refused by the worksheet before GAP is involved: a clear message, the sheet as
// it was, nothing left in the temporary area.
class tst_WorksheetOpen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void refusedFiles_data();
    void refusedFiles();
    void gapSourceEncoding_data();
    void gapSourceEncoding();
    void gapSourceBlocks();

private:
    QTemporaryDir dir;
};

void tst_WorksheetOpen::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
}

void tst_WorksheetOpen::refusedFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Members>("archive"); // empty: `text` is the file
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // how the message starts

    const QByteArray head = "<vesk-worksheet version=\"2.1\"><content><text><p>";
    const QByteArray tail = "</p></text></content></vesk-worksheet>";
    // About 2.5 KB: once minutes in the DOM.
    QTest::newRow("100000 nested spans")
        << "nested.vws"
        << sheetArchive({"worksheet.xml", head, "<span>", 100000,
                         QByteArray("x") + QByteArray("</span>").repeated(100000) + tail})
        << QByteArray()
        << "worksheet.xml in nested.vws is damaged at line 1: elements nested more than 64 deep";
    QTest::newRow("256 MB of XML")
        << "bomb.vws" << sheetArchive({"worksheet.xml", head, QByteArray(1 << 20, ' '), 256, tail})
        << QByteArray() << "bomb.vws cannot be opened: the worksheet unpacks to 256.0 MiB";
    QTest::newRow("entity expansion")
        << "entities.vws"
        << sheetArchive(
               {"worksheet.xml",
                "<!DOCTYPE v [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>",
                {},
                0,
                head + "&b;" + tail})
        << QByteArray()
        << "worksheet.xml in entities.vws is damaged at line 1: document type declaration not allowed";
    QTest::newRow("a ZIP header and nothing else")
        << "broken.vws" << Members() << QByteArray("PK\x03\x04 and then nothing of an archive")
        << "broken.vws cannot be opened: it is not a ZIP archive, or a damaged one (";
    QTest::newRow("NUL after the first KiB of GAP text")
        << "nul.g" << Members() << QByteArray("x := 1;\n").repeated(200) + QByteArray("\0;", 2)
        << "nul.g is not a worksheet file (it is not a ZIP archive, and byte 1601 is a NUL, which GAP text never holds)";
    QTest::newRow("GAP text over 16 MiB")
        << "big.g" << Members() << QByteArray("x;\n").repeated((16 << 20) / 3 + 1)
        << "big.g is not a worksheet file (it is not a ZIP archive, and more GAP text than a worksheet opens: 16 MiB at most)";
    // A few bytes a line: each would cost a paragraph of the document.
    QTest::newRow("GAP text of 300000 lines")
        << "lines.g" << Members() << QByteArray(300000, '\n')
        << "lines.g has more lines than a worksheet opens (300000)";
    QTest::newRow("GAP text of 100001 statements")
        << "statements.g" << Members() << QByteArray("x;\n\n").repeated(100001)
        << "statements.g has more lines than a worksheet opens (300000)";
}

void tst_WorksheetOpen::refusedFiles()
{
    QFETCH(QString, name);
    QFETCH(Members, archive);
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const QString file = dir.filePath(name);
    if (archive.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    } else {
        archivebuilder::writeArchive(file, archive);
    }
    Worksheet w;
    auto *note = new sarn::ws::TextBlock;
    w.document()->appendBlock(note);
    note->append(QStringLiteral("kept"));
    w.setModified(false);
    const QStringList before = tempEntries();
    QString message;
    QVERIFY(!w.open(file, message));
    QVERIFY2(message.startsWith(error), qPrintable(message));
    QCOMPARE(note->text(), QStringLiteral("kept"));
    QCOMPARE(w.document()->firstBlock(), note);
    QCOMPARE(w.document()->lastBlock(), note);
    QVERIFY(!w.isModified());
    QVERIFY(w.filename().isEmpty());
    QCOMPARE(tempEntries(), before);
}

void tst_WorksheetOpen::gapSourceEncoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTF-8") << QByteArray(
        "s := \"\xce\xb1\xe2\x86\x92\xce\xb2 \xe6\x97\xa5\";\n# \xe2\x82\xac")
                           << QStringLiteral("s := \"α→β 日\";\n# €");
    QTest::newRow("Latin-1") << QByteArray("# M\xfcller\nt := \"\344\";")
                             << QStringLiteral("# Müller\nt := \"ä\";");
    QTest::newRow("both") << QByteArray("# \xe4 \xc3\xa4") << QStringLiteral("# ä ä");
}

// ".g" files are read as UTF-8, a byte that is not UTF-8 as its Latin-1 character, and written
// as UTF-8.
void tst_WorksheetOpen::gapSourceEncoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString file = dir.filePath(QStringLiteral("source.g"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    f.close();
    Worksheet w;
    // No GAP is needed for the file.
    w.session()->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral("/nonexistent/vesk-test/gap")};
        return cmd;
    });
    QString error;
    QVERIFY2(w.open(file, error), qPrintable(error));
    auto *prompt = dynamic_cast<sarn::ws::PromptBlock *>(w.document()->firstBlock());
    QVERIFY(prompt);
    QCOMPARE(prompt->text().replace(QChar(0x2029), QLatin1Char('\n')), text);

    const QString saved = dir.filePath(QStringLiteral("saved.g"));
    w.save(saved, GapSourceFile);
    QFile back(saved);
    QVERIFY(back.open(QIODevice::ReadOnly));
    const QByteArray written = back.readAll();
    QVERIFY(written.startsWith(gapsource::Header));
    QCOMPARE(written.mid(written.indexOf('\n') + 1), text.toUtf8() + '\n');
}

// A ".g" file this program wrote opens as its blocks, each output with its input.
void tst_WorksheetOpen::gapSourceBlocks()
{
    const QString file = dir.filePath(QStringLiteral("blocks.g"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(gapsource::Header)
            + "\n#% About x\nx := 1;\nx;\n#> 1\n#>! oops\ny;\n#+\n#> 2\n");
    f.close();
    Worksheet w;
    w.session()->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral("/nonexistent/vesk-test/gap")};
        return cmd;
    });
    QString error;
    QVERIFY2(w.open(file, error), qPrintable(error));
    QStringList kinds;
    for (sarn::ws::Block *b = w.document()->firstBlock(); b; b = b->next()) {
        const auto *out = dynamic_cast<sarn::ws::OutputBlock *>(b);
        const QString kind = sarn::ws::isPromptBlock(b) ? "P"
                             : sarn::ws::isTextBlock(b) ? "T"
                             : out->outputType() == 0   ? "O"
                                                        : "E";
        kinds << kind + ":"
                     + static_cast<sarn::ws::TextBlockBase *>(b)->text().replace(QChar(0x2029),
                                                                                 "/");
    }
    QCOMPARE(kinds.join('|'), QStringLiteral("T:About x|P:x := 1;/x;|O:1|E:oops|P:y;|O:2"));
    auto *x = static_cast<sarn::ws::PromptBlock *>(w.document()->firstBlock()->next());
    QCOMPARE(x->outputBlock(0), x->next());
    QCOMPARE(x->outputBlock(1), x->next()->next());
    auto *y = static_cast<sarn::ws::PromptBlock *>(x->next()->next()->next());
    QCOMPARE(y->outputBlock(0), y->next());
    QCOMPARE(y->outputBlock(1), nullptr);
    QCOMPARE(w.fileFormat(), GapSourceFile);
}

QTEST_MAIN(tst_WorksheetOpen)
#include "tst_worksheetopen.moc"
