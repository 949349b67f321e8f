/*
 * Drives a worksheet editor made of input, commentary and output blocks through key, mouse and
 * input method events, and compares the outcome as short strings. Two subclasses play the program
 * behind the sheet: one just records what was submitted, the other answers from the event loop so
 * that whole runs of inputs can go by. Helpers build a sheet from a one-line description and print
 * it back in a similar notation, which lets the data tables state before and after as text. The
 * tests share a sheet that is made new for each data row, except those of link clicks and of runs,
 * which make a local one. A test of one input goes startInput(), keys, Return, writeOutput(), then
 * startInput() again, because after a submission the sheet stays out of input until the test says
 * the program is ready.
 */
#include "../worksheet/urlcatcher.h"
#include "sarnws/formatactions.h"
#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "tests/signalwatch.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QXmlStreamWriter>
#include <QtTest>

#include <functional>
#include <utility>

using namespace sarn::ws;

namespace {
// Records submissions and followed links and never answers by itself. After Return the sheet
// therefore stays out of input until the test calls startInput(), continueInput() or
// resumeInput().
class TestSheet : public Worksheet
{
public:
    // Appends the submission as one entry with its lines kept apart: an input of "if x then" and
    // "fi;" adds one list of two strings, so inputs.size() counts submissions and not lines.
    void processInput(const QStringList &lines) override { inputs << lines; }
    // Keeps the link instead of opening it. A test of the real opening has to use Worksheet
    // itself, as linkClicks() does.
    void openLink(const QString &link) override { links << link; }
    QList<QStringList> inputs;
    QStringList links;
};

// "P:text" per block, in order.
QString blocks(Worksheet &w)
{
    QStringList out;
    for (Block *b = w.document()->firstBlock(); b; b = b->next()) {
        // What is neither input nor output counts as commentary. Ordinary output and error output
        // both read "O" here; dump() tells them apart.
        const char kind = isPromptBlock(b) ? 'P' : isOutputBlock(b) ? 'O' : 'T';
        // The cast relies on the sheet holding nothing but blocks derived from TextBlockBase.
        // Paragraph separators become "/", so an input with the lines ab and cd reads "P:ab/cd".
        out << QString(QLatin1Char(kind)) + QLatin1Char(':')
                   + static_cast<TextBlockBase *>(b)->text().replace(QChar(0x2029),
                                                                     QLatin1Char('/'));
    }
    return out.join(QLatin1Char('|'));
}

// A worksheet with a program behind it that answers from the event loop: "err" in an input
// fails ("Error, ..." and the prompt), "syntax" is refused at its first column, "quit" ends the
// program (no prompt follows); anything else prints "ok" and a prompt.
class AnsweringSheet : public Worksheet
{
public:
    void processInput(const QStringList &lines) override
    {
        const QString text = lines.join(QLatin1Char('\n'));
        inputs << text;
        if (text.contains(QLatin1String("syntax"))) {
            highlightError(0, 0, 0, QStringLiteral("Syntax error"));
            resumeInput(0, 0);
            return;
        }
        // Leaves nothing in held, so no prompt follows and a run that reached this input goes on
        // waiting until stopRun().
        if (text.contains(QLatin1String("quit")))
            return;
        // The text is captured by value because the function runs after this call has returned.
        // The table of answers is looked up at that later time too.
        held = [this, text] {
            // An entry in answers comes before the "err" rule, and it may be empty: the input then
            // gets a prompt and no output.
            const QString out = answers.contains(text) ? answers.value(text)
                                : text.contains(QLatin1String("err"))
                                    ? QStringLiteral("Error, boom\n")
                                    : QStringLiteral("ok\n");
            writeOutput(out);
            startInput(QStringLiteral("> "));
        };
        if (!holdAnswers)
            answer();
    }
    // The program's answer to the input it has, now (from the event loop when not held).
    void answer()
    {
        // Nothing is held before the first input, after "quit" or "syntax", or once the answer has
        // gone out, so a call at such a time does nothing.
        if (!held)
            return;
        // exchange() empties held before the answer runs. An input submitted while that answer is
        // being written can then store its own without losing it. With the sheet as context object
        // the timer call is dropped if the sheet is destroyed first.
        QTimer::singleShot(0, this, std::exchange(held, {}));
    }
    // Judges by the text of the ordinary output (type 0), where processInput() writes its "Error,
    // boom". An input without such a block has not failed.
    bool inputFailed(const PromptBlock *block) const override
    {
        const OutputBlock *out = block->outputBlock(0);
        return out && out->text().startsWith(QLatin1String("Error,"));
    }
    // A document of input blocks with these texts, waiting for input.
    QList<PromptBlock *> setInputs(const QStringList &texts)
    {
        for (const QString &t : texts) {
            auto *b = new PromptBlock;
            document()->appendBlock(b);
            b->setText(t);
        }
        // The blocks were put in directly and startInput() was not called, so the state of waiting
        // for input is set by hand.
        setInInput(true);
        // Gives the inputs of the whole sheet in document order. The tests call this on a new
        // sheet, so the list matches texts index by index.
        return inputBlocks();
    }
    // As when a run's inputs went to the program ahead of their prompts.
    bool runInputsQueued() const override { return queued && isRunningInputs(); }
    QStringList inputs;
    QHash<QString, QString> answers; // output for an input instead of "ok\n"
    // Set to keep an answer back until the test calls answer(), which gives it time to delete
    // blocks or stop the run while an input is with the program.
    bool holdAnswers = false;
    bool queued = false;
    // The answer not yet sent; empty when none is waiting.
    std::function<void()> held;
};

// An input method's event: text being composed (underlined, its cursor at its end) and text
// committed, replacing `length` characters from `from` (relative to the cursor).
void sendInputMethod(QWidget *w, const QString &preedit, const QString &commit, int from = 0,
                     int length = 0)
{
    QList<QInputMethodEvent::Attribute> attributes;
    // Without composed text the event carries no attributes. An event with neither preedit nor
    // commit is how an input method cancels, and preeditIsPaintedAndCancelled() sends just that.
    if (!preedit.isEmpty()) {
        QTextCharFormat f;
        f.setFontUnderline(true);
        // The format covers the composed text from its first to its last character. The cursor
        // attribute has length 1 because Qt takes 0 as a hidden cursor.
        attributes << QInputMethodEvent::Attribute(
            QInputMethodEvent::TextFormat, 0, int(preedit.size()),
            f) << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, int(preedit.size()), 1);
    }
    QInputMethodEvent e(preedit, attributes);
    // A length without a commit text is a plain deletion and has to be passed on too. With from -2
    // and length 2 the two characters before the cursor are replaced.
    if (!commit.isEmpty() || length > 0)
        e.setCommitString(commit, from, length);
    // sendEvent() delivers before it returns, so the caller can check the sheet at once and the
    // event may live on the stack.
    QApplication::sendEvent(w, &e);
}

// A document as a file loads it (no undo history) from "|"-separated blocks, "P:", "O:" (the
// output of the input before it), "E:" (its error output) or "T:" and the text, "/" between
// lines.
void build(Worksheet &w, const QString &description)
{
    w.clear();
    // The blocks are collected with their texts and handed over in one call. Tests that count undo
    // steps rely on starting with none.
    QList<QPair<Block *, rt::Fragment>> blocks;
    // The latest input, to which following outputs are linked. A "T:" part does not reset it: in
    // "P:a;|T:t|O:1" the output belongs to "a;" across the commentary. An output before any input
    // stays without a link.
    PromptBlock *input = nullptr;
    // Each part needs its letter and colon, so the description must not be empty, and the texts
    // cannot contain "|" or a literal "/".
    for (const QString &part : description.split(QLatin1Char('|'))) {
        const QChar kind = part.at(0);
        Block *b = nullptr;
        if (kind == QLatin1Char('P')) {
            b = input = new PromptBlock;
        } else if (kind == QLatin1Char('T')) {
            b = new TextBlock;
        } else {
            // Type 1 is error output, type 0 ordinary output. A letter other than P, T or E is
            // taken as ordinary output.
            const int type = kind == QLatin1Char('E') ? 1 : 0;
            auto *out = new OutputBlock(type);
            if (input)
                input->setOutputBlock(type, out);
            b = out;
        }
        // mid(2) drops the letter and the colon: "P:ab/cd" becomes the text ab, line break, cd.
        blocks.append(
            {b, rt::Fragment(part.mid(2).replace(QLatin1Char('/'), QLatin1Char('\n')), nullptr)});
    }
    w.document()->appendBlocks(blocks);
}

// Blocks as "P:", "T:", "O@k:" or "E@k:" (k: the index of the output's input, "-" for none)
// with the text, "/" between lines, bold and italic runs as <b>..</b> and <i>..</i>.
QString dump(Worksheet &w)
{
    // The list is filled before anything is written, so that an output can name its input by index
    // wherever that input stands.
    QList<Block *> all;
    for (Block *b = w.document()->firstBlock(); b; b = b->next())
        all << b;
    QStringList out;
    for (Block *b : std::as_const(all)) {
        QString kind = isPromptBlock(b) ? QStringLiteral("P") : QStringLiteral("T");
        if (auto *o = dynamic_cast<OutputBlock *>(b)) {
            // indexOf() gives -1 for an output without an input and also for one whose input is no
            // longer in the document; both read "-". The sheet built from "P:x := 1;|O:1" reads
            // "P:x := 1;|O@0:1".
            const qsizetype k = all.indexOf(o->promptBlock());
            kind = QLatin1String(o->outputType() ? "E@" : "O@")
                   + (k < 0 ? QStringLiteral("-") : QString::number(k));
        }
        QString text;
        // Walks the paragraphs of the block. Qt's next() knows nothing of worksheet blocks, so the
        // test at the end of the loop body must stop at the paragraph of the end cursor, or the
        // text of the following blocks would be added.
        for (QTextBlock tb = b->startCursor().block(); tb.isValid(); tb = tb.next()) {
            if (tb != b->startCursor().block())
                text += QLatin1Char('/');
            // A fragment is a run of one character format. Italic is wrapped first and bold around
            // it, so text with both reads <b><i>no</i></b>. Colours and links do not show in the
            // result; a test that cares about them has to compare something else.
            for (auto it = tb.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                QString run = it.fragment().text();
                if (f.fontItalic())
                    run = QLatin1String("<i>") + run + QLatin1String("</i>");
                if (f.fontWeight() > QFont::Normal)
                    run = QLatin1String("<b>") + run + QLatin1String("</b>");
                text += run;
            }
            if (tb == b->endCursor().block())
                break;
        }
        out << kind + QLatin1Char(':') + text;
    }
    return out.join(QLatin1Char('|'));
}

// Every block's cursors frame exactly the paragraphs that name it as their owner.
bool framesAreRight(Worksheet &w)
{
    for (Block *b = w.document()->firstBlock(); b; b = b->next()) {
        // Looks up the owner at both ends, which catches a cursor that slipped into a neighbouring
        // block when text was inserted or removed.
        if (Block::blockAt(b->startCursor()) != b || Block::blockAt(b->endCursor()) != b)
            return false;
        if (!b->startCursor().atBlockStart() || !b->endCursor().atBlockEnd())
            return false;
        // Between two blocks there is exactly one position, the paragraph separator: a block that
        // ends at 5 is followed by one that starts at 6. A larger gap would be a paragraph without
        // an owner, a smaller one an overlap.
        if (b->next() && b->next()->startCursor().position() != b->endCursor().position() + 1)
            return false;
    }
    return true;
}

// Counts from 0 and gives null past the last block.
Block *nthBlock(Worksheet &w, int n)
{
    Block *b = w.document()->firstBlock();
    while (b && n-- > 0)
        b = b->next();
    return b;
}

// A place as "block:line:column", the line counted within the block.
QTextCursor cursorAt(Worksheet &w, const QString &place)
{
    // "2:0:4" is the block with index 2, its first line, column 4.
    const QStringList p = place.split(QLatin1Char(':'));
    Block *b = nthBlock(w, p.at(0).toInt());
    if (!b)
        return QTextCursor();
    QTextCursor c = b->startCursor();
    // Neither move is held within the block: a line or column too large runs on into the text
    // after it, so the place must exist in the sheet. Lines are paragraphs, not the visual lines
    // of wrapped text.
    c.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, p.at(1).toInt());
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, p.at(2).toInt());
    return c;
}

// The caret's place as cursorAt() takes it; "none" outside every block.
QString caret(Worksheet &w)
{
    const QTextCursor c = w.textCursor();
    const Block *b = Block::blockAt(c);
    if (!b)
        return QStringLiteral("none");
    int index = 0;
    for (Block *x = w.document()->firstBlock(); x && x != b; x = x->next())
        ++index;
    return QStringLiteral("%1:%2:%3")
        .arg(index)
        .arg(c.blockNumber() - b->startCursor().blockNumber())
        .arg(c.positionInBlock());
}

// Each input names its outputs and each output its input, both ways alike.
bool linksAgree(Worksheet &w)
{
    for (Block *b = w.document()->firstBlock(); b; b = b->next()) {
        if (auto *p = dynamic_cast<PromptBlock *>(b)) {
            // Both kinds of output are checked, since an output filed under the wrong type would
            // be lost when its input runs again.
            for (int type = 0; type < 2; ++type) {
                const OutputBlock *o = p->outputBlock(type);
                if (o && (o->promptBlock() != p || o->outputType() != type))
                    return false;
            }
        } else if (auto *o = dynamic_cast<OutputBlock *>(b)) {
            // An output without an input passes. What fails is a link in one direction: the output
            // names an input that holds another block, or none, for that type.
            if (o->promptBlock() && o->promptBlock()->outputBlock(o->outputType()) != o)
                return false;
        }
    }
    return true;
}
} // namespace

// Qt Test calls init() before and cleanup() after each data row, so rows share no blocks, history
// or undo steps. A slot with the suffix _data fills the table for the slot of the same name.
class tst_Worksheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void inputCycle();
    void undoSteps_data();
    void undoSteps();
    void enterKeys_data();
    void enterKeys();
    void outputPlacement();
    void terminalColoursInOutput();
    void errorColourInItsPlace();
    void startInputPlaces_data();
    void startInputPlaces();
    void rerunEarlierPrompt();
    void history();
    void historyLimits();
    void clipboard();
    void cutAcrossBlocks();
    void controlKeysGoToTheParent();
    void typingAndUndo();
    void typingOverASelection_data();
    void typingOverASelection();
    void redoKeys_data();
    void redoKeys();
    void upDownPassOutput_data();
    void upDownPassOutput();
    void deleteBlockTakesTheOutputs_data();
    void deleteBlockTakesTheOutputs();
    void addingBlocks();
    void linksAtTheCursor();
    void linkClicks_data();
    void linkClicks();
    void formatSignals();
    void continueAndResume();
    void refusedDrops();
    void deletionTellsNobody_data();
    void deletionTellsNobody();
    void inputMethod_data();
    void inputMethod();
    void inputMethodMovesTheCursor();
    void preeditIsPaintedAndCancelled();

    void runInputs_data();
    void runInputs();
    void runStopsWhenAsked();
    void runInputsAbove();
    void rerunEmptiesTheOutputs_data();
    void rerunEmptiesTheOutputs();
    void rerunOutputTakesNoOldStep();
    void sessionMarkIsNoBlock();
    void lineRectIsTheCursorsLine();
    void refusalIsShown_data();
    void refusalIsShown();

private:
    // Owned by the fixture and null between tests. A test may delete or replace it, as long as the
    // pointer is left valid or null for cleanup().
    TestSheet *w = nullptr;
};

void tst_Worksheet::init()
{
    w = new TestSheet;
    // The size matters to tests about geometry: lines wrap at this width, and a long input does
    // not fit this height.
    w->resize(400, 300);
    w->show();
    // Events, painting and cursor rectangles depend on a window that is really on the screen, so
    // the test starts after that.
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

void tst_Worksheet::undoSteps_data()
{
    // Actions, "," between them: "at:B:C" puts the cursor in block B at column C of its first
    // line (-1: its end), "sel:B:F:L" selects columns F to L there, "type:" ("/" for Return),
    // "paste:", "bold", "italic", "delblock" (Ctrl+Shift+Del), "delout" (Delete All Output),
    // "enter", "out:" and "err:" (GAP's answer to the input sent) and "resume" (the input goes on
    // after an error).
    QTest::addColumn<QString>("actions");
    // How many steps are undone and then redone, not how many actions were made. A row with two
    // actions and one undo checks that the earlier action stays.
    QTest::addColumn<int>("undos");
    QTest::addColumn<QString>("expected");

    // The starting sheet as dump() writes it. The output shows as O@0 because its input is the
    // block with index 0.
    const QString sheet = QStringLiteral("P:x := 1;|O@0:1|T:note|P:y;");
    QTest::newRow("delete block") << "at:2:0,delblock" << 1 << sheet;
    QTest::newRow("delete an input") << "at:0:0,delblock" << 1 << sheet;
    QTest::newRow("delete the last block") << "at:3:0,delblock" << 1 << sheet;
    QTest::newRow("delete all output") << "delout" << 1 << sheet;
    QTest::newRow("typing, then delete all output: each a step")
        << "at:2:-1,type:s,delout" << 1 << "P:x := 1;|O@0:1|T:notes|P:y;";
    QTest::newRow("typing in a deleted block, both undone")
        << "at:2:-1,type:s,delblock" << 2 << sheet;
    // After the first deletion the cursor goes to the output in block 1 and that is deleted too.
    // Undo has to put back the output first and the commentary after it.
    QTest::newRow("two deleted blocks come back in order")
        << "at:2:0,delblock,at:1:0,delblock" << 2 << sheet;
    QTest::newRow("bold") << "sel:2:0:2,bold" << 1 << sheet;
    QTest::newRow("italic") << "sel:2:1:3,italic" << 1 << sheet;
    // Columns 2 to 6 of "noteabc" cover "te" from the file and "ab" just typed. One undo takes the
    // bold off and leaves the typing.
    QTest::newRow("bold over text just typed")
        << "at:2:-1,type:abc,sel:2:2:6,bold" << 1 << "P:x := 1;|O@0:1|T:noteabc|P:y;";
    QTest::newRow("bold, selected backwards") << "sel:2:4:1,bold" << 1 << sheet;
    // The second trigger takes the bold off again, so undoing it brings back the bold text and not
    // the plain one.
    QTest::newRow("bold twice") << "sel:2:0:4,bold,bold" << 1
                                << "P:x := 1;|O@0:1|T:<b>note</b>|P:y;";
    // Return breaks the line in commentary. In "note/more" the break is at offset 4, so 1 to 7
    // covers "ote", the break and "mo": a single format step over two paragraphs.
    QTest::newRow("bold over two lines")
        << "at:2:-1,type:/more,sel:2:1:7,bold" << 1 << "P:x := 1;|O@0:1|T:note/more|P:y;";
    QTest::newRow("italic, then bold over it")
        << "sel:2:0:4,italic,sel:2:0:2,bold" << 1 << "P:x := 1;|O@0:1|T:<i>note</i>|P:y;";
    // The output written after the typing is not a step of the user's: one undo removes " z;" and
    // leaves the new output "2" where it is.
    QTest::newRow("typing in one input, output of another")
        << "at:3:-1,type: z;,at:0:-1,enter,out:2" << 1 << "P:x := 1;|O@0:2|T:note|P:y;";
    // The paste makes "y;+;", which is submitted and refused. Undo takes back the paste although
    // an error output was written since, and that output stays linked to block 3.
    QTest::newRow("a paste that GAP refused")
        << "at:3:-1,paste:+;,enter,err:Syntax error,resume" << 1
        << "P:x := 1;|O@0:1|T:note|P:y;|E@3:Syntax error";
    QTest::newRow("typing in an input whose output GAP replaced")
        << "at:0:-1,type: 2;,enter,out:2" << 1 << "P:x := 1;|O@0:2|T:note|P:y;";
    // The output grows from one line to two between the deletion and the undo. A place remembered
    // as a character position would be off by then, yet the input must return after the note.
    QTest::newRow("a deleted block comes back before the block after it")
        << "at:3:0,delblock,at:0:-1,enter,out:2/3" << 1 << "P:x := 1;|O@0:2/3|T:note|P:y;";
    // The input has a new output by the time of the undo. The old "1" must not come back beside or
    // instead of the "2".
    QTest::newRow("deleted output whose input ran again")
        << "delout,at:0:-1,enter,out:2" << 1 << "P:x := 1;|O@0:2|T:note|P:y;";
}

// Undo takes back the user's own steps, one each, whatever GAP wrote in between; redo makes
// them again.
void tst_Worksheet::undoSteps()
{
    QFETCH(QString, actions);
    QFETCH(int, undos);
    QFETCH(QString, expected);
    build(*w, QStringLiteral("P:x := 1;|O:1|T:note|P:y;"));
    // build() loads blocks without starting input, and "enter" submits only when the sheet waits
    // for it.
    w->setInInput(true);
    ui_impl::TextAttributeAction bold(w, ui_impl::TextAttributeAction::Bold, nullptr);
    ui_impl::TextAttributeAction italic(w, ui_impl::TextAttributeAction::Italic, nullptr);
    for (const QString &action : actions.split(QLatin1Char(','))) {
        const QStringList a = action.split(QLatin1Char(':'));
        // Everything after the first colon, so typed or pasted text may itself contain colons.
        // Commas cannot be used in it, as they separate the actions.
        const QString arg = action.section(QLatin1Char(':'), 1);
        if (a.at(0) == QLatin1String("at") || a.at(0) == QLatin1String("sel")) {
            Block *b = nthBlock(*w, a.at(1).toInt());
            QVERIFY(b);
            QTextCursor c = b->startCursor();
            const int first = a.at(2).toInt();
            if (first < 0)
                c.movePosition(QTextCursor::EndOfBlock);
            else
                c.setPosition(c.position() + first);
            // Counted from the start of the block and not of the line, so a selection can reach
            // past a line break. An end smaller than the start gives a selection made backwards.
            if (a.size() > 3)
                c.setPosition(b->startCursor().position() + a.at(3).toInt(),
                              QTextCursor::KeepAnchor);
            w->setTextCursor(c);
        } else if (a.at(0) == QLatin1String("type")) {
            const QStringList lines = arg.split(QLatin1Char('/'));
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // The line break has to be a real Return. This suits commentary; in an input block
                // a plain Return would submit.
                if (i > 0)
                    QTest::keyClick(w, Qt::Key_Return);
                QTest::keyClicks(w, lines.at(i));
            }
        } else if (a.at(0) == QLatin1String("paste")) {
            QApplication::clipboard()->setText(arg);
            w->paste();
        } else if (a.at(0) == QLatin1String("bold")) {
            bold.trigger();
        } else if (a.at(0) == QLatin1String("italic")) {
            italic.trigger();
        } else if (a.at(0) == QLatin1String("delblock")) {
            w->deleteBlock();
        } else if (a.at(0) == QLatin1String("delout")) {
            w->deleteAllOutput();
        } else if (a.at(0) == QLatin1String("enter")) {
            QTest::keyClick(w, Qt::Key_Return);
            QVERIFY(!w->isInInput());
        } else if (a.at(0) == QLatin1String("out") || a.at(0) == QLatin1String("err")) {
            // The second argument tells ordinary output from error output, and the third is false
            // so that the text is taken literally, without markup.
            w->writeOutput(QString(arg).replace(QLatin1Char('/'), QLatin1Char('\n')),
                           a.at(0) == QLatin1String("out"), false);
        } else if (a.at(0) == QLatin1String("resume")) {
            w->resumeInput(0, 0);
        } else {
            // A misspelt action fails the row instead of being passed over.
            QFAIL(qPrintable(action));
        }
    }
    // The state that the same number of redo steps must restore in the end.
    const QString after = dump(*w);
    for (int i = 0; i < undos; ++i) {
        // Checked before each undo, with the sheet in the message, so that a missing step shows
        // where the history ran out.
        QVERIFY2(w->document()->canUndo(), qPrintable(dump(*w)));
        w->undo();
    }
    QCOMPARE(dump(*w), expected);
    QVERIFY(framesAreRight(*w));
    for (int i = 0; i < undos; ++i)
        w->redo();
    QCOMPARE(dump(*w), after);
    QVERIFY(framesAreRight(*w));
}

void tst_Worksheet::cleanup()
{
    delete w;
    // Qt Test calls this after a failed test as well. Deleting null does nothing, so a test that
    // has already deleted its sheet is fine.
    w = nullptr;
}

void tst_Worksheet::inputCycle()
{
    // The prompt string does not become part of the block's text: further down the input reads
    // "P:1+1;".
    w->startInput(QStringLiteral("gap> "));
    QVERIFY(w->isInInput());
    QTest::keyClicks(w, QStringLiteral("1+1;"));
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(w->inputs, (QList<QStringList>{{"1+1;"}}));
    QVERIFY(!w->isInInput());
    w->writeOutput(QStringLiteral("2\n"));
    // The newline that ended the output adds no empty line: "2\n" reads "O:2" once the next input
    // starts.
    w->startInput(QStringLiteral("gap> "));
    QCOMPARE(blocks(*w), QStringLiteral("P:1+1;|O:2|P:"));
    // Enter while GAP runs beeps and inserts nothing.
    QTest::keyClicks(w, QStringLiteral("x;"));
    QTest::keyClick(w, Qt::Key_Return);
    // The Return before this one submitted "x;". This one arrives while no input is awaited, so
    // the count stays at 2 and no line is added.
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(w->inputs.size(), 2);
    QCOMPARE(blocks(*w), QStringLiteral("P:1+1;|O:2|P:x;"));
    // Has to be set before the call that logs, and the test fails if the message never comes.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("continueInput.*assertion"));
    // Puts the sheet in the one state that continueInput() objects to: it goes on with an input
    // already submitted, so it must not be called while the sheet waits for one.
    w->setInInput(true);
    w->continueInput();
}

void tst_Worksheet::enterKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("submits");
    // "P:ab/" is the input with an empty second line, "P:ab" the input unchanged.
    QTest::addColumn<QString>("after");
    QTest::newRow("plain") << int(Qt::Key_Return) << int(Qt::NoModifier) << true << "P:ab";
    QTest::newRow("shift: new line")
        << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << "P:ab/";
    // Qt reports the keypad's key with a modifier of its own, so a test for "no modifiers" would
    // miss it.
    QTest::newRow("keypad Enter submits")
        << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << "P:ab";
    QTest::newRow("keypad Enter with shift: new line")
        << int(Qt::Key_Enter) << int(Qt::KeypadModifier | Qt::ShiftModifier) << false << "P:ab/";
    QTest::newRow("ctrl beeps") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false
                                << "P:ab";
}

void tst_Worksheet::enterKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, submits);
    QFETCH(QString, after);
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("ab"));
    // The table carries key and modifiers as plain ints; they are cast back here.
    QTest::keyClick(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w->inputs.size(), submits ? 1 : 0);
    QCOMPARE(blocks(*w), after);
}

void tst_Worksheet::outputPlacement()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("f();"));
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QString()); // nothing
    QCOMPARE(blocks(*w), QStringLiteral("P:f();"));
    w->writeOutput(QStringLiteral("out\n"));
    // Error output gets a block of its own beside the one of ordinary output, and the text after
    // it goes on in the earlier block: "out\n" and "more" together read "out/more".
    w->writeError(QStringLiteral("err\n"));
    w->writeOutput(QStringLiteral("more"));
    // Standard error after standard output goes between the prompt and the output.
    QCOMPARE(blocks(*w), QStringLiteral("P:f();|O:err|O:out/more"));
    w->startInput(QString());
    QCOMPARE(blocks(*w), QStringLiteral("P:f();|O:err|O:out/more|P:"));
}

namespace {
// The character format at `offset` of a block's text.
QTextCharFormat formatAt(Block *b, int offset)
{
    // charFormat() describes the character before the cursor, so the cursor goes one position past
    // the wanted one: for offset 4 it stands at 5.
    QTextCursor c = b->startCursor();
    c.setPosition(c.position() + offset + 1);
    return c.charFormat();
}
} // namespace

void tst_Worksheet::terminalColoursInOutput()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("f();"));
    QTest::keyClick(w, Qt::Key_Return);
    // A link before: plain output after it is no part of it.
    w->writeOutput(QStringLiteral("<a href=\"http://x/\">link</a>"), true, true);
    // Writes bold and red, a reset, and then just the beginning of a sequence, whose rest comes
    // with the next write. Were the pieces read separately, "4m" would appear as text.
    w->writeOutput(QStringLiteral(" \x1b[1;31mred\x1b[0m plain\n\x1b[4"));
    // The request to clear the screen has no meaning in a worksheet: it leaves no text and removes
    // none.
    w->writeOutput(QStringLiteral("4mblue ground\x1b[0m\x1b[2J\n"));
    QCOMPARE(blocks(*w), QStringLiteral("P:f();|O:link red plain/blue ground"));
    // In "link red plain/blue ground" offset 4 is the space after the link, 5 the "r" of red, 9
    // the "p" of plain, 14 the line break and 16 the "l" of blue.
    Block *out = w->document()->firstBlock()->next();
    // Index 1 is the colour of ordinary output. Text after a reset must return to it and not to
    // some default of the text document.
    const QColor resultColour = w->document()->colors()[1];
    QCOMPARE(formatAt(out, 4).isAnchor(), false);
    QCOMPARE(formatAt(out, 4).foreground().color(), resultColour);
    QCOMPARE(formatAt(out, 5).foreground().color(), QColor(0xcd, 0, 0));
    QCOMPARE(formatAt(out, 5).fontWeight(), int(QFont::Bold));
    QCOMPARE(formatAt(out, 9).foreground().color(), resultColour);
    QCOMPARE(formatAt(out, 9).fontWeight(), int(QFont::Normal));
    // The sequence cut between two writes still sets the background.
    QCOMPARE(formatAt(out, 16).background().color(), QColor(0, 0, 0xee));
    QCOMPARE(formatAt(out, 16).foreground().color(), resultColour);
}

void tst_Worksheet::errorColourInItsPlace()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("g(1);"));
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QStringLiteral("x\n"));
    // Unlike writeError(), this keeps the text in the block of ordinary output, so that a message
    // stays between the lines printed before and after it.
    w->writeOutputInErrorColour(QStringLiteral("Error, y\n"));
    w->writeOutput(QStringLiteral("z\n"));
    // One output block, in the order of the output.
    QCOMPARE(blocks(*w), QStringLiteral("P:g(1);|O:x/Error, y/z"));
    Block *out = w->document()->firstBlock()->next();
    QCOMPARE(formatAt(out, 0).foreground().color(), w->document()->colors()[1]);
    // Index 2 is the error colour. In "x/Error, y/z" offset 0 is the "x", 2 the "E" and 11 the
    // "z", so the colour has to begin and end with the middle line.
    QCOMPARE(formatAt(out, 2).foreground().color(), w->document()->colors()[2]);
    QCOMPARE(formatAt(out, 11).foreground().color(), w->document()->colors()[1]);
}

void tst_Worksheet::startInputPlaces_data()
{
    QTest::addColumn<bool>("textAfter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("at the end") << false << "P:a|O:1|P:";
    // The next input does not go to the end of the sheet: it comes after the one commentary block
    // that follows the output and before the second.
    QTest::newRow("after the block after the output") << true << "P:a|O:1|T:note|P:|T:more";
}

void tst_Worksheet::startInputPlaces()
{
    QFETCH(bool, textAfter);
    QFETCH(QString, expected);
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("a"));
    if (textAfter) {
        auto *t = new TextBlock;
        w->document()->appendBlock(t);
        t->append(QStringLiteral("note"));
        auto *t2 = new TextBlock;
        w->document()->appendBlock(t2);
        t2->append(QStringLiteral("more"));
        // Return submits the input the cursor is in, so the cursor has to be in the first block
        // before the key is sent.
        QTextCursor c = w->document()->firstBlock()->endCursor();
        w->setTextCursor(c);
    }
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QStringLiteral("1"));
    w->startInput(QString());
    QCOMPARE(blocks(*w), expected);
}

void tst_Worksheet::rerunEarlierPrompt()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("a;"));
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QStringLiteral("old"));
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("b;"));
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QStringLiteral("B"));
    w->startInput(QString());
    // Back to the first prompt: its old output goes, the new comes right after it.
    w->setTextCursor(w->document()->firstBlock()->endCursor());
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(w->inputs.last(), QStringList{"a;"});
    // The old output goes at the submission and not when the new one arrives; the output of "b;"
    // is untouched.
    QCOMPARE(blocks(*w), QStringLiteral("P:a;|P:b;|O:B|P:"));
    w->writeOutput(QStringLiteral("new"));
    QCOMPARE(blocks(*w), QStringLiteral("P:a;|O:new|P:b;|O:B|P:"));
    w->startInput(QString());
    // An input already follows this output, so startInput() moves the cursor there, to "b;" at
    // index 2, and adds no block.
    QCOMPARE(Block::blockAt(w->textCursor()), w->document()->firstBlock()->next()->next());
    QCOMPARE(blocks(*w), QStringLiteral("P:a;|O:new|P:b;|O:B|P:"));
}

void tst_Worksheet::history()
{
    w->addHistory(QStringLiteral("y"));
    w->addHistory(QStringLiteral("x"));
    // Repeating the newest entry adds nothing, and the newest comes first in the list.
    w->addHistory(QStringLiteral("x"));
    QCOMPARE(w->history(), (QStringList{"x", "y"}));
    w->startInput(QString());
    // Unfinished text. Going up through the history must not lose it: it comes back when Down
    // passes the newest entry.
    QTest::keyClicks(w, QStringLiteral("p"));
    auto text = [&] { return blocks(*w); };
    QTest::keyClick(w, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(text(), QStringLiteral("P:x"));
    QTest::keyClick(w, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(text(), QStringLiteral("P:y"));
    // At the oldest entry the text stays; the walk does not wrap round.
    QTest::keyClick(w, Qt::Key_Up, Qt::ControlModifier); // beeps
    QCOMPARE(text(), QStringLiteral("P:y"));
    QTest::keyClick(w, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(text(), QStringLiteral("P:x"));
    QTest::keyClick(w, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(text(), QStringLiteral("P:p"));
    QTest::keyClick(w, Qt::Key_Down, Qt::ControlModifier); // beeps
    QCOMPARE(text(), QStringLiteral("P:p"));
}

void tst_Worksheet::historyLimits()
{
    // 501 entries are one more than the history keeps: "0" is dropped, "500" is the first and "1"
    // the last.
    for (int i = 0; i < 501; ++i)
        w->addHistory(QString::number(i));
    QCOMPARE(w->history().size(), 500);
    QCOMPARE(w->history().first(), QStringLiteral("500"));
    QCOMPARE(w->history().last(), QStringLiteral("1"));
    // An empty input is not kept, so it pushes out no older entry.
    w->addHistory(QString());
    QCOMPARE(w->history().size(), 500);
}

void tst_Worksheet::clipboard()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("ab"));
    QTest::keyClick(w, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(w, QStringLiteral("cd"));
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier); // select all
    w->copy();
    // On the clipboard the break is an ordinary newline, not the paragraph separator that Qt uses
    // in a document.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ab\ncd"));
    QTextCursor c = w->textCursor();
    // Moving the cursor drops the selection of the whole text, which the paste would otherwise
    // replace.
    c.movePosition(QTextCursor::End);
    w->setTextCursor(c);
    QApplication::clipboard()->setText(QStringLiteral("x\ny"));
    w->paste();
    // A newline in pasted text breaks the line within the input and does not submit it.
    QCOMPARE(blocks(*w), QStringLiteral("P:ab/cdx/y"));
}

void tst_Worksheet::cutAcrossBlocks()
{
    auto *a = new PromptBlock;
    w->document()->appendBlock(a);
    a->append(QStringLiteral("a"));
    auto *t = new TextBlock;
    w->document()->appendBlock(t);
    t->append(QStringLiteral("t"));
    auto *b = new PromptBlock;
    w->document()->appendBlock(b);
    b->append(QStringLiteral("b"));
    QTextCursor c = a->startCursor();
    // The selection runs through the "b" of the third block. It spans three blocks, so the text is
    // copied but nothing is removed.
    c.setPosition(b->startCursor().position() + 1, QTextCursor::KeepAnchor);
    w->setTextCursor(c);
    w->cut(); // copies, then beeps
    QCOMPARE(blocks(*w), QStringLiteral("P:a|T:t|P:b"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("a\nt\nb"));
    c.setPosition(a->startCursor().position());
    // This time the selection ends before the "b". It covers the first two blocks from start to
    // start, and those two go as whole blocks.
    c.setPosition(b->startCursor().position(), QTextCursor::KeepAnchor);
    w->setTextCursor(c);
    w->cut();
    QCOMPARE(blocks(*w), QStringLiteral("P:b"));
}

void tst_Worksheet::controlKeysGoToTheParent()
{
    w->startInput(QString());
    // Made by hand because QTest::keyClick() does not hand back the event, and the point here is
    // whether it was accepted. An event that was not goes on to the parent widget, where Escape
    // may have a meaning; its control character must not enter the input either.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    QApplication::sendEvent(w, &esc);
    QVERIFY(!esc.isAccepted());
    QCOMPARE(blocks(*w), QStringLiteral("P:"));
}

void tst_Worksheet::typingAndUndo()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("abc"));
    QTest::keyClick(w, Qt::Key_Backspace);
    QCOMPARE(blocks(*w), QStringLiteral("P:ab"));
    // The Backspace is a step apart from the typing. The first undo brings back the "c", the
    // second takes away all three letters at once.
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(blocks(*w), QStringLiteral("P:abc"));
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(blocks(*w), QStringLiteral("P:"));
    w->redo();
    QCOMPARE(blocks(*w), QStringLiteral("P:abc"));
    // Output cannot be typed into.
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QStringLiteral("out"));
    QTest::keyClicks(w, QStringLiteral("zz"));
    QCOMPARE(blocks(*w), QStringLiteral("P:abc|O:out"));
}

void tst_Worksheet::typingOverASelection_data()
{
    // The selection from one place to the other ("block:line:column", none when empty), the
    // keys typed ("<" Backspace), the blocks after and the undo steps back to the start.
    QTest::addColumn<QString>("sheet");
    // Places in the form cursorAt() reads. The anchor goes to "from" and the cursor to "to", so a
    // row can select backwards.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("undos");
    QTest::newRow("two letters over a word") << "P:hello world"
                                             << "0:0:0"
                                             << "0:0:5"
                                             << "HI"
                                             << "P:HI world" << 1;
    QTest::newRow("selected backwards") << "P:hello world"
                                        << "0:0:5"
                                        << "0:0:0"
                                        << "HI"
                                        << "P:HI world" << 1;
    // Column 1 of the first line to column 1 of the second covers "b", the break and "c". What is
    // left is "a" and "d" with the new letters between them, in one line.
    QTest::newRow("over a line break of an input") << "P:ab/cd"
                                                   << "0:0:1"
                                                   << "0:1:1"
                                                   << "xy"
                                                   << "P:axyd" << 1;
    // Columns 1 to 3 of "note" are "ot", so "n" and "e" stay.
    QTest::newRow("in commentary") << "P:a;|T:note"
                                   << "1:0:1"
                                   << "1:0:3"
                                   << "xyz"
                                   << "P:a;|T:nxyze" << 1;
    // The typing over the selection is one step and the Backspace another, so it takes two undos
    // to reach "hello".
    QTest::newRow("a backspace after it is a step of its own") << "P:hello"
                                                               << "0:0:0"
                                                               << "0:0:5"
                                                               << "ab<"
                                                               << "P:a" << 2;
    QTest::newRow("typing without a selection") << "P:ab"
                                                << "0:0:2" << QString() << "cde"
                                                << "P:abcde" << 1;
    // With 0 undo steps the test checks that the refused keys left nothing in the history.
    QTest::newRow("over output: refused") << "P:a;|O:out"
                                          << "1:0:0"
                                          << "1:0:2"
                                          << "xy"
                                          << "P:a;|O:out" << 0;
}

// Text typed over a selection replaces it in one undo step, the letters typed after it
// included; redo types it again.
void tst_Worksheet::typingOverASelection()
{
    QFETCH(QString, sheet);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, keys);
    QFETCH(QString, typed);
    QFETCH(int, undos);
    build(*w, sheet);
    const QString original = blocks(*w);
    QTextCursor c = cursorAt(*w, from);
    if (!to.isEmpty())
        c.setPosition(cursorAt(*w, to).position(), QTextCursor::KeepAnchor);
    w->setTextCursor(c);
    // One key event for each letter, so that the test shows separate keystrokes being joined into
    // one step.
    for (const QChar k : keys) {
        if (k == QLatin1Char('<'))
            QTest::keyClick(w, Qt::Key_Backspace);
        else
            QTest::keyClicks(w, QString(k));
    }
    QCOMPARE(blocks(*w), typed);
    for (int i = 0; i < undos; ++i) {
        QVERIFY(w->document()->canUndo());
        QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    }
    QCOMPARE(blocks(*w), original);
    // No step may be left over. Without this check a replacement split into more steps than the
    // row states could pass.
    QVERIFY(!w->document()->canUndo());
    for (int i = 0; i < undos; ++i)
        QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(blocks(*w), typed);
}

void tst_Worksheet::redoKeys_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("key");
    QTest::newRow("ctrl+shift+z") << int(Qt::ControlModifier | Qt::ShiftModifier) << int(Qt::Key_Z);
    QTest::newRow("ctrl+y") << int(Qt::ControlModifier) << int(Qt::Key_Y);
}

// Both redo. Qt's own redo keys depend on the platform: Ctrl+Y is one of them on Windows and
// on the offscreen platform, not on X11 desktops (run under xcb to see that row matter).
void tst_Worksheet::redoKeys()
{
    QFETCH(int, modifiers);
    QFETCH(int, key);
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("abc"));
    QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(blocks(*w), QStringLiteral("P:"));
    QTest::keyClick(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(blocks(*w), QStringLiteral("P:abc"));
    // Shows that the redo history was used up by that one key, the three letters having been
    // undone as one step.
    QVERIFY(!w->document()->canRedo());
}

void tst_Worksheet::upDownPassOutput_data()
{
    // Keys: "u"/"d" Up/Down, "U"/"D" with Shift, "^"/"v" with Alt. Places as cursorAt() takes
    // them; the same letters stand at the same x.
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("to");
    QTest::newRow("up over output, same column") << "P:abcdef|O:1|P:abcdef"
                                                 << "2:0:4"
                                                 << "u"
                                                 << "0:0:4";
    QTest::newRow("up to the end of a shorter line") << "P:ab|O:1|P:abcdef"
                                                     << "2:0:5"
                                                     << "u"
                                                     << "0:0:2";
    // The first Up lands at the end of "ab", column 2. The second must go by the column the
    // movement began with, 5, and not by the 2 in between.
    QTest::newRow("the column comes back after a shorter line") << "P:abcdef|O:1|P:ab|O:2|P:abcdef"
                                                                << "4:0:5"
                                                                << "uu"
                                                                << "0:0:5";
    QTest::newRow("up to the last line of the input before") << "P:first/abc|O:1/2|P:abc"
                                                             << "2:0:1"
                                                             << "u"
                                                             << "0:1:1";
    QTest::newRow("down to the first line of the next input") << "P:abc/abc|O:1/2|P:abc/x"
                                                              << "0:1:2"
                                                              << "d"
                                                              << "2:0:2";
    QTest::newRow("over several outputs") << "P:ab|O:1|E:2|P:ab"
                                          << "3:0:1"
                                          << "u"
                                          << "0:0:1";
    QTest::newRow("within a multi-line input") << "P:abc/abc/abc|O:1"
                                               << "0:2:2"
                                               << "uud"
                                               << "0:1:2";
    QTest::newRow("into commentary") << "P:abc|O:1|T:abc|P:abc"
                                     << "3:0:1"
                                     << "u"
                                     << "2:0:1";
    QTest::newRow("from commentary over output") << "T:abc|P:a|O:1|T:abc"
                                                 << "1:0:1"
                                                 << "d"
                                                 << "3:0:1";
    // Started inside output, Down leaves it at once, without stopping at the output's last line
    // "3".
    QTest::newRow("out of output") << "P:abc|O:1/abc/3|P:abc"
                                   << "1:1:2"
                                   << "d"
                                   << "2:0:2";
    // No input or commentary lies in that direction, so the caret does not move, not even to the
    // end of its line.
    QTest::newRow("only output below: the caret stays") << "P:abc|O:1|E:2"
                                                        << "0:0:1"
                                                        << "d"
                                                        << "0:0:1";
    QTest::newRow("only output above: the caret stays") << "O:1|P:abc"
                                                        << "1:0:1"
                                                        << "u"
                                                        << "1:0:1";
    QTest::newRow("shift selects into output") << "P:abc|O:abc|P:abc"
                                               << "2:0:1"
                                               << "U"
                                               << "1:0:1";
    // With Alt the caret goes to the start of the input, column 0, and passes over commentary,
    // where the plain key would stop.
    QTest::newRow("alt goes to the prompt before") << "P:abc|O:1|T:t|P:abc"
                                                   << "3:0:2"
                                                   << "^"
                                                   << "0:0:0";
    QTest::newRow("alt goes to the prompt after") << "P:abc|O:1|T:t|P:abc"
                                                  << "0:0:2"
                                                  << "v"
                                                  << "3:0:0";
}

// Up and Down go from input to input (and through commentary) as from line to line; the
// caret never stops in output. With Shift the selection takes output in as Qt's would.
void tst_Worksheet::upDownPassOutput()
{
    QFETCH(QString, sheet);
    QFETCH(QString, from);
    QFETCH(QString, keys);
    QFETCH(QString, to);
    build(*w, sheet);
    w->setTextCursor(cursorAt(*w, from));
    for (const QChar k : keys) {
        const Qt::Key key = QStringLiteral("uU^").contains(k) ? Qt::Key_Up : Qt::Key_Down;
        // Capitals stand for Shift. "^" and "v" are not upper case, so they reach the test for
        // Alt.
        const Qt::KeyboardModifiers mods = k.isUpper()                        ? Qt::ShiftModifier
                                           : QStringLiteral("^v").contains(k) ? Qt::AltModifier
                                                                              : Qt::NoModifier;
        QTest::keyClick(w, key, mods);
    }
    QCOMPARE(caret(*w), to);
    // One answer holds for the whole row, so a row should not mix keys with and without Shift.
    QCOMPARE(w->textCursor().hasSelection(), keys.front().isUpper());
}

void tst_Worksheet::deleteBlockTakesTheOutputs_data()
{
    // The cursor at `from`, or a selection from there to `to`; the blocks after Delete Block
    // (as dump() writes them) and the caret.
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("caretAfter");
    QTest::newRow("an input and its output") << "P:x := 1;|O:1|T:note|P:y;"
                                             << "0:0:2" << QString() << "T:note|P:y;"
                                             << "0:0:0";
    QTest::newRow("an input, its output and its errors") << "P:a;|O:1|E:e|P:b;"
                                                         << "0:0:0" << QString() << "P:b;"
                                                         << "0:0:0";
    // With the cursor in an output that block alone goes. The error output keeps its link to input
    // 0, and the caret ends up in it.
    QTest::newRow("an output alone") << "P:a;|O:1|E:e|P:b;"
                                     << "1:0:0" << QString() << "P:a;|E@0:e|P:b;"
                                     << "1:0:0";
    // The output of "b;" belongs to the other input and stays; its label changes to O@0 because
    // its input has moved up to index 0.
    QTest::newRow("an input without output") << "P:a;|P:b;|O:2"
                                             << "0:0:0" << QString() << "P:b;|O@0:2"
                                             << "0:0:0";
    // The selection ends inside "b;", before the output of that input, yet this output goes too
    // because its input does.
    QTest::newRow("a selection over two inputs") << "P:a;|O:1|P:b;|O:2|T:t"
                                                 << "0:0:1"
                                                 << "2:0:1"
                                                 << "T:t"
                                                 << "0:0:0";
    // Starting in the output spares its input "a;", which the selection does not touch. The input
    // "b;" is touched and takes its output along.
    QTest::newRow("a selection from an output into the next input") << "P:a;|O:1|P:b;|O:2|T:t"
                                                                    << "1:0:0"
                                                                    << "2:0:1"
                                                                    << "P:a;|T:t"
                                                                    << "1:0:0";
    // The output is found by its link and not by its place: the commentary between the two stays.
    QTest::newRow("an output away from its input") << "P:a;|T:t|O:1|P:b;"
                                                   << "0:0:0" << QString() << "T:t|P:b;"
                                                   << "0:0:0";
    // No block follows, so the caret goes to the end of the one before: after the single letter of
    // "t", column 1.
    QTest::newRow("the last input") << "T:t|P:a;|O:1"
                                    << "1:0:0" << QString() << "T:t"
                                    << "0:0:1";
    // The sheet ends up without blocks. dump() then gives an empty string and the caret lies in
    // none.
    QTest::newRow("the only input") << "P:a;|O:1/2"
                                    << "0:0:0" << QString() << QString() << "none";
}

// Delete Block on an input takes its outputs with it, as one undo step; undo brings all back
// as they were (text, formats, links), redo deletes them again.
void tst_Worksheet::deleteBlockTakesTheOutputs()
{
    QFETCH(QString, sheet);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, after);
    QFETCH(QString, caretAfter);
    build(*w, sheet);
    // A link in each output: its format has to come back too.
    for (Block *b = w->document()->firstBlock(); b; b = b->next()) {
        if (auto *o = dynamic_cast<OutputBlock *>(b))
            o->setLink(0, 1, QStringLiteral("https://example.org/"));
    }
    const QString before = dump(*w);
    // Compared as well because dump() leaves out links and colours: an undo that brought back just
    // the text would pass without it.
    const QString html = w->document()->textDocument()->toHtml();
    QTextCursor c = cursorAt(*w, from);
    if (!to.isEmpty())
        c.setPosition(cursorAt(*w, to).position(), QTextCursor::KeepAnchor);
    w->setTextCursor(c);
    w->deleteBlock();
    QCOMPARE(dump(*w), after);
    QCOMPARE(caret(*w), caretAfter);
    QVERIFY(framesAreRight(*w));
    // Two rounds, because a redo can leave links or cursors in a state that does not show until
    // the next undo.
    for (int round = 0; round < 2; ++round) {
        w->undo();
        QCOMPARE(dump(*w), before);
        QCOMPARE(w->document()->textDocument()->toHtml(), html);
        QVERIFY(linksAgree(*w));
        QVERIFY(framesAreRight(*w));
        // Nothing more to undo: the input and its outputs went as a single step.
        QVERIFY(!w->document()->canUndo());
        w->redo();
        QCOMPARE(dump(*w), after);
        QVERIFY(framesAreRight(*w));
    }
}

void tst_Worksheet::addingBlocks()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("a;"));
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QStringLiteral("1"));
    w->writeError(QStringLiteral("e"));
    // The cursor is in the input, but the new block must not come between the input and its
    // outputs.
    w->setTextCursor(w->document()->firstBlock()->startCursor());
    w->addTextBlockAfterCursor(); // after both output blocks
    QCOMPARE(blocks(*w), QStringLiteral("P:a;|O:e|O:1|T:"));
    // Before an output block: before its prompt.
    w->setTextCursor(w->document()->firstBlock()->next()->startCursor());
    w->addPromptBlockBeforeCursor();
    QCOMPARE(blocks(*w), QStringLiteral("P:|P:a;|O:e|O:1|T:"));
    QCOMPARE(Block::blockAt(w->textCursor()), w->document()->firstBlock());
    // Inputs and commentary stay. The cursor is still in the empty input added above, which is
    // what deleteBlock() removes next.
    w->deleteAllOutput();
    QCOMPARE(blocks(*w), QStringLiteral("P:|P:a;|T:"));
    w->deleteBlock();
    QCOMPARE(blocks(*w), QStringLiteral("P:a;|T:"));
}

void tst_Worksheet::linksAtTheCursor()
{
    QSignalSpy hl(w, &Worksheet::highlighted);
    auto *o = new OutputBlock(0);
    w->document()->appendBlock(o);
    o->addText(QStringLiteral("see <a href=\"gfile:/r.html\">Size</a>"), true);
    QTextCursor c = o->startCursor();
    // In "see Size" the link covers 4 to 8, so position 6 is inside it. Moving the cursor there is
    // enough to announce the link, without a mouse.
    c.setPosition(c.position() + 6);
    w->setTextCursor(c);
    QCOMPARE(hl.count(), 1);
    QCOMPARE(hl.last().first().toString(), QStringLiteral("gfile:/r.html"));
    QTest::keyClick(w, Qt::Key_Return); // in an output block: follow the link
    QCOMPARE(w->links, QStringList{"gfile:/r.html"});
    c.setPosition(o->startCursor().position() + 1);
    w->setTextCursor(c);
    // Leaving the link is announced with an empty string, so that a receiver can clear what it
    // shows.
    QCOMPARE(hl.last().first().toString(), QString());
    QTest::keyClick(w, Qt::Key_Return); // no link: beep
    QCOMPARE(w->links.size(), 1);
}

void tst_Worksheet::linkClicks_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QStringList>("schemes"); // empty: the worksheet's default
    QTest::addColumn<QString>("refusal");     // empty: the link opens
    QTest::newRow("web page") << "https://www.gap-system.org/" << QStringList() << "";
    QTest::newRow("plain web page") << "http://example.org/a" << QStringList() << "";
    // Schemes are compared without regard to case, here in the link and in the row with "GFILE" in
    // the list.
    QTest::newRow("scheme in capitals") << "HTTPS://example.org/" << QStringList() << "";
    QTest::newRow("local file") << "file:///etc/passwd" << QStringList() << "scheme not allowed";
    QTest::newRow("network share") << "smb://server/share" << QStringList() << "scheme not allowed";
    QTest::newRow("no scheme") << "page.html" << QStringList() << "no scheme";
    QTest::newRow("help, not allowed") << "gfile:/r.html" << QStringList() << "scheme not allowed";
    QTest::newRow("help, allowed") << "gfile:/r.html" << QStringList{"GFILE", "https"} << "";
    // A list that is set replaces the default and does not add to it: with "gfile" alone the web
    // is refused.
    QTest::newRow("web, not allowed")
        << "https://example.org/" << QStringList{"gfile"} << "scheme not allowed";
}

// A real click on a link in an output block.
void tst_Worksheet::linkClicks()
{
    QFETCH(QString, href);
    QFETCH(QStringList, schemes);
    QFETCH(QString, refusal);
    // The class itself and not TestSheet, whose openLink() would just record the link and skip the
    // check of its scheme.
    Worksheet sheet;
    sheet.resize(400, 300);
    sheet.show();
    if (!schemes.isEmpty())
        sheet.setAllowedLinkSchemes(schemes);
    auto *p = new PromptBlock;
    sheet.document()->appendBlock(p);
    p->append(QStringLiteral("Size"));
    auto *o = new OutputBlock(0);
    sheet.document()->appendBlock(o);
    // The address is escaped since it stands within an attribute of the markup that addText()
    // reads.
    o->addText("see <a href=\"" + href.toHtmlEscaped() + "\">the link</a>", true);
    // The cursor waits at the end of the input, where the click must not leave it disturbed. The
    // last lines of the test type on from there.
    QTextCursor typing = p->startCursor();
    typing.movePosition(QTextCursor::EndOfBlock);
    sheet.setTextCursor(typing);
    QTextCursor c = o->startCursor();
    // Six characters into "see the link" is inside the link, which begins at 4. The line after
    // next confirms it, so that a click that missed cannot pass as a refusal.
    c.setPosition(c.position() + 6);
    const QPoint at = sheet.cursorRect(c).center();
    QCOMPARE(sheet.anchorAt(at), href);
    // Names the refused schemes as well, so the empty list expected below would show a link that
    // was opened in spite of its refusal.
    UrlCatcher catcher{"http", "https", "file", "smb", "gfile"};
    QSignalSpy refused(&sheet, &Worksheet::linkRefused);
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused to open link"));
    QTest::mouseClick(sheet.viewport(), Qt::LeftButton, {}, at);
    if (refusal.isEmpty()) {
        QCOMPARE(catcher.urls, QStringList{QUrl(href).toString()});
        QCOMPARE(refused.count(), 0);
    } else {
        QCOMPARE(catcher.urls, QStringList());
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.last().at(0).toString(), href);
        QCOMPARE(refused.last().at(1).toString(), refusal);
    }
    // The cursor is back where the user was typing: typing goes on there.
    QCOMPARE(Block::blockAt(sheet.textCursor()), static_cast<Block *>(p));
    QTest::keyClicks(&sheet, QStringLiteral("(G)"));
    QCOMPARE(p->text(), QStringLiteral("Size(G)"));
}

void tst_Worksheet::formatSignals()
{
    QSignalSpy chars(w, &Worksheet::currentCharFormatChanged);
    w->startInput(QString());
    w->setTrackCurrentFormat(true);
    // The update comes through the event loop and not within the call, hence the waiting form of
    // the check.
    QTRY_VERIFY(chars.count() >= 1);
    QVERIFY(chars.last().at(0).toBool());
    const auto fmt = chars.last().at(1).value<QTextCharFormat>();
    QCOMPARE(fmt.foreground().color(), QColor(Qt::darkRed)); // empty prompt: its colour
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    w->applyCharFormat(bold); // pending: the next typed text is bold
    QTest::keyClicks(w, QStringLiteral("b"));
    QTextCursor probe = w->textCursor();
    QCOMPARE(probe.charFormat().fontWeight(), int(QFont::Bold));
    // A burst of moves gives one update.
    chars.clear();
    for (int i = 0; i < 5; ++i)
        w->emitCursorPositionChanged();
    // Lets the event loop run for the delayed update, and long enough that a second one would be
    // counted too.
    QTest::qWait(20);
    QCOMPARE(chars.count(), 1);
}

void tst_Worksheet::continueAndResume()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("if x then"));
    QTest::keyClick(w, Qt::Key_Return);
    // The program wants more text: the sheet opens a new line in the same input and not a new
    // block. The next submission therefore sends both lines.
    w->continueInput();
    QVERIFY(w->isInInput());
    QTest::keyClicks(w, QStringLiteral("fi;"));
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(w->inputs.last(), (QStringList{"if x then", "fi;"}));
    // Lines and columns count from 0, so this marks the second line, "fi;". The message appears as
    // an output of the input.
    w->highlightError(1, 0, 1, QStringLiteral("Syntax error"));
    w->resumeInput(1, 2);
    QCOMPARE(w->textCursor().positionInBlock(), 2);
    QCOMPARE(blocks(*w), QStringLiteral("P:if x then/fi;|O:Syntax error"));
}

void tst_Worksheet::refusedDrops()
{
    QVERIFY(!w->acceptDrops());
}

void tst_Worksheet::deletionTellsNobody_data()
{
    QTest::addColumn<QString>("history");
    QTest::newRow("undo history") << "undo";
    QTest::newRow("redo history") << "redo";
    QTest::newRow("loaded from a file") << "file";
    QTest::newRow("output and a selection") << "output";
}

// Whatever the worksheet and its document hold when they go, they go without a signal: the
// receivers (the window around the editor, the editor around the document) are halfway destroyed.
void tst_Worksheet::deletionTellsNobody()
{
    // Brings the sheet into one of four states and then deletes it under observation. The checks
    // inside the branches make sure that the state was really reached.
    QFETCH(QString, history);
    w->startInput(QStringLiteral("gap> "));
    QTest::keyClicks(w, QStringLiteral("abc"));
    if (history == QLatin1String("redo")) {
        // One undo takes back the typing, which leaves something in the redo history when the
        // sheet goes.
        w->undo();
        QVERIFY(w->document()->canRedo());
    } else if (history == QLatin1String("file")) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sheet.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        {
            QXmlStreamWriter xml(&file);
            w->format(xml);
        }
        file.close();
        delete w;
        // The loaded sheet takes the place of the one from init(), so the code below and cleanup()
        // deal with it as with any other.
        w = new TestSheet;
        QString error;
        QVERIFY2(w->load(path, error), qPrintable(error));
        w->document()->setModified(false);
        QCOMPARE(blocks(*w), QStringLiteral("P:abc"));
    } else if (history == QLatin1String("output")) {
        QTest::keyClick(w, Qt::Key_Return);
        w->writeOutput(QStringLiteral("out\n"));
        w->startInput(QStringLiteral("gap> "));
        // Leaves a selection that spans input and output, so the deletion also has to do away with
        // a selected range.
        w->selectAll();
    } else {
        QVERIFY(w->document()->canUndo());
    }

    // Set up after the preparations, so that it records the signals of the deletion alone. It has
    // to outlive the sheet, as it is read afterwards.
    SignalWatch watch;
    watch.watch(w, QStringLiteral("worksheet"));
    watch.watch(w->document(), QStringLiteral("document"));
    delete w;
    // Set before the check, which returns from the test on failure; cleanup() would otherwise
    // delete the sheet a second time.
    w = nullptr;
    QVERIFY2(watch.emitted().isEmpty(), qPrintable(watch.emitted().join(QLatin1String(", "))));
}

// Dead keys, compose sequences and CJK input methods: the text being composed shows at the
// cursor without entering the document; the committed text is inserted once, as typed text is.
void tst_Worksheet::inputMethod_data()
{
    QTest::addColumn<bool>("inOutput"); // else in a prompt
    QTest::addColumn<QString>("text");  // the paragraph's text before
    QTest::addColumn<int>("anchor");    // the selection's other end, -1 for none
    QTest::addColumn<int>("cursor");    // -1: at the end
    QTest::addColumn<QString>("preedit");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<int>("replaceFrom");
    QTest::addColumn<int>("replaceLength");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursorAfter");
    QTest::addColumn<QString>("undone"); // after one undo

    // The caret is between "a" and "b". The committed letter goes in there and the caret moves
    // from 1 to 2.
    QTest::newRow("dead key") << false << "ab" << -1 << 1 << "\u00a8"
                              << "\u00e4" << 0 << 0 << "a\u00e4b" << 2 << "ab";
    // At the end of typed text it joins the typing's undo step, as a typed character would.
    QTest::newRow("compose sequence after typing") << false << "ab" << -1 << -1 << "~"
                                                   << "\u00f1" << 0 << 0 << "ab\u00f1" << 3 << "";
    // Three characters are composed and two committed, so the caret goes from 1 to 3. Committed
    // together they make an undo step of their own: the undo leaves "x", unlike the single
    // character in the row above.
    QTest::newRow("CJK word") << false << "x" << -1 << -1 << "\u306b\u307b\u3093"
                              << "\u65e5\u672c" << 0 << 0 << "x\u65e5\u672c" << 3 << "x";
    // Anchor 1 and cursor 2 select the "b", which the committed letter replaces. One undo brings
    // it back.
    QTest::newRow("over a selection") << false << "abc" << 1 << 2 << "'"
                                      << "\u00e9" << 0 << 0 << "a\u00e9c" << 2 << "abc";
    // From the caret at 4, two back and two long is "cd": it gives way to "X" and the caret ends
    // at 3. Nothing is composed first.
    QTest::newRow("replacing before the cursor") << false << "abcd" << -1 << -1 << ""
                                                 << "X" << -2 << 2 << "abX" << 3 << "abcd";
    // Output is read-only: nothing composed shows there, the commit is refused with a beep.
    QTest::newRow("in output") << true << "out" << -1 << 1 << "\u00a8"
                               << "\u00e4" << 0 << 0 << "out" << 1 << "";
}

void tst_Worksheet::inputMethod()
{
    QFETCH(bool, inOutput);
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, cursor);
    QFETCH(QString, preedit);
    QFETCH(QString, commit);
    QFETCH(int, replaceFrom);
    QFETCH(int, replaceLength);
    QFETCH(QString, after);
    QFETCH(int, cursorAfter);
    QFETCH(QString, undone);

    // Without this attribute Qt would not offer the widget to the platform's input method, and the
    // events sent below would prove nothing about real use.
    QVERIFY(w->testAttribute(Qt::WA_InputMethodEnabled));
    w->startInput(QString());
    QTest::keyClicks(w, inOutput ? QStringLiteral("f;") : text);
    if (inOutput) {
        QTest::keyClick(w, Qt::Key_Return);
        w->writeOutput(text);
    }
    // The last block is the one under test: the output when there is one, otherwise the input.
    auto *block = static_cast<TextBlockBase *>(w->document()->lastBlock());
    QTextCursor c = block->startCursor();
    const int base = c.position();
    const int at = base + (cursor < 0 ? int(text.size()) : cursor);
    // Without an anchor both positions are the same, which makes the second call select nothing.
    c.setPosition(anchor < 0 ? at : base + anchor);
    c.setPosition(at, QTextCursor::KeepAnchor);
    w->setTextCursor(c);
    // Connected after the preparations, so that no earlier beep is counted.
    QSignalSpy beeps(w->document(), &TextDocument::beep);

    sendInputMethod(w, preedit, QString());
    // Composing must leave the document alone. The text shows through the layout of its paragraph,
    // which is looked at next.
    QCOMPARE(block->text(), text);
    QTextLayout *layout = w->textCursor().block().layout();
    QCOMPARE(layout->preeditAreaText(), inOutput ? QString() : preedit);
    if (!inOutput && !preedit.isEmpty()) {
        QCOMPARE(layout->preeditAreaPosition(), at - base);
        // The underline asked for by the input method must reach the layout, as it tells composed
        // text from entered text.
        QVERIFY(layout->formats().value(0).format.fontUnderline());
    }

    // The second event ends the composing with an empty preedit and commits in one go, as input
    // methods do.
    sendInputMethod(w, QString(), commit, replaceFrom, replaceLength);
    QCOMPARE(block->text(), after);
    QCOMPARE(w->textCursor().block().layout()->preeditAreaText(), QString());
    QCOMPARE(w->textCursor().position() - base, cursorAfter);
    // One beep for the two events: composing in output is ignored in silence, and the commit is
    // refused aloud.
    QCOMPARE(beeps.size(), inOutput ? 1 : 0);
    if (inOutput)
        return;
    w->undo();
    QCOMPARE(block->text(), undone);
    w->redo();
    QCOMPARE(block->text(), after);
}

// An input method may place the cursor (and a selection) in the paragraph; it is asked about
// the text around the cursor.
void tst_Worksheet::inputMethodMovesTheCursor()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("abcd"));
    QCOMPARE(w->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("abcd"));
    QCOMPARE(w->inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
    // Start and length count from the beginning of the paragraph and not from the cursor: 1 and 2
    // select "bc".
    QInputMethodEvent e(QString(), {{QInputMethodEvent::Selection, 1, 2}});
    QApplication::sendEvent(w, &e);
    QCOMPARE(w->textCursor().selectedText(), QStringLiteral("bc"));
    // Out of the paragraph's range it stops at its ends.
    QInputMethodEvent far(QString(), {{QInputMethodEvent::Selection, 2, 100}});
    QApplication::sendEvent(w, &far);
    QCOMPARE(w->textCursor().selectedText(), QStringLiteral("cd"));
    QCOMPARE(blocks(*w), QStringLiteral("P:abcd"));
}

// The text being composed is painted; cancelled, it leaves the paragraph as it was, and nothing
// to undo.
void tst_Worksheet::preeditIsPaintedAndCancelled()
{
    w->setCursorWidth(0); // no blinking caret in the pictures
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("ab"));
    // Clears the mark left by the typing, so that isModified() below speaks of the composing
    // alone.
    w->document()->setModified(false);
    const QImage before = w->viewport()->grab().toImage();
    sendInputMethod(w, QStringLiteral("\u306b\u307b"), QString());
    QVERIFY(w->viewport()->grab().toImage() != before);
    QCOMPARE(blocks(*w), QStringLiteral("P:ab"));
    QVERIFY(!w->document()->isModified());
    // An event with nothing in it cancels the composing. The picture must then be the same as
    // before, pixel by pixel.
    sendInputMethod(w, QString(), QString());
    QCOMPARE(w->viewport()->grab().toImage(), before);
    QCOMPARE(blocks(*w), QStringLiteral("P:ab"));
    w->undo(); // the typing, nothing else
    QCOMPARE(blocks(*w), QStringLiteral("P:"));
}

void tst_Worksheet::runInputs_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("stopOnFailure");
    QTest::addColumn<QStringList>("submitted");
    QTest::addColumn<int>("cursorAt"); // index among the inputs, -1: the new last one
    QTest::addColumn<bool>("complete");
    // Inputs that the run will really send: blank ones are not counted.
    QTest::addColumn<int>("total");

    const QStringList five{"a;", "b;", "err;", "d;", "e;"};
    QTest::newRow("all") << QStringList{"a;", "b;", "c;"} << true << QStringList{"a;", "b;", "c;"}
                         << -1 << true << 3;
    QTest::newRow("third fails: stop there") << five << true << five.mid(0, 3) << 2 << false << 5;
    // When failures do not count, the run goes to the end and still reports itself complete.
    QTest::newRow("third fails: go on") << five << false << five << -1 << true << 5;
    QTest::newRow("the last fails")
        << QStringList{"a;", "err;"} << true << QStringList{"a;", "err;"} << 1 << false << 2;
    // A refusal ends the run even though failures are told not to count. The refused input counts
    // as submitted, and the cursor is left in it.
    QTest::newRow("refused input") << QStringList{"a;", "syntax;", "c;"} << false
                                   << QStringList{"a;", "syntax;"} << 1 << false << 3;
    // An empty input and one with just a space are passed over: two are sent and the total is 2,
    // not 4.
    QTest::newRow("blank inputs skipped")
        << QStringList{"a;", " ", "", "d;"} << true << QStringList{"a;", "d;"} << -1 << true << 2;
    QTest::newRow("program ends") << QStringList{"a;", "quit;", "c;"} << true
                                  << QStringList{"a;", "quit;"} << 1 << false << 3;
}

// Inputs go in document order, each when the previous one's prompt came, outputs replaced; a
// failure (when it counts) or a refused input ends the run with the cursor at that input.
void tst_Worksheet::runInputs()
{
    QFETCH(QStringList, texts);
    QFETCH(bool, stopOnFailure);
    QFETCH(QStringList, submitted);
    QFETCH(int, cursorAt);
    QFETCH(bool, complete);
    QFETCH(int, total);

    AnsweringSheet sheet;
    sheet.resize(400, 300);
    sheet.show();
    const QList<PromptBlock *> inputs = sheet.setInputs(texts);
    // Both spies are set up before the run starts, so that a signal sent during the call itself is
    // not missed.
    QSignalSpy progress(&sheet, &Worksheet::runProgress);
    QSignalSpy finished(&sheet, &Worksheet::runFinished);
    sheet.runInputs(inputs, stopOnFailure, true);
    QVERIFY(sheet.isRunningInputs());
    if (texts.contains(QStringLiteral("quit;"))) {
        // No prompt comes after it: the host ends the run (as when its program died).
        QTRY_COMPARE(sheet.inputs.size(), submitted.size());
        // Time enough to show that the run does not end by itself when no prompt comes.
        QTest::qWait(50);
        QVERIFY(sheet.isRunningInputs());
        sheet.stopRun();
    }
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!sheet.isRunningInputs());
    QCOMPARE(finished.first().first().toBool(), complete);
    QCOMPARE(sheet.inputs, submitted);
    QCOMPARE(progress.size(), submitted.size());
    // Progress is told once for each input sent, as its number and the total. A run that stops at
    // the third of five ends with 3 and 5.
    QCOMPARE(progress.last(), (QList<QVariant>{int(submitted.size()), total}));
    const QList<PromptBlock *> now = sheet.inputBlocks();
    // After a complete run the cursor is in the input that the last prompt added; otherwise it is
    // in the one that ended the run.
    Block *expected = cursorAt < 0 ? now.last() : inputs.at(cursorAt);
    QCOMPARE(Block::blockAt(sheet.textCursor()), expected);
    // One output per input run, none twice.
    int outputs = 0;
    for (PromptBlock *p : inputs)
        outputs += p->outputBlock(0) || p->outputBlock(1) ? 1 : 0;
    // Each submitted input has some output, a refusal too, whose message is the error output.
    // "quit;" is the exception: it was sent and got no answer.
    QCOMPARE(outputs, int(submitted.size()) - (texts.contains(QStringLiteral("quit;")) ? 1 : 0));
}

// Running again replaces every output; stopRun() leaves the rest unsent, and a block deleted
// while the run goes is skipped.
void tst_Worksheet::runStopsWhenAsked()
{
    AnsweringSheet sheet;
    sheet.show();
    QList<PromptBlock *> inputs = sheet.setInputs({"a;", "b;", "c;", "d;"});
    sheet.runInputs(inputs, true, true);
    QTRY_VERIFY(!sheet.isRunningInputs());
    QCOMPARE(blocks(sheet), QStringLiteral("P:a;|O:ok|P:b;|O:ok|P:c;|O:ok|P:d;|O:ok|P:"));

    QSignalSpy finished(&sheet, &Worksheet::runFinished);
    sheet.inputs.clear();
    // From here an answer waits for answer(), so the test can change the sheet while the first
    // input is with the program.
    sheet.holdAnswers = true;
    // Fetched again because the first run added an empty input at the end.
    inputs = sheet.inputBlocks();
    sheet.runInputs(inputs, true, true);
    QTRY_COMPARE(sheet.inputs.size(), 1);
    // Deleted one by one through the document. The run still holds "b;" in its list and has to
    // notice that the block is gone.
    sheet.document()->deleteBlock(inputs.at(1)->outputBlock(0));
    sheet.document()->deleteBlock(inputs.at(1));
    sheet.answer();
    QTRY_COMPARE(sheet.inputs.size(), 2);
    QCOMPARE(sheet.inputs, (QStringList{"a;", "c;"}));
    sheet.stopRun();
    // The answer to "c;" arrives after the stop. It is still written as its output, but it must
    // neither send "d;" nor report the end a second time.
    sheet.answer();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QTest::qWait(50);
    QCOMPARE(sheet.inputs.size(), 2);
    // "d;" keeps its output from the first run, because an output is cleared when its input is
    // sent.
    QCOMPARE(blocks(sheet), QStringLiteral("P:a;|O:ok|P:c;|O:ok|P:d;|O:ok|P:"));
}

void tst_Worksheet::rerunEmptiesTheOutputs_data()
{
    QTest::addColumn<QString>("before"); // the output of "b;" in the first run
    QTest::addColumn<QString>("after");  // and in the second
    QTest::addColumn<bool>("sameBlock");
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<bool>("noteBetween"); // a text block between "b;" and its output

    QTest::newRow("one line again") << "ok\n"
                                    << "two\n"
                                    << true << "P:a;|O:ok|P:b;|O:two|P:" << false;
    // The first output ends in the middle of an escape sequence. Were that rest kept, it would
    // swallow the beginning of the new text "x".
    QTest::newRow("lines, an unfinished escape") << "1\n2\n\x1b[3"
                                                 << "x\n"
                                                 << true << "P:a;|O:ok|P:b;|O:x|P:" << false;
    // The red is never switched off in the first output, so a block that kept its state would
    // print "plain" in red.
    QTest::newRow("colour does not run on") << "\x1b[31mred"
                                            << "plain\n"
                                            << true << "P:a;|O:ok|P:b;|O:plain|P:" << false;
    // The emptied block gets no text, so it is removed when the prompt comes.
    QTest::newRow("no output now") << "ok\n"
                                   << "" << false << "P:a;|O:ok|P:b;|P:" << false;
    // Six lines are over the limit of 4 set in the test, so the old block is folded. Such a block
    // is not used again, and the new one starts unfolded.
    QTest::newRow("folded: a new block") << "1\n2\n3\n4\n5\n6\n"
                                         << "short\n"
                                         << false << "P:a;|O:ok|P:b;|O:short|P:" << false;
    // The note stands between the input and its old output. The new output has to come directly
    // after the input, so the old block cannot take it.
    QTest::newRow("away from its input: a new block")
        << "ok\n"
        << "new\n"
        << false << "P:a;|O:ok|P:b;|O:new|T:|P:" << true;
}

// A run sent ahead gives an input's new output to its old block, emptied first: nothing of the
// old text, colour, escape or fold stays; a block left empty goes at the prompt.
void tst_Worksheet::rerunEmptiesTheOutputs()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, sameBlock);
    QFETCH(QString, blocks);
    QFETCH(bool, noteBetween);

    AnsweringSheet sheet;
    // Set before the first run, since that run writes the output that has to fold.
    sheet.document()->setOutputFoldLines(4);
    sheet.show();
    QList<PromptBlock *> inputs = sheet.setInputs({"a;", "b;"});
    sheet.answers.insert(QStringLiteral("b;"), before);
    sheet.runInputs(inputs, true, true);
    QTRY_VERIFY(!sheet.isRunningInputs());
    // A QPointer turns null when the block is deleted. In half of the rows that happens in the
    // second run, and a plain pointer would then dangle.
    const QPointer<OutputBlock> old = inputs.at(1)->outputBlock(0);
    QVERIFY(old);
    if (noteBetween)
        sheet.document()->insertBlock(new TextBlock, inputs.at(1));

    // The first run went the ordinary way. From here on the sheet reports that inputs were sent
    // ahead, which is what makes it use old blocks again.
    sheet.queued = true;
    sheet.answers.insert(QStringLiteral("b;"), after);
    sheet.runInputs(sheet.inputBlocks(), true, true);
    QTRY_VERIFY(!sheet.isRunningInputs());
    // The local column of the same name hides the helper function, hence the "::".
    QCOMPARE(::blocks(sheet), blocks);
    // The null check comes first: after a deletion both sides could be null and would compare
    // equal.
    QCOMPARE(!old.isNull() && inputs.at(1)->outputBlock(0) == old, sameBlock);
    QVERIFY(framesAreRight(sheet));
    if (old) {
        QVERIFY(!old->isFolded());
        QTextCursor c = old->startCursor();
        c.setPosition(old->endCursor().position(), QTextCursor::KeepAnchor);
        const QTextCharFormat f = c.charFormat();
        QCOMPARE(f.foreground().color(), old->pen().color());
    }
    // Stopped before the program answers, the emptied block goes with the run.
    sheet.holdAnswers = true;
    sheet.runInputs({inputs.at(0)}, true, true);
    // Two inputs from each of the two runs and one now make 5. The first input has been sent and
    // its old output emptied, but the answer is held.
    QTRY_COMPARE(sheet.inputs.size(), 5);
    sheet.stopRun();
    QCOMPARE(inputs.at(0)->outputBlock(0), nullptr);
    QVERIFY(framesAreRight(sheet));
}

// A step of the user's on an output's old text (Bold over it) is not undone onto the new text
// that the same block took: the old formats would land on other words.
void tst_Worksheet::rerunOutputTakesNoOldStep()
{
    AnsweringSheet sheet;
    sheet.show();
    const QList<PromptBlock *> inputs = sheet.setInputs({"a;"});
    sheet.answers.insert(QStringLiteral("a;"), QStringLiteral("\x1b[31mred text\n"));
    sheet.runInputs(inputs, true, true);
    QTRY_VERIFY(!sheet.isRunningInputs());
    OutputBlock *out = inputs.at(0)->outputBlock(0);
    QTextCursor all = out->startCursor();
    all.setPosition(out->endCursor().position(), QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // Puts a step on the user's history that belongs to the old, red text.
    sheet.document()->applyFormat(all, bold);

    sheet.queued = true;
    sheet.answers.insert(QStringLiteral("a;"), QStringLiteral("plain text\n"));
    sheet.runInputs(sheet.inputBlocks(), true, true);
    QTRY_VERIFY(!sheet.isRunningInputs());
    // The test has a point just when the same block was used again; a new block could not receive
    // the old formats in any case.
    QCOMPARE(inputs.at(0)->outputBlock(0), out);
    // With the step on the old text dropped, this must leave the new text as it is, in words and
    // in format.
    sheet.document()->undo();
    QCOMPARE(::blocks(sheet), QStringLiteral("P:a;|O:plain text|P:"));
    // Steps one character and then reads the format, which is that of the character just passed.
    // The "p" is checked first and the last "t" when the cursor reaches the end.
    for (QTextCursor c = out->startCursor(); c < out->endCursor();) {
        c.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(c.charFormat().foreground().color(), out->pen().color());
    }
}

void tst_Worksheet::runInputsAbove()
{
    AnsweringSheet sheet;
    const QList<PromptBlock *> inputs = sheet.setInputs({"a;", "b;", "c;"});
    auto *note = new TextBlock;
    // Goes in after "a;", so the order is "a;", the note, "b;", "c;".
    sheet.document()->insertBlock(note, inputs.at(0));
    QCOMPARE(sheet.inputBlocks(inputs.at(2)), inputs.mid(0, 2));
    // The block given is left out and need not be an input: above the note there is just "a;".
    QCOMPARE(sheet.inputBlocks(note), inputs.mid(0, 1));
    QCOMPARE(sheet.inputBlocks(), inputs);
}

// A session mark is drawn at the end of the latest input and its output; it is no block, is
// not saved, and goes with its block.
// The margin's guides and marks place themselves by lineRect(): the line cursorRect() gives,
// in every block, wrapped or scrolled.
void tst_Worksheet::lineRectIsTheCursorsLine()
{
    w->startInput(QStringLiteral("x := 1;"));
    // One paragraph of 300 digits without a space, which has to wrap over several visual lines at
    // this width.
    w->writeOutput(QStringLiteral("%1\n").arg(QString(300, QLatin1Char('7'))));
    for (int i = 0; i < 30; ++i)
        w->writeOutput(QStringLiteral("line %1\n").arg(i));
    w->startInput(QStringLiteral("y;"));
    // Halfway down, so that blocks above, inside and below the visible part are all measured.
    w->verticalScrollBar()->setValue(w->verticalScrollBar()->maximum() / 2);
    QTextDocument *doc = w->document()->textDocument();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // The first, a middle and the last position of the paragraph. length() counts the
        // separator, hence the -1 for the end of the text. In the wrapped paragraph these fall on
        // different visual lines.
        for (const int at :
             {b.position(), b.position() + b.length() / 2, b.position() + b.length() - 1}) {
            QTextCursor c(doc);
            c.setPosition(at);
            const QRect line = w->lineRect(c), cursor = w->cursorRect(c);
            QCOMPARE(line.top(), cursor.top());
            QCOMPARE(line.bottom(), cursor.bottom());
        }
    }
    // A null cursor has no line and gives an empty rectangle.
    QCOMPARE(w->lineRect(QTextCursor()), QRect());
}

void tst_Worksheet::sessionMarkIsNoBlock()
{
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("quit;"));
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QStringLiteral("bye\n"));
    // The saved form, byte by byte, shows that the mark leaves no trace in the file.
    QByteArray before;
    {
        QXmlStreamWriter xml(&before);
        w->format(xml);
    }
    const QString shape = blocks(*w);
    w->addSessionMark(QStringLiteral("ended with status 0"));
    QCOMPARE(blocks(*w), shape);
    QByteArray after;
    {
        QXmlStreamWriter xml(&after);
        w->format(xml);
    }
    QCOMPARE(after, before);
    Block *output = w->document()->firstBlock()->next();
    QVERIFY(isOutputBlock(output));
    // The mark names the output and not its input, since it belongs below whatever the input
    // printed.
    QCOMPARE(w->sessionMarks(), (QList<std::pair<const Block *, QString>>{
                                    {output, QStringLiteral("ended with status 0")}}));
    w->repaint(); // painted without a fault
    w->document()->deleteBlock(output);
    QVERIFY(w->sessionMarks().isEmpty());
    // With the output gone the input is the latest block, so the new mark goes there.
    w->addSessionMark(QStringLiteral("again"));
    QCOMPARE(w->sessionMarks().size(), 1);
    QCOMPARE(w->sessionMarks().first().first, w->document()->firstBlock());
    w->clear();
    QVERIFY(w->sessionMarks().isEmpty());

    // Waiting at a new prompt, the mark goes above it: below the output just written.
    w->startInput(QString());
    QTest::keyClicks(w, QStringLiteral("a;"));
    QTest::keyClick(w, Qt::Key_Return);
    w->writeOutput(QStringLiteral("A\n"));
    w->startInput(QString());
    w->addSessionMark(QStringLiteral("restarted"));
    QCOMPARE(blocks(*w), QStringLiteral("P:a;|O:A|P:"));
    // The empty input waiting at the end is passed over: the mark belongs to block 1, the output
    // "A".
    QCOMPARE(w->sessionMarks().first().first, w->document()->firstBlock()->next());
}

void tst_Worksheet::refusalIsShown_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("errorLine");
    QTest::addColumn<bool>("cursorShown");
    QTest::newRow("short input") << 2 << 1 << true;
    // The last line is next to the message below the input, so both fit the view even though 40
    // lines do not.
    QTest::newRow("error in the last line of a long input") << 40 << 39 << true;
    // The whole input lies between the cursor and the message. One of the two has to give way, and
    // it is the cursor.
    QTest::newRow("error in the first line of a long input") << 40 << 0 << false;
}

// The message of a refused input is scrolled into view, with the cursor when both fit.
void tst_Worksheet::refusalIsShown()
{
    QFETCH(int, lines);
    QFETCH(int, errorLine);
    QFETCH(bool, cursorShown);
    w->startInput(QString());
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text << QStringLiteral("x%1 := %1;").arg(i);
    // startInput() has just put the cursor into the input it made, which is what allows the cast.
    auto *input = static_cast<PromptBlock *>(Block::blockAt(w->textCursor()));
    input->setText(text.join(QLatin1Char('\n')));
    w->setTextCursor(input->endCursor());
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(w->inputs.size(), 1);
    w->highlightError(errorLine, 0, 1, QStringLiteral("Syntax error, unexpected ':='"));
    w->resumeInput(errorLine, 0);
    // Lets layout and scrolling that wait in the event loop take place before rectangles are
    // compared.
    QCoreApplication::processEvents();
    const QRect view = w->viewport()->rect();
    // The message of a refusal is error output, type 1.
    OutputBlock *message = input->outputBlock(1);
    QVERIFY(message);
    // Both ends are checked, so that a message of which just the first line shows would not pass.
    QVERIFY(view.contains(w->cursorRect(message->startCursor())));
    QVERIFY(view.contains(w->cursorRect(message->endCursor())));
    QCOMPARE(view.contains(w->cursorRect()), cursorShown);
    // Holds in every row: even when the cursor is scrolled out of view it stays in the refused
    // input, and typing goes on there.
    QCOMPARE(Block::blockAt(w->textCursor()), input);
    QVERIFY(w->isInInput());
}

// Creates the QApplication that widgets need and runs the slots. The class is declared in this
// source and not in a header, so its moc output has to be included below.
QTEST_MAIN(tst_Worksheet)
#include "tst_worksheet.moc"
