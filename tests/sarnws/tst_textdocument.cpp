/*
 * Checks the text document of a worksheet: prompt, output and text blocks laid over the paragraphs
 * of one QTextDocument, with an undo history. Tests build a document with add(), change it through
 * the document or a block, and compare layout(), which gives the owner and text of each paragraph.
 * framesAreRight() checks that the blocks' cursors still enclose their paragraphs without gaps.
 * Positions are offsets in the whole document, where a paragraph break takes one. Output goes
 * through addText() and finishOutput(), which hold back trailing line breaks and add no undo
 * steps.
 */
#include "sarnws/richtext.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "tests/funcmessage.h"

#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace sarn::ws;

namespace {

// Every paragraph's owner as a letter per block ("P" prompt, "O" output, "T" text) with its
// index, and the text: "P0:abc|O1:x".
QString layout(TextDocument &doc)
{
    // The place in this list is the number printed after the letter. A paragraph whose owner is
    // not in the list would show -1, and one without an owner shows a dash.
    QList<Block *> blocks;
    for (Block *b = doc.firstBlock(); b; b = b->next())
        blocks << b;
    QStringList out;
    for (QTextBlock tb = doc.textDocument()->begin(); tb.isValid(); tb = tb.next()) {
        auto *data = dynamic_cast<WsUserData *>(tb.userData());
        QString owner = QStringLiteral("-");
        if (data) {
            const char kind = isPromptBlock(data->block)   ? 'P'
                              : isOutputBlock(data->block) ? 'O'
                                                           : 'T';
            owner = QString(QLatin1Char(kind)) + QString::number(blocks.indexOf(data->block));
        }
        out << owner + QLatin1Char(':') + tb.text();
    }
    return out.join(QLatin1Char('|'));
}

// The start and end cursors of every block frame exactly its own paragraphs.
bool framesAreRight(TextDocument &doc)
{
    for (Block *b = doc.firstBlock(); b; b = b->next()) {
        if (Block::blockAt(b->startCursor()) != b || Block::blockAt(b->endCursor()) != b)
            return false;
        if (!b->startCursor().atBlockStart() || !b->endCursor().atBlockEnd())
            return false;
        // The break between two paragraphs takes one position, so a block starts one after the end
        // of the block before: with "a" at 0 to 1, the next starts at 2.
        if (b->next() && b->next()->startCursor().position() != b->endCursor().position() + 1)
            return false;
    }
    return true;
}

template <typename T>
T *make()
{
    return new T;
}
template <>
OutputBlock *make<OutputBlock>()
{
    return new OutputBlock(0);
}

// `after` counts just when `append` is false, and null then means the front. The block goes into
// the document before its text does, so the text is added to a paragraph that the block already
// owns.
template <typename T>
T *add(TextDocument &doc, const QString &text, Block *after = nullptr, bool append = true)
{
    T *b = make<T>();
    if (append)
        doc.appendBlock(b);
    else
        doc.insertBlock(b, after);
    if (!text.isEmpty())
        b->append(text);
    return b;
}

} // namespace

class tst_TextDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstBlockUsesTheExistingParagraph();
    void insertBlocks_data();
    void insertBlocks();
    void appendBlocksAsOneByOne_data();
    void appendBlocksAsOneByOne();
    void deleteBlocks_data();
    void deleteBlocks();
    void interactiveDeletion_data();
    void interactiveDeletion();
    void selectionsAcrossBlocks();
    void typingIntoBlocks();
    void positions();
    void textBetweenIsTheSelection_data();
    void textBetweenIsTheSelection();
    void heldBackLineBreaks_data();
    void heldBackLineBreaks();
    void finishedOutputKeepsBlankLines_data();
    void finishedOutputKeepsBlankLines();
    void bellIsHeardNotShown();
    void markupOutput();
    void undoMerging_data();
    void undoMerging();
    void groupsAndReplacement();
    void modifiedState();
    void formatChangesUndo();
    void deletionUndoKeepsFormats();
    void newParagraphsBelongToTheirBlock();
    void errorUnderlineVanishes();
    void outputLinks();
    void misuse();
};

void tst_TextDocument::firstBlockUsesTheExistingParagraph()
{
    // A new QTextDocument already has one empty paragraph. The first block takes it over and
    // formats it instead of adding another, which would leave a stray paragraph without an owner.
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, QString());
    QCOMPARE(doc.textDocument()->blockCount(), 1);
    QCOMPARE(doc.textDocument()->firstBlock().blockFormat().leftMargin(), 10.0);
    QCOMPARE(Block::blockAt(p->startCursor()), p);
    QCOMPARE(p->pen().color(), QColor(Qt::darkRed));
}

void tst_TextDocument::insertBlocks_data()
{
    QTest::addColumn<int>("where"); // 0 front, 1 between, 2 end
    QTest::addColumn<QString>("expected");
    QTest::newRow("front") << 0 << "T0:new|P1:a|P1:a2|O2:b";
    QTest::newRow("between") << 1 << "P0:a|P0:a2|T1:new|O2:b";
    QTest::newRow("end") << 2 << "P0:a|P0:a2|O1:b|T2:new";
}

void tst_TextDocument::insertBlocks()
{
    QFETCH(int, where);
    QFETCH(QString, expected);
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, QStringLiteral("a\na2"));
    auto *o = add<OutputBlock>(doc, QString());
    o->addText(QStringLiteral("b"), false);
    Block *after = where == 0 ? nullptr : where == 1 ? static_cast<Block *>(p) : o;
    auto *t = add<TextBlock>(doc, QString(), after, false);
    t->append(QStringLiteral("new"));
    QCOMPARE(layout(doc), expected);
    QVERIFY(framesAreRight(doc));
    QCOMPARE(p->text(), QStringLiteral("a\u2029a2"));
    QCOMPARE(static_cast<TextBlockBase *>(o)->text(), QStringLiteral("b"));
    QCOMPARE(t->text(), QStringLiteral("new"));
}

void tst_TextDocument::appendBlocksAsOneByOne_data()
{
    QTest::addColumn<bool>("existing");  // blocks in the document before
    QTest::addColumn<QString>("markup"); // ";" between blocks, kinds by the first letter
    // The string is split at ";", so the markup must not contain one, which rules out entities.
    // The first letter picks the kind and the rest is the content: "Oout\nmore" is an output of
    // two paragraphs, and "T" is an empty text block.
    QTest::newRow("into an empty document") << false << "P1+1;Oout\nmore;T";
    QTest::newRow("after blocks") << true << "T<span font-weight=\"600\">bold</span> x;P";
    QTest::newRow("formats and a link")
        << false << "Osee <a href=\"ghelp:Size\">Size</a>\n\n<span color=\"#ff0000\">red</span>;P";
    QTest::newRow("empty blocks only") << true << "P;O;T";
}

void tst_TextDocument::appendBlocksAsOneByOne()
{
    // The bulk append of a file's blocks leaves the document exactly as appending each block
    // and inserting its content would: paragraphs, owners, formats, frames, later edits.
    QFETCH(bool, existing);
    QFETCH(QString, markup);
    TextDocument one, bulk;
    for (TextDocument *doc : {&one, &bulk}) {
        // Adds a mark to links, so the comparison shows that both ways of adding content send them
        // through the processor.
        doc->setLinkProcessor([](const QString &href) { return href + QStringLiteral("#p"); });
        if (existing) {
            add<PromptBlock>(*doc, QStringLiteral("x := 1;"));
            add<TextBlock>(*doc, QStringLiteral("note"));
        }
    }
    auto makeBlock = [](QChar kind) -> Block * {
        if (kind == QLatin1Char('P'))
            return new PromptBlock;
        if (kind == QLatin1Char('O'))
            return new OutputBlock(0);
        return new TextBlock;
    };
    QList<QPair<Block *, rt::Fragment>> blocks;
    for (const QString &part : markup.split(QLatin1Char(';'))) {
        const rt::Fragment content = rt::parse(part.mid(1));
        Block *b = makeBlock(part.at(0));
        one.appendBlock(b);
        QTextCursor c = b->startCursor();
        one.insertFragment(c, content);
        // The bulk document gets a block object of its own, as a block belongs to one document;
        // the content is the same.
        blocks.append({makeBlock(part.at(0)), content});
    }
    bulk.appendBlocks(blocks);

    QCOMPARE(layout(bulk), layout(one));
    // The HTML carries the formats and links, which layout() does not show.
    QCOMPARE(bulk.textDocument()->toHtml(), one.textDocument()->toHtml());
    QVERIFY(framesAreRight(bulk));
    QVERIFY(bulk.isModified());
    // Adding the content of a file is not a step the user can take back, though it marks the
    // document as modified.
    QVERIFY(!bulk.canUndo());
    // Edits at both ends bring out stale cursors and owners: the first shifts the text after it,
    // and the second adds a paragraph to the last block.
    for (TextDocument *doc : {&one, &bulk}) {
        QTextCursor first = doc->firstBlock()->endCursor();
        doc->insertText(first, QStringLiteral("!"), nullptr);
        QTextCursor last = doc->lastBlock()->endCursor();
        doc->insertText(last, QStringLiteral("end\nline"), nullptr);
    }
    QCOMPARE(layout(bulk), layout(one));
    QVERIFY(framesAreRight(bulk));
}

void tst_TextDocument::deleteBlocks_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first") << 0 << "T0:b|P1:c";
    QTest::newRow("middle") << 1 << "P0:a|P1:c";
    QTest::newRow("last") << 2 << "P0:a|T1:b";
}

void tst_TextDocument::deleteBlocks()
{
    QFETCH(int, which);
    QFETCH(QString, expected);
    TextDocument doc;
    QList<Block *> blocks{add<PromptBlock>(doc, "a"), add<TextBlock>(doc, "b"),
                          add<PromptBlock>(doc, "c")};
    doc.deleteBlock(blocks.at(which));
    QCOMPARE(layout(doc), expected);
    QVERIFY(framesAreRight(doc));

    // A QTextDocument can't have fewer than one paragraph, so deleting the only block leaves an
    // empty one without an owner.
    TextDocument single;
    auto *only = add<PromptBlock>(single, "x\ny");
    single.deleteBlock(only);
    QCOMPARE(layout(single), QStringLiteral("-:"));
    QVERIFY(!single.firstBlock() && !single.lastBlock());
}

void tst_TextDocument::interactiveDeletion_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("beeps");
    QTest::addColumn<QString>("expected");

    // The document: prompt "ab|cd" (two paragraphs), output "out", prompt "x".
    QTest::newRow("backspace inside")
        << 1 << int(TextDocument::DeletePreviousChar) << true << false << "P0:b|P0:cd|O1:out|P2:x";
    // Positions: "ab" 0-1, break 2, "cd" 3-4, break 5, "out" 6-8, break 9, "x" 10. Backspace at 10
    // would take the break between two blocks and so join them, hence the refusal with a beep.
    QTest::newRow("backspace at a block start") << 10 << int(TextDocument::DeletePreviousChar)
                                                << false << true << "P0:ab|P0:cd|O1:out|P2:x";
    // There is nothing before position 0, so nothing is deleted, but without the beep of a
    // refusal.
    QTest::newRow("backspace at the document start") << 0 << int(TextDocument::DeletePreviousChar)
                                                     << false << false << "P0:ab|P0:cd|O1:out|P2:x";
    QTest::newRow("delete in output")
        << 6 << int(TextDocument::DeleteNextChar) << false << true << "P0:ab|P0:cd|O1:out|P2:x";
    QTest::newRow("end of line mid paragraph")
        << 0 << int(TextDocument::DeleteEndOfLine) << true << false << "P0:|P0:cd|O1:out|P2:x";
    // At 2 no text is left on the line, so the break itself goes and the paragraphs join; both
    // belong to one block. At 5, in the next row, the break is the edge of the block and has to
    // stay.
    QTest::newRow("end of line joins paragraphs")
        << 2 << int(TextDocument::DeleteEndOfLine) << true << false << "P0:abcd|O1:out|P2:x";
    QTest::newRow("end of line at block end")
        << 5 << int(TextDocument::DeleteEndOfLine) << false << true << "P0:ab|P0:cd|O1:out|P2:x";
}

void tst_TextDocument::interactiveDeletion()
{
    QFETCH(int, position);
    QFETCH(int, type);
    QFETCH(bool, deleted);
    QFETCH(bool, beeps);
    QFETCH(QString, expected);
    TextDocument doc;
    add<PromptBlock>(doc, "ab\ncd");
    add<OutputBlock>(doc, QString())->addText(QStringLiteral("out"), false);
    add<PromptBlock>(doc, "x");
    QSignalSpy beep(&doc, &TextDocument::beep);
    QTextCursor c(doc.textDocument());
    c.setPosition(position);
    QCOMPARE(doc.deleteInteractive(c, TextDocument::DeleteType(type)), deleted);
    QCOMPARE(beep.count(), beeps ? 1 : 0);
    QCOMPARE(layout(doc), expected);
    QVERIFY(framesAreRight(doc));
}

void tst_TextDocument::selectionsAcrossBlocks()
{
    TextDocument doc;
    auto *a = add<PromptBlock>(doc, "a");
    add<TextBlock>(doc, "b");
    auto *c = add<PromptBlock>(doc, "c");
    QSignalSpy beep(&doc, &TextDocument::beep);
    QTextCursor cr = a->startCursor();
    // The blocks start at 0, 2 and 4. A selection of 0 to 5 reaches into the last block and is
    // refused with one beep. The selection of 0 to 4 made next ends exactly at that block's start,
    // so the first two blocks are removed whole, with their breaks.
    cr.setPosition(c->startCursor().position() + 1, QTextCursor::KeepAnchor);
    QVERIFY(!doc.deleteInteractive(cr, TextDocument::DeleteSelection));
    QCOMPARE(beep.count(), 1);
    cr.setPosition(a->startCursor().position());
    cr.setPosition(c->startCursor().position(), QTextCursor::KeepAnchor);
    QVERIFY(doc.deleteInteractive(cr, TextDocument::DeleteSelection));
    QCOMPARE(layout(doc), QStringLiteral("P0:c"));
    QCOMPARE(cr.position(), 0);

    // The delete-block command with a selection ending at a block start spares that block.
    auto *d = add<TextBlock>(doc, "d");
    add<PromptBlock>(doc, "e");
    cr = doc.firstBlock()->startCursor();
    // With "c" at 0, "d" at 2 and "e" at 4, the selection ends at 3, the end of "d". It touches
    // the blocks "c" and "d", so both go, and "e" stays.
    cr.setPosition(d->startCursor().position() + 1, QTextCursor::KeepAnchor);
    QVERIFY(doc.deleteBlocks(cr));
    QCOMPARE(layout(doc), QStringLiteral("P0:e"));
}

void tst_TextDocument::typingIntoBlocks()
{
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, "hello");
    auto *o = add<OutputBlock>(doc, QString());
    o->addText(QStringLiteral("out"), false);
    QSignalSpy beep(&doc, &TextDocument::beep);
    QTextCursor c = o->startCursor();
    QVERIFY(!doc.insertInteractive(c, QStringLiteral("x"), nullptr, false));
    QCOMPARE(beep.count(), 1);

    c = p->startCursor();
    c.setPosition(1, QTextCursor::KeepAnchor);
    QVERIFY(doc.insertInteractive(c, QStringLiteral("J"), nullptr, false));
    QCOMPARE(p->text(), QStringLiteral("Jello"));
    doc.undo(&c);
    QCOMPARE(p->text(), QStringLiteral("hello")); // replacement undone in one step

    // In overwrite mode the typed letter takes the place of the one after the cursor, with no
    // selection needed.
    c = p->startCursor();
    QVERIFY(doc.insertInteractive(c, QStringLiteral("Y"), nullptr, true)); // overwrite
    QCOMPARE(p->text(), QStringLiteral("Yello"));
}

void tst_TextDocument::positions()
{
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, "one\ntwo\nthree");
    auto *t = add<TextBlock>(doc, "end");
    // Negative positions count from the end, -1 being the last. The prompt's lines start at 0, 4
    // and 8, the break after "three" is 13, and "end" fills 14 to 16 with 17 behind it; so -5 is
    // 13 and -4 is 14.
    QCOMPARE(Block::atPosition(&doc, -1), t);
    QCOMPARE(Block::atPosition(&doc, 0), p);
    QCOMPARE(Block::atPosition(&doc, -5), p); // at the separator: the end of the prompt block
    QCOMPARE(Block::atPosition(&doc, -4), t);
    // A line past the end falls back to the last one, with a debug message; -1 is a way to ask for
    // the last line.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("cursorAtLine.*: invalid value 99"));
    QCOMPARE(p->cursorAtLine(99).block().text(), QStringLiteral("three"));
    QCOMPARE(p->cursorAtLine(1).block().text(), QStringLiteral("two"));
    QCOMPARE(p->cursorAtLine(-1).block().text(), QStringLiteral("three"));
    QCOMPARE(p->cursorAt(1, 2).position(), 6);
    QCOMPARE(p->cursorAt(1, 50).position(), 7); // end of that line
    QCOMPARE(p->cursorAt(0, -1).position(), 3);
    QCOMPARE(p->lines(), (QStringList{"one", "two", "three"}));
}

void tst_TextDocument::heldBackLineBreaks_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pending");
    // The break after "b" is held until "c" comes with the next call, and then becomes the
    // paragraph break between them.
    QTest::newRow("lines over two calls") << QStringList{"a\nb\n", "c"} << "a\u2029b\u2029c" << 0;
    QTest::newRow("only line breaks") << QStringList{"\n\n"} << "" << 2;
    // The two held breaks go in ahead of the text that follows, so "x" lands in the third
    // paragraph.
    QTest::newRow("then text") << QStringList{"\n\n", "x"} << "\u2029\u2029x" << 0;
    QTest::newRow("crlf") << QStringList{"a\r\nb"} << "a\u2029b" << 0;
    QTest::newRow("trailing break held") << QStringList{"2\n"} << "2" << 1;
    QTest::newRow("empty lines survive") << QStringList{"a\n\n\nb"} << "a\u2029\u2029\u2029b" << 0;
}

void tst_TextDocument::heldBackLineBreaks()
{
    QFETCH(QStringList, calls);
    QFETCH(QString, text);
    QFETCH(int, pending);
    TextDocument doc;
    add<PromptBlock>(doc, "1+1;");
    auto *o = add<OutputBlock>(doc, QString());
    for (const QString &call : calls)
        o->addText(call, false);
    QCOMPARE(o->text(), text);
    QCOMPARE(o->pendingLineBreaks(), pending);
    QVERIFY(framesAreRight(doc));
    // Output is not undone: undo takes back only the input typed before it.
    while (doc.canUndo())
        doc.undo();
    QCOMPARE(o->text(), text);
    QVERIFY(doc.isModified());
}

void tst_TextDocument::finishedOutputKeepsBlankLines_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("foldLines"); // 0: no folding
    QTest::addColumn<QString>("text");
    // One of the held breaks ends the last line and the others become blank lines. Two breaks
    // after "abc" give one blank paragraph; three breaks with no text give two separators, which
    // makes three empty paragraphs.
    QTest::newRow("one line end") << QStringList{"2\n"} << 0 << "2";
    QTest::newRow("no line end") << QStringList{"abc"} << 0 << "abc";
    QTest::newRow("a blank line at the end") << QStringList{"abc\n\n"} << 0 << "abc\u2029";
    QTest::newRow("over calls") << QStringList{"a\n", "\n", "\n"} << 0 << "a\u2029\u2029";
    QTest::newRow("blank lines only") << QStringList{"\n\n\n"} << 0 << "\u2029\u2029";
    QTest::newRow("inside and at the end")
        << QStringList{"a\n\nb\n\n"} << 0 << "a\u2029\u2029b\u2029";
    // With a limit of 3 these 9 lines are folded, yet text() gives the whole output, and the blank
    // line at the end is kept as it is without folding.
    QTest::newRow("folded") << QStringList{"1\n2\n3\n4\n5\n6\n7\n8\n9\n\n"} << 3
                            << "1\u20292\u20293\u20294\u20295\u20296\u20297\u20298\u20299\u2029";
}

// Once the output is complete (the next prompt came), the line breaks held back become its blank
// lines at the end, as a terminal shows them; the last one ends the last line.
void tst_TextDocument::finishedOutputKeepsBlankLines()
{
    QFETCH(QStringList, calls);
    QFETCH(int, foldLines);
    QFETCH(QString, text);
    TextDocument doc;
    doc.setOutputFoldLines(foldLines);
    add<PromptBlock>(doc, "Display(x);");
    auto *o = add<OutputBlock>(doc, QString());
    for (const QString &call : calls)
        o->addText(call, false);
    o->finishOutput();
    QCOMPARE(o->text(), text);
    QVERIFY(framesAreRight(doc));
    // Finished twice: nothing more.
    o->finishOutput();
    QCOMPARE(o->text(), text);
}

void tst_TextDocument::bellIsHeardNotShown()
{
    TextDocument doc;
    auto *o = add<OutputBlock>(doc, QString());
    QSignalSpy bells(&doc, &TextDocument::bell);
    QSignalSpy beeps(&doc, &TextDocument::beep);
    o->addText(QStringLiteral("a\x07"), false);
    o->addText(QStringLiteral("b\n"), false);
    QCOMPARE(bells.size(), 1);
    // Here the BEL ends an escape sequence that sets a window title, so it does not ring, and the
    // sequence is dropped from the text. The literal is split before "c" because a hex escape
    // takes in as many hex digits as follow it.
    o->addText(QStringLiteral("\x1b]0;title\x07"
                              "c"),
               false);
    QCOMPARE(bells.size(), 1);
    QCOMPARE(o->text(), QStringLiteral("ab\u2029c"));
    QCOMPARE(beeps.size(), 0);
}

void tst_TextDocument::markupOutput()
{
    TextDocument doc;
    auto *o = add<OutputBlock>(doc, QString());
    o->addText(QStringLiteral("Help: several entries\n"), false);
    // The break held from the plain line goes in before this markup, and the break after the link
    // is held in turn. So the three calls make three paragraphs, with nothing after the last.
    o->addText(QStringLiteral("<a href=\"gfile:/a.html\">[1] A</a>\n"), true);
    o->addText(QStringLiteral("<a href=\"gfile:/b.html\">[2] B</a>\n"), true);
    QCOMPARE(o->text(), QStringLiteral("Help: several entries\u2029[1] A\u2029[2] B"));
    // charFormat() gives the format of the character before the cursor, so the cursor moves one
    // character into the second line to read the link.
    QTextCursor c = o->startCursor();
    c.movePosition(QTextCursor::NextBlock);
    c.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(c.charFormat().anchorHref(), QStringLiteral("gfile:/a.html"));
    QCOMPARE(c.charFormat().foreground().color(), QColor(Qt::blue));
    QVERIFY(framesAreRight(doc));
}

void tst_TextDocument::undoMerging_data()
{
    QTest::addColumn<QString>("keys"); // t: type a letter, b: backspace, d: delete, m: move left
    QTest::addColumn<QString>("afterOneUndo");
    QTest::addColumn<int>("cursor");
    QTest::newRow("typing merges") << "ttt"
                                   << "xyz" << 3;
    QTest::newRow("typing after a move") << "ttmt"
                                         << "xyzab" << 4;
    QTest::newRow("backspaces merge") << "bbb"
                                      << "xyz" << 3;
    QTest::newRow("deletes merge") << "mmmddd"
                                   << "xyz" << 0;
}

void tst_TextDocument::undoMerging()
{
    QFETCH(QString, keys);
    QFETCH(QString, afterOneUndo);
    QFETCH(int, cursor);
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, QString());
    QTextCursor c = p->startCursor();
    doc.insertText(c, QStringLiteral("xyz"), nullptr);
    doc.setModified(false);
    // A fresh history: the insert above is one step of its own.
    int letter = 0;
    // Letters alternate between "a" and "b": "ttmt" types "ab", moves back between the two and
    // types "a", which gives "xyzaab". The move ends the run of typing, so the last "a" is undone
    // by itself.
    for (QChar k : keys) {
        if (k == 't')
            doc.insertInteractive(c, QString(QLatin1Char("ab"[letter++ % 2])), nullptr, false);
        else if (k == 'b')
            doc.deleteInteractive(c, TextDocument::DeletePreviousChar);
        else if (k == 'd')
            doc.deleteInteractive(c, TextDocument::DeleteNextChar);
        else if (k == 'm')
            c.movePosition(QTextCursor::PreviousCharacter);
    }
    doc.undo(&c);
    if (keys == QLatin1String("ttmt")) {
        // Two steps: the letter after the move is its own.
        QCOMPARE(p->text(), QStringLiteral("xyzab"));
        doc.undo(&c);
        QCOMPARE(p->text(), QStringLiteral("xyz"));
        return;
    }
    QCOMPARE(p->text(), afterOneUndo);
    QCOMPARE(c.position(), cursor);
}

void tst_TextDocument::groupsAndReplacement()
{
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, QString());
    QTextCursor c = p->startCursor();
    doc.insertText(c, QStringLiteral("old"), nullptr);
    p->setText(QStringLiteral("new text"));
    QCOMPARE(p->text(), QStringLiteral("new text"));
    doc.undo(&c);
    QCOMPARE(p->text(), QStringLiteral("old"));
    c = p->endCursor();
    // Groups nest: the inner endGroup() does not finish the step yet, so "1" and "2" belong
    // together and a single undo takes both.
    doc.beginGroup();
    doc.beginGroup();
    doc.insertText(c, QStringLiteral("1"), nullptr);
    doc.endGroup();
    doc.insertText(c, QStringLiteral("2"), nullptr);
    doc.endGroup();
    // One endGroup() too many is reported and otherwise ignored; the undo after it still takes
    // back the finished group.
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("sarn::ws::UndoStack::endGroup", "oops"));
    doc.endGroup();
    doc.undo(&c);
    QCOMPARE(p->text(), QStringLiteral("old"));
    doc.redo(&c);
    QCOMPARE(p->text(), QStringLiteral("old12"));
}

void tst_TextDocument::modifiedState()
{
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, QString());
    QVERIFY(doc.isModified()); // building the document counts
    QSignalSpy spy(&doc, &TextDocument::modificationChanged);
    doc.setModified(false);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!doc.isModified());
    QTextCursor c = p->startCursor();
    doc.insertInteractive(c, QStringLiteral("a"), nullptr, false);
    QVERIFY(doc.isModified());
    // The unmodified state is now the one with "a" in it. Undo leaves that state, so the document
    // counts as modified; redo comes back to it, and the mark goes away again.
    doc.setModified(false);
    spy.clear();
    doc.undo(&c);
    QVERIFY(doc.isModified());
    QCOMPARE(spy.count(), 1);
    doc.redo(&c);
    QVERIFY(!doc.isModified());

    QSignalSpy undoable(&doc, &TextDocument::undoAvailable);
    auto *o = add<OutputBlock>(doc, QString());
    o->addText(QStringLiteral("2"), false);
    // Output changes the document and leaves the user's steps undoable.
    QVERIFY(doc.canUndo());
    QVERIFY(doc.isModified());
    QCOMPARE(undoable.count(), 0);
}

void tst_TextDocument::formatChangesUndo()
{
    TextDocument doc;
    auto *t = add<TextBlock>(doc, QString());
    QTextCursor c = t->startCursor();
    doc.insertText(c, QStringLiteral("plain words"), nullptr);
    c.setPosition(t->startCursor().position());
    c.setPosition(5, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    doc.applyFormat(c, bold);
    // A second cursor, since undo and redo may move `c`. At 2 it reads the format of "l", the
    // character before it, which lies inside the changed word.
    QTextCursor probe = t->startCursor();
    probe.setPosition(2);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
    doc.undo(&c);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Normal));
    QCOMPARE(t->text(), QStringLiteral("plain words"));
    doc.redo(&c);
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
}

void tst_TextDocument::deletionUndoKeepsFormats()
{
    TextDocument doc;
    auto *t = add<TextBlock>(doc, QString());
    QTextCursor c = t->startCursor();
    QTextCharFormat italic;
    italic.setFontItalic(true);
    doc.insertText(c, QStringLiteral("ab"), nullptr);
    doc.insertText(c, QStringLiteral("cd"), &italic);
    // Selects "bcd", which spans the change of format, so undo has to bring back more than one
    // run.
    c.setPosition(1);
    c.setPosition(4, QTextCursor::KeepAnchor);
    QVERIFY(doc.deleteInteractive(c, TextDocument::DeleteSelection));
    QCOMPARE(t->text(), QStringLiteral("a"));
    doc.undo(&c);
    QCOMPARE(t->text(), QStringLiteral("abcd"));
    QTextCursor probe = t->startCursor();
    // At 2 the cursor reads "b" and at 4 it reads "d": the first must come back upright and the
    // second italic.
    probe.setPosition(2);
    QVERIFY(!probe.charFormat().fontItalic());
    probe.setPosition(4);
    QVERIFY(probe.charFormat().fontItalic());
}

void tst_TextDocument::newParagraphsBelongToTheirBlock()
{
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, "x");
    add<TextBlock>(doc, "t");
    QTextCursor c = p->endCursor();
    // The text starts with a break and holds another, so the prompt grows from one paragraph to
    // three. The new ones need the prompt as their owner, or its end cursor would no longer frame
    // them.
    doc.insertText(c, QStringLiteral("\nfor i in l do\nod;"), nullptr);
    QCOMPARE(layout(doc), QStringLiteral("P0:x|P0:for i in l do|P0:od;|T1:t"));
    QVERIFY(framesAreRight(doc));
    doc.undo(&c);
    QCOMPARE(layout(doc), QStringLiteral("P0:x|T1:t"));
}

void tst_TextDocument::errorUnderlineVanishes()
{
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, "1+;");
    p->highlightError(0, 2, 2);
    QVERIFY(p->isErrorHighlighted());
    QTextCursor probe = p->startCursor();
    probe.setPosition(3);
    QCOMPARE(probe.charFormat().underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    // An edit of the input removes the mark even when it lies outside the marked text: a blank
    // typed at the end is enough.
    QTextCursor c = p->endCursor();
    doc.insertInteractive(c, QStringLiteral(" "), nullptr, false);
    QVERIFY(!p->isErrorHighlighted());
    QCOMPARE(probe.charFormat().underlineStyle(), QTextCharFormat::NoUnderline);
}

void tst_TextDocument::outputLinks()
{
    TextDocument doc;
    auto *p = add<PromptBlock>(doc, "x;");
    auto *o = new OutputBlock(0);
    doc.insertBlock(o, p);
    // One call sets both directions: the output learns its prompt as well. Deleting the output
    // clears the prompt's side, which would otherwise point at a deleted block.
    p->setOutputBlock(0, o);
    QCOMPARE(o->promptBlock(), p);
    QCOMPARE(p->outputBlock(0), o);
    doc.deleteBlock(o);
    QCOMPARE(p->outputBlock(0), nullptr);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("assertion `type >= 0 && type < 2'"));
    QCOMPARE(p->outputBlock(2), nullptr);
}

void tst_TextDocument::misuse()
{
    TextDocument doc, other;
    // Wrong calls are reported as failed assertions and then return, and the program goes on. The
    // three cases are no block at all, a block of another document, and a block that is in no
    // document.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("insertBlock.*assertion `block != 0'"));
    doc.insertBlock(nullptr, nullptr);
    auto *b = add<PromptBlock>(other, "x");
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("deleteBlock.*assertion `block->impl->doc == this'"));
    doc.deleteBlock(b);
    TextBlock loose;
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("text.*assertion `document\\(\\) != 0'"));
    QCOMPARE(loose.text(), QString());
}

void tst_TextDocument::textBetweenIsTheSelection_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // Paragraphs "ab", "", "cde" and "f": positions 0-2, 3, 4-7, 8-9.
    QTest::newRow("empty") << 4 << 4;
    QTest::newRow("reversed") << 5 << 4;
    QTest::newRow("inside a paragraph") << 5 << 7;
    QTest::newRow("up to a paragraph's end") << 0 << 2;
    // 1 to 3 covers "b" and the break behind it; 3 to 4, in the next row, is nothing but the break
    // of the empty paragraph.
    QTest::newRow("over a paragraph's end") << 1 << 3;
    QTest::newRow("an empty paragraph") << 3 << 4;
    QTest::newRow("from mid to mid") << 1 << 9;
    QTest::newRow("all") << 0 << 9;
}

// The text read from the paragraphs is the text a selection gives, paragraph ends and all.
void tst_TextDocument::textBetweenIsTheSelection()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("ab\n\ncde\nf"));
    QTextCursor c(&doc);
    c.setPosition(from);
    // A cursor selects in either direction, so 5 to 4 would give a character. For the reversed row
    // the end is raised to 5, which makes the expected text empty.
    c.setPosition(std::max(from, to), QTextCursor::KeepAnchor);
    QCOMPARE(textBetween(&doc, from, to), c.selectedText());
    QCOMPARE(textBetween(nullptr, from, to), QString());
}

QTEST_MAIN(tst_TextDocument)
#include "tst_textdocument.moc"
