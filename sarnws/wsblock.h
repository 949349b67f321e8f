#pragma once

#include "sarnws/ansitext.h"
#include "sarnws/outputlines.h"
#include "sarnws/richtext.h"

#include <QObject>
#include <QPen>
#include <QPointer>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextCursor>
#include <memory>

class QPainter;
class QIODevice;
class QXmlStreamWriter;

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
    friend class ApplyFormatCommand;
    friend class DeleteBlocksCommand;
    friend class BlockAppender;
    std::unique_ptr<BlockPrivate> impl;
};

class TextBlockBase : public Block
{
public:
    // Paragraphs separated by U+2029.
    virtual QString text() const;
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

    // What the program did with this input, for the margin: a short label ("[3]" for the third
    // input run, "queued"), empty for none. Never part of the document or the saved file.
    QString runLabel() const { return label; }
    void setRunLabel(const QString &text);
    // The text the input had when it last ran (null: it did not run here). Its output is stale
    // once the text differs, or when marked so (a run stopped before it).
    void setRanText(const QString &text);
    QString ranText() const { return ran; }
    void setStaleMark(bool stale);
    bool isStale() const;

private Q_SLOTS:
    void docContentsChanged();

private:
    friend class OutputBlock;
    QPointer<OutputBlock> output[2];
    bool errorHighlighted = false;
    bool staleMark = false;
    QString label;
    QString ran;
};

class OutputBlock : public TextBlockBase
{
    Q_OBJECT

public:
    explicit OutputBlock(int type);
    ~OutputBlock() override;

    int outputType() const { return type; }
    PromptBlock *promptBlock() const { return prompt; }

    // What the program recorded of the run that made this output, kept in the worksheet file:
    // the line width in characters it was printed for (0: not known), how its input ended, how
    // many line breaks ended it (the document holds none of them, a file of the exact output
    // needs them; -1: not known), and whether it had terminal escapes (colours, bold: they are
    // formats now, and the exact text printed is no longer in the document).
    enum RunResult { ResultUnknown = 0, Succeeded = 1, Failed = 2, Interrupted = 3 };
    struct RunInfo {
        int width = 0;
        RunResult result = ResultUnknown;
        int endBreaks = -1;
        bool escapes = false;
        bool isEmpty() const
        {
            return width == 0 && result == ResultUnknown && endBreaks < 0 && !escapes;
        }
    };
    // The run that made the output ended: its line breaks and escapes are taken as they are.
    void recordRun(int width, RunResult result);
    // As read from a file.
    void setRunInfo(const RunInfo &info) { run = info; }
    RunInfo runInfo() const { return run; }

    // Appends output; line breaks are held back until text follows them. Plain text has its
    // terminal escapes read (colours become formats), and is shown in the block's colour or,
    // `inErrorColour`, in the error colour.
    void addText(const QString &text, bool markup, bool inErrorColour = false);
    // Text written in the error colour takes the output's colour: the program said it was no
    // error report after all.
    void clearErrorColour();
    int pendingLineBreaks() const { return pendingNewlines; }
    // Empties the block for new output of its input: as a new block, with no text, nothing
    // folded and no terminal escape begun. Not undoable, as output is not.
    void clearOutput();
    // Makes a run of the block's text (from `offset` after its start) a link, as output is
    // changed: not undoable.
    void setLink(int offset, int length, const QString &href);
    void applyColors(const QColor colors[4]) override;

    // Folding: past the document's outputFoldLines() paragraphs the rest of the output stays
    // out of the text document, behind one fold line ("… 83,912 more lines (Show all · Save
    // output as…)"); once the output is finished its last lines are shown after that line. The
    // block still holds every line: text() and content() give all of it.
    bool isFolded() const { return folded; }
    int hiddenLineCount() const { return hidden.count() - hiddenFrom; }
    // Every paragraph with its formats, hidden ones included.
    rt::Fragment content() const;
    QString text() const override;
    // The output is complete (the next prompt came): the tail is shown.
    void finishOutput();
    // Puts every hidden line into the text document; the block stays unfolded.
    void showAll();
    // The same in steps: about `lines` more of the hidden lines go in above the fold line,
    // content() complete all the while; true once every line is in and the fold line gone.
    bool showAllStep(int lines);
    // How far the steps have come, 0 to 100.
    int showAllPercent() const;
    // For loading a finished block: the part of `all` to put into the text document (with
    // the fold line) when it has more than `limit` paragraphs, keeping the rest; else `all`.
    rt::Fragment foldForLoading(const rt::Fragment &all, int limit);
    // Is `position` in the fold line of this block?
    bool isInFoldLine(int position) const;
    // The text document's paragraph of the fold line, -1 when not folded.
    int foldLineNumber() const;
    // The lines behind the fold line, joined by "\n".
    QString hiddenText() const;
    // Every paragraph as the worksheet file's "p" elements (rt::writeFragment of content()),
    // the hidden lines a slice at a time.
    void writeContent(QXmlStreamWriter &writer, const QTextCharFormat &base) const;
    // Every line as UTF-8 followed by "\n" (as text() with line breaks), the hidden lines a
    // slice at a time; false when `device` fails.
    bool writeLines(QIODevice &device) const;
    static const QString foldLinkPrefix; // the links of the fold line start so
    static const QString showAllLink;
    static const QString saveOutputLink;

private:
    friend class PromptBlock;
    void addPlainText(const QString &text, bool inErrorColour);
    bool hasErrorColour = false;
    void appendOutput(const rt::Fragment &out);
    int paragraphCount() const;
    // How many of `available` lines show under the fold line.
    static int tailLength(int limit, int available);
    rt::Block foldLine() const;
    QTextBlock foldParagraph() const;
    void updateFoldLine();
    void scheduleFoldLineUpdate();
    rt::Fragment shownParagraphs(int from, int count) const;
    // Hidden paragraphs [from, to) to put into the text document.
    rt::Fragment hiddenParagraphs(int from, int to) const;
    // The fold line and the hidden lines are gone (all shown): the block is unfolded.
    void dropFoldLine();

    OutputLines hidden;  // from hiddenFrom: the paragraphs between the fold line and the tail
    int hiddenFrom = 0;  // before it, the paragraphs shown by "Show all" steps so far
    int expandTotal = 0; // hidden lines when the steps began
    int headParagraphs = 0;
    int tailParagraphs = 0;
    bool folded = false;
    bool finished = false;
    bool neverFold = false; // shown in full on request
    bool foldLineUpdateDue = false;

    QPointer<PromptBlock> prompt;
    int type;
    int pendingNewlines = 0;
    bool escaped = false; // since the last clearOutput()
    RunInfo run;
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
