#pragma once

#include "vesk/parser/parser.h"
#include "vesk/proc/gapconnection.h"
#include "vesk/proc/gapprocess.h"

#include <QObject>
#include <QTimer>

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

// An input sent to GAP, from the moment it is checked until GAP's prompt ends it.
struct GapJob {
    enum Status { Queued = 0, Running = 1, Done = 2, Failed = 3, Interrupted = 4, Dropped = 5 };
    quint64 id = 0;
    QStringList lines; // as GAP gets them: as typed, one line each
    QString text;      // as the input history keeps it
    bool help = false;
    quint64 run = 0; // 0: entered alone
    // Entered while GAP waits in its break loop: it goes before the jobs queued earlier.
    bool inBreakLoop = false;
    Status status = Queued;
    // Its place among the inputs this GAP ran, from 1 (0 until it starts).
    int number = 0;
    // The line width GAP printed its output for (0: not known), as it went to GAP.
    int width = 0;
    // The number GAP gives its first line on its standard input (what GAP's messages say after
    // "*stdin*:"); 0 until GAP tells it, and for an input of GAP's break loop.
    int firstLine = 0;
};

// One GAP session: the process and its state, input (checked before it is sent), help requests,
// the script channel, the global names and the user's variables. Knows nothing of widgets; a
// worksheet, the completer and the variables panel are its clients.
class GapSession : public QObject
{
    Q_OBJECT

public:
    // What became of a block of input.
    enum Submission {
        Sent = 0,
        HelpSent = 1,
        Incomplete = 2,
        SyntaxErrors = 3,
        NotReady = 4,
        Queued = 5 // waits after the jobs before it
    };
    // The most inputs of a run that go to GAP in one write.
    static constexpr int MaxInputsAhead = 1000;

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
    // GAP's process id on the computer it runs on; 0 when it does not run.
    qint64 processId() const { return proc ? proc->processId() : 0; }
    // False once GAP has let an interrupt go unanswered (no prompt) for interruptAnswerTimeout:
    // GAP is stopped, or stuck where it never looks for one, and only a restart helps. True
    // again with GAP's next prompt, its end or a restart.
    bool isResponding() const { return responding; }
    // In milliseconds.
    static int interruptAnswerTimeout;
    // Where GAP runs, as a person would say it: "This computer" or "ssh: user@host".
    QString connectionName() const;
    // Why GAP last ended or did not start, when more is known than an exit code (the ssh
    // connection was lost, the login was refused); empty otherwise.
    QString lastExitReason() const { return exitReason; }
    QString workingDir() const { return dir; }
    // Whether GAP runs (or last ran) on this computer: its file names are this computer's.
    bool isLocal() const { return connection.isLocal(); }

    // Checks a block of input and sends it when it is complete and GAP waits at its prompt with
    // no job queued (else NotReady). `errors` receives the syntax errors; `historyText` what to
    // remember in the input history.
    Submission submit(const QStringList &lines, QList<ParseError> *errors, QString *historyText);
    // Checks a block of input and makes it a job: it runs at once when GAP waits (Sent,
    // HelpSent), else after the jobs before it (Queued); NotReady when GAP is not running.
    // `job` receives its id. Jobs of one run (see startRun()) go to GAP together, in one write.
    Submission enqueue(const QStringList &lines, QList<ParseError> *errors, QString *historyText,
                       quint64 *job = nullptr, quint64 run = 0);
    // A run of inputs: its jobs go to GAP together; with `stopOnError` an error in one drops
    // the rest of the run (GAP itself drops those it has).
    quint64 startRun(bool stopOnError);
    // Drops the jobs not started yet (all, or those of one run); each ends as Dropped.
    int dropQueued(quint64 run = 0);
    // Drops one job not started yet; false when it runs or is gone.
    bool dropJob(quint64 id);
    // While the returned object lives, jobs wait in the queue: a client makes several (a run's)
    // and learns their ids before any starts. They go when the last hold ends.
    [[nodiscard]] std::shared_ptr<void> holdJobs();
    // The job of an id while it is queued or running, or null.
    const GapJob *job(quint64 id) const;
    // The job GAP runs now (0: none), and how many wait after it.
    quint64 runningJob() const;
    int queuedJobs() const;
    // The job whose lines GAP numbered so on its standard input ("*stdin*:N" in its messages),
    // the latest where GAP gave two lines one number; 0 for none of this GAP's jobs. Jobs that
    // went on are found too, until GAP ends.
    quint64 jobAtLine(int line) const;
    // GAP waits in its break loop (a brk> prompt) after an error.
    bool inBreakLoop() const { return breakLevel > 0; }
    // Whether errors enter GAP's break loop; told to GAP at its prompts from now on.
    void setBreakLoop(bool on);
    // Sends lines unchecked, outside the job queue.
    void writeInput(const QStringList &lines, bool getGlobals);
    // The entries of GAP's manuals that "?topic" would show, asked through a hidden command
    // (nothing reaches the worksheet): the best match alone when there is one. HelpNotReady
    // while GAP computes, is not running, or another hidden command runs; HelpFailed with the
    // reason when GAP did not answer. `done` is called from the event loop, never from within
    // the call, and not once this session has gone; so for saveWorkspace().
    enum HelpLookup { HelpFound = 0, NoHelp = 1, HelpNotReady = 2, HelpFailed = 3 };
    using HelpCallback = std::function<void(HelpLookup found, const QList<HelpEntry> &entries,
                                            const QString &error)>;
    void lookUpHelp(const QString &topic, HelpCallback done);
    // Saves GAP's workspace to `path` through a hidden command (a remote GAP's then travels
    // here); GAP must wait in its prompt.
    using SaveCallback = std::function<void(bool ok, const QString &error)>;
    void saveWorkspace(const QString &path, SaveCallback done);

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
    // A job went to GAP: its output follows until jobFinished.
    void jobStarted(quint64 job);
    // A job ended (GapJob::Status): run, failed, interrupted, or dropped without running.
    void jobFinished(quint64 job, int status);
    // See isResponding().
    void respondingChanged(bool responding);

private:
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processStarted(GapProcess::StartResult result, const QString &output);
    void connectProcess();
    bool takeSpare(const GapCommand &cmd);
    static bool checkSaveReply(const QString &output, QString &error);
    // False, with no call, when GAP cannot take a hidden command now.
    bool runHiddenCommand(const QString &input, GapProcess::CommandCallback done);
    void fetchWorkspace(const QString &remotePath, const QString &path, const SaveCallback &done);
    // Calls `f` from the event loop while this session lives.
    void later(std::function<void()> f);
    void remoteHelpPage(const QByteArray &page);
    void gapPrompt(const QString &text, bool firstTime);
    // GAP waits at its prompt with nothing running: the next jobs go, one or a run's together.
    bool sendQueued();
    void hiddenCommandDone();
    void startJob(GapJob &job);
    // The running job's first line is `first` on GAP's standard input; the next job of its batch
    // begins after it.
    void placeLines(GapJob &job, int first);
    void finishJob(GapJob::Status status);
    void dropJobs(const std::function<bool(const GapJob &)> &which);
    bool runStopsOnError(quint64 run) const;
    void setResponding(bool on);

    GapProcess *proc = nullptr;
    std::unique_ptr<GapGlobals> globalNames;
    std::unique_ptr<GapVariables> userVariables;
    CommandFactory makeCommand;
    QString dir;
    QString exitReason;
    GapConnection connection;
    // Started from a workspace and no prompt seen yet: an end now means the workspace failed.
    bool workspacePending = false;
    // The running job first (while `running`), then the queued ones in order.
    QList<GapJob> jobs;
    bool running = false;
    // How many of the first jobs GAP has (the running one and the rest of its batch).
    int inGap = 0;
    bool runningFailed = false;
    bool interrupted = false;
    quint64 lastJob = 0;
    quint64 lastRun = 0;
    QList<quint64> stoppingRuns; // runs whose jobs an error drops
    int jobsRun = 0;             // by this GAP
    // The lines of GAP's standard input the jobs this GAP ran took, by their first line (never
    // decreasing); the number GAP gives the next job of a batch its first line (0: not known).
    struct LineSpan {
        int first = 0;
        int count = 0;
        quint64 job = 0;
    };
    QList<LineSpan> lineSpans;
    int nextLine = 0;
    int holds = 0;
    int breakLevel = 0;
    bool breakLoop = false;
    // A help lookup or a workspace save is under way: no second one meanwhile.
    bool hiddenCommandRunning = false;
    int width = -1;
    int height = -1;
    // From an interrupt GAP got until its next prompt.
    QTimer interruptAnswer;
    bool responding = true;
};

} // namespace vesk
