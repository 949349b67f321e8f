#pragma once

#include "vesk/proc/gapoptions.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <memory>

namespace vesk {

class GapProcessPrivate;
class GapTransport;

// A GAP child process under state tracking: input goes in, and output, prompts, markup, scripts
// and changes of the global names come out as signals; a hidden command's reply comes to a
// callback, within a time limit. Input is written only at GAP's prompt, after a control line for
// the support script (held back until then when GAP computes); GAP's reader sees the input alone,
// line by line as it was typed, so the line numbers GAP reports are its terminal's.
class GapProcess : public QObject
{
    Q_OBJECT

public:
    enum State { Dead = 0, Starting = 1, Loading = 2, Busy = 3, InPrompt = 4 };
    Q_ENUM(State)

    enum OutputType { Stdout = 0, Stderr = 1 };
    Q_ENUM(OutputType)

    enum GlobalsChange { GlobalsAdded = 0, GlobalsRemoved = 1 };
    Q_ENUM(GlobalsChange)

    enum StartResult { Success = 0, SavedWorkspaceFailed = 1, WorkspaceFailed = 2 };

    // How a hidden command ended: GAP's reply, or why there is none.
    struct CommandResult {
        bool success = false;
        QString output;
        QString error;
        // GAP did not answer in time (it may still compute the command).
        bool timedOut = false;
    };
    using CommandCallback = std::function<void(const CommandResult &)>;
    // How long GAP may take to answer a hidden command, in milliseconds.
    static int commandTimeout;

    explicit GapProcess(const GapCommand &cmd = GapCommand(), int width = 0, int height = 0,
                        QObject *parent = nullptr);
    ~GapProcess() override;

    void start();
    State state() const;
    GapCommand command() const { return cmd; }

    // The lines go to GAP as they are; GAP's prompts within them are not shown, the one after
    // them is. `getGlobals` asks for the changed names at the next prompt.
    void writeInput(const QStringList &lines, bool getGlobals);
    // Several inputs at once, each as writeInput() would send it: GAP reads them one after the
    // other with no control line between. The first is taken at once; after each input's
    // prompt the output that follows is held until the next is taken (takeBatchInput()), so a
    // client sees every input's output after its own prompt. GAP drops the rest of the batch
    // after an error (batchStopped()). Only at GAP's prompt, with no batch under way.
    bool writeBatch(const QList<QStringList> &inputs, bool getGlobals);
    // Inputs of the batch sent and not yet taken.
    int batchInputsLeft() const;
    // Takes the next input of the batch: GAP's output for it flows from now on.
    bool takeBatchInput();
    // GAP dropped the rest of the last batch after an error; reset by the next writeBatch().
    bool batchStopped() const;
    // Starts a hidden command at GAP's prompt: the support script's command `command` (a word;
    // "run-command" runs `input`, one line of GAP code, as GAP's reader would; no command takes
    // `args`). The script runs it itself: GAP's reader never sees it, nor counts its line.
    // `done` gets its end from the event loop, never from within this call, and not once
    // `context` has gone. It fails when GAP prints anything but the reply, ends, is closed, or
    // does not answer within commandTimeout (GAP then counts as busy until its late reply).
    // False, with no call, when it cannot start.
    bool runCommand(const QString &command, const QString &args, const QString &input,
                    QObject *context, CommandCallback done);
    // Whether runCommand() can start a command now: GAP waits at its prompt for control lines,
    // with no command or batch under way.
    bool canRunCommand() const;
    void sendIntr();
    void close();
    // The line width GAP prints for (its SizeScreen), in characters; 0 leaves GAP's own. Told at
    // GAP's prompt, never while it computes.
    void setScreenWidth(int columns);
    // The width GAP prints the next input's output for: the one it is told with that input, else
    // the one it was told last; 0 while it was told none.
    int screenWidth() const;
    // Whether an error enters GAP's break loop (brk> prompts) instead of returning to the top
    // level, as GAP's -T option decides at its start. Told at GAP's prompt.
    void setBreakLoop(bool on);

    qint64 processId() const;
    // What GAP printed before its first prompt (not shown in the worksheet), its first 4 KiB.
    QString startupOutput() const;
    // Why GAP is not running, when more is known than error() or finished() tell: the reason
    // it could not start (no such program, ssh could not log in) or why it ended (the
    // connection was lost). Set before those signals; empty when GAP just exited.
    QString exitReason() const;
    // How GAP's bytes and files travel while it runs (null when it does not): for moving
    // workspaces to and from GAP's side.
    GapTransport *transport() const;

Q_SIGNALS:
    void stateChanged();
    void started(GapProcess::StartResult result, QString output);
    void error(int exitCode, QProcess::ExitStatus exitStatus, QString output);
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void script(QString script);
    void prompt(QString prompt, bool first_time);
    // GAP reported an error in the input its next prompt ends (the support script counts them):
    // failure is never guessed from printed text.
    void inputFailed();
    // The input just sent (the first of a batch) begins at this line of GAP's standard input, as
    // GAP numbers it in its messages ("*stdin*:N"): told by the support script before any of its
    // output, and not when it goes to GAP's break loop.
    void inputLine(int line);
    // Names, one a line, that GAP's globals gained or lost.
    void globalsChanged(QByteArray names, GapProcess::GlobalsChange change);
    // Stderr for GAP's error reports: GAP's standard error reaches us merged with its output,
    // and its reports are told by their shape (GapErrorSplitter).
    void output(QString text, GapProcess::OutputType type);
    void markup(QString string);
    // Lines "name\tdescription" about the user's variables that are new or hold a new object.
    void variables(QByteArray lines);
    // A help entry of a GAP on another computer: "version\nlink\ntext".
    void helpPage(QByteArray page);

private:
    friend class GapProcessPrivate;
    GapCommand cmd;
    int width;
    int height;
    std::unique_ptr<GapProcessPrivate> impl;
};

} // namespace vesk
