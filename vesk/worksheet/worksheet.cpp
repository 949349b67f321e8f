#include "vesk/worksheet/worksheet.h"

#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/platform.h"
#include "vesk/base/utf8decoder.h"
#include "vesk/help/helplink.h"
#include "vesk/parser/parser.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapglobals.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/helpsynopses.h"
#include "vesk/worksheet/gaphighlighter.h"
#include "vesk/worksheet/gappositions.h"
#include "vesk/worksheet/gapsource.h"
#include "vesk/worksheet/gaptestfile.h"
#include "vesk/worksheet/overridecursor.h"
#include "vesk/worksheet/worksheetscriptproxy.h"
#include "vesk/worksheet/workspacetrust.h"
#include "vesk/worksheet/wscompleter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalBlocker>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QUrlQuery>
#include <QXmlStreamWriter>
#include <QtDebug>

#include <algorithm>

namespace vesk {

namespace {
int untitledCount = 0;

// The archive reader's terse reasons in words a user can act on.
QString archiveProblem(const QString &readerError)
{
    static const QRegularExpression version(QStringLiteral("^invalid version '(.*)'$"));
    const QString invalid = QStringLiteral("Invalid file: ");
    if (readerError.startsWith(QLatin1String("openArchive failed: ")))
        return Worksheet::tr("it is not a ZIP archive, or a damaged one (%1)")
            .arg(readerError.section(QStringLiteral(": "), 1));
    if (readerError.startsWith(QLatin1String("extractFile failed")))
        return Worksheet::tr("its content could not be unpacked (%1)")
            .arg(readerError.section(QStringLiteral(": "), 1));
    if (readerError == QLatin1String("Invalid file"))
        return Worksheet::tr("its info.ini is missing or names no worksheet");
    if (const QRegularExpressionMatch m = version.match(readerError); m.hasMatch())
        return Worksheet::tr("it was written in an unknown format version '%1'").arg(m.captured(1));
    return readerError.startsWith(invalid) ? readerError.mid(invalid.size()) : readerError;
}

// The worksheet member's XML errors name the member, the file and the line.
QString damagedXml(const QString &member, const QString &file, const QString &xmlError)
{
    static const QRegularExpression positioned(
        QStringLiteral("^Invalid file: (.*) \\(line (\\d+), column \\d+\\)$"));
    if (const QRegularExpressionMatch m = positioned.match(xmlError); m.hasMatch())
        return Worksheet::tr("%1 in %2 is damaged at line %3: %4")
            .arg(member, file, m.captured(2), m.captured(1));
    const QString invalid = QStringLiteral("Invalid file: ");
    return Worksheet::tr("%1 in %2 is damaged: %3")
        .arg(member, file, xmlError.startsWith(invalid) ? xmlError.mid(invalid.size()) : xmlError);
}
// Links to the positions GAP names in its errors: the input block itself, a file at a line.
const char *const InputLinkScheme = "gapinput";
const char *const SourceLinkScheme = "gapsource";
// How long a resize must rest before GAP hears of the new width.
constexpr int ResizeSettleMs = 250;
// An error ends GAP's output for an input: its message and trace are in the output's end.
constexpr int ScannedOutputChars = 256 * 1024;
} // namespace

struct WorksheetPrivate {
    explicit WorksheetPrivate(Worksheet *q)
        : q(q), scriptProxy(new WorksheetScriptProxy(q)), session(new GapSession(q)), completer(q),
          highlighter(q->document()), pairMatcher(q)
    {
        completer.setGlobals(session->globals());
    }

    void startGap(const QString &workspace, const QString &workingDir);
    void startRun(const QList<sarn::ws::PromptBlock *> &blocks, bool restart,
                  bool pastErrors = false);
    void markGapEnd(int exitCode, QProcess::ExitStatus exitStatus);
    void connectSession();
    void stopGap();
    using SaveDone = std::function<void(bool ok, const QString &error)>;
    void saveArchive(const QString &filename, FileFormat format, SaveDone done);
    // With `workspace` null the archive's workspace is left as it is, unread.
    bool loadArchive(const QString &filename, QString *workspace, const WorkspaceQuestion &ask,
                     QString &error);
    bool loadFile(const QString &filename, QString *workspace, const WorkspaceQuestion &ask,
                  QString &error);
    WorkspaceChoice workspaceChoice(const QString &filename, const QString &workspace,
                                    const WorkspaceQuestion &ask) const;
    void trustSavedWorkspace(const QString &workspace);
    void workspaceLost(const QString &gapSaid);
    void showHelpPage(const QString &link, const QString &text);
    bool loadText(const QString &filename, QString &error);
    bool showBlocks(const QList<gapsource::SourceBlock> &blocks);
    void updateScreenSize();
    // Makes the positions GAP named in the output of the input just run links.
    void linkErrorPositions();
    void linkPositions(sarn::ws::OutputBlock *out);
    QString inputLink(int line) const;
    QString sourceLink(const QString &file, int line);
    void showInputOfLink(const QString &link);
    void openSource(const QString &link);
    QString fileDir() const
    {
        return filename.isEmpty() ? QString() : QFileInfo(filename).absolutePath();
    }

    Worksheet *q;
    WorksheetScriptProxy *scriptProxy;
    Worksheet::DocState docState = Worksheet::Idle;
    QString filename;
    mutable QString displayName;
    mutable QString displayBasename;
    // A child of the worksheet, so that GAP's process is found among the worksheet's objects.
    GapSession *session;
    WsCompleter completer;
    GapHighlighter highlighter;
    PairMatcher pairMatcher;
    FileFormat fileFormat = WorkspaceFile;
    int width = -1;
    int height = -1;
    int hiddenColumns = 0;
    QTimer resizeTimer;
    // The input GAP runs now: its output gets the links to GAP's error positions.
    QPointer<sarn::ws::PromptBlock> submitted;
    quint64 submittedJob = 0;
    // The blocks the jobs of this GAP ran from: a line GAP names belongs to one of them.
    QHash<quint64, QPointer<sarn::ws::PromptBlock>> ranBlocks;
    // Marks the links to other inputs as this worksheet's: a saved one, opened again, names
    // jobs of another time.
    const QString linkSheet = QString::number(QRandomGenerator::global()->generate64(), 16);
    // The files GAP named in error positions in this worksheet: the only ones a link may open.
    QSet<QString> namedSources;
    // Where the mouse released a link, while the click is handled; -1 otherwise.
    int clickPosition = -1;
    // GAP is stopped on purpose (a restart, another file): its end is no news for the document.
    bool stopping = false;
    // The session's jobs this worksheet made, queued or running, and the blocks they belong to.
    struct Job {
        QPointer<sarn::ws::PromptBlock> block;
        QString text;      // as the history keeps it
        QString blockText; // the block's text when it was entered
        quint64 run = 0;
        int number = 0;
        int width = 0; // GAP printed its output for this width
    };
    QHash<quint64, Job> jobs;
    // A run of inputs (Run All): its jobs went to the session at once; it ends at GAP's prompt.
    struct Run {
        bool active = false;
        quint64 id = 0;
        QList<quint64> jobIds;
        int total = 0;
        int started = 0;
        // The first input GAP would refuse: shown when the run reaches it.
        QPointer<sarn::ws::PromptBlock> refused;
        // A run past errors: every input GAP would refuse, shown once the others have run.
        QList<QPointer<sarn::ws::PromptBlock>> refusedPast;
        // Where an error stopped the run; Interrupt stopped it.
        QPointer<sarn::ws::PromptBlock> stoppedAt;
        bool interrupted = false;
        bool stopOnError = true;
    };
    Run run;
    // Whether the block last edited looked stale: its output is repainted when that changes.
    QPointer<sarn::ws::PromptBlock> lastEdited;
    bool lastEditedStale = false;

    // Makes a job of the input of `block`; false when it was refused (the reason shown).
    GapSession::Submission enqueue(sarn::ws::PromptBlock *block, quint64 runId, quint64 *id);
    // The worksheet's side of a job the session took for `block`.
    void track(quint64 id, sarn::ws::PromptBlock *block, const QString &text, quint64 runId,
               const QString &label)
    {
        jobs.insert(id, {block, text, block->text(), runId, 0, 0});
        block->setRunLabel(label);
    }
    void jobStarted(quint64 id);
    void jobFinished(quint64 id, int status);
    sarn::ws::PromptBlock *blockForJob(quint64 id);
    void finishRun(bool complete);
    void endRunAtPrompt();
    // Why GAP would refuse an input a run reaches, under it: as Enter shows it.
    void showRefusal(sarn::ws::PromptBlock *refused)
    {
        Q_EMIT q->runProgress(++run.started, run.total);
        q->setTextCursor(refused->startCursor());
        q->beginOutput(refused);
        q->processInput(refused->lines());
    }
    bool confirmQuit(const QStringList &lines);
    bool hasJob(const sarn::ws::PromptBlock *block) const
    {
        return std::any_of(jobs.cbegin(), jobs.cend(),
                           [block](const Job &j) { return j.block == block; });
    }
    void editedBlock();
};

Worksheet::Worksheet(QWidget *parent)
    : sarn::ws::Worksheet(parent), impl(std::make_unique<WorksheetPrivate>(this))
{
    impl->connectSession();
    impl->resizeTimer.setSingleShot(true);
    impl->resizeTimer.setInterval(ResizeSettleMs);
    connect(&impl->resizeTimer, &QTimer::timeout, this, &Worksheet::resize_idle);
    applyPrefs();
    connect(document(), &sarn::ws::TextDocument::modificationChanged, this,
            &Worksheet::modificationChanged);
    connect(document(), &sarn::ws::TextDocument::contentsChanged, this,
            [this] { impl->editedBlock(); });
    document()->setLinkProcessor(&normalizeHelpLink);
    // Help pages and the web; a click on any other link is refused.
    setAllowedLinkSchemes({QStringLiteral("gfile"), QStringLiteral("ghelp"), QStringLiteral("help"),
                           QStringLiteral("http"), QStringLiteral("https")});
}

Worksheet::~Worksheet()
{
    // Stopping GAP and dropping the document report nothing: whoever listens (the window) may
    // be halfway destroyed, as when a window goes with its worksheet.
    blockSignals(true);
    document()->disconnect(this);
    impl->stopGap();
    if (impl->session->isRunning())
        qFatal("ASSERT: \"%s\" in file %s, line %d", "!proc", __FILE__, __LINE__);
    {
        // The highlighter clears its colours as it goes: no change of the document to tell.
        const QSignalBlocker quiet(document()->textDocument());
        impl->highlighter.setDocument(nullptr);
    }
}

WsCompleter *Worksheet::completer() const
{
    return &impl->completer;
}

GapSession *Worksheet::session() const
{
    return impl->session;
}

void Worksheet::applyPrefs()
{
    // Text that needs no shaping (GAP's, Latin script) is laid out without it: a Run All lays out
    // every input and output again, and shaping was most of that. Scripts that need shaping
    // still get it.
    QFont font = Prefs().value(Prefs::WorksheetFont);
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
    setFont(font);
    setOutputFoldLines(Prefs().value(Prefs::OutputFoldLines));
    impl->session->setBreakLoop(Prefs().value(Prefs::GapBreakLoop));
    const HighlightColours colours = HighlightColours::fromPrefs();
    impl->highlighter.setColours(colours);
    impl->pairMatcher.setColour(colours.pair);
    // Another font, another number of characters to a line.
    impl->resizeTimer.start();
}

// ---------------------------------------------------------------------------------------------
// Names and state

void Worksheet::setFilename(const QString &name)
{
    if (name == impl->filename)
        return;
    if (name.isEmpty()) {
        impl->filename.clear();
        impl->displayName.clear();
        impl->displayBasename.clear();
    } else {
        const QFileInfo fi(name);
        impl->filename = fi.absoluteFilePath();
        impl->displayName = QDir::toNativeSeparators(impl->filename);
        impl->displayBasename = fi.fileName();
    }
    Q_EMIT filenameChanged(impl->filename);
}

void Worksheet::ensureDisplayName() const
{
    if (!impl->displayName.isEmpty())
        return;
    const QString name =
        untitledCount < 1 ? tr("Untitled") : tr("Untitled %1").arg(untitledCount + 1);
    ++untitledCount;
    impl->displayName = name;
    impl->displayBasename = name;
}

QString Worksheet::filename() const
{
    return impl->filename;
}

QString Worksheet::displayName() const
{
    ensureDisplayName();
    return impl->displayName;
}

QString Worksheet::displayBasename() const
{
    ensureDisplayName();
    return impl->displayBasename;
}

bool Worksheet::isModified() const
{
    return document()->isModified();
}

void Worksheet::setModified(bool modified)
{
    document()->setModified(modified);
}

bool Worksheet::isEmpty() const
{
    const sarn::ws::Block *first = document()->firstBlock();
    return !isModified() && impl->filename.isEmpty() && first && sarn::ws::isPromptBlock(first)
           && !first->next() && static_cast<const sarn::ws::PromptBlock *>(first)->text().isEmpty();
}

Worksheet::DocState Worksheet::docState() const
{
    return impl->docState;
}

void Worksheet::setDocState(DocState state)
{
    if (state == impl->docState)
        return;
    impl->docState = state;
    Q_EMIT docStateChanged();
}

GapProcess::State Worksheet::gapState() const
{
    return impl->session->state();
}

bool Worksheet::isRunning() const
{
    return impl->session->isRunning();
}

FileFormat Worksheet::fileFormat() const
{
    return impl->fileFormat;
}

// ---------------------------------------------------------------------------------------------
// GAP

void Worksheet::start()
{
    if (impl->session->isRunning()) {
        diag::assertionFailed(VESK_FUNC, "!impl->proc");
        return;
    }
    startInput(QStringLiteral("gap> "));
    impl->startGap(QString(), impl->fileDir());
    setInInput(false);
    setModified(false);
}

void WorksheetPrivate::startGap(const QString &workspace, const QString &workingDir)
{
    updateScreenSize();
    session->setScreenSize(width, height);
    session->start(workspace, workingDir);
}

// The output's width and height in characters of the worksheet's font (lines of it).
void WorksheetPrivate::updateScreenSize()
{
    width = q->screenColumns();
    const QFontMetricsF fm(q->font());
    height = width > 0 ? int(q->viewport()->height() / fm.lineSpacing()) : 0;
}

void WorksheetPrivate::connectSession()
{
    QObject::connect(session, &GapSession::started, q, &Worksheet::gapStarted);
    QObject::connect(session, &GapSession::exited, q, &Worksheet::gapDied);
    QObject::connect(session, &GapSession::startFailed, q, &Worksheet::gapError);
    QObject::connect(session, &GapSession::stateChanged, q, &Worksheet::gapStateChanged);
    QObject::connect(session, &GapSession::output, q, &Worksheet::gapOutput);
    QObject::connect(session, &GapSession::markup, q, &Worksheet::gapMarkup);
    QObject::connect(session, &GapSession::prompt, q, &Worksheet::gapPrompt);
    QObject::connect(session, &GapSession::script, q, &Worksheet::gapScript);
    QObject::connect(session, &GapSession::jobStarted, q, [this](quint64 id) { jobStarted(id); });
    QObject::connect(session, &GapSession::jobFinished, q,
                     [this](quint64 id, int status) { jobFinished(id, status); });
    QObject::connect(session, &GapSession::workspaceFailed, q,
                     [this](const QString &said) { workspaceLost(said); });
    QObject::connect(
        session, &GapSession::helpPage, q,
        [this](const QString &link, const QString &text) { showHelpPage(link, text); });
}

// A remote GAP's help entry: this computer's copy of the page when there is one, else GAP's text.
void WorksheetPrivate::showHelpPage(const QString &link, const QString &text)
{
    if (!link.isEmpty() && WorksheetScriptProxy::isAllowedUrl(link, installedHelpDirs())
        && QDesktopServices::openUrl(QUrl(normalizeHelpLink(link))))
        return;
    q->writeOutput(text, true, false);
}

void WorksheetPrivate::stopGap()
{
    stopping = true;
    const auto done = qScopeGuard([this] { stopping = false; });
    session->stop();
}

// Says so, and gives the user a GAP without the saved state rather than none.
void WorksheetPrivate::workspaceLost(const QString &gapSaid)
{
    qWarning("%s: the workspace of '%s' did not load: %s", qPrintable(VESK_FUNC),
             qPrintable(filename), qPrintable(gapSaid));
    Q_EMIT q->workspaceFailed(gapSaid);
}

void Worksheet::restartGap()
{
    const bool wasRunning = impl->session->isRunning();
    impl->stopGap();
    if (wasRunning)
        addSessionMark(tr("GAP restarted"));
    impl->startGap(QString(), impl->fileDir());
}

void Worksheet::runAll()
{
    impl->startRun(inputBlocks(), false);
}

void Worksheet::runAllPastErrors()
{
    impl->startRun(inputBlocks(), false, true);
}

void Worksheet::runAllAbove()
{
    sarn::ws::Block *here = sarn::ws::Block::blockAt(textCursor());
    // An output belongs to its input: the run stops above that input.
    if (auto *out = dynamic_cast<sarn::ws::OutputBlock *>(here); out && out->promptBlock())
        here = out->promptBlock();
    impl->startRun(inputBlocks(here), false);
}

void Worksheet::restartAndRunAll()
{
    impl->startRun(inputBlocks(), true);
}

void WorksheetPrivate::startRun(const QList<sarn::ws::PromptBlock *> &blocks, bool restart,
                                bool pastErrors)
{
    if (run.active || q->sarn::ws::Worksheet::isRunningInputs()) {
        q->beep();
        return;
    }
    if (restart || !session->isRunning())
        q->restartGap();
    if (q->isBusy()) {
        Q_EMIT q->runFinished(false);
        return;
    }
    // A run starts at GAP's top level: out of a break loop first.
    if (session->inBreakLoop())
        session->writeInput({QStringLiteral("quit;")}, false);
    const bool stopOnError = !pastErrors && Prefs().value(Prefs::RunStopsOnError);
    run = Run();
    run.active = true;
    run.stopOnError = stopOnError;
    run.id = session->startRun(stopOnError);
    // The jobs go to GAP together once all are made.
    const auto hold = session->holdJobs();
    for (sarn::ws::PromptBlock *b : blocks) {
        if (b->text().trimmed().isEmpty())
            continue;
        ++run.total;
        if (run.refused)
            continue;
        quint64 id = 0;
        switch (session->enqueue(b->lines(), nullptr, nullptr, &id, run.id)) {
            case GapSession::Sent:
            case GapSession::HelpSent:
            case GapSession::Queued:
                track(id, b, session->job(id)->text, run.id, Worksheet::tr("queued"));
                run.jobIds << id;
                break;
            default:
                if (pastErrors)
                    run.refusedPast << b;
                else
                    run.refused = b;
                break;
        }
    }
    // Many inputs: their labels and outputs change faster than anyone sees.
    if (run.jobIds.size() > 1)
        q->beginRunRepaints();
    q->viewport()->update();
    // Nothing to wait for: the run ends at once, or at GAP's first prompt.
    if (run.jobIds.isEmpty() && q->isInInput())
        QTimer::singleShot(0, q, [this] { endRunAtPrompt(); });
}

void Worksheet::stopRun()
{
    sarn::ws::Worksheet::stopRun();
    if (impl->run.active) {
        impl->session->dropQueued(impl->run.id);
        impl->finishRun(false);
    }
}

bool Worksheet::isRunningInputs() const
{
    return impl->run.active || sarn::ws::Worksheet::isRunningInputs();
}

void WorksheetPrivate::finishRun(bool complete)
{
    if (!run.active)
        return;
    run = Run();
    q->endRunEdits();
    Q_EMIT q->runFinished(complete);
}

// GAP waits at its prompt with nothing queued: a run ends here, at the input that stopped it, or
// showing why GAP would refuse its next input.
void WorksheetPrivate::endRunAtPrompt()
{
    if (!run.active || !q->isInInput())
        return;
    if (run.stoppedAt || run.interrupted) {
        if (run.stoppedAt)
            q->setTextCursor(run.stoppedAt->startCursor());
        finishRun(false);
        return;
    }
    if (sarn::ws::PromptBlock *refused = run.refused) {
        showRefusal(refused);
        finishRun(false);
        return;
    }
    // Past errors each refused input shows why, and the run ends at the last of them.
    const auto refusedPast = std::exchange(run.refusedPast, {});
    for (sarn::ws::PromptBlock *refused : refusedPast) {
        if (refused)
            showRefusal(refused);
    }
    finishRun(refusedPast.isEmpty());
}

// The block a job's output goes to. One whose block went meanwhile (deleted, say) comes back with
// the input GAP runs, above the next input of its run: what GAP ran stays in the worksheet.
sarn::ws::PromptBlock *WorksheetPrivate::blockForJob(quint64 id)
{
    Job &job = jobs[id];
    if (job.block)
        return job.block;
    auto *back = new sarn::ws::PromptBlock;
    sarn::ws::Block *before = nullptr;
    for (qsizetype i = run.jobIds.indexOf(id) + 1; i > 0 && i < run.jobIds.size(); ++i) {
        if (auto next = jobs.value(run.jobIds.at(i)).block) {
            before = next;
            break;
        }
    }
    if (before)
        q->document()->insertBlock(back, before->prev());
    else
        q->document()->appendBlock(back);
    back->setText(job.text);
    job.block = back;
    job.blockText = back->text();
    return back;
}

void WorksheetPrivate::jobStarted(quint64 id)
{
    if (!jobs.contains(id))
        return;
    sarn::ws::PromptBlock *block = blockForJob(id);
    Job &job = jobs[id];
    if (const GapJob *j = session->job(id)) {
        job.number = j->number;
        job.width = j->width;
    }
    if (job.run != 0 && job.run == run.id) {
        Q_EMIT q->runProgress(++run.started, run.total);
        q->addHistory(job.text);
    }
    const bool inRun = job.run != 0 && job.run == run.id;
    if (block != q->submittedInput())
        q->beginOutput(block, inRun);
    submitted = block;
    submittedJob = id;
    ranBlocks.insert(id, block);
    block->setRunLabel(QStringLiteral("[*]"));
    block->setRanText(job.blockText);
    block->setStaleMark(false);
    q->viewport()->update();
}

void WorksheetPrivate::jobFinished(quint64 id, int status)
{
    const Job job = jobs.take(id);
    sarn::ws::PromptBlock *block = job.block;
    if (block && status == GapJob::Dropped) {
        block->setRunLabel(QString());
        // What it shows is from before: a run stopped ahead of it.
        block->setStaleMark(block->outputBlock(0) || block->outputBlock(1));
        q->viewport()->update();
        return;
    }
    if (block) {
        block->setRunLabel(QStringLiteral("[%1]").arg(job.number));
        const auto result = status == GapJob::Done     ? sarn::ws::OutputBlock::Succeeded
                            : status == GapJob::Failed ? sarn::ws::OutputBlock::Failed
                                                       : sarn::ws::OutputBlock::Interrupted;
        for (int type = 0; type < 2; ++type) {
            if (sarn::ws::OutputBlock *out = block->outputBlock(type))
                out->recordRun(job.width, result);
        }
        linkErrorPositions();
        // Printed text shaped like GAP's error report keeps the output's colour: GAP said
        // the input did not fail.
        for (int type = 0; status == GapJob::Done && type < 2; ++type) {
            if (sarn::ws::OutputBlock *out = block->outputBlock(type))
                out->clearErrorColour();
        }
        q->viewport()->update();
    }
    if (job.run == 0 || job.run != run.id)
        return;
    if (status == GapJob::Failed && run.stopOnError)
        run.stoppedAt = block;
    else if (status == GapJob::Interrupted)
        run.interrupted = true;
}

bool Worksheet::runInputsQueued() const
{
    return impl->run.active && impl->session->queuedJobs() > 0;
}

namespace {
std::function<bool(QWidget *)> &restartQuestion()
{
    static std::function<bool(QWidget *)> question;
    return question;
}
} // namespace

void Worksheet::setRestartQuestion(std::function<bool(QWidget *parent)> question)
{
    restartQuestion() = std::move(question);
}

void Worksheet::submitRefused()
{
    if (isRunning()) {
        beep();
        return;
    }
    const bool yes = restartQuestion()
                         ? restartQuestion()(this)
                         : QMessageBox::question(this, tr("GAP is not running"),
                                                 tr("GAP is not running. Start GAP again?"))
                               == QMessageBox::Yes;
    if (yes)
        restartGap();
}

void Worksheet::insertName(const QString &name)
{
    QMimeData data;
    data.setText(name);
    insertFromMimeData(&data);
    setFocus();
}

// GAP's running input ends with its "user interrupt"; nothing queued after it runs.
void Worksheet::interruptGap()
{
    const int dropped = impl->session->queuedJobs();
    if (impl->run.active)
        impl->run.interrupted = true;
    impl->session->interrupt();
    if (dropped > 0)
        Q_EMIT statusMessage(
            tr("Interrupted: %n input(s) waiting after it will not run", "", dropped));
}

void Worksheet::gapStarted(GapProcess::StartResult result, QString output)
{
    qDebug("%s: %d \"%s\"", qPrintable(VESK_FUNC), int(result), qPrintable(output));
}

void Worksheet::gapError(int, QProcess::ExitStatus, QString output)
{
    qDebug("%s: \"%s\"", qPrintable(VESK_FUNC), qPrintable(output));
    const bool modified = isModified();
    if (isEmpty())
        clear();
    writeError(QString());
    setModified(modified);
}

void Worksheet::gapDied(int exitCode, QProcess::ExitStatus exitStatus)
{
    stopRun();
    // The next GAP numbers its lines afresh; links to this one's inputs open their own output's.
    impl->ranBlocks.clear();
    if (!impl->stopping)
        impl->markGapEnd(exitCode, exitStatus);
    Q_EMIT gapExited();
}

// Where GAP ended by itself (quit; or a crash) the document says so.
void WorksheetPrivate::markGapEnd(int exitCode, QProcess::ExitStatus exitStatus)
{
    QString what = exitStatus == QProcess::NormalExit
                       ? Worksheet::tr("GAP exited with status %1").arg(exitCode)
                       : Worksheet::tr("GAP crashed");
    if (!session->lastExitReason().isEmpty())
        what += QStringLiteral(": ") + session->lastExitReason().left(200);
    q->addSessionMark(what);
}

// While a file's blocks replace the document, what the old session says is dropped, and this
// loses nothing: the inputs it answers were cleared with the old document, and every path that
// loads (open(), openRecovered()) stops that session and starts a new one right after the load;
// a load cancelled mid-way is a window closing or an emptied worksheet.
void Worksheet::gapOutput(QString text, GapProcess::OutputType type)
{
    if (isLoading())
        return;
    // GAP's error reports stay in their place among its output, in the error colour.
    if (type == GapProcess::Stderr)
        writeOutputInErrorColour(text);
    else
        writeOutput(text, true, false);
}

void Worksheet::gapMarkup(QString text)
{
    if (isLoading())
        return;
    writeOutput(text, true, true);
}

void Worksheet::gapPrompt(QString text, bool first_time)
{
    if (isLoading())
        return;
    impl->linkErrorPositions();
    if (first_time) {
        setInInput(true);
    } else if (text == QLatin1String("> ")) {
        continueInput();
        return;
    } else {
        startInput(text);
    }
    // GAP's break loop: the input below takes what is typed inside it.
    if (impl->session->inBreakLoop()) {
        if (auto *next =
                dynamic_cast<sarn::ws::PromptBlock *>(sarn::ws::Block::blockAt(textCursor())))
            next->setRunLabel(text.trimmed());
    }
    impl->endRunAtPrompt();
}

void Worksheet::gapScript(QString text)
{
    if (isLoading())
        return;
    impl->scriptProxy->runScript(text);
}

// ---------------------------------------------------------------------------------------------
// Input

namespace {
std::function<bool(QWidget *)> &quitQuestion()
{
    static std::function<bool(QWidget *)> question;
    return question;
}

// "quit;" at GAP's top level, or "QUIT;" anywhere: GAP ends.
bool endsGap(const QStringList &lines, bool inBreakLoop)
{
    static const QRegularExpression quit(QStringLiteral("^\\s*(quit|QUIT)\\s*;\\s*$"));
    const QRegularExpressionMatch m = quit.match(lines.join(QLatin1Char(' ')));
    return m.hasMatch() && (!inBreakLoop || m.captured(1) == QLatin1String("QUIT"));
}
} // namespace

void Worksheet::setQuitQuestion(std::function<bool(QWidget *parent)> question)
{
    quitQuestion() = std::move(question);
}

// GAP and every variable end with it: asked first, Cancel the default.
bool WorksheetPrivate::confirmQuit(const QStringList &lines)
{
    if (!endsGap(lines, session->inBreakLoop()))
        return true;
    if (quitQuestion())
        return quitQuestion()(q);
    return QMessageBox::question(q, Worksheet::tr("Quit GAP?"),
                                 Worksheet::tr("GAP will end and its variables are lost."),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
           == QMessageBox::Ok;
}

GapSession::Submission WorksheetPrivate::enqueue(sarn::ws::PromptBlock *block, quint64 runId,
                                                 quint64 *id)
{
    QList<ParseError> errors;
    QString history;
    const auto hold = session->holdJobs();
    const GapSession::Submission result =
        session->enqueue(block->lines(), &errors, &history, id, runId);
    switch (result) {
        case GapSession::Sent:
        case GapSession::HelpSent:
        case GapSession::Queued:
            track(*id, block, history, runId,
                  result == GapSession::Queued ? Worksheet::tr("queued") : QStringLiteral("[*]"));
            q->addHistory(history);
            break;
        case GapSession::SyntaxErrors:
            for (const ParseError &e : errors)
                block->highlightError(e.line, e.firstColumn, e.lastColumn);
            if (!errors.isEmpty())
                Q_EMIT q->statusMessage(errors.first().message);
            break;
        default: break;
    }
    return result;
}

// Enter while GAP computes: the input waits its turn and the caret moves on to the next one.
bool Worksheet::queueInput(sarn::ws::PromptBlock *block)
{
    if (!impl->session->isRunning() || (isRunningInputs() && block == submittedInput()))
        return false;
    resetHistoryNavigation();
    // Entered again while it waits: the new version takes its place.
    for (auto it = impl->jobs.cbegin(); it != impl->jobs.cend(); ++it) {
        if (it.value().block == block && impl->session->dropJob(it.key()))
            break;
    }
    if (!impl->confirmQuit(block->lines()))
        return true;
    quint64 id = 0;
    switch (impl->enqueue(block, 0, &id)) {
        case GapSession::Sent:
        case GapSession::HelpSent:
        // As after an answer: the caret goes on to a fresh input below at once.
        case GapSession::Queued: moveToNextInput(block); break;
        case GapSession::Incomplete: {
            QMimeData lineBreak;
            lineBreak.setText(QStringLiteral("\n"));
            insertFromMimeData(&lineBreak);
            break;
        }
        case GapSession::SyntaxErrors: beep(); break;
        case GapSession::NotReady: return false;
    }
    viewport()->update();
    return true;
}

void Worksheet::processInput(const QStringList &lines)
{
    if (impl->session->state() != GapProcess::InPrompt) {
        stopRun();
        diag::assertionFailed(VESK_FUNC,
                              "impl->proc && impl->proc->state() == GapProcess::InPrompt");
        return;
    }
    resetHistoryNavigation();
    sarn::ws::PromptBlock *block = submittedInput();
    impl->submitted = block;
    impl->submittedJob = 0;
    if (!impl->confirmQuit(lines)) {
        resumeInput(0, 0);
        return;
    }
    QList<ParseError> errors;
    QString history;
    quint64 id = 0;
    const auto hold = impl->session->holdJobs();
    switch (impl->session->enqueue(lines, &errors, &history, &id)) {
        case GapSession::Sent:
        case GapSession::HelpSent:
        case GapSession::Queued:
            addHistory(history);
            if (block) {
                impl->track(id, block, history, 0, QStringLiteral("[*]"));
                // Typing goes on in the next input; below the last one typing makes one.
                if (!isRunningInputs())
                    moveToNextInput(block, false);
            }
            break;
        case GapSession::Incomplete:
            // A run has no one to type the rest: it stops at the input.
            if (isRunningInputs()) {
                writeError(tr("Incomplete input: GAP would wait for more") + QLatin1Char('\n'));
                resumeInput(std::max(0, int(lines.size()) - 1),
                            lines.isEmpty() ? 0 : int(lines.last().size()));
                break;
            }
            continueInput();
            break;
        case GapSession::SyntaxErrors:
            if (errors.isEmpty()) {
                writeError(tr("Syntax error"));
                resumeInput(0, 0);
                break;
            }
            for (const ParseError &e : errors)
                highlightError(e.line, e.firstColumn, e.lastColumn, e.message);
            resumeInput(errors.first().line, errors.first().firstColumn);
            break;
        case GapSession::NotReady: stopRun(); break;
    }
}

// Typing in an input that ran makes its output stale: repainted when that flips.
void WorksheetPrivate::editedBlock()
{
    auto *block = dynamic_cast<sarn::ws::PromptBlock *>(sarn::ws::Block::blockAt(q->textCursor()));
    if (!block || block->ranText().isNull())
        return;
    const bool stale = block->isStale();
    if (block != lastEdited || stale != lastEditedStale)
        q->viewport()->update();
    lastEdited = block;
    lastEditedStale = stale;
}

void Worksheet::keyPressEvent(QKeyEvent *e)
{
    WsCompleter &c = impl->completer;
    if (c.isPopupVisible()) {
        switch (e->key()) {
            case Qt::Key_Escape:
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
            case Qt::Key_Return:
            case Qt::Key_Enter: e->ignore(); return;
            default: break;
        }
        QTextEdit::keyPressEvent(e);
        const QTextCursor r = c.regionAtCursor();
        const QTextCursor region = c.region();
        const bool overlaps = !region.isNull() && r.hasSelection()
                              && r.selectionStart() < region.selectionEnd() + 1
                              && region.selectionStart() < r.selectionEnd();
        if (overlaps && r.selectionEnd() - r.selectionStart() >= 2)
            c.completeRegion(r);
        else
            c.hidePopup();
        return;
    }
    // Ctrl+C as in GAP's terminal: with nothing selected it interrupts GAP's computation.
    if (e == QKeySequence::Copy && !textCursor().hasSelection()
        && impl->session->state() == GapProcess::Busy) {
        interruptGap();
        e->accept();
        return;
    }
    // Text typed into an input GAP has (running or queued) goes into a new input below it:
    // nothing is ever added to text that was sent.
    if (const QString typed = e->text();
        !typed.isEmpty() && typed.at(0).isPrint()
        && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        && !textCursor().hasSelection()) {
        auto *block = dynamic_cast<sarn::ws::PromptBlock *>(sarn::ws::Block::blockAt(textCursor()));
        if (block && impl->hasJob(block))
            moveToNextInput(block);
    }
    if (e->key() == Qt::Key_Space && e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
        showSynopsisAtCursor();
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Tab && e->modifiers() == Qt::NoModifier
        && sarn::ws::isPromptBlock(sarn::ws::Block::blockAt(textCursor()))) {
        c.completeRegion(c.regionAtCursor());
        e->accept();
        return;
    }
    sarn::ws::Worksheet::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------
// Help on names

namespace {
bool isNameChar(QChar c)
{
    return c.unicode() < 128
           && (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('@'));
}

// A GAP name is not a number.
bool isName(const QString &word)
{
    return std::any_of(word.begin(), word.end(), [](QChar c) { return !c.isDigit(); });
}

// The name around a position of a line: [start, end), empty when there is none.
std::pair<int, int> nameSpan(const QString &line, int position)
{
    int start = position;
    int end = position;
    while (start > 0 && isNameChar(line.at(start - 1)))
        --start;
    while (end < line.size() && isNameChar(line.at(end)))
        ++end;
    return isName(line.mid(start, end - start)) ? std::pair(start, end) : std::pair(0, 0);
}
} // namespace

QString Worksheet::nameAt(int position) const
{
    const QTextBlock block = QTextEdit::document()->findBlock(position);
    if (!block.isValid())
        return QString();
    const auto [start, end] = nameSpan(block.text(), position - block.position());
    return block.text().mid(start, end - start);
}

// The name drawn at a point of the viewport; empty off a name (beside it, right of a line).
QString Worksheet::nameUnder(const QPoint &point) const
{
    QTextCursor at = cursorForPosition(point);
    const QTextBlock block = at.block();
    const auto [start, end] = nameSpan(block.text(), at.positionInBlock());
    if (start == end)
        return QString();
    at.setPosition(block.position() + start);
    QTextCursor after = at;
    after.setPosition(block.position() + end);
    return cursorRect(at).united(cursorRect(after)).contains(point)
               ? block.text().mid(start, end - start)
               : QString();
}

bool Worksheet::helpOnNameAtCursor()
{
    const QTextCursor cursor = textCursor();
    const QString selected = cursor.selectedText().trimmed();
    const QString name = cursor.hasSelection() && !selected.isEmpty() && selected.size() <= 200
                                 && std::all_of(selected.begin(), selected.end(), isNameChar)
                             ? selected
                             : nameAt(cursor.position());
    if (name.isEmpty())
        return false;
    // The session goes with this worksheet, and its answer with it.
    impl->session->lookUpHelp(name, [this, name](GapSession::HelpLookup found,
                                                 QList<HelpEntry> entries, const QString &error) {
        if (found == GapSession::HelpNotReady) {
            Q_EMIT statusMessage(tr("Help on %1 needs GAP waiting for input").arg(name));
            return;
        }
        if (found == GapSession::HelpFailed) {
            Q_EMIT statusMessage(tr("No help on %1: %2").arg(name, error));
            return;
        }
        // GAP's links are outside input: only pages of this computer's manuals open.
        const QStringList helpDirs = installedHelpDirs();
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&helpDirs](const HelpEntry &e) {
                                         return !isInstalledHelpPage(e.link, helpDirs);
                                     }),
                      entries.end());
        if (entries.isEmpty())
            Q_EMIT statusMessage(tr("No help for %1").arg(name));
        else if (entries.size() == 1)
            QDesktopServices::openUrl(QUrl(normalizeHelpLink(entries.first().link)));
        else
            Q_EMIT helpEntriesFound(name, entries);
    });
    return true;
}

QString Worksheet::synopsisOf(const QString &name) const
{
    HelpSynopses *synopses = HelpSynopses::instance();
    if (!synopses->isLoaded()) {
        synopses->load(installedHelpDirs());
        return tr("Reading GAP's manuals...");
    }
    return synopses->synopsis(name);
}

void Worksheet::showSynopsisAtCursor()
{
    const QString name = nameAt(textCursor().position());
    const QString text = name.isEmpty() ? QString() : synopsisOf(name);
    if (text.isEmpty()) {
        Q_EMIT statusMessage(name.isEmpty() ? tr("No name at the cursor")
                                            : tr("No synopsis for %1").arg(name));
        return;
    }
    const QRect at = cursorRect();
    QToolTip::showText(viewport()->mapToGlobal(at.bottomLeft()), text, viewport(), at);
}

bool Worksheet::viewportEvent(QEvent *e)
{
    if (e->type() != QEvent::ToolTip)
        return sarn::ws::Worksheet::viewportEvent(e);
    const auto *help = static_cast<QHelpEvent *>(e);
    const QString name = nameUnder(help->pos());
    const QString text = name.isEmpty() ? QString() : synopsisOf(name);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, viewport());
    return true;
}

void Worksheet::resizeEvent(QResizeEvent *e)
{
    sarn::ws::Worksheet::resizeEvent(e);
    impl->resizeTimer.start();
}

// The resize has settled: GAP hears of the new width at its prompt (never while it computes).
void Worksheet::resize_idle()
{
    const int before = impl->width;
    impl->updateScreenSize();
    if (impl->width > 0 && impl->width != before)
        impl->session->setScreenSize(impl->width, impl->height);
}

void Worksheet::setHiddenScreenColumns(int columns)
{
    impl->hiddenColumns = std::max(0, columns);
    impl->resizeTimer.start();
}

int Worksheet::screenColumns() const
{
    if (!isVisible())
        return impl->hiddenColumns;
    const QTextDocument *doc = document()->textDocument();
    // The document's margins and the blocks' indent (the block guide's room).
    const qreal room = viewport()->width() - 2 * doc->documentMargin()
                       - doc->lastBlock().blockFormat().leftMargin();
    const qreal advance = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0'));
    return advance > 0 && room > 0 ? int(room / advance) : 0;
}

// ---------------------------------------------------------------------------------------------
// Error positions

void WorksheetPrivate::linkErrorPositions()
{
    sarn::ws::PromptBlock *input = submitted;
    submitted = nullptr;
    if (!input)
        return;
    for (int type = 0; type < 2; ++type) {
        if (sarn::ws::OutputBlock *out = input->outputBlock(type))
            linkPositions(out);
    }
}

void WorksheetPrivate::linkPositions(sarn::ws::OutputBlock *out)
{
    const int start = out->startCursor().position();
    const int end = out->endCursor().position();
    const int from = std::max(start, end - ScannedOutputChars);
    const QString text = sarn::ws::textBetween(q->document()->textDocument(), from, end);
    for (const GapPosition &p : gapErrorPositions(text)) {
        const QString href =
            p.file == QLatin1String("*stdin*") ? inputLink(p.line) : sourceLink(p.file, p.line);
        if (!href.isEmpty())
            out->setLink(from - start + p.start, p.length, href);
    }
}

// A link to the input whose line GAP named: "gapinput:" for the input above the output, else one
// naming the job that ran the other input.
QString WorksheetPrivate::inputLink(int line) const
{
    const quint64 job = session->jobAtLine(line);
    QString link = QLatin1String(InputLinkScheme) + QLatin1Char(':');
    if (job != 0 && job != submittedJob && ranBlocks.contains(job))
        link += QStringLiteral("?job=%1&sheet=%2").arg(job).arg(linkSheet);
    return link;
}

// A link to a file GAP named, when it is a readable file of this computer; empty otherwise.
QString WorksheetPrivate::sourceLink(const QString &file, int line)
{
    // A GAP on another computer names its own files.
    if (!session->isLocal())
        return QString();
    const QString dir =
        session->workingDir().isEmpty() ? QDir::currentPath() : session->workingDir();
    const QFileInfo fi(QDir(dir), file);
    if (!fi.isFile() || !fi.isReadable())
        return QString();
    const QString path = QDir::cleanPath(fi.absoluteFilePath());
    namedSources.insert(path);
    QUrl url;
    url.setScheme(QLatin1String(SourceLinkScheme));
    url.setPath(path);
    url.setFragment(QString::number(line));
    return url.toString(QUrl::FullyEncoded);
}

void Worksheet::mouseReleaseEvent(QMouseEvent *e)
{
    impl->clickPosition = cursorForPosition(e->pos()).position();
    // "Show all" runs the event loop: the worksheet may go meanwhile.
    const QPointer<Worksheet> alive(this);
    const auto reset = qScopeGuard([this, &alive] {
        if (alive)
            impl->clickPosition = -1;
    });
    sarn::ws::Worksheet::mouseReleaseEvent(e);
}

void Worksheet::openLink(const QString &link)
{
    const QString scheme = QUrl(link).scheme();
    if (scheme == QLatin1String(InputLinkScheme))
        impl->showInputOfLink(link);
    else if (scheme == QLatin1String(SourceLinkScheme))
        impl->openSource(link);
    else
        sarn::ws::Worksheet::openLink(link);
}

// Selects the input the link names: another input GAP ran, else the one whose output holds it.
void WorksheetPrivate::showInputOfLink(const QString &link)
{
    const QUrlQuery query{QUrl(link)};
    sarn::ws::PromptBlock *input = nullptr;
    if (query.queryItemValue(QStringLiteral("sheet")) == linkSheet)
        input = ranBlocks.value(query.queryItemValue(QStringLiteral("job")).toULongLong());
    const int pos = clickPosition >= 0 ? clickPosition : q->textCursor().position();
    auto *out =
        dynamic_cast<sarn::ws::OutputBlock *>(sarn::ws::Block::atPosition(q->document(), pos));
    if (!input)
        input = out ? out->promptBlock() : nullptr;
    if (!input) {
        q->beep();
        return;
    }
    QTextCursor c = input->startCursor();
    c.setPosition(input->endCursor().position(), QTextCursor::KeepAnchor);
    q->setTextCursor(c);
    q->ensureCursorVisible();
}

void WorksheetPrivate::openSource(const QString &link)
{
    const QUrl url(link);
    const QString path = url.path();
    QString why;
    if (!namedSources.contains(path))
        why = Worksheet::tr("not a file GAP named here");
    else if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable())
        why = Worksheet::tr("no readable file");
    if (!why.isEmpty()) {
        qWarning("%s: refused to open link '%s' (%s)", qPrintable(VESK_FUNC),
                 qPrintable(link.left(200)), qPrintable(why));
        Q_EMIT q->linkRefused(link, why);
        return;
    }
    bool ok = false;
    const int line = url.fragment().toInt(&ok);
    Q_EMIT q->sourceRequested(path, ok && line > 0 ? line : 1);
}

// ---------------------------------------------------------------------------------------------
// Saving and opening

void Worksheet::save(const QString &filename, FileFormat format)
{
    // Half a file must not overwrite anything.
    if (isLoading()) {
        Q_EMIT savingFinished(false, tr("the worksheet is still loading"));
        return;
    }
    if (docState() != Idle) {
        Q_EMIT savingFinished(false, tr("the worksheet is being saved"));
        return;
    }
    setDocState(Saving);
    // GAP saves its workspace while the window goes on: what is edited meanwhile stays unsaved.
    const auto edited = std::make_shared<bool>(false);
    const auto watch = connect(document(), &sarn::ws::TextDocument::contentsChanged, this,
                               [edited] { *edited = true; });
    const auto finish = [this, filename, format, edited, watch](bool ok, const QString &error) {
        disconnect(watch);
        if (ok) {
            setFilename(filename);
            if (!*edited)
                setModified(false);
            impl->fileFormat = format;
        }
        setDocState(Idle);
        Q_EMIT savingFinished(ok, error);
    };
    if (format != GapSourceFile) {
        impl->saveArchive(filename, format, finish);
        return;
    }
    QString error;
    const bool ok = saveText(filename, error);
    finish(ok, error);
}

void Worksheet::save(const QString &filename)
{
    save(filename, impl->fileFormat);
}

void WorksheetPrivate::saveArchive(const QString &filename, FileFormat format, SaveDone done)
{
    const GapProcess::State st = q->gapState();
    if (format == WorkspaceFile && st != GapProcess::Dead && st != GapProcess::InPrompt) {
        done(false, Worksheet::tr("Can't save workspace when GAP is not in command prompt"));
        return;
    }
    QString error;
    // Shared with the wait for GAP; goes with its temporary files when the save is dropped.
    const auto writer = std::make_shared<VwsWriter>(filename);
    if (!writer->open(error)) {
        done(false, error);
        return;
    }
    // The document as it is when the save begins.
    QByteArray bytes;
    {
        const OverrideCursor busy(Qt::WaitCursor);
        QXmlStreamWriter xml(&bytes);
        q->format(xml);
    }
    const auto write = [this, writer, bytes, done](bool withWorkspace) {
        QString error;
        const OverrideCursor busy(Qt::WaitCursor);
        const bool ok = writer->addWorksheet(bytes, error) && writer->write(error);
        if (ok && withWorkspace)
            trustSavedWorkspace(writer->workspaceFilename());
        done(ok, error);
    };
    if (format != WorkspaceFile || st != GapProcess::InPrompt) {
        write(false);
        return;
    }
    // The session goes with this worksheet, and the save with it: the file is left as it was.
    session->saveWorkspace(writer->workspaceFilename(),
                           [write, done](bool ok, const QString &error) {
                               if (ok)
                                   write(true);
                               else
                                   done(false, error);
                           });
}

// A workspace this user saved opens again without a question.
void WorksheetPrivate::trustSavedWorkspace(const QString &workspace)
{
    QString error;
    const QByteArray hash = WorkspaceTrust::hashFile(workspace, &error);
    if (hash.isEmpty() || !WorkspaceTrust().add(hash, &error))
        qWarning("%s: could not remember the saved workspace: %s", qPrintable(VESK_FUNC),
                 qPrintable(error));
}

bool Worksheet::saveText(const QString &filename, QString &error)
{
    QList<gapsource::SourceBlock> blocks;
    for (const sarn::ws::Block *b = document()->firstBlock(); b; b = b->next()) {
        const auto *block = dynamic_cast<const sarn::ws::TextBlockBase *>(b);
        if (!block) {
            diag::oops(VESK_FUNC);
            continue;
        }
        gapsource::SourceBlock::Kind kind = gapsource::SourceBlock::Input;
        // An error would stop GAP's Read of the file: the input is kept from running.
        if (const auto *input = dynamic_cast<const sarn::ws::PromptBlock *>(b);
            input && failedWhenRun(input))
            kind = gapsource::SourceBlock::FailedInput;
        else if (const auto *out = dynamic_cast<const sarn::ws::OutputBlock *>(b))
            kind = out->outputType() == 0 ? gapsource::SourceBlock::Output
                                          : gapsource::SourceBlock::ErrorOutput;
        else if (sarn::ws::isTextBlock(b))
            kind = gapsource::SourceBlock::Text;
        blocks.append({kind, block->text().replace(QChar(0x2029), QLatin1Char('\n'))});
    }
    return saveFileAtomically(filename, gapsource::write(blocks), &error);
}

bool WorksheetPrivate::loadFile(const QString &filename, QString *workspace,
                                const WorkspaceQuestion &ask, QString &error)
{
    const OverrideCursor busy(Qt::WaitCursor);
    FileFormat format;
    QString why;
    if (!detectFormat(filename, format, error, &why)) {
        const QString name = QFileInfo(filename).fileName();
        error = why.isEmpty() ? Worksheet::tr("%1 cannot be read: %2").arg(name, error)
                              : Worksheet::tr("%1 is not a worksheet file (%2)").arg(name, why);
        return false;
    }
    if (format == WorksheetFile)
        return loadArchive(filename, workspace, ask, error);
    if (!loadText(filename, error))
        return false;
    fileFormat = GapSourceFile;
    return true;
}

bool Worksheet::openDocument(const QString &filename, QString &error)
{
    if (!impl->loadFile(filename, nullptr, {}, error))
        return false;
    setFilename(filename);
    setModified(false);
    return true;
}

bool Worksheet::open(const QString &filename, QString &error, const WorkspaceQuestion &ask)
{
    QString workspace;
    if (!impl->loadFile(filename, &workspace, ask, error))
        return false;
    impl->stopGap();
    impl->startGap(workspace, QFileInfo(filename).absolutePath());
    setInInput(false);
    setFilename(filename);
    setModified(false);
    return true;
}

bool Worksheet::openRecovered(const QString &xmlFile, const QString &original, QString &error)
{
    if (!load(xmlFile, error))
        return false;
    const QString suffix = QFileInfo(original).suffix().toLower();
    impl->fileFormat = suffix == QLatin1String("g")     ? GapSourceFile
                       : suffix == QLatin1String("vws") ? WorksheetFile
                                                        : WorkspaceFile;
    impl->stopGap();
    impl->startGap(QString(), original.isEmpty() ? QString() : QFileInfo(original).absolutePath());
    setInInput(false);
    if (!original.isEmpty())
        setFilename(QFileInfo(original).absoluteFilePath());
    setModified(true);
    return true;
}

bool WorksheetPrivate::loadArchive(const QString &filename, QString *workspace,
                                   const WorkspaceQuestion &ask, QString &error)
{
    VwsReader reader(filename);
    if (!reader.unpack(error)) {
        error = Worksheet::tr("%1 cannot be opened: %2")
                    .arg(QFileInfo(filename).fileName(), archiveProblem(error));
        return false;
    }
    const QString saved = reader.workspaceFilename();
    // Asked before anything changes: Cancel leaves this worksheet as it is.
    const WorkspaceChoice choice = saved.isEmpty() ? WorkspaceChoice::Load
                                   : !workspace    ? WorkspaceChoice::WorksheetOnly
                                                   : workspaceChoice(filename, saved, ask);
    if (choice == WorkspaceChoice::Cancel) {
        error.clear();
        return false;
    }
    // Read into a scratch worksheet first: a bad file leaves this one as it is.
    if (!q->load(reader.worksheetFilename(), error)) {
        // Cancelled (the window closing): nothing to say, and the worksheet may be gone.
        if (error.isEmpty())
            return false;
        error = damagedXml(QFileInfo(reader.worksheetFilename()).fileName(),
                           QFileInfo(filename).fileName(), error);
        return false;
    }
    // The file still holds its workspace, loaded or not.
    fileFormat = saved.isEmpty() ? WorksheetFile : WorkspaceFile;
    if (!workspace)
        return true;
    *workspace = choice == WorkspaceChoice::Load ? saved : QString();
    // GAP reads the workspace when it starts; otherwise nothing unpacked is needed any more.
    if (!workspace->isEmpty())
        reader.keepFiles();
    return true;
}

// Loading a workspace runs the GAP code in it: only this user's own load without a question.
WorkspaceChoice WorksheetPrivate::workspaceChoice(const QString &filename, const QString &workspace,
                                                  const WorkspaceQuestion &ask) const
{
    QString error;
    const QByteArray hash = WorkspaceTrust::hashFile(workspace, &error);
    if (hash.isEmpty())
        qWarning("%s: could not read the workspace of '%s': %s", qPrintable(VESK_FUNC),
                 qPrintable(filename), qPrintable(error));
    else if (WorkspaceTrust().isTrusted(hash))
        return WorkspaceChoice::Load;
    if (!ask) {
        qInfo("%s: not loading the workspace of '%s': not saved by this user",
              qPrintable(VESK_FUNC), qPrintable(filename));
        return WorkspaceChoice::WorksheetOnly;
    }
    const OverrideCursor arrow(Qt::ArrowCursor);
    return ask(filename);
}

// A ".g" file as blocks; a file that would make too many paragraphs is refused before the
// worksheet changes.
bool WorksheetPrivate::loadText(const QString &filename, QString &error)
{
    const QString name = QFileInfo(filename).fileName();
    QString readError;
    // Saved as UTF-8; an older file in Latin-1 keeps its characters.
    const QByteArray bytes = readFile(filename, &readError);
    if (!readError.isEmpty()) {
        error = Worksheet::tr("%1 cannot be read: %2").arg(name, readError);
        return false;
    }
    const QString text = decodeUtf8OrLatin1(bytes);
    const int maxParagraphs = sarn::ws::Worksheet::MaxParagraphs;
    const auto tooLong = [&] {
        error = Worksheet::tr("%1 has more lines than a worksheet opens (%2)")
                    .arg(name)
                    .arg(maxParagraphs);
        return false;
    };
    // Counted before the lines are split: each costs far more than its byte.
    if (text.count(QLatin1Char('\n')) >= maxParagraphs)
        return tooLong();
    QList<gapsource::SourceBlock> blocks = gapsource::read(text);
    if (blocks.isEmpty())
        blocks.append({gapsource::SourceBlock::Input, QString()});
    qsizetype paragraphs = 0;
    for (const gapsource::SourceBlock &b : std::as_const(blocks))
        paragraphs += b.text.count(QLatin1Char('\n')) + 1 + sarn::ws::Worksheet::BlockCost;
    if (paragraphs > maxParagraphs)
        return tooLong();
    if (!showBlocks(blocks)) {
        error.clear();
        return false;
    }
    return true;
}

// The blocks into the emptied document, in steps; an output follows the input it belongs to.
// False when the load was cancelled.
bool WorksheetPrivate::showBlocks(const QList<gapsource::SourceBlock> &blocks)
{
    sarn::ws::PromptBlock *input = nullptr;
    bool failed = false;
    return q->replaceBlocks(blocks.size(), [&](qsizetype i) {
        const gapsource::SourceBlock &b = blocks.at(i);
        sarn::ws::Block *block = nullptr;
        if (b.kind == gapsource::SourceBlock::Input
            || b.kind == gapsource::SourceBlock::FailedInput) {
            block = input = new sarn::ws::PromptBlock;
            failed = b.kind == gapsource::SourceBlock::FailedInput;
        } else if (b.kind == gapsource::SourceBlock::Text) {
            block = new sarn::ws::TextBlock;
            input = nullptr;
            failed = false;
        } else {
            const int type = b.kind == gapsource::SourceBlock::Output ? 0 : 1;
            auto *out = new sarn::ws::OutputBlock(type);
            if (input && !input->outputBlock(type))
                input->setOutputBlock(type, out);
            // A file of GAP source keeps how an input ended only for one that failed.
            if (failed)
                out->setRunInfo({0, sarn::ws::OutputBlock::Failed, -1, false});
            block = out;
        }
        return std::pair<sarn::ws::Block *, sarn::ws::rt::Fragment>(
            block, sarn::ws::rt::Fragment(b.text, nullptr));
    });
}

} // namespace vesk
