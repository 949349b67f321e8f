/*
 * Keeps one QTextDocument divided into a linked list of blocks and turns edits of its text into
 * commands that can be undone and redone. An edit usually enters through TextDocument, is checked
 * and packed into a command by TextDocumentPrivate, and runs when UndoStack pushes it; text of
 * blocks that are not editable goes the same way but leaves no undo step. Commands name blocks by
 * id and offset, so they outlive changes elsewhere and the deletion and recreation of a block. The
 * document's cursorOut pointer is how a running command reports where the cursor should go.
 * BlockAppender is the bulk path: it writes text first, gives the blocks their cursors afterwards,
 * and can roll back until it is finished.
 */
#include "sarnws/wstextdocument.h"

#include "sarnws/wsblock.h"
#include "sarnws/wsblock_p.h"
#include "sarnws/wsdiag_p.h"
#include "sarnws/wstextdocument_p.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QtDebug>

#include <algorithm>

namespace sarn::ws {

// Works a paragraph at a time on the half-open range [from, to) and adds a paragraph's closing
// separator only when its position is in the range. With "ab" at 0 and "cd" at 3, the range 1 to 4
// takes "b", the separator at 2 and "c". A null document or an empty or reversed range gives an
// empty string.
QString textBetween(const QTextDocument *doc, int from, int to)
{
    QString text;
    if (!doc || to <= from)
        return text;
    text.reserve(to - from);
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        const int start = b.position();
        const QString line = b.text();
        const int first = std::max(from - start, 0);
        const int last = std::min(to - start, int(line.size()));
        if (last > first)
            text += QStringView(line).mid(first, last - first);
        if (const int separator = start + b.length() - 1; separator >= from && separator < to)
            text += doc->characterAt(separator);
    }
    return text;
}

namespace {
QTextBlockFormat marginFormat()
{
    QTextBlockFormat f;
    f.setLeftMargin(10.0);
    return f;
}

// The paragraphs of `fragment` at `c`: the first one goes into the paragraph at the cursor, each
// further one starts a new paragraph. Runs take `baseChar` under their own format; new links
// (`newLinks`) pass the link processor and look like links, text that comes back keeps its own.
// A paragraph of one run with text: a row of them in one format can go in as one text.
bool isSimpleParagraph(const rt::Block &para)
{
    return para.runs().size() == 1 && !para.runs().front().text.isEmpty();
}

// Both paragraphs must have at least one run, which the callers make sure of with
// isSimpleParagraph(). Two plain runs count as equal whatever format they carry, because a plain
// run's format is not merged on insertion.
bool sameFormats(const rt::Block &a, const rt::Block &b)
{
    const rt::TextRun &x = a.runs().front();
    const rt::TextRun &y = b.runs().front();
    return x.plain == y.plain && (x.plain || x.format == y.format) && a.format() == b.format();
}

// Paragraphs [i, end) of `fragment` after the cursor's paragraph, when they are simple, of one
// format, with the cursor's paragraph format and no link: one insertion of their text joined by
// paragraph separators, which the document splits as insertBlock() would, at a fraction of the
// cost of an insertion a paragraph. Returns where it stopped (i when it inserted nothing).
int insertSimpleParagraphs(QTextCursor &c, const rt::Fragment &fragment, int i,
                           const QTextCharFormat &baseChar, const QTextBlockFormat &baseBlock)
{
    const rt::Block &first = fragment.at(i);
    if (!isSimpleParagraph(first))
        return i;
    QTextBlockFormat bf = baseBlock;
    bf.merge(first.format());
    QTextCharFormat cf = baseChar;
    if (!first.runs().front().plain)
        cf.merge(first.runs().front().format);
    // A link has to go through insertParagraphs() for its processing and its looks. The paragraph
    // format must equal the cursor's because paragraphs split off by inserted separators inherit
    // the format of the paragraph they are split from.
    if (cf.isAnchor() || bf != c.blockFormat())
        return i;
    int end = i;
    QString text;
    for (; end < fragment.count(); ++end) {
        const rt::Block &para = fragment.at(end);
        if (!isSimpleParagraph(para) || !sameFormats(first, para))
            break;
        // The separator comes before the text since the cursor still stands at the end of the
        // paragraph before. Paragraphs "b" and "c" after "a" are inserted as separator, "b",
        // separator, "c", with no separator left over at the end.
        text += QChar::ParagraphSeparator;
        text += para.runs().front().text;
    }
    c.insertText(text, cf);
    return end;
}

// The fast path is tried from the second paragraph on, because the first one joins a paragraph
// that already exists and may hold text. `baseBlock` and `baseChar` lie under the fragment's own
// formats, so a property the fragment does not set keeps the base value.
void insertParagraphs(QTextCursor &c, const rt::Fragment &fragment, const QTextCharFormat &baseChar,
                      const QTextBlockFormat &baseBlock, TextDocument::LinkProcessor linkProcessor,
                      bool newLinks = true)
{
    for (int i = 0; i < fragment.count(); ++i) {
        if (i > 0) {
            const int end = insertSimpleParagraphs(c, fragment, i, baseChar, baseBlock);
            if (end > i) {
                // The loop's own increment then lands on the first paragraph not yet inserted.
                // With five alike simple paragraphs, the first goes in by itself, the batch from 1
                // returns 5, i becomes 4 and the loop ends.
                i = end - 1;
                continue;
            }
        }
        const rt::Block &para = fragment.at(i);
        QTextBlockFormat bf = baseBlock;
        bf.merge(para.format());
        if (i == 0)
            c.setBlockFormat(bf);
        else
            c.insertBlock(bf);
        for (const rt::TextRun &run : para.runs()) {
            QTextCharFormat cf = baseChar;
            if (!run.plain && !run.text.isEmpty())
                cf.merge(run.format);
            if (newLinks && cf.isAnchor()) {
                QString href = cf.anchorHref();
                if (linkProcessor && !href.isEmpty())
                    href = linkProcessor(href);
                cf.setAnchorHref(href);
                cf.setUnderlineStyle(QTextCharFormat::SingleUnderline);
                cf.setForeground(QBrush(Qt::blue));
            }
            c.insertText(run.text, cf);
        }
    }
}

// The character format text typed into an empty block starts with: the block's own colour.
QTextCharFormat blockBaseFormat(const Block *block)
{
    QTextCharFormat f;
    f.setForeground(block->pen().brush());
    return f;
}
} // namespace

// Positive positions are capped at the last valid one, 0 is the start, and negative ones count
// back from the end, with -1 the end itself. When the end is at 10, 50 gives 10 and -3 gives 10 +
// 1 - 3 = 8; a count reaching past the start gives 0.
QTextCursor cursorAtEncoded(QTextDocument *doc, int pos)
{
    QTextCursor c(doc);
    if (pos > 0) {
        c.setPosition(std::min(pos, doc->characterCount() - 1));
    } else if (pos == -1) {
        c.movePosition(QTextCursor::End);
    } else if (pos < -1) {
        QTextCursor end(doc);
        end.movePosition(QTextCursor::End);
        c.setPosition(std::max(0, end.position() + 1 + pos));
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// UndoStack

UndoStack::UndoStack()
{
    connect(&stack, &QUndoStack::canUndoChanged, this, &UndoStack::canUndoChanged);
    connect(&stack, &QUndoStack::canRedoChanged, this, &UndoStack::canRedoChanged);
}

// QUndoStack refuses to undo or redo while a macro is open, so undo() and redo() call this first.
// It leaves groupDepth alone: if a group is still running, the next undoable push opens a new
// macro for the rest of it.
void UndoStack::closeMacro()
{
    if (macroOpen) {
        stack.endMacro();
        macroOpen = false;
    }
}

// Takes ownership of the command and runs it in both cases. The caller must not touch it
// afterwards: without undo it is deleted here, and QUndoStack deletes it when it merges into the
// step before.
void UndoStack::push(QUndoCommand *command, bool undoable)
{
    if (!undoable) {
        command->redo();
        delete command;
        markModified();
        return;
    }
    const bool before = isModified();
    // The macro is opened by the first undoable command of a group and not by beginGroup(), so a
    // group in which nothing is done leaves no empty step in the history.
    if (groupDepth > 0 && !macroOpen) {
        stack.beginMacro(macroText);
        macroOpen = true;
    }
    stack.push(command);
    if (isModified() != before)
        Q_EMIT modificationChanged(isModified());
}

void UndoStack::markModified()
{
    const bool before = isModified();
    modified = true;
    if (!before)
        Q_EMIT modificationChanged(true);
}

// The flag is raised before the history goes, because QUndoStack::clear() leaves the stack in its
// clean state and a changed document would otherwise look saved.
void UndoStack::clear()
{
    const bool before = isModified();
    modified = true;
    if (!before)
        Q_EMIT modificationChanged(true);
    closeMacro();
    if (stack.count() > 0 || stack.canUndo() || stack.canRedo())
        stack.clear();
}

// Groups nest by counting, and each call needs its endGroup(). Just the outermost pair bounds the
// macro, so an inner group becomes part of the outer step.
void UndoStack::beginGroup()
{
    if (groupDepth == 0)
        macroText.clear();
    ++groupDepth;
}

void UndoStack::endGroup()
{
    if (groupDepth == 0) {
        qCritical("%s: oops", SARNWS_FUNC.constData());
        return;
    }
    if (--groupDepth == 0)
        closeMacro();
}

namespace {
// A step and the steps grouped in it still fit the document.
bool isApplicable(const QUndoCommand *command, bool undoing)
{
    // A command of this program answers for itself. A group's macro is a plain QUndoCommand
    // without such a test, so its children are asked in turn, and one that does not fit rejects
    // the step as a whole.
    if (const auto *own = dynamic_cast<const UndoCommand *>(command))
        return own->applicable(undoing);
    for (int i = 0; i < command->childCount(); ++i) {
        if (!isApplicable(command->child(i), undoing))
            return false;
    }
    return true;
}
} // namespace

// Returns false only when the step no longer fits, in which case the history has been dropped and
// the document left as it was. With nothing to undo it returns true and changes nothing.
bool UndoStack::undo()
{
    const bool before = isModified();
    closeMacro();
    // index() is the number of steps done, so the step to undo is at index() - 1 and the one to
    // redo at index(). With an index of 3, undo tests command 2 and redo tests command 3.
    if (stack.canUndo() && !isApplicable(stack.command(stack.index() - 1), true)) {
        clear();
        return false;
    }
    stack.undo();
    if (isModified() != before)
        Q_EMIT modificationChanged(isModified());
    return true;
}

bool UndoStack::redo()
{
    const bool before = isModified();
    closeMacro();
    if (stack.canRedo() && !isApplicable(stack.command(stack.index()), false)) {
        clear();
        return false;
    }
    stack.redo();
    if (isModified() != before)
        Q_EMIT modificationChanged(isModified());
    return true;
}

// Clearing the flag also makes the present place in the history the clean one. Setting it leaves
// the stack's clean mark alone.
void UndoStack::setModified(bool flag)
{
    if (isModified() == flag)
        return;
    modified = flag;
    if (!flag)
        stack.setClean();
    Q_EMIT modificationChanged(flag);
}

// ---------------------------------------------------------------------------------------------
// Commands

Block *UndoCommand::blockById(int id) const
{
    return doc ? doc->impl->blockById(id) : nullptr;
}

// `pos` comes in as a document position, and the sign of `len` tells on which side of it the text
// lies: a deletion backwards has a negative length. For a block starting at 40, position 45 is
// kept as 5; once output above has pushed the block to 140, position() gives 145.
EditCommand::EditCommand(TextDocument *doc, int type, int pos, int len,
                         const rt::Fragment &fragment)
    : UndoCommand(doc), type(type), pos(pos), len(len), fragment(fragment)
{
    // Kept from the block's start: output elsewhere may move the block, never the offset.
    if (Block *b = Block::atPosition(doc, pos)) {
        block = b->impl->id;
        this->pos = pos - b->impl->start.position();
    }
    if (type == Insert && fragment.isEmpty())
        qFatal("ASSERT: \"%s\" in file %s, line %d", "!fragment.isEmpty()", __FILE__, __LINE__);
    if (type == Delete && len == 0)
        qFatal("ASSERT: \"%s\" in file %s, line %d", "length != 0", __FILE__, __LINE__);
}

// An empty first paragraph has no neighbouring character to copy a format from, so the text takes
// the block's colour. Elsewhere it continues the format at the cursor.
QTextCharFormat EditCommand::get_format_for_insert(const QTextCursor &cursor)
{
    Block *b = Block::blockAt(cursor);
    if (!b) {
        diag::assertionFailed(SARNWS_FUNC, "b != 0");
        return QTextCharFormat();
    }
    if (cursor.atBlockStart() && cursor.atBlockEnd() && cursor == b->startCursor())
        return blockBaseFormat(b);
    return cursor.charFormat();
}

// Turns the kept offset into a present document position. It gives -1 when the block is gone, a
// case UndoStack rules out with applicable() before it undoes or redoes a step.
int EditCommand::position() const
{
    const Block *b = blockById(block);
    return b ? b->impl->start.position() + pos : -1;
}

// Tests the range against the block's present length. In a block of length 10, a deletion with pos
// 8 and len -3 covers 5 to 8: doing it again needs 8 to be within the block, undoing it just needs
// the insertion point 5.
bool EditCommand::applicable(bool undoing) const
{
    const Block *b = blockById(block);
    if (!b)
        return false;
    const int length = b->impl->end.position() - b->impl->start.position();
    const int first = len < 0 ? pos + len : pos;
    // The text is in the document when an insert is undone or a deletion done again.
    const bool textPresent = (type == Insert) == undoing;
    return first >= 0 && (textPresent ? first + std::abs(len) : first) <= length;
}

// Serves both to do an insertion and to undo a deletion. With a negative length the text lay
// before `pos`, so it goes back in at `at + len`.
void EditCommand::doInsert(bool /*redo*/)
{
    QTextDocument *td = doc->textDocument();
    const int at = position();
    QTextCursor c = cursorAtEncoded(td, len < 0 ? at + len : at);
    c.beginEditBlock();
    Block *block = Block::blockAt(c);
    if (!block) {
        c.endEditBlock();
        diag::assertionFailed(SARNWS_FUNC, "block != 0");
        return;
    }
    const int p0 = c.position();
    const int m0 = c.blockNumber();
    // Has to be asked before the insertion. Text inserted at the block's first position pushes its
    // start cursor behind that text, and the cursor is set back to p0 further down; without that
    // the new text would fall outside the block.
    const bool atStart = c == block->startCursor();

    // Text that was once taken out of this document already has its link targets processed, so it
    // is put back without a second pass through the link processor.
    insertParagraphs(c, fragment, get_format_for_insert(c), c.blockFormat(),
                     doc->impl->linkProcessor, !takenFromDocument);

    // undo() removes exactly `len` characters, so a length of zero is replaced by the distance the
    // cursor travelled.
    if (len == 0)
        len = c.position() - p0;
    if (atStart)
        block->impl->start.setPosition(p0);
    const int m1 = c.blockNumber();
    if (m1 != m0) {
        // Paragraphs created by the insertion need an owner of their own. If it began in paragraph
        // 4 and ended in 6, then 5 and 6 are marked. Each gets a separate object because a
        // QTextBlock owns and deletes its user data.
        QTextBlock tb = td->findBlockByNumber(m0 + 1);
        for (int i = m0 + 1; i <= m1 && tb.isValid(); ++i, tb = tb.next())
            tb.setUserData(new WsUserData(block));
    }
    if (QTextCursor *out = doc->impl->cursorOut) {
        // When a forward deletion is undone, the cursor returns to where it stood, before the text
        // that came back. After a backward deletion it stays behind that text, which is again the
        // old place.
        if (type == Delete && len > 0)
            c.setPosition(at);
        *out = c;
    }
    c.endEditBlock();
}

// The anchor is at `pos` and the signed length picks the direction. The removed text is read from
// the document on each run, so undo restores what was really there with its formats at that time.
void EditCommand::doRemove()
{
    const int at = position();
    QTextCursor c = cursorAtEncoded(doc->textDocument(), at);
    c.setPosition(at + len, QTextCursor::KeepAnchor);
    fragment = rt::Fragment(c);
    takenFromDocument = true;
    c.removeSelectedText();
    if (QTextCursor *out = doc->impl->cursorOut)
        *out = c;
}

void EditCommand::redo()
{
    if (!doc) {
        diag::assertionFailed(SARNWS_FUNC, "doc");
        return;
    }
    if (type == Insert)
        doInsert(true);
    else if (type == Delete)
        doRemove();
    else
        qCritical("%s, line %d: should not be reached", SARNWS_FUNC.constData(), __LINE__);
}

void EditCommand::undo()
{
    if (!doc) {
        diag::assertionFailed(SARNWS_FUNC, "doc");
        return;
    }
    if (type == Insert) {
        const int at = position();
        QTextCursor c = cursorAtEncoded(doc->textDocument(), at);
        c.setPosition(at + len, QTextCursor::KeepAnchor);
        // The text is read back before it goes, so a redo inserts it as it last looked and not as
        // it was first given.
        fragment = rt::Fragment(c);
        takenFromDocument = true;
        c.removeSelectedText();
        if (QTextCursor *out = doc->impl->cursorOut)
            *out = c;
    } else if (type == Delete) {
        doInsert(false);
    } else {
        qCritical("%s, line %d: should not be reached", SARNWS_FUNC.constData(), __LINE__);
    }
}

// QUndoStack has already run `other` when it asks, so its fragment is filled in. True means that
// this command now covers both and that the stack deletes the other one. Steps in different blocks
// stay apart.
bool EditCommand::mergeWith(const QUndoCommand *other)
{
    // A replacement shares the insert's id, so that typing goes on in it.
    const auto *o = dynamic_cast<const EditCommand *>(other);
    if (!o || o->block != block)
        return false;
    if (type == Insert && o->type == Insert) {
        // Typing continues a step when a single character lands right behind it: after "a" at 5
        // with length 1, "b" at 6 joins and the length becomes 2. A longer insertion such as a
        // paste starts its own step.
        if (o->len == 1 && o->pos == pos + len) {
            fragment.append(o->fragment);
            ++len;
            return true;
        }
        return false;
    }
    if (type == Delete && o->type == Delete) {
        // Repeated forward deletion stays at the same offset while the text moves up to it, so the
        // new character goes behind the ones already held.
        if (o->len == 1 && len > 0 && o->pos == pos) {
            fragment.append(o->fragment);
            ++len;
            return true;
        }
        // Repeated backward deletion walks to the left: after pos 8 with length -1, the next one
        // is at 7 = 8 - 1. Its character stood before the others, so it is prepended and the
        // length becomes -2.
        if (o->len == -1 && len < 0 && o->pos == pos + len) {
            fragment.prepend(o->fragment);
            --len;
            return true;
        }
    }
    return false;
}

ReplaceCommand::ReplaceCommand(TextDocument *doc, std::unique_ptr<EditCommand> removal,
                               std::unique_ptr<EditCommand> insertion)
    : UndoCommand(doc), removal(std::move(removal)), insertion(std::move(insertion))
{}

// The insertion's offset is where the selection began, which is right once the selected text is
// gone, so the removal has to run first. undo() takes the reverse order for the same reason.
void ReplaceCommand::redo()
{
    removal->redo();
    insertion->redo();
}

void ReplaceCommand::undo()
{
    insertion->undo();
    removal->undo();
}

// Characters typed after the replacement join its insertion, so one undo takes away the typed text
// and brings back the text it replaced.
bool ReplaceCommand::mergeWith(const QUndoCommand *other)
{
    return insertion->mergeWith(other);
}

bool ReplaceCommand::applicable(bool undoing) const
{
    // The insertion stands where the removed text was: each fits when the first to go does.
    return undoing ? insertion->applicable(true) : removal->applicable(false);
}

ApplyFormatCommand::ApplyFormatCommand(TextDocument *doc, int start, int length,
                                       const QTextCharFormat &format)
    : UndoCommand(doc), format(format)
{
    // One piece a block, each kept from its block's start.
    const int end = start + length;
    // The break between two blocks belongs to no piece. With blocks at 0 to 10 and 11 to 20, a
    // range starting at 5 with length 10 gives a piece of 5 characters at offset 5 in the first
    // and one of 4 at offset 0 in the second.
    for (Block *b = Block::atPosition(doc, start); b; b = b->next()) {
        const int bs = b->impl->start.position();
        const int be = b->impl->end.position();
        if (bs >= end)
            break;
        const int from = std::max(start, bs);
        const int to = std::min(end, be);
        if (to > from)
            pieces.append({b->impl->id, from - bs, to - from, rt::Fragment()});
    }
}

// The block must exist, as its pointer is not tested here. UndoStack calls applicable() before a
// step is undone or redone, and at the first push the blocks were looked up just before.
QTextCursor ApplyFormatCommand::cursorOver(const Piece &piece) const
{
    const int at = blockById(piece.block)->impl->start.position() + piece.offset;
    QTextCursor c = cursorAtEncoded(doc->textDocument(), at);
    c.setPosition(at + piece.length, QTextCursor::KeepAnchor);
    return c;
}

bool ApplyFormatCommand::applicable(bool) const
{
    for (const Piece &p : pieces) {
        const Block *b = blockById(p.block);
        if (!b || p.offset + p.length > b->impl->end.position() - b->impl->start.position())
            return false;
    }
    return true;
}

void ApplyFormatCommand::redo()
{
    if (!doc) {
        diag::assertionFailed(SARNWS_FUNC, "doc");
        return;
    }
    for (Piece &p : pieces) {
        QTextCursor c = cursorOver(p);
        // Has to be read before the merge: merging overwrites properties, and the old values can
        // then no longer be told from the new ones.
        p.before = rt::Fragment(c);
        c.mergeCharFormat(format);
    }
}

void ApplyFormatCommand::undo()
{
    if (!doc) {
        diag::assertionFailed(SARNWS_FUNC, "doc");
        return;
    }
    // Put back each run's format as it was before the change.
    for (const Piece &piece : std::as_const(pieces)) {
        // Walks the saved runs along the unchanged text. With "ab" and "cd" saved from position
        // 10, it sets 10 to 12, steps over the break and sets 13 to 15. setCharFormat() replaces
        // the format as a whole, since a merge could not take away a property that redo() had
        // added.
        QTextCursor c = cursorOver(piece);
        int p = c.selectionStart();
        for (int i = 0; i < piece.before.count(); ++i) {
            if (i > 0)
                ++p; // the paragraph break
            for (const rt::TextRun &run : piece.before.at(i).runs()) {
                c.setPosition(p);
                c.setPosition(p + int(run.text.size()), QTextCursor::KeepAnchor);
                c.setCharFormat(run.format);
                p += int(run.text.size());
            }
        }
    }
    QTextCursor *out = doc->impl->cursorOut;
    if (out && !pieces.isEmpty()) {
        QTextCursor c = cursorOver(pieces.first());
        c.setPosition(c.selectionStart());
        c.setPosition(cursorOver(pieces.last()).selectionEnd(), QTextCursor::KeepAnchor);
        *out = c;
    }
}

// Keeps ids and not pointers: redo() destroys the blocks, and undo() makes new objects that carry
// the old ids.
DeleteBlocksCommand::DeleteBlocksCommand(TextDocument *doc, const QList<Block *> &blocks)
    : UndoCommand(doc)
{
    for (const Block *b : blocks)
        ids.append(b->impl->id);
}

// An output whose input has run again since: the new output stands, the old one stays away.
bool DeleteBlocksCommand::superseded(const Saved &s) const
{
    const auto *p = s.kind == Output ? dynamic_cast<PromptBlock *>(blockById(s.prompt)) : nullptr;
    return p && p->outputBlock(s.outputType);
}

bool DeleteBlocksCommand::applicable(bool undoing) const
{
    // Blocks gone since are not deleted again.
    if (!undoing)
        return true;
    // Back to front, each block needs the one after it, the end or the one before it.
    QSet<int> back;
    // Plays the restoration through without touching the document: `back` holds the ids that would
    // exist again by then. A block that is already present under its id, or that has lost both
    // neighbours, makes the step unusable.
    auto exists = [&](int id) { return back.contains(id) || blockById(id); };
    for (auto it = saved.crbegin(); it != saved.crend(); ++it) {
        if (blockById(it->id))
            return false;
        if (superseded(*it))
            continue;
        if (it->next != 0 && !exists(it->next) && it->prev != 0 && !exists(it->prev))
            return false;
        back.insert(it->id);
    }
    return true;
}

// The records are built anew on each run, since text, neighbours and outputs may have changed
// since the last one. Blocks that have gone in the meantime are skipped.
void DeleteBlocksCommand::redo()
{
    saved.clear();
    for (int id : std::as_const(ids)) {
        Block *b = blockById(id);
        if (!b)
            continue;
        Saved s;
        s.id = id;
        s.kind = Text;
        if (auto *p = dynamic_cast<PromptBlock *>(b)) {
            s.kind = Prompt;
            for (int type = 0; type < 2; ++type)
                s.outputs[type] = p->outputBlock(type) ? p->outputBlock(type)->impl->id : 0;
        } else if (auto *o = dynamic_cast<OutputBlock *>(b)) {
            s.kind = Output;
            s.outputType = o->outputType();
            s.prompt = o->promptBlock() ? o->promptBlock()->impl->id : 0;
        }
        QTextCursor c = b->impl->start;
        c.setPosition(b->impl->end.position(), QTextCursor::KeepAnchor);
        // A folded output's content is every line, not what the text document shows.
        auto *output = dynamic_cast<OutputBlock *>(b);
        s.content = output ? output->content() : rt::Fragment(c);
        // Neighbours are noted just before each removal, after the earlier blocks have left.
        // Deleting 4 and 5 out of 3, 4, 5, 6 records 3 and 5 for block 4, but 3 and 6 for block 5.
        // Going backwards, undo finds 6 for block 5 and then 5 for block 4.
        s.prev = b->impl->prev ? b->impl->prev->impl->id : 0;
        s.next = b->impl->next ? b->impl->next->impl->id : 0;
        Block *after = b->impl->next;
        // Calls removeBlock() directly because deleteBlock() would also mark the document
        // modified, which here is left to the undo stack. `b` is destroyed by it, so what is
        // needed later is read beforehand.
        doc->impl->removeBlock(b, false);
        if (QTextCursor *out = doc->impl->cursorOut) {
            *out = QTextCursor(doc->textDocument());
            if (after)
                out->setPosition(after->impl->start.position());
            else
                out->movePosition(QTextCursor::End);
        }
        saved.append(s);
    }
}

Block *DeleteBlocksCommand::recreate(const Saved &s)
{
    Block *block = s.kind == Prompt   ? static_cast<Block *>(new PromptBlock)
                   : s.kind == Output ? static_cast<Block *>(new OutputBlock(s.outputType))
                                      : new TextBlock;
    // Set before insertBlock(), which gives a new id just to blocks without one. Older steps in
    // the history find the recreated block by this id.
    block->impl->id = s.id;
    Block *next = s.next ? blockById(s.next) : nullptr;
    Block *after = nullptr;
    // The following block fixes the place best. A recorded 0 means the block was the last one. If
    // the follower is gone, the block goes behind its old predecessor.
    if (next)
        after = next->impl->prev;
    else if (s.next == 0)
        after = doc->lastBlock();
    else
        after = blockById(s.prev);
    doc->insertBlock(block, after);
    rt::Fragment content = s.content;
    if (s.kind == Output)
        content =
            static_cast<OutputBlock *>(block)->foldForLoading(content, doc->outputFoldLines());
    if (!content.isEmpty()) {
        // Run directly and not pushed, so filling the block makes no step of its own inside the
        // one being undone. The position is read after insertBlock(), which sets the block's
        // start.
        EditCommand fill(doc, EditCommand::Insert, block->impl->start.position(), content.length(),
                         content);
        fill.setTakenFromDocument();
        fill.redo();
    }
    return block;
}

// Joins an input and its output from whichever side was deleted, as the partner may have stayed in
// the document. A link is made only where both ends are free, so existing ones are not replaced.
void DeleteBlocksCommand::relink(const Saved &s)
{
    if (s.kind == Prompt) {
        auto *p = static_cast<PromptBlock *>(blockById(s.id));
        for (int type = 0; type < 2; ++type) {
            auto *o = dynamic_cast<OutputBlock *>(blockById(s.outputs[type]));
            if (o && !o->promptBlock() && !p->outputBlock(type))
                p->setOutputBlock(type, o);
        }
    } else if (s.kind == Output) {
        auto *o = static_cast<OutputBlock *>(blockById(s.id));
        auto *p = dynamic_cast<PromptBlock *>(blockById(s.prompt));
        if (p && !o->promptBlock() && !p->outputBlock(s.outputType))
            p->setOutputBlock(s.outputType, o);
    }
}

void DeleteBlocksCommand::undo()
{
    // While this is set, insertBlock() does not mark the document modified. The guard resets it
    // however the function is left.
    doc->impl->restoring = true;
    const auto restored = qScopeGuard([this] { doc->impl->restoring = false; });
    Block *first = nullptr;
    QList<const Saved *> back;
    // Back to front, so that a block's follower is there before the block itself. The last one
    // recreated is therefore the frontmost, and the cursor goes to its start.
    for (auto it = saved.crbegin(); it != saved.crend(); ++it) {
        if (!superseded(*it)) {
            first = recreate(*it);
            back.append(&*it);
        }
    }
    // Done in a second pass because an input and its output may both be among the restored blocks,
    // and neither can be linked before both exist.
    for (const Saved *s : std::as_const(back))
        relink(*s);
    if (QTextCursor *out = doc->impl->cursorOut; out && first)
        *out = first->impl->start;
}

// ---------------------------------------------------------------------------------------------
// TextDocumentPrivate: the four primitives

TextDocumentPrivate::TextDocumentPrivate(TextDocument *pub) : pub(pub)
{
    colors[0] = Qt::darkRed;
    colors[1] = Qt::darkGreen;
    colors[2] = Qt::red;
    colors[3] = Qt::darkBlue;
    // Qt's own history is switched off: UndoStack keeps the steps, and edits to output must not
    // become steps at all.
    document.setUndoRedoEnabled(false);
}

void TextDocumentPrivate::insertText(QTextCursor &cursor, const QString &text,
                                     const QTextCharFormat *format)
{
    if (text.isEmpty())
        return;
    insertFragment(cursor, rt::Fragment(text, format));
}

// The block decides whether the edit can be undone: text going into one that is not editable is
// inserted and forgotten by the history.
void TextDocumentPrivate::insertFragment(QTextCursor &cursor, const rt::Fragment &fragment)
{
    Block *block = Block::blockAt(cursor);
    if (!block) {
        diag::assertionFailed(SARNWS_FUNC, "block != 0");
        return;
    }
    if (fragment.isEmpty())
        return;
    auto *cmd =
        new EditCommand(pub, EditCommand::Insert, cursor.position(), fragment.length(), fragment);
    // The command leaves the cursor after the inserted text.
    QTextCursor *saved = cursorOut;
    QTextCursor after = cursor;
    // The command writes its final cursor to wherever cursorOut points, so it is aimed at a local
    // cursor for the push. The old value is put back afterwards because an outer undo or redo may
    // be using it.
    cursorOut = &after;
    undoStack.push(cmd, block->isEditable());
    cursorOut = saved;
    cursor.setPosition(after.position());
}

void TextDocumentPrivate::deleteText(QTextCursor &cursor)
{
    if (!cursor.hasSelection())
        return;
    Block *block = Block::blockAt(cursor);
    if (!block) {
        diag::assertionFailed(SARNWS_FUNC, "block != 0");
        return;
    }
    QTextCursor anchor(cursor);
    anchor.setPosition(cursor.anchor());
    if (block != Block::blockAt(anchor)) {
        diag::assertionFailed(SARNWS_FUNC, "block == Block::atPosition(pub, cr.anchor())");
        return;
    }
    // Position minus anchor gives the signed length a command expects. Anchor 8 and position 7,
    // one character backwards, give -1, which is what lets mergeWith() tell the two directions
    // apart.
    auto *cmd = new EditCommand(pub, EditCommand::Delete, cursor.anchor(),
                                cursor.position() - cursor.anchor(), rt::Fragment());
    QTextCursor *saved = cursorOut;
    QTextCursor after = cursor;
    cursorOut = &after;
    undoStack.push(cmd, block->isEditable());
    cursorOut = saved;
    cursor.setPosition(after.position());
}

// Handles a selection inside one editable block with text to put there. In other cases it returns
// false with nothing changed, and insertInteractive() goes on with its other ways.
bool TextDocumentPrivate::replaceSelection(QTextCursor &cursor, const QString &text,
                                           const QTextCharFormat *format)
{
    QTextCursor anchor(cursor);
    anchor.setPosition(cursor.anchor());
    Block *block = Block::blockAt(cursor);
    const rt::Fragment fragment(text, format);
    if (fragment.isEmpty() || !cursor.hasSelection() || !block || !block->isEditable()
        || Block::blockAt(anchor) != block)
        return false;
    // Both made before either is done: each keeps its offset from the block's start.
    auto removal =
        std::make_unique<EditCommand>(pub, EditCommand::Delete, cursor.anchor(),
                                      cursor.position() - cursor.anchor(), rt::Fragment());
    auto insertion = std::make_unique<EditCommand>(
        pub, EditCommand::Insert, cursor.selectionStart(), fragment.length(), fragment);
    QTextCursor *saved = cursorOut;
    QTextCursor after = cursor;
    cursorOut = &after;
    undoStack.push(new ReplaceCommand(pub, std::move(removal), std::move(insertion)), true);
    cursorOut = saved;
    cursor.setPosition(after.position());
    return true;
}

// Pushed as undoable whatever the blocks are, so a format change over output can be undone
// although a change of its text cannot.
void TextDocumentPrivate::applyFormat(QTextCursor &cursor, const QTextCharFormat &format)
{
    if (!cursor.hasSelection())
        return;
    undoStack.push(new ApplyFormatCommand(pub, cursor.selectionStart(),
                                          cursor.selectionEnd() - cursor.selectionStart(), format),
                   true);
}

// ---------------------------------------------------------------------------------------------
// TextDocument

TextDocument::TextDocument(QObject *parent)
    : QObject(parent), impl(std::make_unique<TextDocumentPrivate>(this))
{
    connect(&impl->document, &QTextDocument::contentsChanged, this, &TextDocument::contentsChanged);
    connect(&impl->undoStack, &UndoStack::modificationChanged, this,
            &TextDocument::modificationChanged);
    connect(&impl->undoStack, &UndoStack::canRedoChanged, this, &TextDocument::redoAvailable);
    connect(&impl->undoStack, &UndoStack::canUndoChanged, this, &TextDocument::undoAvailable);
}

TextDocument::~TextDocument()
{
    // Going away, the document tells nobody: its receivers (the editor that owns it, that
    // editor's window) are themselves halfway destroyed by now.
    blockSignals(true);
    impl->document.disconnect(this);
    // removeBlock() moves `first` on each time, which ends the loop. The flag makes it skip the
    // text edits, as the text goes with the document.
    while (impl->first)
        deleteBlock(impl->first, true);
}

QTextDocument *TextDocument::textDocument() const
{
    return &impl->document;
}

Block *TextDocument::firstBlock() const
{
    return impl->first;
}

Block *TextDocument::lastBlock() const
{
    return impl->last;
}

const QColor *TextDocument::colors() const
{
    return impl->colors;
}

void TextDocument::setLinkProcessor(LinkProcessor fn)
{
    impl->linkProcessor = fn;
}

// Puts the block behind `after`, or at the front when that is null, and the document owns it from
// then on. The text must gain its paragraph before the block's cursors are set and the list is
// linked, because the cursors are copied from it.
void TextDocument::insertBlock(Block *block, Block *after)
{
    if (!block) {
        diag::assertionFailed(SARNWS_FUNC, "block != 0");
        return;
    }
    block->applyColors(impl->colors);
    impl->registerBlock(block);

    Block *next = after ? after->impl->next : impl->first;
    QTextCursor editBlock(&impl->document);
    editBlock.beginEditBlock();
    QTextCursor c(&impl->document);
    const QTextBlockFormat F = marginFormat();
    // A QTextDocument has one paragraph even when empty, so the first block takes that one over
    // instead of adding another.
    if (!impl->first) {
        c.movePosition(QTextCursor::Start);
        c.setBlockFormat(F);
    } else if (next) {
        c = next->impl->start;
        // The new paragraph goes in front; the next block keeps its own paragraph format.
        const QTextBlockFormat nextFormat = c.blockFormat();
        const QTextCharFormat nextChar = c.block().charFormat();
        // Splitting at the very start of `next` leaves an empty paragraph above its text, and its
        // start cursor moves down with the text. The lower paragraph is marked as belonging to
        // `next`, then the cursor steps up to the empty one for the new block.
        c.insertBlock(nextFormat, nextChar);
        c.block().setUserData(new WsUserData(next));
        c.movePosition(QTextCursor::PreviousBlock);
        c.setBlockFormat(F);
    } else {
        c = after->impl->end;
        c.insertBlock(F);
        QTextCursor &end = after->impl->end;
        // The end cursor of `after` stood at the insertion point and was carried into the new
        // paragraph, so it is moved back. If that block was empty, its start went along: with both
        // at 20 before, both are at 21, the end returns to 20 and the comparison then brings the
        // start back too.
        end.movePosition(QTextCursor::PreviousBlock);
        end.movePosition(QTextCursor::EndOfBlock);
        if (after->impl->start.position() > end.position()) {
            after->impl->start.movePosition(QTextCursor::PreviousBlock);
            after->impl->start.movePosition(QTextCursor::StartOfBlock);
        }
    }
    c.movePosition(QTextCursor::StartOfBlock);
    c.block().setUserData(new WsUserData(block));
    block->impl->doc = this;
    block->impl->start = c;
    block->impl->end = c;
    block->impl->prev = after;
    block->impl->next = next;
    if (after)
        after->impl->next = block;
    else
        impl->first = block;
    if (next)
        next->impl->prev = block;
    else
        impl->last = block;
    block->insertedIntoDocument();
    editBlock.endEditBlock();
    // The program's own blocks change the document; one that undo brings back is its step.
    if (!impl->restoring)
        impl->undoStack.markModified();
}

void TextDocument::appendBlock(Block *block)
{
    insertBlock(block, lastBlock());
}

// Goes through BlockAppender, so the undo history is dropped as well.
void TextDocument::appendBlocks(const QList<QPair<Block *, rt::Fragment>> &blocks)
{
    BlockAppender appender(this);
    appender.beginStep();
    for (const auto &[block, fragment] : blocks)
        appender.add(block, fragment);
    appender.endStep();
    appender.finish();
}

// Writes text and paragraph owners but leaves the block's cursors and the list alone. The returned
// start and end positions are what attachLast() needs later: "ab" starting at 20 gives 20 and 22.
QPair<int, int> TextDocumentPrivate::appendContent(QTextCursor &c, Block *block,
                                                   const rt::Fragment &fragment, bool firstInEmpty)
{
    block->applyColors(colors);
    if (firstInEmpty)
        c.setBlockFormat(marginFormat());
    else
        c.insertBlock(marginFormat());
    const int start = c.position();
    const QTextBlock firstParagraph = c.block();
    if (!fragment.isEmpty())
        insertParagraphs(c, fragment, blockBaseFormat(block), c.blockFormat(), linkProcessor);
    for (QTextBlock tb = firstParagraph; tb.isValid(); tb = tb.next()) {
        tb.setUserData(new WsUserData(block));
        if (tb == c.block())
            break;
    }
    return {start, c.position()};
}

// Every edit moves every cursor of the document, and each block holds two: block by block,
// loading would cost the square of the number of blocks. So the text goes in first, through
// one cursor, and the blocks get their cursors at the end.
BlockAppender::BlockAppender(TextDocument *doc) : doc(doc), cursor(&doc->impl->document)
{
    doc->impl->undoStack.clear();
    oldLast = doc->impl->last;
    // Kept as a number because the end cursor of the old last block stands where the new text goes
    // in and is pushed along by it. It is set back from this number when the first new block is
    // attached, or by discard().
    oldLastEnd = oldLast ? oldLast->impl->end.position() : -1;
    cursor.movePosition(QTextCursor::End);
    addedFrom = cursor.position();
    pageSize = doc->impl->document.pageSize();
}

// An appender that goes away before finish() takes its text and blocks back out, so an abandoned
// load leaves the old blocks in place.
BlockAppender::~BlockAppender()
{
    if (!done)
        discard();
}

void BlockAppender::beginStep()
{
    // The layout follows each step: the step's text at the end, nothing before it again. Held
    // back instead, the whole document would be laid out anew at the end, in background steps
    // of Qt's own that grow to a tenth of a second and more.
    cursor.beginEditBlock();
}

void BlockAppender::add(Block *block, const rt::Fragment &content)
{
    // The document's `first` stays null until a block is attached, so the list of added blocks has
    // to be asked too. Otherwise the second block of an empty document would take over the first
    // one's paragraph.
    const bool firstInEmpty = !doc->impl->first && added.isEmpty();
    added.append(block);
    spans.append(doc->impl->appendContent(cursor, block, content, firstInEmpty));
}

void BlockAppender::endStep()
{
    cursor.endEditBlock();
}

// Attaches one block a call, in the order they were added, and returns null when none is left. The
// recorded positions still hold because add() writes at the end and moves nothing before it. Text
// added after the newest block is attached would carry that block's end cursor along.
Block *BlockAppender::attachNext()
{
    if (attached >= added.size())
        return nullptr;
    TextDocumentPrivate *impl = doc->impl.get();
    if (attached == 0 && oldLast)
        oldLast->impl->end.setPosition(oldLastEnd);
    // Inside a step's edit: outside one, placing a cursor lays out its paragraph.
    Block *block = added.at(attached);
    impl->attachLast(block, spans.at(attached).first, spans.at(attached).second);
    ++attached;
    return block;
}

void BlockAppender::finish()
{
    cursor.beginEditBlock();
    while (attachNext()) {
    }
    cursor.endEditBlock();
    done = true;
    restoreLayout();
}

// Takes the blocks out of the list first, then the text, and deletes the objects last, so that the
// document never points at a deleted block. A second call, or one after finish(), does nothing.
void BlockAppender::discard()
{
    if (done)
        return;
    done = true;
    if (doc) {
        detachAttached();
        QTextDocument &text = doc->impl->document;
        // The page size may have changed since the constructor read it, so the present one is
        // preferred unless it is already null.
        if (!text.pageSize().isNull())
            pageSize = text.pageSize();
        text.setPageSize(QSizeF(0, 0));
        QTextCursor c(&text);
        // addedFrom is the old end of the text, so the selection begins with the break before the
        // first new paragraph. Removing it leaves the old last paragraph as it ended before.
        c.setPosition(addedFrom);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        // The paragraph left over belonged to the old last block, or to nobody.
        c.block().setUserData(oldLast ? new WsUserData(oldLast) : nullptr);
        if (oldLast)
            oldLast->impl->end.setPosition(oldLastEnd);
        restoreLayout();
    }
    qDeleteAll(added);
    added.clear();
    spans.clear();
}

// The attached blocks form the tail of the list, so cutting it after oldLast unlinks them
// together. The objects and their text remain for discard() to remove.
void BlockAppender::detachAttached()
{
    if (attached == 0)
        return;
    TextDocumentPrivate *impl = doc->impl.get();
    for (qsizetype i = 0; i < attached; ++i) {
        impl->blocks.remove(added.at(i)->impl->id);
        added.at(i)->impl->doc = nullptr;
    }
    impl->last = oldLast;
    if (oldLast)
        oldLast->impl->next = nullptr;
    else
        impl->first = nullptr;
    attached = 0;
}

void BlockAppender::restoreLayout()
{
    // Only where discard() took the page size away: a new one lays out the whole document again.
    QTextDocument &text = doc->impl->document;
    if (text.pageSize().isNull() && !pageSize.isNull())
        text.setPageSize(pageSize);
}

// An id of 0 means none was given yet. A block that undo recreates already has its old id and
// keeps it.
void TextDocumentPrivate::registerBlock(Block *block)
{
    if (block->impl->id == 0)
        block->impl->id = nextId++;
    blocks.insert(block->impl->id, block);
}

void TextDocumentPrivate::attachLast(Block *block, int start, int end)
{
    registerBlock(block);
    block->impl->doc = pub;
    block->impl->start = QTextCursor(&document);
    block->impl->start.setPosition(start);
    block->impl->end = QTextCursor(&document);
    block->impl->end.setPosition(end);
    block->impl->prev = last;
    block->impl->next = nullptr;
    if (last)
        last->impl->next = block;
    else
        first = block;
    last = block;
    // Called last, when the block has its cursors and neighbours and can use them.
    block->insertedIntoDocument();
}

// Not undoable, since the content is not kept; deleteBlocks() is the way that leaves a step. The
// block is destroyed, so the pointer is dead afterwards.
void TextDocument::deleteBlock(Block *block, bool documentGoing)
{
    const QByteArray fn = SARNWS_FUNC;
    if (!block) {
        diag::assertionFailed(fn, "block != 0");
        return;
    }
    if (block->impl->doc != this) {
        diag::assertionFailed(fn, "block->impl->doc == this");
        return;
    }
    impl->removeBlock(block, documentGoing);
    if (!documentGoing)
        impl->undoStack.markModified();
}

void TextDocumentPrivate::removeBlock(Block *block, bool documentGoing)
{
    blocks.remove(block->impl->id);
    // Called while the block still has its text, its cursors and its neighbours.
    block->aboutToBeRemoved();

    Block *prev = block->impl->prev;
    Block *next = block->impl->next;
    if (!documentGoing) {
        if (next) {
            // Keep the next block's first paragraph as it is: its format and owner.
            QTextCursor c = block->impl->start;
            const QTextBlockFormat nextFormat = next->impl->start.blockFormat();
            c.setPosition(next->impl->start.position(), QTextCursor::KeepAnchor);
            c.removeSelectedText();
            c.setBlockFormat(nextFormat);
            c.block().setUserData(new WsUserData(next));
            // The removal takes the break between the two blocks along, so the next block's text
            // now begins where the removed block began.
            next->impl->start.setPosition(c.position());
        } else if (prev) {
            QTextCursor c = prev->impl->end;
            const QTextBlockFormat prevFormat = c.blockFormat();
            // The last block has no follower, so the break before it goes instead. If the previous
            // block ends at 5 and this one covers 6 to 9, removing 5 to 9 leaves the previous end
            // at 5.
            c.setPosition(block->impl->end.position(), QTextCursor::KeepAnchor);
            c.removeSelectedText();
            c.setBlockFormat(prevFormat);
            c.block().setUserData(new WsUserData(prev));
        } else {
            QTextCursor c = block->impl->start;
            c.setPosition(block->impl->end.position(), QTextCursor::KeepAnchor);
            c.removeSelectedText();
            if (!c.block().userData())
                qFatal("ASSERT: \"%s\" in file %s, line %d", "cr.block().userData() != 0", __FILE__,
                       __LINE__);
            // The document's one remaining paragraph stays, now empty and without an owner, ready
            // for the next first block.
            c.block().setUserData(nullptr);
        }
    }
    if (prev)
        prev->impl->next = next;
    else
        first = next;
    if (next)
        next->impl->prev = prev;
    else
        last = prev;
    block->impl->doc = nullptr;
    delete block;
}

void TextDocument::deleteRange(Block *from, Block *to)
{
    QList<Block *> range;
    for (Block *b = from; b && b != to; b = b->next())
        range.append(b);
    deleteBlocks(range);
}

// An output can stand outside the range while its input is inside. The count is fixed before the
// scan, so outputs added at the end are not scanned themselves, and one already in the list is not
// added twice.
QList<Block *> TextDocument::withTheirOutputs(Block *from, Block *to) const
{
    QList<Block *> blocks;
    for (Block *b = from; b && b != to; b = b->next())
        blocks.append(b);
    for (qsizetype i = 0, n = blocks.size(); i < n; ++i) {
        const auto *input = dynamic_cast<const PromptBlock *>(blocks.at(i));
        for (int type = 0; input && type < 2; ++type) {
            if (OutputBlock *out = input->outputBlock(type); out && !blocks.contains(out))
                blocks.append(out);
        }
    }
    // In the document's order: undo puts the cursor at the first.
    std::sort(blocks.begin(), blocks.end(), [](const Block *a, const Block *b) {
        return a->impl->start.position() < b->impl->start.position();
    });
    return blocks;
}

void TextDocument::deleteBlocks(const QList<Block *> &blocks)
{
    if (blocks.isEmpty())
        return;
    impl->undoStack.push(new DeleteBlocksCommand(this, blocks), true);
}

bool TextDocument::deleteBlocks(QTextCursor &cursor)
{
    Block *from = nullptr;
    Block *to = nullptr;
    if (!cursor.hasSelection()) {
        from = Block::blockAt(cursor);
        to = from ? from->next() : nullptr;
    } else {
        QTextCursor s(cursor), e(cursor);
        s.setPosition(cursor.selectionStart());
        e.setPosition(cursor.selectionEnd());
        from = Block::blockAt(s);
        to = Block::blockAt(e);
        // `to` is the first block that stays. With a selection ending at 30, a block starting at
        // 30 is untouched, while one starting at 28 is partly selected and goes too.
        if (to && to->startCursor().position() < cursor.selectionEnd())
            to = to->next();
    }
    if (!from) {
        Q_EMIT beep();
        return false;
    }
    const QList<Block *> blocks = withTheirOutputs(from, to);
    // An output deleted with its input may be the very block where the cursor was to go. Deleting
    // destroys it, so the search for a surviving block comes first.
    while (to && blocks.contains(to))
        to = to->next();
    deleteBlocks(blocks);
    if (to) {
        cursor = to->startCursor();
    } else {
        cursor = QTextCursor(&impl->document);
        cursor.movePosition(QTextCursor::End);
    }
    return true;
}

// An existing selection wins over `type`. Works on a copy, so the caller's cursor stays put when
// nothing is deleted. With nothing to delete it returns false silently; a refused deletion beeps.
bool TextDocument::deleteInteractive(QTextCursor &cursor, DeleteType type)
{
    QTextCursor c = cursor;
    if (c.hasSelection())
        type = DeleteSelection;
    if (!c.hasSelection()) {
        switch (type) {
            case DeletePreviousChar:
                c.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
                break;
            case DeleteNextChar:
                c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
                break;
            case DeleteEndOfWord:
                c.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
                break;
            case DeleteStartOfWord:
                c.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
                break;
            case DeleteEndOfLine:
                // At the end of a paragraph there is no line left to delete, so its break is taken
                // and the next paragraph joins this one.
                if (c.atBlockEnd())
                    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
                else
                    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                break;
            case DeleteSelection: break;
        }
        if (!c.hasSelection())
            return false;
    }
    QTextCursor sc(c), ec(c);
    sc.setPosition(c.selectionStart());
    ec.setPosition(c.selectionEnd());
    Block *sb = Block::blockAt(sc);
    Block *eb = Block::blockAt(ec);
    if (!sb || !eb) {
        diag::assertionFailed(SARNWS_FUNC, "sb && eb");
        return false;
    }
    if (sb == eb) {
        if (!sb->isEditable()) {
            Q_EMIT beep();
            return false;
        }
        impl->deleteText(c);
        cursor = c;
        return true;
    }
    // Across blocks, just a selection of whole blocks is accepted, from the start of one to the
    // start of another. Deleting a single character over a block's edge is refused here, as it
    // would merge two blocks.
    if (type == DeleteSelection && sc == sb->startCursor() && ec == eb->startCursor()) {
        const int s = sc.position();
        deleteRange(sb, eb);
        cursor.setPosition(s);
        return true;
    }
    Q_EMIT beep();
    return false;
}

bool TextDocument::insertInteractive(QTextCursor &cursor, const QString &text,
                                     const QTextCharFormat *format, bool overwrite)
{
    if (impl->replaceSelection(cursor, text, format))
        return true;
    if (cursor.hasSelection()) {
        // Reached when the selection could not be replaced in one command, for instance when it
        // covers whole blocks. The group makes the deletion and the insertion one undo step. The
        // inner call has no selection, so it does not come here again.
        beginGroup();
        const bool deleted = deleteInteractive(cursor, DeleteSelection);
        if (deleted)
            insertInteractive(cursor, text, format, false);
        endGroup();
        return deleted;
    }
    // Overwriting selects the next character and then replaces it like a selection. At the end of
    // a paragraph it inserts instead, so that the break is not eaten.
    if (overwrite && !cursor.atBlockEnd()) {
        QTextCursor c = cursor;
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        const bool ok = insertInteractive(c, text, format, false);
        if (ok)
            cursor = c;
        return ok;
    }
    Block *b = Block::blockAt(cursor);
    if (b && b->isEditable()) {
        impl->insertText(cursor, text, format);
        return true;
    }
    Q_EMIT beep();
    return false;
}

// Unlike insertInteractive(), this also writes into blocks that are not editable, without an undo
// step, and it neither beeps nor replaces a selection.
void TextDocument::insertText(QTextCursor &cursor, const QString &text,
                              const QTextCharFormat *format)
{
    impl->insertText(cursor, text, format);
}

void TextDocument::insertFragment(QTextCursor &cursor, const rt::Fragment &fragment)
{
    impl->insertFragment(cursor, fragment);
}

void TextDocument::deleteText(QTextCursor &cursor)
{
    impl->deleteText(cursor);
}

void TextDocument::applyFormat(QTextCursor &cursor, const QTextCharFormat &format)
{
    impl->applyFormat(cursor, format);
}

void TextDocument::undo(QTextCursor *cursorOut)
{
    // Set just for the length of the call, as the cursor belongs to the caller. It keeps its value
    // when there was nothing to undo.
    impl->cursorOut = cursorOut;
    const bool done = impl->undoStack.undo();
    impl->cursorOut = nullptr;
    if (!done) {
        qWarning("%s: the step no longer fits the document; the undo history is gone",
                 "void sarn::ws::TextDocument::undo(QTextCursor*)");
        Q_EMIT beep();
    }
}

void TextDocument::redo(QTextCursor *cursorOut)
{
    impl->cursorOut = cursorOut;
    const bool done = impl->undoStack.redo();
    impl->cursorOut = nullptr;
    if (!done) {
        qWarning("%s: the step no longer fits the document; the undo history is gone",
                 "void sarn::ws::TextDocument::redo(QTextCursor*)");
        Q_EMIT beep();
    }
}

void TextDocument::undo()
{
    undo(nullptr);
}

void TextDocument::redo()
{
    redo(nullptr);
}

void TextDocument::beginGroup()
{
    impl->undoStack.beginGroup();
}

void TextDocument::endGroup()
{
    impl->undoStack.endGroup();
}

bool TextDocument::isModified() const
{
    return impl->undoStack.isModified();
}

bool TextDocument::canUndo() const
{
    return impl->undoStack.canUndo();
}

bool TextDocument::canRedo() const
{
    return impl->undoStack.canRedo();
}

void TextDocument::setModified(bool modified)
{
    impl->undoStack.setModified(modified);
}

void TextDocument::setModified()
{
    setModified(true);
}

} // namespace sarn::ws

namespace sarn::ws {

void TextDocument::setOutputFoldLines(int lines)
{
    impl->foldLines = std::max(0, lines);
}

int TextDocument::outputFoldLines() const
{
    return impl->foldLines;
}

void TextDocument::editWithoutLayout(const std::function<void()> &edit)
{
    // Without a page size the layout does nothing on each change; a new one lays out the
    // whole document again, in steps while the event loop runs.
    const QSizeF pageSize = impl->document.pageSize();
    impl->document.setPageSize(QSizeF(0, 0));
    QTextCursor c(&impl->document);
    c.beginEditBlock();
    edit();
    // The edit has to be closed before the page size returns, because its end is when the layout
    // hears of the changes. In the other order the text would be laid out at once.
    c.endEditBlock();
    impl->document.setPageSize(pageSize);
}

} // namespace sarn::ws
