#pragma once

#include "sarnws/wstextdocument.h"

#include <QHash>
#include <QPointer>
#include <QTextDocument>
#include <QUndoCommand>
#include <QUndoStack>

#include <memory>

namespace sarn::ws {

class Block;

class UndoStack : public QObject
{
    Q_OBJECT

public:
    UndoStack();

    bool isModified() const { return modified || !stack.isClean(); }
    // An edit that cannot be undone (output) is done without entering the history: the user's
    // steps stay, as they address blocks by their id.
    void push(QUndoCommand *command, bool undoable);
    void clear();
    // A change outside the history: the document differs from the one saved.
    void markModified();
    void beginGroup();
    void endGroup();
    // False (and the history is gone) when the step no longer fits the document: its blocks
    // went without undo (an input's old output when it runs again).
    bool undo();
    bool redo();
    void setModified(bool flag);
    bool canUndo() const { return stack.canUndo(); }
    bool canRedo() const { return stack.canRedo(); }

Q_SIGNALS:
    void modificationChanged(bool modified);
    void canUndoChanged(bool can);
    void canRedoChanged(bool can);

private:
    void closeMacro();

    QUndoStack stack;
    bool modified = false;
    int groupDepth = 0;
    bool macroOpen = false;
    QString macroText;
};

class TextDocumentPrivate
{
public:
    explicit TextDocumentPrivate(TextDocument *pub);

    void insertText(QTextCursor &cursor, const QString &text, const QTextCharFormat *format);
    void insertFragment(QTextCursor &cursor, const rt::Fragment &fragment);
    void deleteText(QTextCursor &cursor);
    // The selection, in one editable block, replaced by `text` as one step; false (nothing
    // done) for any other selection.
    bool replaceSelection(QTextCursor &cursor, const QString &text, const QTextCharFormat *format);
    void applyFormat(QTextCursor &cursor, const QTextCharFormat &format);
    // For BlockAppender: a block's text at `c` (the end), `firstInEmpty` in the paragraph of
    // an empty document; its start and end positions. Then one block linked in as the last
    // with its cursors.
    QPair<int, int> appendContent(QTextCursor &c, Block *block, const rt::Fragment &fragment,
                                  bool firstInEmpty);
    void attachLast(Block *block, int start, int end);
    void registerBlock(Block *block);
    Block *blockById(int id) const { return id > 0 ? blocks.value(id) : nullptr; }
    // Takes a block out of the document and deletes it; nothing enters the undo history.
    void removeBlock(Block *block, bool documentGoing);

    TextDocument *pub;
    QColor colors[4];
    Block *first = nullptr;
    Block *last = nullptr;
    QTextDocument document;
    UndoStack undoStack;
    QTextCursor *cursorOut = nullptr;
    TextDocument::LinkProcessor linkProcessor = nullptr;
    int foldLines = 0;
    QHash<int, Block *> blocks;
    int nextId = 1;
    bool restoring = false; // undo puts blocks back
};

class UndoCommand : public QUndoCommand
{
public:
    explicit UndoCommand(TextDocument *doc) : doc(doc) {}
    // Whether undo (or redo) still finds the blocks and text this step changed.
    virtual bool applicable(bool undoing) const = 0;

protected:
    Block *blockById(int id) const;
    QPointer<TextDocument> doc;
};

class EditCommand : public UndoCommand
{
public:
    enum Type { Insert = 1, Delete = 2 };
    EditCommand(TextDocument *doc, int type, int pos, int len, const rt::Fragment &fragment);

    void undo() override;
    void redo() override;
    int id() const override { return type; }
    bool mergeWith(const QUndoCommand *other) override;
    bool applicable(bool undoing) const override;

    void doInsert(bool redo);
    QTextCharFormat get_format_for_insert(const QTextCursor &cursor);
    // The fragment is text the document held: it goes back with its formats as they were.
    void setTakenFromDocument() { takenFromDocument = true; }

private:
    void doRemove();
    // Where the edit starts in the document now; -1 when its block is gone.
    int position() const;

    int type;
    int block = 0; // the id of the block edited
    int pos;       // from the block's start
    int len;
    rt::Fragment fragment;
    bool takenFromDocument = false;
};

// Typing over a selection in one block: the selection's removal and the text typed are one
// step, and the letters typed next join it as they join a typed insert.
class ReplaceCommand : public UndoCommand
{
public:
    ReplaceCommand(TextDocument *doc, std::unique_ptr<EditCommand> removal,
                   std::unique_ptr<EditCommand> insertion);

    void undo() override;
    void redo() override;
    int id() const override { return EditCommand::Insert; }
    bool mergeWith(const QUndoCommand *other) override;
    bool applicable(bool undoing) const override;

private:
    std::unique_ptr<EditCommand> removal;
    std::unique_ptr<EditCommand> insertion;
};

class ApplyFormatCommand : public UndoCommand
{
public:
    ApplyFormatCommand(TextDocument *doc, int start, int length, const QTextCharFormat &format);

    void undo() override;
    void redo() override;
    int id() const override { return 3; }
    bool applicable(bool undoing) const override;

private:
    // The part of the range in one block.
    struct Piece {
        int block;
        int offset;
        int length;
        rt::Fragment before; // the formats the change replaced, for undo
    };
    QTextCursor cursorOver(const Piece &piece) const;

    QList<Piece> pieces;
    QTextCharFormat format;
};

// Deleting blocks, each with its content, kind and output links, as one step. Undo puts each
// back before the block that followed it (at the end when none did), or else after the one
// before it; an output whose input has a new one stays deleted.
class DeleteBlocksCommand : public UndoCommand
{
public:
    DeleteBlocksCommand(TextDocument *doc, const QList<Block *> &blocks);

    void undo() override;
    void redo() override;
    bool applicable(bool undoing) const override;

private:
    enum Kind { Prompt, Output, Text };
    struct Saved {
        int id = 0;
        Kind kind = Text;
        int outputType = 0;
        rt::Fragment content;
        int prev = 0;
        int next = 0;
        int prompt = 0;          // of an output
        int outputs[2] = {0, 0}; // of a prompt
    };
    bool superseded(const Saved &s) const;
    Block *recreate(const Saved &s);
    void relink(const Saved &s);

    QList<int> ids;
    QList<Saved> saved;
};

// A cursor at an encoded position: >0 the position, 0 the start, -1 the end, < -1 back from it.
QTextCursor cursorAtEncoded(QTextDocument *doc, int pos);

} // namespace sarn::ws
