#pragma once

#include "vesk/parser/parser.h"
#include "vesk/proc/gapconnection.h"
#include "vesk/proc/gapprocess.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace vesk {

class GapGlobals;
class GapVariables;

// An entry of GAP's manuals: its title ("ref: SylowSubgroup") and the link to its page
// ("gfile:/usr/share/gap/doc/ref/chap39.html#X...").
struct HelpEntry {
    QString title;
    QString link;
};

// The entries in the reply to a help lookup: its "#vesk-help <link>\t<title>" lines with a
// "gfile:" link, at most MaxHelpEntries; anything else GAP printed is passed over.
constexpr int MaxHelpEntries = 100;
QList<HelpEntry> parseHelpLinks(const QString &output);

// One GAP session: the process and its state, input (checked before it is sent), help requests,
// the script channel, the global names and the user's variables. Knows nothing of widgets; a
// worksheet, the completer and the variables panel are its clients.
class GapSession : public QObject
{
    Q_OBJECT

public:
    // What became of a block of input.
    enum Submission { Sent = 0, HelpSent = 1, Incomplete = 2, SyntaxErrors = 3, NotReady = 4 };

    using CommandFactory = std::function<GapCommand(const QString &workspace)>;

    explicit GapSession(QObject *parent = nullptr);
    ~GapSession() override;

    // Starts GAP, from a workspace when one is given, in a working directory.
    void start(const QString &workspace = QString(), const QString &workingDir = QString());
    // Stops GAP and starts it afresh in the same working directory.
    void restart();
    // Ends GAP; `exited` follows at once.
    void stop();
    void interrupt();

    GapProcess::State state() const;
    bool isRunning() const { return proc != nullptr; }
    // Where GAP runs, as a person would say it: "This computer" or "ssh: user@host".
    QString connectionName() const;
    // Why GAP last ended or did not start, when more is known than an exit code (the ssh
    // connection was lost, the login was refused); empty otherwise.
    QString lastExitReason() const { return exitReason; }
    QString workingDir() const { return dir; }
    // Whether GAP runs (or last ran) on this computer: its file names are this computer's.
    bool isLocal() const { return connection.isLocal(); }

    // Checks a block of input and sends it when it is complete. `errors` receives the syntax
    // errors; `historyText` what to remember in the input history.
    Submission submit(const QStringList &lines, QList<ParseError> *errors, QString *historyText);
    // Inputs of a run sent to GAP at once, each checked as submit() checks it: those before the
    // first that is a help request, not complete or sends nothing, at most MaxInputsAhead.
    // Returns how many went (none when fewer than two would). The run then submits them in
    // order, and submit() takes the next of them instead of sending it.
    static constexpr int MaxInputsAhead = 1000;
    int sendAhead(const QList<QStringList> &inputs);
    // Inputs sent ahead and not submitted yet; after an error GAP dropped the rest.
    int inputsAhead() const;
    // The text of the next input sent ahead (as the history keeps it).
    QString nextInputAhead() const;
    // Whether GAP dropped the rest of the inputs last sent ahead after an error, or the last of
    // them failed.
    bool aheadStoppedByError() const;
    // Sends lines unchecked.
    void writeInput(const QStringList &lines, bool getGlobals);
    // The entries of GAP's manuals that "?topic" would show, asked through a hidden command
    // (nothing reaches the worksheet): the best match alone when there is one. Waits for GAP's
    // reply in a nested event loop, so the window stays live. NotReady while GAP computes, is
    // not running, or another hidden command waits.
    enum HelpLookup { HelpFound = 0, NoHelp = 1, HelpNotReady = 2 };
    HelpLookup lookUpHelp(const QString &topic, QList<HelpEntry> &entries);
    // Saves GAP's workspace through a hidden command; GAP must wait in its prompt.
    bool saveWorkspace(const QString &path, QString &error);

    GapGlobals *globals() const { return globalNames.get(); }
    GapVariables *variables() const { return userVariables.get(); }

    // How a start's command line is made (tests hand in a stand-in GAP).
    void setCommandFactory(CommandFactory factory);
    // The window's size in characters: GAP prints for its width (SizeScreen), told at GAP's
    // prompts from now on and at every start.
    void setScreenSize(int width, int height);

Q_SIGNALS:
    void stateChanged();
    void started(GapProcess::StartResult result, QString output);
    void startFailed(int exitCode, QProcess::ExitStatus exitStatus, QString output);
    void exited(int exitCode, QProcess::ExitStatus exitStatus);
    void output(QString text, GapProcess::OutputType type);
    void markup(QString text);
    void prompt(QString text, bool firstTime);
    void script(QString text);
    // The workspace GAP was started from did not load; GAP runs without it. `gapSaid` is the
    // line of GAP's start-up output that tells why.
    void workspaceFailed(QString gapSaid);
    // Help from a GAP on another computer: `link` is the page of this computer's manuals to open
    // (same GAP version, the page present), empty when there is none; `text` is GAP's own text of
    // the entry, to show instead.
    void helpPage(QString link, QString text);

private:
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processStarted(GapProcess::StartResult result, const QString &output);
    void connectProcess();
    bool takeSpare(const GapCommand &cmd);
    static bool checkSaveReply(const QString &output, QString &error);
    bool runHiddenCommand(const QString &input, QString &output);
    void remoteHelpPage(const QByteArray &page);

    GapProcess *proc = nullptr;
    std::unique_ptr<GapGlobals> globalNames;
    std::unique_ptr<GapVariables> userVariables;
    CommandFactory makeCommand;
    QString dir;
    QString exitReason;
    GapConnection connection;
    // Started from a workspace and no prompt seen yet: an end now means the workspace failed.
    bool workspacePending = false;
    // The texts of the inputs sent ahead and not submitted; the first of them runs already
    // while `aheadFirstRuns` (GAP takes the first of a batch at once).
    QStringList ahead;
    bool aheadFirstRuns = false;
    // A hidden command waits for GAP's reply (in a nested event loop): no second one meanwhile.
    bool hiddenCommandRunning = false;
    int width = -1;
    int height = -1;
};

} // namespace vesk
