#include "vesk/session/gapsession.h"

#include "vesk/base/diagnostics.h"
#include "vesk/base/utf8decoder.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gaptransport.h"
#include "vesk/session/gapglobals.h"
#include "vesk/session/gapvariables.h"
#include "vesk/session/sparegap.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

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

GapSession::GapSession(QObject *parent)
    : QObject(parent), globalNames(std::make_unique<GapGlobals>()),
      userVariables(std::make_unique<GapVariables>()), makeCommand(&defaultCommand)
{
    connect(globalNames.get(), &GapGlobals::namesRemoved, userVariables.get(),
            &GapVariables::remove);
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
    connect(proc, &GapProcess::prompt, this, [this](QString text, bool firstTime) {
        workspacePending = false;
        Q_EMIT prompt(text, firstTime);
    });
    connect(proc, &GapProcess::script, this, &GapSession::script);
    connect(proc, &GapProcess::globalsChanged, this,
            [this](const char *data, uint len, GapProcess::GlobalsChange change) {
                globalNames->apply(QByteArray(data, int(len)), change);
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

void GapSession::interrupt()
{
    if (proc)
        proc->sendIntr();
}

GapSession::Submission GapSession::submit(const QStringList &lines, QList<ParseError> *errors,
                                          QString *historyText)
{
    // The first input sent ahead runs already: GAP is busy with it.
    if (const int left = inputsAhead(); left > 0) {
        ahead.resize(left);
        const QString text = ahead.takeFirst();
        if (aheadFirstRuns)
            aheadFirstRuns = false;
        else if (!proc->takeBatchInput())
            return NotReady;
        if (historyText)
            *historyText = text;
        return Sent;
    }
    ahead.clear();
    aheadFirstRuns = false;
    if (!proc || proc->state() != GapProcess::InPrompt)
        return NotReady;
    if (isHelpRequest(lines)) {
        const QString topic = lines.first().simplified().mid(1).simplified();
        proc->writeInput(
            {connection.isLocal() ? gapHelpCommand(topic) : gapRemoteHelpCommand(topic)}, false);
        if (historyText)
            *historyText = lines.first();
        return HelpSent;
    }
    ParseResult result;
    QList<ParseError> found;
    switch (parse(lines, result, found)) {
        case vesk::Complete:
            // Nothing to send would leave the worksheet waiting for a prompt that never comes.
            if (result.lines.isEmpty())
                break;
            proc->writeInput(result.lines, true);
            if (historyText)
                *historyText = result.lines.join(QLatin1Char('\n'));
            return Sent;
        case vesk::Incomplete: return Incomplete;
        case vesk::Errors: break;
    }
    if (errors)
        *errors = found;
    return SyntaxErrors;
}

int GapSession::sendAhead(const QList<QStringList> &inputs)
{
    if (!proc || proc->state() != GapProcess::InPrompt || inputsAhead() > 0)
        return 0;
    QList<QStringList> checked;
    QStringList texts;
    for (const QStringList &input : inputs) {
        ParseResult result;
        QList<ParseError> found;
        if (checked.size() >= MaxInputsAhead || isHelpRequest(input)
            || parse(input, result, found) != vesk::Complete || result.lines.isEmpty())
            break;
        checked << result.lines;
        texts << result.lines.join(QLatin1Char('\n'));
    }
    if (checked.size() < 2 || !proc->writeBatch(checked, true))
        return 0;
    ahead = texts;
    aheadFirstRuns = true;
    return int(checked.size());
}

int GapSession::inputsAhead() const
{
    if (!proc)
        return 0;
    return std::min(int(ahead.size()), proc->batchInputsLeft() + (aheadFirstRuns ? 1 : 0));
}

QString GapSession::nextInputAhead() const
{
    return inputsAhead() > 0 ? ahead.first() : QString();
}

bool GapSession::aheadStoppedByError() const
{
    return proc && proc->batchStopped();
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

bool GapSession::runHiddenCommand(const QString &input, QString &output)
{
    if (hiddenCommandRunning || !proc || proc->state() != GapProcess::InPrompt
        || proc->batchInputsLeft() > 0)
        return false;
    hiddenCommandRunning = true;
    // A window closed meanwhile may take this session with it.
    const QPointer<GapSession> alive(this);
    const auto done = qScopeGuard([alive] {
        if (alive)
            alive->hiddenCommandRunning = false;
    });
    return proc->runCommand(QStringLiteral("run-command"), QString(), input, output);
}

GapSession::HelpLookup GapSession::lookUpHelp(const QString &topic, QList<HelpEntry> &entries)
{
    entries.clear();
    QString output;
    if (!runHiddenCommand(gapHelpLinksCommand(topic), output))
        return HelpNotReady;
    entries = parseHelpLinks(output);
    return entries.isEmpty() ? NoHelp : HelpFound;
}

bool GapSession::saveWorkspace(const QString &path, QString &error)
{
    VESK_RETURN_VAL_IF_FAIL(proc, false);
    // A remote GAP saves on its own side; the file then travels here.
    const bool remote = !connection.isLocal() && proc->transport();
    const QString target =
        remote ? proc->transport()->remoteTempPath(QStringLiteral("workspace")) : path;
    QString output;
    // GAP may end while it saves: the process object goes with it, this object stays.
    if (target.isEmpty() || !runHiddenCommand(gapSaveWorkspaceCommand(target), output)) {
        error = tr("Failed");
        return false;
    }
    if (!checkSaveReply(output, error))
        return false;
    if (!remote)
        return true;
    GapTransport *t = proc ? proc->transport() : nullptr;
    QString why;
    if (!t || !t->waitForTransfer(t->download(target, path), &why)) {
        error = tr("could not fetch the workspace: %1").arg(why.isEmpty() ? tr("GAP ended") : why);
        return false;
    }
    return true;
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
