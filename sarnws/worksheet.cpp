/*
 * Turns a QTextEdit into a worksheet of prompt, output and text blocks. An input cycle alternates
 * between waiting (in_input set) and evaluating: a submitted prompt loses its old output, new text
 * streams into its output blocks, and startInput() moves on to the next prompt. A run uses the
 * same cycle, submitting its next block when the worksheet waits again. While a run sends its
 * inputs ahead, edits share one edit block, which must be closed before anything reads the layout.
 * Long tasks go in steps inside a nested event loop, for which the editing and mouse handlers
 * check isBusy().
 */
#include "sarnws/worksheet.h"

#include "sarnws/worksheet_p.h"
#include "sarnws/wsblock.h"
#include "sarnws/wsdiag_p.h"
#include "sarnws/wstextdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <algorithm>

namespace sarn::ws {

namespace {
// The history is kept newest first, so both addHistory() and setHistory() cut it at the end, where
// the oldest entries are.
constexpr int MaxHistory = 500;
// While a run sends its inputs ahead the window repaints this often at most: about 30 frames a
// second. A repaint after every input would cost more than the input's output.
constexpr int RunFrameMs = 33;
} // namespace

WorksheetPrivate::WorksheetPrivate(Worksheet *q) : QObject(q), q(q), framePacer(RunFrameMs)
{
    // Callers start this timer only when it is not active. The first request starts the 50 ms and
    // later ones join it, so a steady stream of output cannot keep pushing the scroll further
    // away.
    scrollTimer.setSingleShot(true);
    scrollTimer.setInterval(50);
    connect(&scrollTimer, &QTimer::timeout, this, [this] {
        // The caret follows the output unless the user moved on to type another input.
        if (scrollTarget && !movedOn)
            showCursor(scrollTarget->endCursor());
        else if (scrollTarget)
            scrollTarget = nullptr;
        else if (!pendingCursor.isNull())
            showCursor(pendingCursor);
    });
    // A run's next input goes from the event loop, not from inside the call that said the
    // worksheet waits for input.
    runTimer.setSingleShot(true);
    runTimer.setInterval(0);
    connect(&runTimer, &QTimer::timeout, this, &WorksheetPrivate::runStep);
}

void WorksheetPrivate::showCursor(const QTextCursor &c)
{
    // While an edit block is open the layout does not follow the document, and
    // ensureCursorVisible() would scroll by outdated positions. The group therefore closes before
    // the caret is placed.
    endEditGroup();
    // An explicit placement wins over a pending scroll to streaming output.
    scrollTimer.stop();
    scrollTarget = nullptr;
    pendingCursor = QTextCursor();
    q->setTextCursor(c);
    q->ensureCursorVisible();
}

// While a run's inputs follow each other without a turn of the event loop, the cursor (and the
// scrolling, which lays out the document up to it) follows at most every few frames.
void WorksheetPrivate::placeCursor(const QTextCursor &c)
{
    if (!runSentAhead()) {
        showCursor(c);
        return;
    }
    scrollTarget = nullptr;
    pendingCursor = c;
    if (!scrollTimer.isActive())
        scrollTimer.start();
}

bool WorksheetPrivate::runSentAhead() const
{
    // Both conditions are needed: a run must be active and its inputs already queued. The
    // runInputsQueued() defined here returns false, so grouped edits and delayed caret moves take
    // effect only in a subclass that overrides it.
    return q->isRunningInputs() && q->runInputsQueued();
}

void WorksheetPrivate::groupEdits()
{
    // A null editGroup means that no group is open. Further calls join the open group, so begin
    // and end of the edit block stay paired.
    if (!editGroup.isNull())
        return;
    editGroup = QTextCursor(doc.textDocument());
    editGroup.beginEditBlock();
    // The queued call closes the group when control is back in the event loop, so a group lasts
    // for one turn at most, even if nobody else ends it.
    QMetaObject::invokeMethod(this, &WorksheetPrivate::endEditGroup, Qt::QueuedConnection);
}

void WorksheetPrivate::endEditGroup()
{
    if (editGroup.isNull())
        return;
    // The member is cleared before endEditBlock(), which lays out the document and emits signals.
    // A slot that leads back here then finds no open group and cannot end the same edit block
    // twice.
    QTextCursor c = editGroup;
    editGroup = QTextCursor();
    c.endEditBlock();
}

bool WorksheetPrivate::eventFilter(QObject *, QEvent *event)
{
    // Installed on the editor and on its viewport, since keys go to the one and painting and mouse
    // events to the other. An event that draws, hit-tests or edits must meet a finished layout, so
    // the group is closed just before it. Returning false lets the event go on to its receiver.
    if (editGroup.isNull())
        return false;
    switch (event->type()) {
        case QEvent::Paint:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::Resize:
        case QEvent::ContextMenu:
        case QEvent::ToolTip:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: endEditGroup(); break;
        default: break;
    }
    return false;
}

bool WorksheetPrivate::runSteps(int intervalMs, const std::function<bool()> &step)
{
    // The nested loop may deliver the very event that deletes the worksheet, and this object is
    // its child and goes with it. After exec() only locals may be used until this pointer has been
    // checked.
    const QPointer<Worksheet> alive(q);
    Steps own;
    // The state lives in this stack frame. The pointer to it is what makes isBusy() true and lets
    // cancelSteps() reach the timer and the loop from outside.
    steps = &own;
    bool done = false;
    own.timer.setInterval(intervalMs);
    connect(&own.timer, &QTimer::timeout, &own.loop, [&] {
        // Quitting the loop does not stop the timer, which runs on until exec() has returned. A
        // late shot must not call step() again after it has reported its end.
        if (own.cancelled || done)
            return;
        done = step();
        if (done)
            own.loop.quit();
    });
    own.timer.start();
    own.loop.exec();
    own.timer.stop();
    if (!alive)
        return false;
    steps = nullptr;
    // True only when step() finished by itself; a cancelled task counts as not done, even if its
    // last step had completed.
    return done && !own.cancelled;
}

bool Worksheet::isBusy() const
{
    return d->steps != nullptr;
}

bool Worksheet::isLoading() const
{
    return d->appender != nullptr;
}

void Worksheet::cancelSteps()
{
    if (!d->steps)
        return;
    d->steps->cancelled = true;
    d->steps->timer.stop();
    // This only asks the loop to end. Until the stack has unwound to runSteps(), steps stays set
    // and isBusy() stays true, so a caller must not expect to start another task right after
    // cancelling.
    d->steps->loop.exit();
    // At once, not when the loop below returns: whoever cancels (a window closing) finds an
    // empty, unmodified worksheet, not half a file.
    if (d->appender) {
        d->appender->discard();
        d->doc.setModified(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Construction

Worksheet::Worksheet(QWidget *parent) : QTextEdit(parent), d(new WorksheetPrivate(this))
{
    QTextEdit::setDocument(d->doc.textDocument());
    // Without tracking, move events come only while a button is held, and a link under the pointer
    // would go unnoticed.
    viewport()->setMouseTracking(true);
    installEventFilter(d);
    viewport()->installEventFilter(d);
    connect(&d->doc, &TextDocument::beep, this, &Worksheet::beep);
    connect(&d->doc, &TextDocument::bell, this, [this] {
        // The pause counts from the last bell that sounded, not from the last one asked for: of
        // bells at 0, 100 and 300 ms, the first and the third are heard.
        if (d->lastBell.isValid() && d->lastBell.elapsed() < 250)
            return;
        d->lastBell.start();
        beep();
    });
    connect(&d->doc, &TextDocument::redoAvailable, this, &QTextEdit::redoAvailable);
    connect(&d->doc, &TextDocument::undoAvailable, this, &QTextEdit::undoAvailable);
    connect(this, &QTextEdit::cursorPositionChanged, d, &WorksheetPrivate::cursorPositionChanged);
    setAcceptDrops(false);
}

Worksheet::~Worksheet()
{
    // A task in steps still on the stack below ends with the worksheet; a load's blocks, some
    // maybe joined to the document already, go before the document does.
    cancelSteps();
    // Whatever the teardown below changes (cursor, undo state, contents) concerns nobody any
    // more: the receivers may be halfway destroyed, the subclass part of this object already is.
    blockSignals(true);
    // The open edit block ends while its document still exists and is still the editor's; the
    // signals this causes are already blocked.
    d->endEditGroup();
    d->doc.disconnect(this);
    disconnect(this, &QTextEdit::cursorPositionChanged, d, nullptr);
    // The editor must not keep a document that goes away with the private part.
    QTextEdit::setDocument(new QTextDocument(this));
}

TextDocument *Worksheet::document() const
{
    // Hides QTextEdit::document(): callers get the block document. Code that wants Qt's own goes
    // through textDocument() or names QTextEdit explicitly.
    return &d->doc;
}

void Worksheet::beep()
{
    QApplication::beep();
}

void Worksheet::submitRefused()
{
    beep();
}

void Worksheet::openLink(const QString &link)
{
    // The scheme is lowered to match the list that setAllowedLinkSchemes() keeps in lower case, so
    // "HTTP" and "http" count as the same. A link with no scheme, such as a bare file name, is
    // refused as well.
    const QString scheme = QUrl(link).scheme().toLower();
    if (scheme.isEmpty() || !d->linkSchemes.contains(scheme)) {
        const QString reason = scheme.isEmpty() ? tr("no scheme") : tr("scheme not allowed");
        // Output can contain a link of any length, so the log gets its first 200 characters at
        // most; the signal carries the whole link.
        qWarning("%s: refused to open link '%s' (%s)", SARNWS_FUNC.constData(),
                 qPrintable(link.left(200)), qPrintable(reason));
        Q_EMIT linkRefused(link, reason);
        return;
    }
    QDesktopServices::openUrl(QUrl(link));
}

void Worksheet::setAllowedLinkSchemes(const QStringList &schemes)
{
    // The list replaces the earlier one. With an empty list openLink() refuses every link.
    d->linkSchemes.clear();
    for (const QString &s : schemes)
        d->linkSchemes << s.toLower();
}

QStringList Worksheet::allowedLinkSchemes() const
{
    return d->linkSchemes;
}

void Worksheet::processInput(const QStringList &) {}

bool Worksheet::queueInput(PromptBlock *)
{
    // submit() asks this for a prompt on which Enter is pressed while another input is being
    // evaluated. False says that the prompt was not taken, which submit() answers with
    // submitRefused().
    return false;
}

bool Worksheet::isInInput() const
{
    return d->in_input;
}

void Worksheet::setInInput(bool inInput)
{
    // Starting to wait is also what moves a run forward, so the flag has to be set before the step
    // is asked for: runStep() does nothing while it is false.
    d->in_input = inInput;
    if (inInput)
        d->scheduleRunStep();
}

// ---------------------------------------------------------------------------------------------
// The input cycle

void Worksheet::startInput(const QString &)
{
    // Between two calls an input must have been taken, which clears in_input. A second prompt
    // without that is reported and changes nothing.
    if (d->in_input) {
        diag::assertionFailed(SARNWS_FUNC, "!d->in_input");
        return;
    }
    // The search for the next prompt begins behind the output just written, or behind the input
    // when it wrote none. An existing prompt further down is used before a new one is made, so
    // evaluation walks down through the worksheet. Without input and output there is no reference,
    // and a prompt is appended at the end.
    Block *ref = d->output[0]   ? static_cast<Block *>(d->output[0])
                 : d->output[1] ? static_cast<Block *>(d->output[1])
                                : static_cast<Block *>(d->input);
    Block *block = nullptr;
    if (ref) {
        for (Block *b = ref->next(); b; b = b->next()) {
            if (isPromptBlock(b)) {
                block = b;
                break;
            }
        }
        if (!block) {
            block = new PromptBlock;
            // The new prompt goes behind the block that follows ref, if there is one. With
            // output[0] as ref and output[1] below it, the prompt then stands under both instead
            // of between them.
            d->doc.insertBlock(block, ref->next() ? ref->next() : ref);
        }
    } else {
        block = new PromptBlock;
        d->doc.appendBlock(block);
    }
    if (!isPromptBlock(block))
        qFatal("ASSERT: \"%s\" in file %s, line %d", "isPromptBlock(block)", __FILE__, __LINE__);
    // The caret follows unless the user moved on (typing ahead in another input).
    const bool follow = d->run.active || !d->movedOn;
    // follow has already read movedOn, which can therefore be reset: having moved on counts for
    // one input only and starts afresh with this prompt.
    d->input = static_cast<PromptBlock *>(block);
    d->movedOn = false;
    // Ends the previous input's output blocks and clears output[], so that text for the new input
    // cannot land in them. It has to come before a run step can submit that input.
    d->finishOutput();
    if (follow)
        d->placeCursor(block->startCursor());
    else
        d->scrollTarget = nullptr; // the output ended: its pending scroll must not take the caret
    // Has to be set before scheduleRunStep(), which calls runStep() directly when inputs are
    // queued. The new prompt may then already be submitted, and in_input false again, when this
    // function returns.
    d->in_input = true;
    d->scheduleRunStep();
}

void WorksheetPrivate::submit()
{
    // A run submits its inputs itself: one of the user's between two of them would be run in
    // the middle of it.
    if (run.active) {
        q->beep();
        return;
    }
    // Another input is still being evaluated, so a prompt under the caret is only offered for
    // later. Enter outside a prompt beeps, just as it does while waiting.
    if (!in_input) {
        auto *block = dynamic_cast<PromptBlock *>(Block::blockAt(q->textCursor()));
        if (!block)
            q->beep();
        else if (!q->queueInput(block))
            q->submitRefused();
        return;
    }
    auto *block = dynamic_cast<PromptBlock *>(Block::blockAt(q->textCursor()));
    if (!block) {
        q->beep();
        return;
    }
    submitBlock(block);
}

void WorksheetPrivate::submitBlock(PromptBlock *block)
{
    // The block is taken first because processInput() may deliver output before it returns, and
    // that text must find input and output[] already set for this block.
    takeInput(block);
    q->processInput(block->lines());
}

void Worksheet::beginOutput(PromptBlock *block, bool caretFollows)
{
    if (!block)
        return;
    // Does what submitBlock() does, except for calling processInput(): the outputs of the input
    // before are finished, then the block becomes the one that receives text from writeOutput().
    d->finishOutput();
    if (d->runSentAhead()) {
        d->framePacer.start(window());
        // The group opens before takeInput() clears or deletes old output, so that this change is
        // laid out together with the text that follows.
        d->groupEdits();
    }
    if (caretFollows)
        d->placeCursor(block->startCursor());
    d->takeInput(block);
}

void Worksheet::beginRunRepaints()
{
    d->framePacer.start(window());
}

void Worksheet::endRunEdits()
{
    // Unused output blocks are removed while the edit group is still open; after it, each removal
    // would cost a layout of its own.
    d->dropEmptiedOutputs();
    d->endEditGroup();
    d->framePacer.stop();
}

PromptBlock *Worksheet::moveToNextInput(PromptBlock *block, bool create)
{
    // ref ends at the last output directly below the block, so a prompt created here does not come
    // between an input and its output.
    Block *ref = block;
    for (Block *b = block->next(); b && isOutputBlock(b); b = b->next())
        ref = b;
    for (Block *b = ref->next(); b; b = b->next()) {
        if (auto *p = dynamic_cast<PromptBlock *>(b)) {
            d->placeCursor(p->startCursor());
            // From here on the scroll timer no longer pulls the caret to streaming output. The
            // flag holds until startInput() resets it.
            d->movedOn = true;
            return p;
        }
    }
    if (!create)
        return nullptr;
    auto *fresh = new PromptBlock;
    d->doc.insertBlock(fresh, ref);
    d->placeCursor(fresh->startCursor());
    d->movedOn = true;
    return fresh;
}

void WorksheetPrivate::takeInput(PromptBlock *block)
{
    // Has to come before output[] is cleared. dropEmptiedOutputs() spares the blocks that output[]
    // still names, because they received new text; with null pointers it would delete them too.
    dropEmptiedOutputs();
    in_input = false;
    input = block;
    output[0] = nullptr;
    output[1] = nullptr;
    // Inside a run sent ahead the new output follows at once: the old block takes it, which
    // spares removing one block and inserting another for every input.
    const bool keep = runSentAhead();
    for (int type = 0; type < 2; ++type) {
        OutputBlock *out = block->outputBlock(type);
        // An old output is reused only when it is unfolded and still stands right under its input.
        // Otherwise it is deleted, and writeOutput() makes a new block in the right place.
        if (out && keep && !out->isFolded() && followsItsInput(out)) {
            out->clearOutput();
            // The block stays linked to its input, so writeOutput() finds it again through
            // outputBlock(). If no text comes for this type, dropEmptiedOutputs() removes it.
            emptied[type] = out;
        } else if (out) {
            doc.deleteBlock(out);
        }
    }
}

// Right under its input (or under the input's other output): where new output goes.
bool WorksheetPrivate::followsItsInput(const OutputBlock *out)
{
    // Walks the unbroken row of outputs below the input. Any other kind of block, or an output
    // that belongs to another input, ends the walk with false, as does an output without an input.
    const PromptBlock *input = out->promptBlock();
    for (Block *b = input ? input->next() : nullptr; b && isOutputBlock(b); b = b->next()) {
        if (b == out)
            return true;
        if (static_cast<OutputBlock *>(b)->promptBlock() != input)
            return false;
    }
    return false;
}

void WorksheetPrivate::dropEmptiedOutputs()
{
    for (QPointer<OutputBlock> &out : emptied) {
        // A block that became output[] again holds new text and stays. One that was deleted in the
        // meantime has turned its QPointer null and is skipped.
        if (out && out != output[0] && out != output[1])
            doc.deleteBlock(out);
        out = nullptr;
    }
}

void Worksheet::writeOutput(const QString &text, bool toStdout, bool markup)
{
    // Type 0 is standard output and type 1 error output; output[], emptied[] and outputBlock()
    // share this index.
    d->writeOutput(text, toStdout ? 0 : 1, markup, false);
}

void Worksheet::writeOutputInErrorColour(const QString &text)
{
    d->writeOutput(text, 0, false, true);
}

void WorksheetPrivate::writeOutput(const QString &text, int type, bool markup, bool inErrorColour)
{
    // Nothing to write means no block: an input whose output is empty must not get an empty output
    // block below it.
    if (text.isEmpty())
        return;
    // Output that comes before the turn's first prompt joins the run's edit group too: on its
    // own, each of its edits would lay out the document from that point on.
    if (runSentAhead())
        groupEdits();
    // The block is chosen at the first text of each type and then kept in output[] until the input
    // is finished. Text that comes before there is any input gets a block of its own at the end of
    // the document.
    if (!output[type]) {
        if (!input) {
            auto *out = new OutputBlock(type);
            output[type] = out;
            doc.appendBlock(out);
        } else {
            // The input may already have a block of this type, for instance one that takeInput()
            // only emptied. It is filled again, so an input has at most one output block per type.
            OutputBlock *out = input->outputBlock(type);
            if (!out) {
                out = new OutputBlock(type);
                doc.insertBlock(out, input);
                input->setOutputBlock(type, out);
            }
            output[type] = out;
        }
    }
    OutputBlock *out = output[type];
    out->addText(text, markup, inErrorColour);
    // While GAP streams, scroll at most every few frames: making the end visible lays out the
    // whole document up to it, which would cost more than the text itself.
    scrollTarget = out;
    if (!scrollTimer.isActive())
        scrollTimer.start();
}

void Worksheet::writeOutput(const QString &text)
{
    writeOutput(text, true, false);
}

void Worksheet::writeError(const QString &text)
{
    writeOutput(text, false, false);
}

void Worksheet::continueInput()
{
    const QByteArray fn = SARNWS_FUNC;
    if (d->in_input) {
        diag::assertionFailed(fn, "!d->in_input");
        return;
    }
    if (!d->input) {
        diag::assertionFailed(fn, "d->input");
        return;
    }
    // The same input goes on: the line break goes in at the caret if that is still inside the
    // input, otherwise at the input's end, and the caret follows to the new line.
    QTextCursor c = textCursor();
    if (Block::blockAt(c) != d->input)
        c = d->input->endCursor();
    d->doc.insertText(c, QStringLiteral("\n"), nullptr);
    d->showCursor(c);
    d->in_input = true;
}

void Worksheet::resumeInput(int line, int column)
{
    const QByteArray fn = SARNWS_FUNC;
    if (d->in_input) {
        diag::assertionFailed(fn, "!d->in_input");
        return;
    }
    if (!d->input) {
        diag::assertionFailed(fn, "d->input");
        return;
    }
    // The caret is placed before revealRefusal(), which measures how far the message is out of
    // view from the scroll position left by this call.
    d->showCursor(d->input->cursorAt(line, column));
    d->revealRefusal();
    d->in_input = true;
    // A refused input ends a run there.
    if (d->run.active)
        d->finishRun(false);
}

// Why the input was refused is written below it: scrolled into view with the least move, its
// first line kept in view when the whole does not fit.
void WorksheetPrivate::revealRefusal()
{
    // The rectangles below are read from the layout, which is out of date while an edit group is
    // open.
    endEditGroup();
    OutputBlock *out = output[1] ? output[1] : output[0];
    // Error output is preferred over standard output, but it counts only if it belongs to the
    // current input; there is nothing to reveal otherwise.
    if (!out || out->promptBlock() != input)
        return;
    const int height = q->viewport()->height();
    const QRect first = q->cursorRect(out->startCursor());
    const QRect last = q->cursorRect(out->endCursor());
    // In a view 400 high, a message from 380 to 450 gives 450 + 4 - 400 = 54, and the view scrolls
    // by 54. A message from 100 to 600 gives 204, but the move is capped at 100 - 4 = 96, which
    // leaves its first line at the top edge.
    const int below = last.bottom() + 4 - height;
    if (below <= 0)
        return;
    QScrollBar *bar = q->verticalScrollBar();
    bar->setValue(bar->value() + std::min(below, std::max(0, first.top() - 4)));
}

void Worksheet::highlightError(int line, int firstColumn, int lastColumn, const QString &message)
{
    diag::fixmeOnce(SARNWS_FUNC);
    // Written before the input is looked at, so the message appears even when there is no input in
    // which to mark the columns.
    writeError(message + QLatin1Char('\n'));
    if (d->input)
        d->input->highlightError(line, firstColumn, lastColumn);
    else
        diag::assertionFailed(SARNWS_FUNC, "impl->input != 0");
}

void Worksheet::clear()
{
    // Task and run are ended while their blocks still exist; an active run reports
    // runFinished(false) at this point, before anything is deleted.
    cancelSteps();
    stopRun();
    d->sessionMarks.clear();
    while (Block *b = d->doc.firstBlock())
        d->doc.deleteBlock(b);
    // With input and both outputs null, the next startInput() finds no reference block and begins
    // again with a fresh prompt at the end.
    d->input = nullptr;
    d->output[0] = nullptr;
    d->output[1] = nullptr;
    d->in_input = false;
}

// ---------------------------------------------------------------------------------------------
// Runs of inputs

namespace {
bool isBlank(const PromptBlock *block)
{
    return block->text().trimmed().isEmpty();
}
} // namespace

bool Worksheet::inputFailed(const PromptBlock *) const
{
    return false;
}

bool Worksheet::runStopsAfter(const PromptBlock *last, bool stopOnFailure) const
{
    // runStep() asks this about the input just finished, before it takes the next. As
    // inputFailed() returns false here, a run stops at failures only where a subclass tells what a
    // failure is.
    return stopOnFailure && inputFailed(last);
}

PromptBlock *Worksheet::aboutToRun(PromptBlock *next)
{
    // An override may return another block to be run first. It is asked about the same next again
    // in the following step, so it has to return next itself at some point, or the run never gets
    // past it.
    return next;
}

bool Worksheet::runInputsQueued() const
{
    return false;
}

PromptBlock *Worksheet::submittedInput() const
{
    // Null while the worksheet waits: d->input is then the prompt being typed, not one under
    // evaluation.
    return d->in_input ? nullptr : d->input;
}

QList<PromptBlock *> Worksheet::pendingRunInputs() const
{
    QList<PromptBlock *> blocks;
    const WorksheetPrivate::Run &run = d->run;
    // run.next already points behind the input being evaluated, so that one is not included. Null
    // entries and blank inputs are left out, as nextRunInput() will skip them too.
    for (int i = run.next; i < run.blocks.size(); ++i) {
        if (PromptBlock *b = run.blocks.at(i); b && !isBlank(b))
            blocks << b;
    }
    return blocks;
}

QList<PromptBlock *> Worksheet::inputBlocks(const Block *end) const
{
    QList<PromptBlock *> blocks;
    // The block given as end is not included; with a null end the walk goes through the whole
    // document.
    for (Block *b = d->doc.firstBlock(); b && b != end; b = b->next()) {
        if (auto *p = dynamic_cast<PromptBlock *>(b))
            blocks << p;
    }
    return blocks;
}

void Worksheet::runInputs(const QList<PromptBlock *> &blocks, bool stopOnFailure, bool startNow)
{
    // A run still going ends first and reports runFinished(false). When a task in steps is busy,
    // the new run is refused with the same signal, so the caller hears of an end even if nothing
    // was started.
    stopRun();
    if (isBusy()) {
        Q_EMIT runFinished(false);
        return;
    }
    WorksheetPrivate::Run &run = d->run;
    for (PromptBlock *b : blocks) {
        run.blocks << b;
        // Blank inputs stay in the list but do not count: five blocks with two blank ones give a
        // total of 3. nextRunInput() passes over the blank ones, so that the progress fits the
        // total.
        run.total += isBlank(b) ? 0 : 1;
    }
    run.stopOnFailure = stopOnFailure;
    run.active = true;
    // Harmless while an input is still being evaluated: runStep() returns at once, and the next
    // startInput() or setInInput(true) asks again.
    if (startNow)
        d->scheduleRunStep();
}

void Worksheet::stopRun()
{
    if (d->run.active)
        d->finishRun(false);
}

bool Worksheet::isRunningInputs() const
{
    return d->run.active;
}

void WorksheetPrivate::scheduleRunStep()
{
    if (!run.active)
        return;
    // Its input is on its way already: GAP's output for it follows in the same breath.
    if (q->runInputsQueued())
        runStep();
    else
        runTimer.start();
}

// The worksheet waits for input: the input just run may stop the run, else the next goes.
void WorksheetPrivate::runStep()
{
    if (!run.active || !in_input)
        return;
    if (PromptBlock *last = run.current; last && q->runStopsAfter(last, run.stopOnFailure)) {
        // Resets the run and closes its edit group first, so that showCursor() puts the caret at
        // the failed input at once. last is a local because run.current is gone after this call.
        finishRun(false);
        showCursor(last->startCursor());
        return;
    }
    PromptBlock *next = nextRunInput();
    if (!next) {
        finishRun(true);
        return;
    }
    if (PromptBlock *instead = q->aboutToRun(next); instead != next) {
        // Steps back so that next is fetched again after the inserted input, and counts the extra
        // one. With 2 of 5 submitted, an inserted block is reported as 3 of 6.
        --run.next;
        ++run.total;
        next = instead;
    }
    run.current = next;
    Q_EMIT q->runProgress(++run.submitted, run.total);
    if (q->runInputsQueued()) {
        // Comes before the caret placement and submitBlock(), so that what they change in the
        // document falls into the group.
        framePacer.start(q->window());
        groupEdits();
    }
    placeCursor(next->startCursor());
    // Stays last: processInput() may lead back into startInput() and from there into the next
    // runStep(), so the run's state can be a different one when this returns.
    submitBlock(next);
}

// The next input still in the document and not blank, or null.
PromptBlock *WorksheetPrivate::nextRunInput()
{
    while (run.next < run.blocks.size()) {
        // The index moves on for skipped entries too; runStep() relies on it standing exactly one
        // past the returned block when it steps back.
        PromptBlock *b = run.blocks.at(run.next++);
        if (b && !isBlank(b))
            return b;
    }
    return nullptr;
}

void WorksheetPrivate::finishRun(bool complete)
{
    dropEmptiedOutputs();
    endEditGroup();
    framePacer.stop();
    runTimer.stop();
    // Reset before the signal goes out. A slot on runFinished() sees isRunningInputs() false and
    // can start a new run, which would be wiped if the reset came after.
    run = Run();
    Q_EMIT q->runFinished(complete);
}

// ---------------------------------------------------------------------------------------------
// Session marks

Block *WorksheetPrivate::latestInputEnd() const
{
    // Nothing has been evaluated yet, so the end is the document's last block. That is null in an
    // empty document, and addSessionMark() then adds nothing.
    if (!input)
        return doc.lastBlock();
    // Waiting at a new prompt: what ran last ends right above it.
    if (in_input && input->prev())
        return input->prev();
    // During evaluation the end is whichever of the input and its two outputs stands lowest.
    // Positions are compared because either output can come first.
    Block *end = input;
    for (int type = 0; type < 2; ++type) {
        OutputBlock *out = input->outputBlock(type);
        if (out && out->startCursor().position() > end->startCursor().position())
            end = out;
    }
    return end;
}

void Worksheet::addSessionMark(const QString &text)
{
    Block *at = d->latestInputEnd();
    if (!at)
        return;
    // The mark is tied to a block and not to a position, so it moves along with edits above it.
    // Once the block is deleted, its pointer is null and the mark is neither listed nor painted.
    d->sessionMarks.append({at, text});
    viewport()->update();
}

QList<std::pair<const Block *, QString>> Worksheet::sessionMarks() const
{
    QList<std::pair<const Block *, QString>> marks;
    for (const WorksheetPrivate::SessionMark &m : d->sessionMarks) {
        if (m.block)
            marks.append({m.block.data(), m.text});
    }
    return marks;
}

// A dashed rule under the block, its note at the right end in a small italic type.
void WorksheetPrivate::paintSessionMarks(QPainter &painter)
{
    if (sessionMarks.isEmpty())
        return;
    QFont small = q->font();
    small.setItalic(true);
    // Four fifths of the editor's size but at least 6 points: 10 becomes 8, while 7 becomes 6 and
    // not 5.6. A font sized in pixels reports -1 as its point size and gets 6 as well.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
    const QFontMetrics fm(small);
    // paintEvent() has moved the painter left by the horizontal scroll, which is added back here.
    // In a view 800 wide and scrolled by 50, right is 846 and appears at 796.
    const int right = q->viewport()->width() + q->horizontalScrollBar()->value() - 4;
    for (const SessionMark &m : std::as_const(sessionMarks)) {
        if (!m.block)
            continue;
        // The height is already relative to the viewport, because lineRect() takes off the
        // vertical scroll; the painter is shifted sideways only.
        const int y = q->lineRect(m.block->endCursor()).bottom() + 1;
        if (y < 0 || y - fm.height() > q->viewport()->height())
            continue;
        painter.save();
        QPen pen(q->palette().color(QPalette::Disabled, QPalette::Text));
        pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        painter.drawLine(12, y, right, y);
        painter.setFont(small);
        const QString text = fm.elidedText(m.text, Qt::ElideRight, std::max(40, right / 2));
        const QRect box(right - fm.horizontalAdvance(text) - 6, y - fm.height() / 2,
                        fm.horizontalAdvance(text) + 6, fm.height());
        // Clears the ground behind the note, as the dashed rule drawn above would otherwise run
        // through its letters.
        painter.fillRect(box, q->palette().color(QPalette::Base));
        painter.drawText(box, Qt::AlignCenter, text);
        painter.restore();
    }
}

// ---------------------------------------------------------------------------------------------
// History

void Worksheet::addHistory(const QString &text)
{
    resetHistoryNavigation();
    // Only an immediate repeat is dropped: entering a, b and a again keeps three entries, entering
    // a twice in a row keeps one.
    if (!text.isEmpty() && (d->history.isEmpty() || d->history.first() != text))
        d->history.prepend(text);
    while (d->history.size() > MaxHistory)
        d->history.removeLast();
}

void Worksheet::resetHistoryNavigation()
{
    // An index of -1 means that the prompt shows the user's own text and not a history entry.
    d->historyIndex = -1;
    d->savedText.clear();
}

QStringList Worksheet::history() const
{
    return d->history;
}

void Worksheet::setHistory(const QStringList &history)
{
    d->history = history.mid(0, MaxHistory);
    resetHistoryNavigation();
}

void WorksheetPrivate::browseHistory(bool older)
{
    auto *block = dynamic_cast<PromptBlock *>(Block::blockAt(q->textCursor()));
    if (!block) {
        q->beep();
        return;
    }
    QString text;
    // With the history c, b, a (newest first), going older shows c, b and a, and then beeps at
    // index 2. Going newer from there shows b, c and finally the text typed before.
    if (older) {
        if (history.isEmpty() || historyIndex == history.size() - 1) {
            q->beep();
            return;
        }
        // The user's text is saved only when index -1 is left. Changes to a recalled entry are not
        // kept: the next step overwrites them. The paragraph separator U+2029 becomes a newline,
        // so that the text can be put back as lines.
        if (historyIndex == -1)
            savedText = block->text().replace(QChar(0x2029), QLatin1Char('\n'));
        ++historyIndex;
        text = history.at(historyIndex);
    } else {
        if (historyIndex == -1) {
            q->beep();
            return;
        }
        --historyIndex;
        text = historyIndex == -1 ? savedText : history.at(historyIndex);
    }
    block->setText(text);
    showCursor(block->endCursor());
}

// ---------------------------------------------------------------------------------------------
// Keys

void WorksheetPrivate::moveToPrompt(bool up)
{
    Block *b = Block::blockAt(q->textCursor());
    if (!b)
        return;
    for (Block *p = up ? b->prev() : b->next(); p; p = up ? p->prev() : p->next()) {
        if (isPromptBlock(p)) {
            showCursor(p->startCursor());
            return;
        }
    }
}

bool WorksheetPrivate::moveLinePastOutput(bool up)
{
    // Qt's own move, with the x it keeps over several moves, tells where the caret would go.
    QTextCursor moved = q->textCursor();
    moved.setVisualNavigation(true);
    // False leaves the key to QTextEdit, when the caret cannot move or would not land in an
    // output. The test looks at where the caret lands, so moving from line to line inside an
    // output leaves that output as well.
    if (!moved.movePosition(up ? QTextCursor::Up : QTextCursor::Down)
        || !isOutputBlock(Block::blockAt(moved)))
        return false;
    Block *target = Block::blockAt(moved);
    while (target && isOutputBlock(target))
        target = up ? target->prev() : target->next();
    // Nothing but output up to the end of the document: the key is used up and the caret stays
    // where it is.
    if (!target)
        return true;
    const int x = moved.verticalMovementX();
    QTextCursor c = up ? target->endCursor() : target->startCursor();
    const QTextBlock paragraph = c.block();
    // Lays the paragraph out when it is not yet.
    doc.textDocument()->documentLayout()->blockBoundingRect(paragraph);
    const QTextLayout *layout = paragraph.layout();
    if (x >= 0 && layout && layout->lineCount() > 0) {
        // Coming from below, the caret enters a wrapped paragraph on its last visual line, and
        // coming from above on its first.
        const QTextLine line = layout->lineAt(up ? layout->lineCount() - 1 : 0);
        c.setPosition(paragraph.position() + line.xToCursor(x));
        // Set after setPosition(), which does not keep the value. The next Up or Down then aims at
        // the same column again, even across shorter lines.
        c.setVerticalMovementX(x);
    }
    showCursor(c);
    return true;
}

void WorksheetPrivate::followLink()
{
    QString target;
    const QTextCursor c = q->textCursor();
    if (!c.hasSelection())
        target = c.charFormat().anchorHref();
    if (target.isEmpty())
        q->beep();
    else
        q->openLink(target);
}

bool WorksheetPrivate::handleKey(QKeyEvent *e)
{
    if (!q->textCursor().hasSelection()) {
        const Qt::TextInteractionFlags flags = q->textInteractionFlags();
        q->setTextInteractionFlags(Qt::NoTextInteraction);
        q->setTextInteractionFlags(flags);
    }
    // The keypad's Enter is Enter: only the keys count, not where they are.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();

    // False passes the key on to QTextEdit, which happens only here and for caret movement below.
    // Every other key ends in true, so Qt's own editing never bypasses the rules of the block
    // document.
    if (e == QKeySequence::SelectAll)
        return false;
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && mods == Qt::ControlModifier) {
        browseHistory(key == Qt::Key_Up);
        return true;
    }
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && mods == Qt::AltModifier) {
        moveToPrompt(key == Qt::Key_Up);
        return true;
    }
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && mods == Qt::NoModifier
        && moveLinePastOutput(key == Qt::Key_Up))
        return true;
    // Relies on Qt listing its standard keys for moving and selecting without a gap between these
    // two. The arrow tests above have to come first, since plain Up and Down match here too.
    for (int k = QKeySequence::MoveToNextChar; k <= QKeySequence::SelectEndOfDocument; ++k) {
        if (e->matches(QKeySequence::StandardKey(k)))
            return false;
    }
    if (e == QKeySequence::Copy) {
        q->copy();
        return true;
    }
    if (e == QKeySequence::Cut) {
        q->cut();
        return true;
    }
    if (e == QKeySequence::Paste) {
        q->paste();
        return true;
    }
    if (e == QKeySequence::Undo) {
        q->undo();
        return true;
    }
    // Ctrl+Y as well: Linux binds only Ctrl+Shift+Z to redo, other systems Ctrl+Y.
    if (e == QKeySequence::Redo || (key == Qt::Key_Y && mods == Qt::ControlModifier)) {
        q->redo();
        return true;
    }

    QTextCursor c = q->textCursor();
    Block *block = Block::blockAt(c);
    // The edit runs as the argument, before the body, and c is captured by reference, so the caret
    // goes to where the edit left the cursor. The result is ignored: a refused edit brings the
    // caret into view as well.
    auto edited = [&](bool) {
        showCursor(c);
        return true;
    };
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (mods == Qt::NoModifier && isPromptBlock(block)) {
            submit();
            return true;
        }
        // An output has nothing to submit, so Enter there opens the link at the caret, which
        // Alt+Enter does in any block.
        if (mods == Qt::AltModifier || (mods == Qt::NoModifier && isOutputBlock(block))) {
            followLink();
            return true;
        }
        if (mods != Qt::NoModifier && mods != Qt::ShiftModifier) {
            q->beep();
            return true;
        }
        // Reached with Shift+Enter in any block and with plain Enter outside prompts and outputs,
        // which makes it an ordinary line break in a text block.
        return edited(doc.insertInteractive(c, QStringLiteral("\n"), pending(), false));
    }
    if (key == Qt::Key_Backspace && (mods == Qt::NoModifier || mods == Qt::ShiftModifier))
        return edited(doc.deleteInteractive(c, TextDocument::DeletePreviousChar));
    if (e == QKeySequence::Delete)
        return edited(doc.deleteInteractive(c, TextDocument::DeleteNextChar));
    if (e == QKeySequence::DeleteEndOfWord)
        return edited(doc.deleteInteractive(c, TextDocument::DeleteEndOfWord));
    if (e == QKeySequence::DeleteStartOfWord)
        return edited(doc.deleteInteractive(c, TextDocument::DeleteStartOfWord));
    if (e == QKeySequence::DeleteEndOfLine)
        return edited(doc.deleteInteractive(c, TextDocument::DeleteEndOfLine));

    const QString text = e->text();
    // Keys without printable text, other than the tab, are not typed. The event is marked as
    // ignored so that a parent widget may use it, while true still keeps it from QTextEdit.
    if (text.isEmpty() || !(text.at(0).isPrint() || text.at(0) == QLatin1Char('\t'))) {
        e->ignore();
        return true;
    }
    return edited(doc.insertInteractive(c, text, pending(), q->overwriteMode()));
}

void Worksheet::keyPressEvent(QKeyEvent *e)
{
    e->accept();
    // Keys that come while a file loads or an output expands are dropped, not kept for later.
    if (isBusy())
        return;
    if (!d->handleKey(e))
        QTextEdit::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------
// Clipboard and undo

void Worksheet::copy()
{
    const QTextCursor c = textCursor();
    if (!c.hasSelection())
        return;
    // The clipboard gets plain text only, in which a fully selected fold line is replaced by the
    // lines it hides.
    QApplication::clipboard()->setText(d->selectedTextUnfolded(c));
}

void Worksheet::cut()
{
    copy();
    deleteSelected();
}

void Worksheet::paste()
{
    insertFromMimeData(QApplication::clipboard()->mimeData());
}

void Worksheet::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText() || isBusy())
        return;
    QTextCursor c = textCursor();
    // Only the plain text is taken, even if the source offers richer formats, and it follows the
    // same rules as typing. Overwrite mode does not apply, so a paste inserts without replacing
    // what follows.
    d->doc.insertInteractive(c, source->text(), d->pending(), false);
    d->showCursor(c);
}

void Worksheet::deleteSelected()
{
    if (isBusy())
        return;
    QTextCursor c = textCursor();
    d->doc.deleteInteractive(c, TextDocument::DeleteSelection);
    d->showCursor(c);
}

void Worksheet::undo()
{
    if (isBusy())
        return;
    QTextCursor c = textCursor();
    d->doc.undo(&c);
    d->showCursor(c);
}

void Worksheet::redo()
{
    if (isBusy())
        return;
    QTextCursor c = textCursor();
    d->doc.redo(&c);
    d->showCursor(c);
}

// ---------------------------------------------------------------------------------------------
// Context menu, links, refused input

void Worksheet::contextMenuEvent(QContextMenuEvent *e)
{
    if (!hasFocus() || isBusy())
        return;
    QMenu menu(this);
    auto add = [&](const QString &label, QKeySequence::StandardKey key, auto slot, bool enabled) {
        QString text = label;
        // The part after the tab is shown as the shortcut but registers none with the action; the
        // keys themselves are dealt with in handleKey().
        if (key != QKeySequence::UnknownKey)
            text += QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
        QAction *a = menu.addAction(text, this, slot);
        a->setEnabled(enabled);
    };
    const bool sel = textCursor().hasSelection();
    const QMimeData *clip = QApplication::clipboard()->mimeData();
    add(tr("&Undo"), QKeySequence::Undo, qOverload<>(&Worksheet::undo), d->doc.canUndo());
    add(tr("&Redo"), QKeySequence::Redo, qOverload<>(&Worksheet::redo), d->doc.canRedo());
    menu.addSeparator();
    add(tr("Cu&t"), QKeySequence::Cut, &Worksheet::cut, sel);
    add(tr("&Copy"), QKeySequence::Copy, &Worksheet::copy, sel);
    add(tr("&Paste"), QKeySequence::Paste, &Worksheet::paste, clip && canInsertFromMimeData(clip));
    add(tr("Delete"), QKeySequence::UnknownKey, &Worksheet::deleteSelected, sel);
    menu.addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, &QTextEdit::selectAll,
        !QTextEdit::document()->isEmpty());
    menu.exec(e->globalPos());
    e->accept();
}

void WorksheetPrivate::checkLink(const QString &link)
{
    // Called for each mouse move and caret move, so the pointer shape and the signal change only
    // when the link does. An empty link tells receivers that the last one was left.
    const bool over = !link.isEmpty();
    if (over != overLink) {
        overLink = over;
        q->viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::IBeamCursor);
    }
    if (link != hoveredLink) {
        hoveredLink = link;
        Q_EMIT q->highlighted(link);
    }
}

void Worksheet::mousePressEvent(QMouseEvent *e)
{
    if (isBusy())
        return;
    const bool onLink = e->button() == Qt::LeftButton && !anchorAt(e->pos()).isEmpty();
    // Taken before QTextEdit handles the press and moves the caret. A null cursor records that the
    // press was not on a link, so that the release leaves the caret alone.
    d->beforeLinkClick = onLink ? textCursor() : QTextCursor();
    QTextEdit::mousePressEvent(e);
    d->checkLink(anchorAt(e->pos()));
}

void Worksheet::mouseReleaseEvent(QMouseEvent *e)
{
    if (isBusy())
        return;
    QTextEdit::mouseReleaseEvent(e);
    const QString link = anchorAt(e->pos());
    const QPointer<Worksheet> alive(this);
    // The fold line's own links are dealt with inside the worksheet; only what followFoldLink()
    // turns down goes on to openLink() and its check of the scheme.
    if (!link.isEmpty() && !d->followFoldLink(link, cursorForPosition(e->pos()).position()))
        openLink(link);
    // "Show all" ran the event loop: the worksheet may have gone meanwhile.
    if (!alive)
        return;
    // A click, not a selection drag: the cursor returns to where the user was typing.
    if (!d->beforeLinkClick.isNull() && !link.isEmpty() && !textCursor().hasSelection())
        setTextCursor(d->beforeLinkClick);
    d->beforeLinkClick = QTextCursor();
    d->checkLink(link);
}

void Worksheet::mouseMoveEvent(QMouseEvent *e)
{
    if (isBusy())
        return;
    QTextEdit::mouseMoveEvent(e);
    d->checkLink(anchorAt(e->pos()));
}

void Worksheet::leaveEvent(QEvent *e)
{
    QTextEdit::leaveEvent(e);
    d->checkLink(QString());
}

void Worksheet::dragEnterEvent(QDragEnterEvent *e)
{
    diag::fixmeOnce(SARNWS_FUNC);
    e->ignore();
}

void Worksheet::dragMoveEvent(QDragMoveEvent *e)
{
    diag::fixmeOnce(SARNWS_FUNC);
    e->ignore();
}

void Worksheet::dragLeaveEvent(QDragLeaveEvent *e)
{
    diag::fixmeOnce(SARNWS_FUNC);
    e->ignore();
}

void Worksheet::dropEvent(QDropEvent *e)
{
    diag::fixmeOnce(SARNWS_FUNC);
    e->ignore();
}

void Worksheet::inputMethodEvent(QInputMethodEvent *e)
{
    e->accept();
    if (isBusy())
        return;
    d->inputMethod(e);
}

// ---------------------------------------------------------------------------------------------
// Input methods

void WorksheetPrivate::inputMethod(const QInputMethodEvent *e)
{
    // The order matters: an input method's positions refer to the text without the old
    // composition. That is removed first, then the commit applied and the caret moved, and the new
    // composition is shown at the place that results.
    clearPreedit();
    if (!e->commitString().isEmpty() || e->replacementLength() > 0)
        commitInput(e);
    for (const QInputMethodEvent::Attribute &a : e->attributes()) {
        if (a.type == QInputMethodEvent::Selection)
            moveCursorInParagraph(a.start, a.length);
    }
    showPreedit(e->preeditString(), e->attributes());
}

// The committed text replaces the selection, or the stretch around the cursor the input method
// names, under the same rules and undo steps as typed text: refused (a beep) where nothing may
// be typed.
void WorksheetPrivate::commitInput(const QInputMethodEvent *e)
{
    QTextCursor c = q->textCursor();
    // An existing selection takes precedence over the range named by the input method. That range
    // counts from the caret and is clamped to the paragraph: with the caret at 12 in a paragraph
    // from 10 to 20, a start of -5 and a length of 4 replace 10 to 14.
    if (e->replacementLength() > 0 && !c.hasSelection()) {
        const int first = c.block().position();
        // A paragraph's length includes its separator, which is left out here so that a
        // replacement cannot join it to the next paragraph.
        const int last = first + c.block().length() - 1;
        const int from = std::clamp(c.position() + e->replacementStart(), first, last);
        c.setPosition(from);
        c.setPosition(std::min(from + e->replacementLength(), last), QTextCursor::KeepAnchor);
    }
    const bool done =
        e->commitString().isEmpty()
            ? doc.deleteInteractive(c, TextDocument::DeleteSelection)
            : doc.insertInteractive(c, e->commitString(), pending(), q->overwriteMode());
    if (done)
        showCursor(c);
}

// The input method's "Selection": the cursor (and a selection from it) within the paragraph.
void WorksheetPrivate::moveCursorInParagraph(int start, int length)
{
    QTextCursor c = q->textCursor();
    const int first = c.block().position();
    const int last = first + c.block().length() - 1;
    const int at = std::clamp(first + start, first, last);
    c.setPosition(at);
    // A negative length selects backwards from the start, and both ends stay within the paragraph.
    c.setPosition(std::clamp(at + length, first, last), QTextCursor::KeepAnchor);
    showCursor(c);
}

void WorksheetPrivate::showPreedit(const QString &text,
                                   const QList<QInputMethodEvent::Attribute> &attributes)
{
    const QTextCursor c = q->textCursor();
    const Block *block = Block::blockAt(c);
    // Nothing is composed where nothing can be typed.
    if (text.isEmpty() || !block || !block->isEditable())
        return;
    // Layout formats count from the start of the paragraph, the attributes from the start of the
    // composed text. With the caret 5 characters in, an attribute starting at 2 becomes a range
    // starting at 7.
    const int at = c.position() - c.block().position();
    QList<QTextLayout::FormatRange> formats;
    for (const QInputMethodEvent::Attribute &a : attributes) {
        if (a.type != QInputMethodEvent::TextFormat)
            continue;
        QTextCharFormat f = c.charFormat();
        // Merged over the format at the caret, so that the composed text keeps the font and size
        // it will be typed in and changes only what the input method names.
        f.merge(qvariant_cast<QTextFormat>(a.value).toCharFormat());
        formats.append({at + a.start, a.length, f});
    }
    if (formats.isEmpty()) {
        // An input method that names no look: underlined, as composing text usually is.
        QTextCharFormat f = c.charFormat();
        f.setFontUnderline(true);
        formats.append({at, int(text.size()), f});
    }
    preeditAt = c;
    setLayoutPreedit(c.block(), at, text, formats);
}

void WorksheetPrivate::clearPreedit()
{
    if (preeditAt.isNull())
        return;
    // A cursor, not the paragraph itself: it stays valid when the paragraph goes.
    const QTextBlock paragraph = preeditAt.block();
    preeditAt = QTextCursor();
    setLayoutPreedit(paragraph, -1, QString(), {});
}

void WorksheetPrivate::setLayoutPreedit(const QTextBlock &paragraph, int position,
                                        const QString &text,
                                        const QList<QTextLayout::FormatRange> &formats)
{
    QTextLayout *layout = paragraph.isValid() ? paragraph.layout() : nullptr;
    if (!layout)
        return;
    // The composed text exists in the layout only. It is not part of the block's text and makes no
    // undo step until commitInput() inserts it.
    layout->setPreeditArea(position, text);
    layout->setFormats(formats);
    // No edit: the paragraph is only laid out and painted again.
    doc.textDocument()->markContentsDirty(paragraph.position(), paragraph.length());
}

void Worksheet::resizeEvent(QResizeEvent *e)
{
    QTextEdit::resizeEvent(e);
}

QRect Worksheet::lineRect(const QTextCursor &cursor) const
{
    const QTextBlock block = cursor.block();
    if (cursor.isNull() || !block.isValid())
        return QRect();
    // Asking for the bounding rectangle lays the paragraph out if needed, so it comes before the
    // line is looked up.
    const QPointF at =
        document()->textDocument()->documentLayout()->blockBoundingRect(block).topLeft();
    const QTextLine line =
        block.layout()->lineForTextPosition(cursor.position() - block.position());
    // cursorRect()'s rectangle, its width aside; an unlaid line is 10 pixels high there too.
    const QRectF r = line.isValid() ? QRectF(at.x(), at.y() + line.y(), 1, line.height())
                                    : QRectF(at.x(), at.y(), 1, 10);
    // From document to viewport coordinates: both scroll offsets are taken off.
    return r.toRect().translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

void Worksheet::paintEvent(QPaintEvent *e)
{
    // A document half replaced is neither laid out nor linked to its blocks yet: blank.
    if (isLoading()) {
        QPainter(viewport()).fillRect(e->rect(), palette().color(QPalette::Base));
        return;
    }
    QTextEdit::paintEvent(e);
    QPainter painter(viewport());
    // Only the horizontal scroll goes into the painter; lineRect(), which gives the marks their
    // height, has the vertical one taken off already.
    painter.translate(-horizontalScrollBar()->value(), 0);
    const QRect r = e->rect();
    const QTextCursor topLeft = cursorForPosition(r.topLeft());
    const QTextCursor bottomRight = cursorForPosition(r.bottomRight());
    // Starts at the block at the top of the area to repaint and stops before the first one that
    // begins below it, so the cost depends on what is visible and not on the length of the
    // worksheet.
    for (Block *b = Block::blockAt(topLeft); b; b = b->next()) {
        painter.save();
        paintBlockGuide(this, b, painter);
        painter.restore();
        if (!b->next() || b->next()->startCursor().position() > bottomRight.position())
            break;
    }
    d->paintSessionMarks(painter);
}

// ---------------------------------------------------------------------------------------------
// Blocks

void WorksheetPrivate::insertBlockAt(Block *block, bool afterCursor)
{
    // The block belongs to this function from the call on, so a refused one has to be deleted
    // here.
    if (q->isBusy()) {
        delete block;
        return;
    }
    Block *b = Block::blockAt(q->textCursor());
    Block *after = nullptr;
    if (b && afterCursor) {
        // Nothing may come between an input and its outputs. After the cursor, the new block goes
        // behind the lower of a prompt's outputs; before it, an output's owner is looked up first
        // and the block goes above that prompt.
        after = b;
        if (auto *p = dynamic_cast<PromptBlock *>(b)) {
            OutputBlock *o0 = p->outputBlock(0);
            OutputBlock *o1 = p->outputBlock(1);
            if (o0 && o1)
                after = o0->startCursor() < o1->startCursor() ? static_cast<Block *>(o1) : o0;
            else if (o0 || o1)
                after = o0 ? static_cast<Block *>(o0) : o1;
        }
    } else if (b) {
        if (auto *o = dynamic_cast<OutputBlock *>(b); o && o->promptBlock())
            b = o->promptBlock();
        after = b->prev();
    }
    doc.insertBlock(block, after);
    showCursor(block->startCursor());
}

void Worksheet::addPromptBlock(bool afterCursor)
{
    d->insertBlockAt(new PromptBlock, afterCursor);
}

void Worksheet::addPromptBlockBeforeCursor()
{
    addPromptBlock(false);
}

void Worksheet::addPromptBlockAfterCursor()
{
    addPromptBlock(true);
}

void Worksheet::addTextBlock(bool afterCursor)
{
    d->insertBlockAt(new TextBlock, afterCursor);
}

void Worksheet::addTextBlockBeforeCursor()
{
    addTextBlock(false);
}

void Worksheet::addTextBlockAfterCursor()
{
    addTextBlock(true);
}

void Worksheet::deleteBlock()
{
    if (isBusy())
        return;
    QTextCursor c = textCursor();
    d->doc.deleteBlocks(c);
    d->showCursor(c);
    if (!d->doc.firstBlock())
        viewport()->update();
}

void Worksheet::deleteAllOutput()
{
    if (isBusy())
        return;
    // Collected first and deleted in one call, since deleting inside the loop would take away the
    // block whose next() leads on.
    QList<Block *> outputs;
    for (Block *b = d->doc.firstBlock(); b; b = b->next()) {
        if (isOutputBlock(b))
            outputs.append(b);
    }
    d->doc.deleteBlocks(outputs);
}

// ---------------------------------------------------------------------------------------------
// Format tracking

void Worksheet::applyCharFormat(const QTextCharFormat &format)
{
    QTextCursor c = textCursor();
    if (c.hasSelection()) {
        d->doc.applyFormat(c, format);
        d->hasPendingFormat = false;
        d->pendingFormat = QTextCharFormat();
        return;
    }
    // Without a selection the document stays unchanged and the format waits; bold followed by
    // italic adds up to both. Moving the caret drops it again in cursorPositionChanged().
    if (d->hasPendingFormat) {
        d->pendingFormat.merge(format);
    } else {
        d->pendingFormat = format;
        d->hasPendingFormat = true;
    }
    d->queueFormatUpdate();
}

void Worksheet::applyBlockFormat(const QTextBlockFormat &format)
{
    textCursor().mergeBlockFormat(format);
}

void Worksheet::setTrackCurrentFormat(bool track)
{
    qDebug("%s %s", SARNWS_FUNC.constData(), track ? "true" : "false");
    if (d->trackCurrentFormat == track)
        return;
    d->trackCurrentFormat = track;
    // The private part listens to this signal and, with tracking now on, queues a first report, so
    // receivers need not wait for the caret to move.
    if (track)
        Q_EMIT cursorPositionChanged();
}

void Worksheet::emitCursorPositionChanged()
{
    Q_EMIT cursorPositionChanged();
}

void WorksheetPrivate::queueFormatUpdate()
{
    // Many changes in one turn of the event loop lead to a single report. emitFormatChanged()
    // clears the flag before it emits, so a change made by a receiver queues a new one.
    if (formatChangeQueued)
        return;
    formatChangeQueued = true;
    QTimer::singleShot(0, this, &WorksheetPrivate::emitFormatChanged);
}

void WorksheetPrivate::cursorPositionChanged()
{
    hasPendingFormat = false;
    pendingFormat = QTextCharFormat();
    if (trackCurrentFormat)
        queueFormatUpdate();
    const QTextCursor c = q->textCursor();
    // The link at the caret is announced like one under the mouse, which serves keyboard users; a
    // selection counts as no link.
    checkLink(c.hasSelection() ? QString() : c.charFormat().anchorHref());
}

void WorksheetPrivate::emitFormatChanged()
{
    formatChangeQueued = false;
    QTextCursor c = q->textCursor();
    QTextCursor at = c;
    if (c.hasSelection())
        at.setPosition(c.selectionStart());
    Block *b = Block::blockAt(at);
    bool valid = b && b->isEditable();
    QTextCharFormat cf;
    QTextBlockFormat bf;
    if (valid) {
        if (c.hasSelection()) {
            // charFormat() describes the character before the cursor. For a selection starting at
            // 4, the cursor is moved to 5 to get the format of the first selected character.
            QTextCursor next = at;
            next.movePosition(QTextCursor::NextCharacter);
            cf = next.charFormat();
        } else if (c.atBlockStart() && c.atBlockEnd()) {
            // An empty paragraph has no character to take the format from, so the block's own pen
            // gives the colour.
            cf.setForeground(b->pen().brush());
        } else {
            cf = c.charFormat();
        }
        if (hasPendingFormat)
            cf.merge(pendingFormat);
        bf = c.blockFormat();
    }
    Q_EMIT q->currentCharFormatChanged(valid, cf);
    Q_EMIT q->currentBlockFormatChanged(valid, bf);
}

} // namespace sarn::ws

namespace sarn::ws {

void WorksheetPrivate::finishOutput()
{
    // Has to run while output[] is still set, as it spares the emptied blocks that were filled
    // again by looking there.
    dropEmptiedOutputs();
    for (QPointer<OutputBlock> &out : output) {
        if (out)
            out->finishOutput();
        out = nullptr;
    }
}

QString WorksheetPrivate::selectedTextUnfolded(const QTextCursor &selection) const
{
    // Paragraph by paragraph: a selected fold line stands for the lines behind it.
    QStringList lines;
    QTextDocument *text = doc.textDocument();
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    for (QTextBlock p = text->findBlock(start); p.isValid() && p.position() <= end; p = p.next()) {
        auto *out = dynamic_cast<OutputBlock *>(
            Block::atPosition(const_cast<TextDocument *>(&doc), p.position()));
        // A fold line stands for its hidden lines only when it is selected from its first to its
        // last character; partly selected, it is copied as the text it shows.
        if (out && out->foldLineNumber() == p.blockNumber() && start <= p.position()
            && end >= p.position() + p.length() - 1) {
            lines << out->hiddenText();
            continue;
        }
        // Positions within the paragraph. For one that starts at 100 and holds 20 characters, a
        // selection from 110 to 200 gives 10 and 20, so its last ten characters are copied.
        const int from = std::max(start, p.position()) - p.position();
        const int to = std::min(end, p.position() + p.length() - 1) - p.position();
        lines << p.text().mid(from, to - from);
    }
    return lines.join(QLatin1Char('\n'));
}

bool WorksheetPrivate::followFoldLink(const QString &link, int position)
{
    if (!link.startsWith(OutputBlock::foldLinkPrefix))
        return false;
    // Only the fold line's own links: the same text anywhere else is an ordinary (refused) link.
    auto *out = dynamic_cast<OutputBlock *>(Block::atPosition(&doc, position));
    if (!out || !out->isInFoldLine(position))
        return false;
    // Any link with the fold prefix inside the fold line is used up here, also one that matches
    // neither case, so that it never reaches openLink().
    if (link == OutputBlock::showAllLink)
        q->showAllOutput(out);
    else if (link == OutputBlock::saveOutputLink)
        Q_EMIT q->saveOutputRequested(out);
    return true;
}

void Worksheet::setOutputFoldLines(int lines)
{
    d->doc.setOutputFoldLines(lines);
}

bool Worksheet::showAllOutput(OutputBlock *block)
{
    // Only a folded block of this worksheet's own document can be expanded, and only while no
    // other task runs, since steps has room for one.
    if (!block || !block->isFolded() || block->document() != &d->doc || isBusy())
        return false;
    const QPointer<OutputBlock> out(block);
    const QPointer<Worksheet> alive(this);
    // Starts below the range so that 0 is reported as well; after that only a changed percentage
    // is signalled.
    int reported = -1;
    const auto report = [&](int percent) {
        if (percent != reported)
            Q_EMIT showAllProgress(reported = percent);
    };
    report(0);
    // About 12 ms of inserting per step, well under the 50 ms a window may stay still: a step's
    // cost varies with the lines and the machine's load. The next step's lines scale with the
    // last one's time, growing by half at most.
    int lines = 200;
    const bool done = d->runSteps(0, [&] {
        // The block may be deleted while the loop runs. The steps then end as done, and the test
        // of out in the last line turns the result into false.
        if (!out)
            return true;
        QElapsedTimer t;
        t.start();
        const bool last = out->showAllStep(lines);
        const qint64 ms = std::max<qint64>(1, t.elapsed());
        // 200 lines in 48 ms give 200 * 12 / 48 = 50 for the next step; 200 lines in 6 ms would
        // give 400 but are held to 300. The count stays at 16 or more, which keeps the upper bound
        // above the lower, and ms is at least 1, so the division is defined.
        lines = int(std::clamp<qint64>(lines * 12 / ms, 16, qint64(lines) * 3 / 2));
        report(out->showAllPercent());
        return last;
    });
    // Also when cancelled: the window's note ends. Not when the worksheet itself went.
    if (alive)
        report(100);
    return done && out;
}

QString Worksheet::outputFileText(const OutputBlock *block)
{
    QString text = block ? block->text() : QString();
    // The block separates its paragraphs with U+2029, which become newlines, and text that is not
    // empty gets one at the end: paragraphs a and b give "a\nb\n". A null block gives an empty
    // string.
    text.replace(QChar(0x2029), QLatin1Char('\n'));
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    return text;
}

bool Worksheet::saveOutput(const OutputBlock *block, const QString &fileName, QString &error)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // at any stage leaves an existing file as it was. A null block produces an empty file.
    QSaveFile file(fileName);
    // Line by line from the block: a folded output never becomes one string.
    if (!file.open(QIODevice::WriteOnly) || (block && !block->writeLines(file)) || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace sarn::ws
