#pragma once

#include "vesk/base/utf8decoder.h"
#include "vesk/proc/gaperrorsplitter.h"
#include "vesk/proc/gapmsg.h"
#include "vesk/proc/gapprocess.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace vesk {

class GapProcessWrapper;

// A hidden command waiting for GAP's reply.
struct CommandInfo {
    QPointer<QObject> context;
    GapProcess::CommandCallback done;
};

class GapProcessPrivate : public QObject
{
    Q_OBJECT

public:
    explicit GapProcessPrivate(GapProcess *q);
    ~GapProcessPrivate() override;

    void start(const GapCommand &cmd, int width, int height);
    void setState(GapProcess::State s);
    void writeInput(const QStringList &lines, bool getGlobals);
    // The text of an input as GAP gets it, line by line, and how many reads of GAP's reader it
    // takes (one a line, more for a line longer than the reader's buffer).
    static QString inputText(const QStringList &lines, int *reads);
    void setScreenWidth(int columns);
    void setBreakLoop(bool on);
    // Settings GAP has not been told yet (width, break loop).
    bool settingsChanged() const;
    void writeChild(const QString &text);
    bool runCommand(const QString &command, const QString &args, const QString &input,
                    QObject *context, GapProcess::CommandCallback done);
    bool canRunCommand() const;
    void sendIntr();
    void close();

    void doOutput(const QByteArray &data, GapProcess::OutputType type);
    void doText(const QString &text, GapProcess::OutputType type);
    // GAP waits or has ended: what the decoders and the error splitter hold goes out.
    void flushText();
    void doPrompt(const QString &text);
    // A prompt between two inputs of a batch: GAP reads on without a control line.
    void doBatchPrompt(const QString &text);
    void doStatus(const QByteArray &status);
    bool writeBatch(const QList<QStringList> &inputs, bool getGlobals);
    bool takeBatchInput();
    // Hands out the messages held back, until the next batch prompt waits for its input.
    void dispatchPending();
    void doMarkup(const QString &text);
    void doReply(const QString &text);

    GapProcess *q;
    GapCommand command;
    // The attempt to run GAP under way: the command line, and once its fallback when that
    // attempt dies before GAP is up.
    GapProcessWrapper *proc = nullptr;
    bool firstAttempt = true;
    // What the failed first attempt printed, for started().
    QList<GapMsg> failedOutput;
    // Why the last attempt ended, once it is gone.
    QString endReason;
    GapProcess::State state = GapProcess::Dead;
    std::unique_ptr<CommandInfo> cmdInfo;
    QTimer commandLimit;
    // A hidden command ran out of time: GAP still computes it, and its reply ends that.
    bool lateReply = false;
    // Prompts seen, to tell whether one came after something else ended a hidden command.
    quint64 promptCount = 0;
    bool gotPrompt = false;
    QString startupOutput;
    QString reason;
    // Each of GAP's streams has its own: a character may be cut between two of its pieces.
    Utf8Decoder decoders[2];
    GapErrorSplitter errorSplitter;
    QList<GapErrorSplitter::Piece> pieces; // reused for each piece of output
    // The support script's prompt hook waits for a control line.
    bool controlPending = false;
    // Input written while GAP computed, for its next prompts.
    struct HeldInput {
        QString text;
        bool names;
        int reads;
    };
    QList<HeldInput> held;
    int wantedWidth = 0;
    int sentWidth = 0;
    // The break loop as wanted and as GAP was last told: -1 not told (GAP's -T holds).
    int wantedBreak = -1;
    int sentBreak = -1;
    // Inputs of the batch not yet taken.
    int batchLeft = 0;
    bool batchWasStopped = false;
    // A batch prompt waits for its input to be taken: messages are held in `pending` meanwhile.
    bool holding = false;
    QList<GapMsg> pending;

private Q_SLOTS:
    void childFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void childStarted();
    void childError(int exitCode, QProcess::ExitStatus exitStatus, QList<GapMsg> output);
    void message(GapMsg msg);

private:
    void startAttempt(const QStringList &args);
    // Disconnects the attempt and schedules it for deletion (which kills the child).
    void dropAttempt();
    QString attemptReason() const;
    void dispatch(const GapMsg &msg);
    // Ends a hidden command because something other than its reply arrived; GAP's prompt
    // hook reads control lines again unless a prompt came (it then does anyway).
    void interruptCommand(const QString &function, bool prompted = false);
    // Hands the command's end to its callback, from the event loop.
    void endCommand(GapProcess::CommandResult result);
    void commandTimedOut();
    // "#vesk" and its words: the width when it changed, "names", "go" before the inputs, with
    // "reads=A,B,..." the reads of each, "N*R" for N inputs of R reads (left out for one input
    // of one read); "command=NAME" before a hidden command's input line.
    QString controlLine(bool go, bool names, const QList<int> &reads = {},
                        const QString &command = QString());
    // An input at the prompt, or held back for the next one.
    void writeAtPrompt(const QString &text, bool names, int reads);
    // GAP waits at its prompt: held input goes now, else a changed width.
    void promptReached();
};

} // namespace vesk
