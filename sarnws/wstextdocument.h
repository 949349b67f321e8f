#pragma once

#include "sarnws/richtext.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTextCursor>
#include <memory>

#include <functional>

class QTextDocument;

namespace sarn::ws {

class Block;
class TextDocumentPrivate;

// The document's text from `from` up to `to`, as a selection over it gives it (paragraphs end
// in U+2029), read without a cursor: a selection lays the paragraph at its end out again.
QString textBetween(const QTextDocument *doc, int from, int to);

// The worksheet document: a rich-text document cut into a list of blocks, with its own undo
// stack. It decides which edits are allowed where.
class TextDocument : public QObject
{
    Q_OBJECT

public:
    enum DeleteType {
        DeletePreviousChar = 1,
        DeleteNextChar = 2,
        DeleteEndOfWord = 3,
        DeleteStartOfWord = 4,
        DeleteEndOfLine = 5,
        DeleteSelection = 6,
    };

    using LinkProcessor = QString (*)(const QString &);

    explicit TextDocument(QObject *parent = nullptr);
    ~TextDocument() override;

    QTextDocument *textDocument() const;
    Block *firstBlock() const;
    Block *lastBlock() const;
    const QColor *colors() const;

    void insertBlock(Block *block, Block *after);
    void appendBlock(Block *block);
    // Appends blocks with their content (as insertFragment at each start) at a cost linear in
    // the content, where block by block it would grow with the square of the number of blocks.
    // Not undoable.
    void appendBlocks(const QList<QPair<Block *, rt::Fragment>> &blocks);
    // The program's own deletion (an input's old output): not undoable, and it leaves the
    // user's steps in other blocks undoable.
    void deleteBlock(Block *block, bool documentGoing = false);
    // The user's deletions: one undo step each. The blocks at the cursor (or selection) go
    // with the outputs of the inputs among them; the cursor moves to the block after them.
    bool deleteBlocks(QTextCursor &cursor);
    void deleteBlocks(const QList<Block *> &blocks);
    bool deleteInteractive(QTextCursor &cursor, DeleteType type);
    bool insertInteractive(QTextCursor &cursor, const QString &text, const QTextCharFormat *format,
                           bool overwrite);

    // The undoable primitives: undoable exactly when the block is editable.
    void insertText(QTextCursor &cursor, const QString &text, const QTextCharFormat *format);
    void insertFragment(QTextCursor &cursor, const rt::Fragment &fragment);
    void deleteText(QTextCursor &cursor);
    void applyFormat(QTextCursor &cursor, const QTextCharFormat &format);

    void undo(QTextCursor *cursorOut);
    void redo(QTextCursor *cursorOut);
    void beginGroup();
    void endGroup();
    bool isModified() const;
    bool canUndo() const;
    bool canRedo() const;
    void setLinkProcessor(LinkProcessor fn);
    // Output blocks fold past this many lines; 0 (the default) never.
    void setOutputFoldLines(int lines);
    int outputFoldLines() const;
    // Runs `edit` in one edit block with the layout held back, so that inserting many
    // paragraphs into a shown document costs one layout, not one per paragraph.
    void editWithoutLayout(const std::function<void()> &edit);

Q_SIGNALS:
    void beep();
    // A program's output rang the terminal bell: the character is not shown, the worksheet
    // beeps.
    void bell();
    void contentsChanged();
    void modificationChanged(bool modified);
    void redoAvailable(bool available);
    void undoAvailable(bool available);

public Q_SLOTS:
    void undo();
    void redo();
    void setModified(bool modified);
    void setModified();

private:
    // Deletes `from` and its successors up to, not including, `to`.
    void deleteRange(Block *from, Block *to);
    // `from` and its successors up to, not including, `to`, and the outputs of the inputs
    // among them, in the document's order.
    QList<Block *> withTheirOutputs(Block *from, Block *to) const;

    friend class Block;
    friend class TextBlockBase;
    friend class OutputBlock;
    friend class TextDocumentPrivate;
    friend class UndoCommand;
    friend class EditCommand;
    friend class ApplyFormatCommand;
    friend class DeleteBlocksCommand;
    friend class BlockAppender;
    std::unique_ptr<TextDocumentPrivate> impl;
};

// Appends blocks to a document in steps, the event loop running between them (a long file
// loading while the window stays live). Each block's text goes in as it is added; the blocks
// join the document (get their cursors, become firstBlock()..lastBlock()) only once all are
// added (attachNext(), finish()), so that no edit has to move the cursors of the blocks before
// it. Until then the layout is held
// back, nothing else may edit the document, and the blocks belong to the appender: without
// finish() they are deleted with it and their text is taken out again. Not undoable.
class BlockAppender
{
public:
    explicit BlockAppender(TextDocument *doc);
    ~BlockAppender();
    BlockAppender(const BlockAppender &) = delete;
    BlockAppender &operator=(const BlockAppender &) = delete;

    // The blocks added or attached between these two go in as one edit.
    void beginStep();
    void add(Block *block, const rt::Fragment &content);
    void endStep();
    // Once every block is added: the next one joins the document (inside a step); nullptr
    // when all have. Attaching a few thousand blocks at a time keeps each step short.
    Block *attachNext();
    // Attaches the rest in one edit and lets the layout resume.
    void finish();
    // Takes the added text out again and deletes the blocks; the document is as before.
    void discard();
    qsizetype count() const { return added.size(); }

private:
    void restoreLayout();
    void detachAttached();

    QPointer<TextDocument> doc;
    QTextCursor cursor; // at the end of the text added
    QList<Block *> added;
    QList<QPair<int, int>> spans; // each block's start and end position
    qsizetype attached = 0;       // the first this many of `added` have joined the document
    Block *oldLast = nullptr;
    int oldLastEnd = -1;
    int addedFrom = 0; // where the text added starts
    QSizeF pageSize;
    bool done = false;
};

} // namespace sarn::ws
