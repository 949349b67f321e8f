#pragma once

#include "sarnws/ansitext.h"
#include "sarnws/richtext.h"

#include <QObject>
#include <QPen>
#include <QPointer>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <memory>

class QPainter;

namespace sarn::ws {

class TextDocument;
class Worksheet;
class BlockPrivate;

// A run of paragraphs of the worksheet document: a prompt, an output or a commentary block.
class Block : public QObject
{
public:
    ~Block() override;

    TextDocument *document() const;
    Block *prev() const;
    Block *next() const;
    QTextCursor startCursor() const;
    QTextCursor endCursor() const;
    bool isEditable() const;
    QPen pen() const;

    static Block *atPosition(TextDocument *doc, int pos);
    static Block *blockAt(const QTextCursor &cursor);

    QTextCursor cursorAtLine(int line) const;
    QTextCursor cursorAt(int line, int column);
    virtual void setText(const QString &text);

    void insertText(QTextCursor &cr, const QString &text);
    void insertFragment(QTextCursor &cr, const rt::Fragment &fragment);

    virtual void insertedIntoDocument();
    virtual void aboutToBeRemoved();
    virtual void applyColors(const QColor colors[4]) = 0;

protected:
    explicit Block(bool editable);

private:
    friend class TextDocument;
    friend class TextDocumentPrivate;
    friend class TextBlockBase;
    friend class PromptBlock;
    friend class OutputBlock;
    friend class EditCommand;
    std::unique_ptr<BlockPrivate> impl;
};

class TextBlockBase : public Block
{
public:
    QString text() const;
    void setText(const QString &text) override;
    void append(const QString &text);
    void append(const rt::Fragment &fragment);
    void setPen(const QPen &pen);

    void insertedIntoDocument() override {}
    void aboutToBeRemoved() override {}

protected:
    explicit TextBlockBase(bool editable) : Block(editable) {}
};

class OutputBlock;

class PromptBlock : public TextBlockBase
{
    Q_OBJECT

public:
    PromptBlock();
    ~PromptBlock() override;

    OutputBlock *outputBlock(int type) const;
    void setOutputBlock(int type, OutputBlock *block);
    void highlightError(int line, int firstColumn, int lastColumn);
    bool isErrorHighlighted() const { return errorHighlighted; }
    QStringList lines() const;
    void applyColors(const QColor colors[4]) override;

private Q_SLOTS:
    void docContentsChanged();

private:
    friend class OutputBlock;
    QPointer<OutputBlock> output[2];
    bool errorHighlighted = false;
};

class OutputBlock : public TextBlockBase
{
    Q_OBJECT

public:
    explicit OutputBlock(int type);
    ~OutputBlock() override;

    int outputType() const { return type; }
    PromptBlock *promptBlock() const { return prompt; }
    // Appends output; line breaks are held back until text follows them. Plain text has its
    // terminal escapes read (colours become formats), and is shown in the block's colour or,
    // `inErrorColour`, in the error colour.
    void addText(const QString &text, bool markup, bool inErrorColour = false);
    int pendingLineBreaks() const { return pendingNewlines; }
    // Makes a run of the block's text (from `offset` after its start) a link, as output is
    // changed: not undoable.
    void setLink(int offset, int length, const QString &href);
    void applyColors(const QColor colors[4]) override;

private:
    friend class PromptBlock;
    void addPlainText(const QString &text, bool inErrorColour);

    QPointer<PromptBlock> prompt;
    int type;
    int pendingNewlines = 0;
    AnsiText escapes;
};

class TextBlock : public TextBlockBase
{
public:
    TextBlock();
    void applyColors(const QColor colors[4]) override;
};

inline bool isPromptBlock(const Block *b)
{
    return dynamic_cast<const PromptBlock *>(b) != nullptr;
}
inline bool isOutputBlock(const Block *b)
{
    return dynamic_cast<const OutputBlock *>(b) != nullptr;
}
inline bool isTextBlock(const Block *b)
{
    return dynamic_cast<const TextBlock *>(b) != nullptr;
}

// The owner of a paragraph.
class WsUserData : public QTextBlockUserData
{
public:
    explicit WsUserData(Block *block) : block(block) {}
    Block *block;
};

void paintBlockGuide(Worksheet *worksheet, const Block *block, QPainter &painter);

} // namespace sarn::ws
