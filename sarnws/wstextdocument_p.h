#pragma once

#include "sarnws/wstextdocument.h"

#include <QPointer>
#include <QTextDocument>
#include <QUndoCommand>
#include <QUndoStack>

namespace sarn::ws {

class Block;

class UndoStack : public QObject
{
    Q_OBJECT

public:
    UndoStack();

    bool isModified() const { return modified || !stack.isClean(); }
    void push(QUndoCommand *command, bool undoable);
    void clear();
    void beginGroup();
    void endGroup();
    void undo();
    void redo();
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
    void applyFormat(QTextCursor &cursor, const QTextCharFormat &format);
    // For TextDocument::appendBlocks: the blocks' text at the end, with `c` (their start and end
    // positions), then one block linked in as the last with its cursors.
    QList<QPair<int, int>> appendContent(QTextCursor &c,
                                         const QList<QPair<Block *, rt::Fragment>> &blocks);
    void attachLast(Block *block, int start, int end);

    TextDocument *pub;
    QColor colors[4];
    Block *first = nullptr;
    Block *last = nullptr;
    QTextDocument document;
    UndoStack undoStack;
    QTextCursor *cursorOut = nullptr;
    TextDocument::LinkProcessor linkProcessor = nullptr;
    int foldLines = 0;
};

class UndoCommand : public QUndoCommand
{
public:
    explicit UndoCommand(TextDocument *doc) : doc(doc) {}

protected:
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

    void doInsert(bool redo);
    QTextCharFormat get_format_for_insert(const QTextCursor &cursor);

private:
    void doRemove();

    int type;
    int pos;
    int len;
    rt::Fragment fragment;
};

class ApplyFormatCommand : public UndoCommand
{
public:
    ApplyFormatCommand(TextDocument *doc, int start, int length, const QTextCharFormat &format);

    void undo() override;
    void redo() override;
    int id() const override { return 3; }

private:
    int start;
    int length;
    QTextCharFormat format;
    rt::Fragment before; // the formats the change replaced, for undo
};

// A cursor at an encoded position: >0 the position, 0 the start, -1 the end, < -1 back from it.
QTextCursor cursorAtEncoded(QTextDocument *doc, int pos);

} // namespace sarn::ws
