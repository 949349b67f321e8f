#pragma once

#include "sarnws/framepacer.h"
#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputMethodEvent>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>

#include <functional>

class QPainter;

namespace sarn::ws {

class WorksheetPrivate : public QObject
{
    Q_OBJECT

public:
    explicit WorksheetPrivate(Worksheet *q);

    bool handleKey(QKeyEvent *e);
    void submit();
    void followLink();
    void browseHistory(bool older);
    void moveToPrompt(bool up);
    // Up or Down that would put the caret into output: it goes on to the nearest block that
    // takes text instead (or stays where only output follows). False where the move is
    // Qt's own.
    bool moveLinePastOutput(bool up);
    void checkLink(const QString &link);
    void queueFormatUpdate();
    const QTextCharFormat *pending() const { return hasPendingFormat ? &pendingFormat : nullptr; }
    void showCursor(const QTextCursor &c);
    void placeCursor(const QTextCursor &c);
    // A run whose inputs follow each other at once changes the document in one edit per burst
    // of output, so that the layout follows once and not once per change (each costs a pass
    // over the document after it). The edit ends when the event loop turns, or before anything
    // that needs the layout (painting, the mouse, keys, scrolling).
    void groupEdits();
    void endEditGroup();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void insertBlockAt(Block *block, bool afterCursor);
    // Input methods (dead keys, compose sequences, CJK): the committed text takes the way of
    // typed text; the text being composed is only shown in the paragraph's layout, never part
    // of the document or its undo stack.
    void inputMethod(const QInputMethodEvent *e);
    void commitInput(const QInputMethodEvent *e);
    void moveCursorInParagraph(int start, int length);
    void showPreedit(const QString &text, const QList<QInputMethodEvent::Attribute> &attributes);
    void clearPreedit();
    void setLayoutPreedit(const QTextBlock &paragraph, int position, const QString &text,
                          const QList<QTextLayout::FormatRange> &formats);
    // Into the output block of `type` (0 standard output, 1 errors) of the current input.
    void writeOutput(const QString &text, int type, bool markup, bool inErrorColour);
    // The current input's output is complete: folded blocks show their tails.
    void finishOutput();
    // The selected text with "\n" between lines; a whole fold line selected gives the lines
    // behind it.
    QString selectedTextUnfolded(const QTextCursor &selection) const;
    // A link of an output block's fold line at `position`: handled (true) or not one.
    bool followFoldLink(const QString &link, int position);
    void submitBlock(PromptBlock *block);
    // `block` becomes the input whose output comes next; its old output goes (or is emptied for
    // the new one, inside a run sent ahead).
    void takeInput(PromptBlock *block);
    void dropEmptiedOutputs();
    // A run is going and GAP has its next inputs already.
    bool runSentAhead() const;
    static bool followsItsInput(const OutputBlock *out);
    void revealRefusal();
    // A run of inputs: the next step once the worksheet waits for input again.
    void scheduleRunStep();
    void runStep();
    PromptBlock *nextRunInput();
    void finishRun(bool complete);
    // The last block of the latest input and its output (the block above the prompt waited at):
    // where a session mark goes.
    Block *latestInputEnd() const;
    void paintSessionMarks(QPainter &painter);

    // A long task in steps on the GUI thread (a file loading, "Show all"): `step` runs from a
    // local event loop every `intervalMs` until it returns true (done: true), the task is
    // cancelled, the worksheet goes or the loop is ended from outside (the application quits).
    // The worksheet takes no input meanwhile. After false, check the worksheet still exists.
    bool runSteps(int intervalMs, const std::function<bool()> &step);
    struct Steps {
        QEventLoop loop;
        QTimer timer;
        bool cancelled = false;
    };
    // The steps that replace the document by a file's blocks, `fromPercent` to 100 of the
    // load's progress; `joined` is told of each block as it joins the document, in order,
    // once all are made.
    bool replaceInSteps(qsizetype count, const Worksheet::BlockMaker &make, int fromPercent,
                        const std::function<void(Block *)> &joined = {});
    void reportLoad(int percent);

    struct Run {
        QList<QPointer<PromptBlock>> blocks;
        int next = 0;
        int submitted = 0;
        int total = 0;
        bool active = false;
        bool stopOnFailure = true;
        QPointer<PromptBlock> current;
    };
    struct SessionMark {
        QPointer<Block> block;
        QString text;
    };

    Worksheet *q;
    TextDocument doc;
    QPointer<PromptBlock> input;
    QPointer<OutputBlock> output[2];
    // Emptied outputs of the running input, kept for its new output (one left empty goes at
    // its prompt).
    QPointer<OutputBlock> emptied[2];
    QStringList history;
    int historyIndex = -1;
    QString savedText;
    bool in_input = false;
    // The caret moved on to another input while this one runs (typing ahead): neither the
    // output nor the next prompt takes it back.
    bool movedOn = false;
    bool overLink = false;
    // Where the cursor was when a link was pressed: it goes back there after the click, so
    // that typing is not dropped into the output block that holds the link.
    QTextCursor beforeLinkClick;
    QString hoveredLink;
    QStringList linkSchemes{QStringLiteral("http"), QStringLiteral("https")};
    bool trackCurrentFormat = false;
    bool hasPendingFormat = false;
    QTextCharFormat pendingFormat;
    bool formatChangeQueued = false;
    QTimer scrollTimer; // makes the end of streaming output visible
    QPointer<OutputBlock> scrollTarget;
    // Where a run's cursor goes at the next scroll (null when nothing waits).
    QTextCursor pendingCursor;
    // Holds the edit of groupEdits() open; null when none is.
    QTextCursor editGroup;
    FramePacer framePacer; // while a run sends its inputs ahead
    // When output last rang the bell: a stream of bells beeps a few times a second at most.
    QElapsedTimer lastBell;
    QTextCursor preeditAt; // in the paragraph that shows the text being composed; null if none
    Run run;
    QTimer runTimer;
    QList<SessionMark> sessionMarks;
    Steps *steps = nullptr;            // while a task runs in steps
    BlockAppender *appender = nullptr; // while the document is replaced by a file's blocks
    bool loading = false;              // a file loads (its text read or its blocks added)
    int loadPercent = -1;              // last reported

public Q_SLOTS:
    void emitFormatChanged();
    void cursorPositionChanged();
};

} // namespace sarn::ws
