#pragma once

#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextEdit>

#include <functional>
#include <utility>

class QIODevice;
class QXmlStreamWriter;

namespace sarn::ws {

namespace rt {
class Fragment;
}

class OutputBlock;
class Block;
class PromptBlock;
class TextDocument;
class WorksheetPrivate;

// The worksheet editor: every edit goes through the block rules and the undo stack of its
// TextDocument. It runs the input cycle: startInput, submit with Enter (processInput), output.
class Worksheet : public QTextEdit
{
    Q_OBJECT

public:
    explicit Worksheet(QWidget *parent = nullptr);
    ~Worksheet() override;

    TextDocument *document() const;

    void startInput(const QString &prompt);
    void continueInput();
    void resumeInput(int line, int column);
    void highlightError(int line, int firstColumn, int lastColumn, const QString &message);
    void writeOutput(const QString &text, bool toStdout, bool markup);
    void writeOutput(const QString &text);
    // Output in the error colour, in its place among the rest of the output (a program's error
    // report); writeError writes into the error block of its own instead.
    void writeOutputInErrorColour(const QString &text);
    void writeError(const QString &text);
    bool isInInput() const;
    void setInInput(bool inInput);

    void addHistory(const QString &text);
    void resetHistoryNavigation();
    QStringList history() const;
    void setHistory(const QStringList &history);

    void clear();

    // Runs input blocks in turn as Enter would: each next one is submitted when the worksheet
    // waits for input again (startInput, setInInput(true)); `startNow` submits the first at once.
    // Blank inputs are skipped. The run ends after the last, at stopRun(), when an input is
    // refused (resumeInput, the cursor there) or, `stopOnFailure`, after an input for which
    // inputFailed() holds, the cursor at that input.
    void runInputs(const QList<PromptBlock *> &blocks, bool stopOnFailure, bool startNow);
    virtual void stopRun();
    virtual bool isRunningInputs() const;
    // The program runs `block`'s input now (one it took earlier, say): its old output goes and
    // new output goes under it. The input before is complete. The caret stays where it is.
    // `caretFollows`: the caret goes to it too (paced as a run's cursor is).
    void beginOutput(PromptBlock *block, bool caretFollows = false);
    // A run the program drives itself starts: its repaints wait for the next frame from now,
    // before its first input's output, until endRunEdits().
    void beginRunRepaints();
    // A run the program drives itself ended: its grouped edits and paced repaints end.
    void endRunEdits();
    // The caret to the input below `block` and its output; when there is none a new one is made
    // (`create`) or the caret stays (null).
    PromptBlock *moveToNextInput(PromptBlock *block, bool create = true);
    // The input blocks in document order, up to (not including) the block of `end` when given.
    QList<PromptBlock *> inputBlocks(const Block *end = nullptr) const;

    // A note of what happened to the program at the end of the latest input and its output
    // ("it ended here"): a line painted below that block, not a block of its own, never saved,
    // gone with the block or at clear().
    void addSessionMark(const QString &text);
    QList<std::pair<const Block *, QString>> sessionMarks() const;

    // The worksheet XML ("vesk-worksheet" version 2.1): blocks, output links and history. Read
    // as a stream at a cost linear in its size; a refused file leaves the worksheet as it was.
    // Each paragraph costs the text document some microseconds and about half a KiB, each block
    // two paragraphs more (its objects and cursors), so a file may make no more than this many,
    // blocks counted so: a few bytes of XML could otherwise ask for millions. That is about 2 s
    // and 200 MB at most; real worksheets stay below (25 MB of XML hold 300,000 lines of
    // output).
    static constexpr int MaxParagraphs = 300000;
    static constexpr int BlockCost = 2;
    void format(QXmlStreamWriter &writer);
    bool loadXml(QIODevice *device, QString &error);
    bool loadXml(const QByteArray &xml, QString &error);
    bool load(const QString &fileName, QString &error);
    // Loading and "Show all" work in steps of a few milliseconds, the event loop running
    // between them, and return when done: the window repaints meanwhile. The file's text is
    // read on a thread of its own. While busy the worksheet takes no input (keys, clicks on
    // links, editing slots), and a second load is refused. A load cancelled (cancelSteps(), the
    // application quitting) returns false with an empty error: before its blocks go in the
    // worksheet is as it was, after that it is left empty and unmodified. A cancelled "Show
    // all" leaves the rest of the output folded.
    bool isBusy() const;
    // The document is being replaced by a file's blocks: nothing else may change it.
    bool isLoading() const;
    // The viewport rectangle of the line at a cursor, as cursorRect() gives its top and height,
    // without the cursor's x: that would shape the line's text.
    QRect lineRect(const QTextCursor &cursor) const;
    void cancelSteps();
    // Replaces the document by `count` blocks, block i with its content from make(i) (owned by
    // the document), in steps as a load does; false when cancelled.
    using BlockMaker = std::function<std::pair<Block *, rt::Fragment>(qsizetype index)>;
    bool replaceBlocks(qsizetype count, const BlockMaker &make);

    // Long outputs fold past this many lines (0: never); see OutputBlock.
    void setOutputFoldLines(int lines);
    // A folded output in full ("Show all" on its fold line), in steps; false when cancelled or
    // the block went meanwhile.
    bool showAllOutput(OutputBlock *block);
    // All the text of an output block, as lines; saveOutput() writes it as UTF-8.
    static QString outputFileText(const OutputBlock *block);
    static bool saveOutput(const OutputBlock *block, const QString &fileName, QString &error);

    void applyCharFormat(const QTextCharFormat &format);
    void applyBlockFormat(const QTextBlockFormat &format);

    // Hands a clicked link to the desktop when its scheme is allowed (by default "http" and
    // "https"); any other link is refused with linkRefused(): links come from files and output.
    virtual void openLink(const QString &link);
    void setAllowedLinkSchemes(const QStringList &schemes);
    QStringList allowedLinkSchemes() const;
    virtual void processInput(const QStringList &lines);
    // Enter in an input block while another input runs: true when the program takes it for
    // later (typing ahead); by default it does not, and submitRefused() follows.
    virtual bool queueInput(PromptBlock *block);
    // Enter in an input block while no input is awaited; beeps unless overridden.
    virtual void submitRefused();

Q_SIGNALS:
    void currentCharFormatChanged(bool valid, const QTextCharFormat &format);
    void currentBlockFormatChanged(bool valid, const QTextBlockFormat &format);
    void highlighted(const QString &link);
    void linkRefused(const QString &link, const QString &reason);
    // "Save output as…" on a fold line: the window asks for a file and calls saveOutput().
    void saveOutputRequested(sarn::ws::OutputBlock *block);
    // A run of inputs submits its `current`th input of `total`.
    void runProgress(int current, int total);
    // `complete`: every input of the run was submitted and none stopped it.
    void runFinished(bool complete);
    // How far a load (loadXml, replaceBlocks) or a "Show all" has come, 0 to 100; 100 at its
    // end, also when it failed or was cancelled.
    void loadProgress(int percent);
    void showAllProgress(int percent);

public Q_SLOTS:
    void emitCursorPositionChanged();
    void setTrackCurrentFormat(bool track);
    void addPromptBlock(bool afterCursor);
    void addPromptBlockBeforeCursor();
    void addPromptBlockAfterCursor();
    void addTextBlock(bool afterCursor);
    void addTextBlockBeforeCursor();
    void addTextBlockAfterCursor();
    void deleteBlock();
    void deleteAllOutput();
    void cut();
    void copy();
    void paste();
    void deleteSelected();
    void undo();
    void redo();
    void beep();

protected:
    // Whether the output of an input shows that it failed: a run that stops on failure stops
    // there. Nothing fails by default.
    virtual bool inputFailed(const PromptBlock *block) const;
    // Whether a run ends after `last`: by default when `stopOnFailure` and inputFailed(last).
    virtual bool runStopsAfter(const PromptBlock *last, bool stopOnFailure) const;
    // A run is about to submit `next`: returns the block to submit instead (the program may
    // already hold an input whose block went), `next` by default. When it differs, `next`
    // comes after it.
    virtual PromptBlock *aboutToRun(PromptBlock *next);
    // Whether the run's next input already went to the program: it is submitted the moment
    // the worksheet waits for input again, without a turn of the event loop.
    virtual bool runInputsQueued() const;
    // The inputs a run has still to submit, in order (blank and deleted ones left out).
    QList<PromptBlock *> pendingRunInputs() const;
    // The input the program runs (null while the worksheet waits for input).
    PromptBlock *submittedInput() const;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    friend class WorksheetPrivate;
    WorksheetPrivate *d;
};

} // namespace sarn::ws
