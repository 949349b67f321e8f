#include "vesk/session/gapsession.h"

#include "vesk/base/diagnostics.h"
#include "vesk/base/utf8decoder.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gaptransport.h"
#include "vesk/session/gapglobals.h"
#include "vesk/session/gapvariables.h"
#include "vesk/session/sparegap.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace vesk {

namespace {
GapCommand defaultCommand(const QString &workspace)
{
    return makeGapCommand(workspace, sessionGapArgs());
}

// The line of GAP's output that tells what went wrong: its panic or error line, else the first.
QString gapComplaint(const QString &output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = output.split(lineBreak, Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Panic")) || line.startsWith(QLatin1String("Error")))
            return line.trimmed().left(300);
    }
    return lines.isEmpty() ? QString() : lines.first().trimmed().left(300);
}

// Whether this computer has the page of a remote GAP's manuals: the same GAP version installed
// here, and the page at the same place.
bool hasLocalCopy(const QString &version, const QString &link)
{
    if (version.isEmpty() || !link.startsWith(QLatin1String("gfile:/"))
        || version != installedGapVersion(GapOptions::rootDir()))
        return false;
    const QString path = link.mid(6).section(QLatin1Char('#'), 0, 0);
    return QFileInfo(path).isFile();
}
} // namespace

QList<HelpEntry> parseHelpLinks(const QString &output)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r|\u2029"));
    const QLatin1String marker("#vesk-help ");
    QList<HelpEntry> entries;
    for (const QString &line : output.split(lineBreak)) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (!line.startsWith(marker) || tab < 0 || entries.size() >= MaxHelpEntries)
            continue;
        const QString link = line.mid(marker.size(), tab - marker.size());
        if (link.startsWith(QLatin1String("gfile:")))
            entries.append({line.mid(tab + 1).left(300), link});
    }
    return entries;
}

int GapSession::interruptAnswerTimeout = 3000;

GapSession::GapSession(QObject *parent)
    : QObject(parent), globalNames(std::make_unique<GapGlobals>()),
      userVariables(std::make_unique<GapVariables>()), makeCommand(&defaultCommand)
{
    connect(globalNames.get(), &GapGlobals::namesRemoved, userVariables.get(),
            &GapVariables::remove);
    interruptAnswer.setSingleShot(true);
    connect(&interruptAnswer, &QTimer::timeout, this, [this] {
        if (proc && proc->state() != GapProcess::InPrompt)
            setResponding(false);
    });
}

void GapSession::setResponding(bool on)
{
    if (on)
        interruptAnswer.stop();
    if (responding == on)
        return;
    responding = on;
    if (!on)
        qWarning("%s: GAP did not answer an interrupt within %d ms", qPrintable(VESK_FUNC),
                 interruptAnswerTimeout);
    Q_EMIT respondingChanged(on);
}

GapSession::~GapSession()
{
    // Nothing of this object's may be reached from signals while it goes.
    blockSignals(true);
    stop();
}

void GapSession::setCommandFactory(CommandFactory factory)
{
    makeCommand = factory ? std::move(factory) : CommandFactory(&defaultCommand);
}

void GapSession::setScreenSize(int w, int h)
{
    width = w;
    height = h;
    if (proc)
        proc->setScreenWidth(w);
}

GapProcess::State GapSession::state() const
{
    return proc ? proc->state() : GapProcess::Dead;
}

void GapSession::start(const QString &workspace, const QString &workingDir)
{
    VESK_RETURN_IF_FAIL(!proc);
    dir = workingDir;
    workspacePending = !workspace.isEmpty();
    globalNames->clear();
    userVariables->clear();
    GapCommand cmd = makeCommand(workspace);
    VESK_RETURN_IF_FAIL(!cmd.args.isEmpty());
    if (cmd.connection.isLocal())
        cmd.workingDir = workingDir;
    connection = cmd.connection;
    exitReason.clear();
    // A workspace of the window's own is loaded afresh: no spare has it.
    if (workspace.isEmpty() && takeSpare(cmd))
        return;
    proc = new GapProcess(cmd, width, height, this);
    if (breakLoop)
        proc->setBreakLoop(true);
    connectProcess();
    proc->start();
    Q_EMIT stateChanged();
}

// A spare GAP started ahead instead of a fresh one. True when this start is over: with the
// spare, or because this object or another start came first while the spare changed directory.
bool GapSession::takeSpare(const GapCommand &cmd)
{
    const QPointer<GapSession> alive(this);
    SpareGap::Taken taken = SpareGap::take(this, cmd, dir);
    if (!alive || proc)
        return true;
    if (!taken.process)
        return false;
    proc = taken.process.release();
    proc->setParent(this);
    for (const auto &[names, change] : std::as_const(taken.names))
        globalNames->apply(names, change);
    for (const QByteArray &lines : std::as_const(taken.variables))
        userVariables->update(lines);
    connectProcess();
    proc->setScreenWidth(width);
    if (taken.started)
        processStarted(taken.result, taken.startOutput);
    // The first prompt as a fresh GAP brings it: after the caller is done with this start.
    if (taken.prompted) {
        QMetaObject::invokeMethod(
            this,
            [this, spare = QPointer<GapProcess>(proc), text = taken.promptText] {
                if (spare && proc == spare)
                    Q_EMIT prompt(text, true);
            },
            Qt::QueuedConnection);
    }
    Q_EMIT stateChanged();
    return true;
}

void GapSession::connectProcess()
{
    connect(proc, &GapProcess::started, this, &GapSession::processStarted);
    connect(proc, &GapProcess::finished, this, &GapSession::processFinished);
    connect(proc, &GapProcess::error, this,
            [this](int code, QProcess::ExitStatus status, QString out) {
                exitReason = proc->exitReason();
                Q_EMIT startFailed(code, status, out);
                Q_EMIT stateChanged();
            });
    connect(proc, &GapProcess::stateChanged, this, &GapSession::stateChanged);
    // A GAP that waits lets a spare start for the next restart or new window.
    connect(proc, &GapProcess::stateChanged, this, [this] {
        if (proc && proc->state() == GapProcess::InPrompt)
            SpareGap::sessionIdle(this, makeCommand);
    });
    connect(proc, &GapProcess::output, this, &GapSession::output);
    connect(proc, &GapProcess::markup, this, &GapSession::markup);
    connect(proc, &GapProcess::prompt, this, &GapSession::gapPrompt);
    connect(proc, &GapProcess::inputFailed, this, [this] { runningFailed = true; });
    connect(proc, &GapProcess::inputLine, this, [this](int line) {
        // Lines sent outside the job queue are no job's.
        if (running)
            placeLines(jobs.first(), line);
    });
    connect(proc, &GapProcess::script, this, &GapSession::script);
    connect(proc, &GapProcess::globalsChanged, this,
            [this](const QByteArray &names, GapProcess::GlobalsChange change) {
                globalNames->apply(names, change);
            });
    connect(proc, &GapProcess::variables, userVariables.get(), &GapVariables::update);
    connect(proc, &GapProcess::helpPage, this, &GapSession::remoteHelpPage);
}

// "version\nlink\ntext" from the support script.
void GapSession::remoteHelpPage(const QByteArray &page)
{
    const qsizetype first = page.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : page.indexOf('\n', first + 1);
    if (second < 0) {
        qWarning("%s: a help page without its link", qPrintable(VESK_FUNC));
        return;
    }
    const QString version = decodeUtf8OrLatin1(page.left(first));
    const QString link = decodeUtf8OrLatin1(page.mid(first + 1, second - first - 1));
    const QString text = decodeUtf8OrLatin1(page.mid(second + 1));
    Q_EMIT helpPage(hasLocalCopy(version, link) ? link : QString(), text);
}

void GapSession::processStarted(GapProcess::StartResult result, const QString &output)
{
    Q_EMIT started(result, output);
    // The fallback is up: GAP without the workspace.
    if (result == GapProcess::WorkspaceFailed) {
        workspacePending = false;
        Q_EMIT workspaceFailed(gapComplaint(output));
    }
}

void GapSession::stop()
{
    if (!proc)
        return;
    workspacePending = false;
    proc->disconnect(this);
    proc->close();
    processFinished(0, QProcess::NormalExit);
}

void GapSession::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // GAP counted as started but ended before its first prompt: the workspace killed it.
    const bool workspaceKilledGap = workspacePending;
    workspacePending = false;
    const QString said = proc ? gapComplaint(proc->startupOutput()) : QString();
    if (proc)
        exitReason = proc->exitReason();
    if (proc) {
        proc->disconnect(this);
        proc->deleteLater();
    }
    proc = nullptr;
    setResponding(true);
    // GAP's end ends every job: the running one as interrupted, the rest never ran.
    inGap = 0;
    dropQueued();
    finishJob(GapJob::Interrupted);
    breakLevel = 0;
    jobsRun = 0;
    // A new GAP numbers its lines afresh.
    lineSpans.clear();
    nextLine = 0;
    Q_EMIT exited(exitCode, exitStatus);
    Q_EMIT stateChanged();
    if (workspaceKilledGap) {
        // Rather a GAP without the saved state than none.
        Q_EMIT workspaceFailed(said.isEmpty() ? tr("GAP exited with status %1").arg(exitCode)
                                              : said);
        start(QString(), dir);
    }
}

void GapSession::restart()
{
    const QString workingDir = dir;
    stop();
    start(QString(), workingDir);
}

// The running input ends with GAP's "user interrupt"; what waits after it never runs.
void GapSession::interrupt()
{
    if (!proc)
        return;
    dropQueued();
    // GAP answers an interrupt while it computes with its prompt.
    const GapProcess::State now = proc->state();
    if ((now == GapProcess::Busy || now == GapProcess::Loading) && responding
        && !interruptAnswer.isActive())
        interruptAnswer.start(interruptAnswerTimeout);
    // A second interrupt within GAP's second ends GAP 4.12 ("hit ctrl-C twice"): one per input,
    // unless GAP let the first go unanswered. That one may have hit GAP's prompt hook while it
    // read the input, and GAP then runs the input all the same.
    if (running && interrupted && responding)
        return;
    if (running)
        interrupted = true;
    proc->sendIntr();
}

void GapSession::setBreakLoop(bool on)
{
    breakLoop = on;
    if (proc)
        proc->setBreakLoop(on);
}

namespace {
// Checks an input as GAP would read it; fills the job's lines and text when it can go. The lines
// go as typed, comments and all, so that GAP numbers them as its terminal would.
GapSession::Submission checkInput(const QStringList &lines, QList<ParseError> *errors, GapJob &job,
                                  bool local)
{
    const QStringList typed = lines.join(QLatin1Char('\n')).split(QLatin1Char('\n'));
    if (isHelpRequest(lines)) {
        const QString topic = lines.first().simplified().mid(1).simplified();
        // The blank lines after it are lines GAP's terminal would count too.
        job.lines =
            QStringList{local ? gapHelpCommand(topic) : gapRemoteHelpCommand(topic)} + typed.mid(1);
        job.text = lines.first();
        job.help = true;
        return GapSession::HelpSent;
    }
    ParseResult result;
    QList<ParseError> found;
    switch (parse(lines, result, found)) {
        case vesk::Complete:
            // A blank input is no input (the history keeps none); comments alone are one.
            if (std::all_of(typed.cbegin(), typed.cend(),
                            [](const QString &l) { return l.trimmed().isEmpty(); }))
                break;
            job.lines = typed;
            job.text = result.lines.join(QLatin1Char('\n'));
            if (job.text.trimmed().isEmpty())
                job.text = typed.join(QLatin1Char('\n'));
            return GapSession::Sent;
        case vesk::Incomplete: return GapSession::Incomplete;
        case vesk::Errors: break;
    }
    if (errors)
        *errors = found;
    return GapSession::SyntaxErrors;
}
} // namespace

GapSession::Submission GapSession::submit(const QStringList &lines, QList<ParseError> *errors,
                                          QString *historyText)
{
    if (!proc || proc->state() != GapProcess::InPrompt || !jobs.isEmpty())
        return NotReady;
    return enqueue(lines, errors, historyText);
}

GapSession::Submission GapSession::enqueue(const QStringList &lines, QList<ParseError> *errors,
                                           QString *historyText, quint64 *id, quint64 run)
{
    if (!proc)
        return NotReady;
    GapJob job;
    const Submission checked = checkInput(lines, errors, job, connection.isLocal());
    if (checked != Sent && checked != HelpSent)
        return checked;
    job.id = ++lastJob;
    job.run = run;
    if (historyText)
        *historyText = job.text;
    if (id)
        *id = job.id;
    if (breakLevel > 0) {
        // Meant for the break loop: before what was queued behind the input that failed.
        job.inBreakLoop = true;
        qsizetype at = 0;
        while (at < jobs.size() && jobs.at(at).inBreakLoop)
            ++at;
        jobs.insert(at, job);
    } else {
        jobs.append(job);
    }
    return sendQueued() && jobs.first().id == job.id ? checked : Queued;
}

quint64 GapSession::startRun(bool stopOnError)
{
    ++lastRun;
    if (stopOnError)
        stoppingRuns.append(lastRun);
    return lastRun;
}

bool GapSession::runStopsOnError(quint64 run) const
{
    return run != 0 && stoppingRuns.contains(run);
}

const GapJob *GapSession::job(quint64 id) const
{
    for (const GapJob &j : jobs) {
        if (j.id == id)
            return &j;
    }
    return nullptr;
}

quint64 GapSession::runningJob() const
{
    return running ? jobs.first().id : 0;
}

int GapSession::queuedJobs() const
{
    return int(jobs.size()) - (running ? 1 : 0);
}

// One input alone, or the run's next inputs in one write: GAP reads each at its prompt while
// the output of the one before is taken in, without a round trip per input.
bool GapSession::sendQueued()
{
    if (running || holds > 0 || jobs.isEmpty() || !proc || proc->state() != GapProcess::InPrompt
        || hiddenCommandRunning)
        return false;
    GapJob &first = jobs.first();
    // In the break loop only what was entered there goes.
    if (breakLevel > 0 && !first.inBreakLoop)
        return false;
    QList<QStringList> batch;
    for (const GapJob &j : std::as_const(jobs)) {
        if (j.help || j.run == 0 || j.run != first.run || batch.size() >= MaxInputsAhead)
            break;
        batch << j.lines;
    }
    if (batch.size() >= 2) {
        if (!proc->writeBatch(batch, true))
            return false;
        inGap = int(batch.size());
    } else {
        proc->writeInput(first.lines, !first.help);
        inGap = 1;
    }
    for (int i = 0; i < inGap; ++i)
        jobs[i].width = proc->screenWidth();
    // GAP tells where its standard input takes them up.
    nextLine = 0;
    startJob(first);
    return true;
}

void GapSession::placeLines(GapJob &job, int first)
{
    job.firstLine = first;
    nextLine = first + int(job.lines.size());
    lineSpans.append({first, int(job.lines.size()), job.id});
}

quint64 GapSession::jobAtLine(int line) const
{
    // The last span that begins at or before the line; a later one wins where they meet.
    const auto after = std::upper_bound(lineSpans.cbegin(), lineSpans.cend(), line,
                                        [](int l, const LineSpan &s) { return l < s.first; });
    if (after == lineSpans.cbegin())
        return 0;
    const LineSpan &span = *(after - 1);
    return line < span.first + span.count ? span.job : 0;
}

void GapSession::startJob(GapJob &job)
{
    running = true;
    runningFailed = false;
    job.status = GapJob::Running;
    job.number = ++jobsRun;
    // An input of a batch follows the one before on GAP's standard input.
    if (nextLine > 0)
        placeLines(job, nextLine);
    Q_EMIT jobStarted(job.id);
}

void GapSession::finishJob(GapJob::Status status)
{
    if (!running)
        return;
    running = false;
    inGap = std::max(0, inGap - 1);
    const GapJob done = jobs.takeFirst();
    Q_EMIT jobFinished(done.id, status);
    // An error drops the rest of a run that stops at errors; GAP dropped those it had.
    if (status == GapJob::Failed && runStopsOnError(done.run))
        dropJobs([run = done.run](const GapJob &j) { return j.run == run; });
}

void GapSession::dropJobs(const std::function<bool(const GapJob &)> &which)
{
    QList<quint64> dropped;
    // Those GAP has already it runs or drops itself.
    for (qsizetype i = std::max(inGap, running ? 1 : 0); i < jobs.size();) {
        if (which(jobs.at(i))) {
            dropped << jobs.at(i).id;
            jobs.removeAt(i);
        } else {
            ++i;
        }
    }
    for (quint64 id : dropped)
        Q_EMIT jobFinished(id, GapJob::Dropped);
}

bool GapSession::dropJob(quint64 id)
{
    const int before = queuedJobs();
    dropJobs([id](const GapJob &j) { return j.id == id; });
    return queuedJobs() < before;
}

std::shared_ptr<void> GapSession::holdJobs()
{
    ++holds;
    const QPointer<GapSession> self(this);
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (self && --self->holds == 0)
            self->sendQueued();
    });
}

int GapSession::dropQueued(quint64 run)
{
    const int before = queuedJobs();
    dropJobs([run](const GapJob &j) { return run == 0 || j.run == run; });
    return before - queuedJobs();
}

// GAP's prompt ends the running job. Between the inputs of a batch GAP reads on: the next job
// starts at once. At a top-level prompt the next queued jobs go; only when none waits does the
// prompt reach the clients.
void GapSession::gapPrompt(const QString &text, bool firstTime)
{
    setResponding(true);
    workspacePending = false;
    if (text == QLatin1String("> ") && !firstTime) {
        Q_EMIT prompt(text, firstTime);
        return;
    }
    const GapJob::Status status = interrupted     ? GapJob::Interrupted
                                  : runningFailed ? GapJob::Failed
                                                  : GapJob::Done;
    interrupted = false;
    breakLevel = text.startsWith(QLatin1String("brk")) ? 1 : 0;
    if (proc->batchInputsLeft() > 0) {
        const quint64 run = running ? jobs.first().run : 0;
        finishJob(status);
        if (!jobs.isEmpty() && jobs.first().run == run) {
            startJob(jobs.first());
            proc->takeBatchInput();
        }
        return;
    }
    // After an error GAP dropped the rest of its batch: the jobs it had go again when their run
    // goes on past errors, and never after an interrupt.
    inGap = running ? 1 : 0;
    finishJob(status);
    if (status == GapJob::Interrupted)
        dropQueued();
    // The first prompt reaches the clients first: they wait for it before anything else.
    if (!firstTime && sendQueued())
        return;
    Q_EMIT prompt(text, firstTime);
    if (firstTime)
        sendQueued();
}

void GapSession::writeInput(const QStringList &lines, bool getGlobals)
{
    VESK_RETURN_IF_FAIL(proc);
    proc->writeInput(lines, getGlobals);
}

QString GapSession::connectionName() const
{
    const GapConnection c = proc ? connection : GapConnection::fromPrefs();
    return c.isLocal() ? tr("This computer") : tr("ssh: %1").arg(c.displayName());
}

void GapSession::later(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

bool GapSession::runHiddenCommand(const QString &input, GapProcess::CommandCallback done)
{
    if (hiddenCommandRunning || running || !proc || !proc->canRunCommand())
        return false;
    hiddenCommandRunning =
        proc->runCommand(QStringLiteral("run-command"), QString(), input, this, std::move(done));
    return hiddenCommandRunning;
}

// Jobs queued while GAP answered a hidden command go now.
void GapSession::hiddenCommandDone()
{
    hiddenCommandRunning = false;
    later([this] { sendQueued(); });
}

void GapSession::lookUpHelp(const QString &topic, HelpCallback done)
{
    const bool started = runHiddenCommand(
        gapHelpLinksCommand(topic), [this, done](const GapProcess::CommandResult &result) {
            hiddenCommandDone();
            const QList<HelpEntry> entries =
                result.success ? parseHelpLinks(result.output) : QList<HelpEntry>();
            if (!result.success)
                done(HelpFailed, entries, result.error);
            else
                done(entries.isEmpty() ? NoHelp : HelpFound, entries, QString());
        });
    if (!started)
        later([done] { done(HelpNotReady, {}, QString()); });
}

void GapSession::saveWorkspace(const QString &path, SaveCallback done)
{
    // A remote GAP saves on its own side; the file then travels here.
    const bool remote = proc && !connection.isLocal() && proc->transport();
    const QString target = !proc    ? QString()
                           : remote ? proc->transport()->remoteTempPath(QStringLiteral("workspace"))
                                    : path;
    const auto finish = [this, done](bool ok, const QString &error) {
        hiddenCommandDone();
        done(ok, error);
    };
    const auto saved = [this, remote, target, path, finish](const GapProcess::CommandResult &r) {
        QString error;
        // GAP may end while it saves: the process object goes with it, this object stays.
        if (!r.success)
            finish(false, r.timedOut ? r.error : tr("Failed"));
        else if (!checkSaveReply(r.output, error))
            finish(false, error);
        else if (!remote)
            finish(true, QString());
        else
            fetchWorkspace(target, path, finish);
    };
    if (target.isEmpty() || !runHiddenCommand(gapSaveWorkspaceCommand(target), saved))
        later([done] { done(false, tr("Failed")); });
}

void GapSession::fetchWorkspace(const QString &remotePath, const QString &path,
                                const SaveCallback &done)
{
    const auto fetched = [done](bool ok, const QString &why) {
        done(ok, ok ? QString()
                    : tr("could not fetch the workspace: %1")
                          .arg(why.isEmpty() ? tr("GAP ended") : why));
    };
    GapTransport *t = proc ? proc->transport() : nullptr;
    if (!t) {
        fetched(false, QString());
        return;
    }
    t->whenTransferDone(t->download(remotePath, path), this, fetched);
}

bool GapSession::checkSaveReply(const QString &output, QString &error)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r|\u2029"));
    for (const QString &line : output.split(lineBreak)) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line == QLatin1String("true"))
            return true;
        if (line.startsWith(QLatin1String("Couldn't open file")))
            error = tr("could not save workspace");
        else
            error = tr("unknown output: '%1'").arg(line);
        return false;
    }
    error = tr("empty output");
    return false;
}

} // namespace vesk
