#include "vesk/worksheet/worksheet.h"

#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/platform.h"
#include "vesk/help/helplink.h"
#include "vesk/parser/parser.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/worksheet/worksheetscriptproxy.h"
#include "vesk/worksheet/wscompleter.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QXmlStreamWriter>
#include <QtDebug>

namespace vesk {

namespace {
int untitledCount = 0;
}

struct WorksheetPrivate {
    explicit WorksheetPrivate(Worksheet *q)
        : q(q), scriptProxy(new WorksheetScriptProxy(q)), completer(q)
    {
    }

    void startGap(const QString &workspace, const QString &workingDir);
    void forkCommand(const GapCommand &cmd);
    void stopGap();
    void writeInput(const QStringList &lines, bool getGlobals);
    void writeFakeInput(const QStringList &lines, const QString &text, bool getGlobals);
    bool saveArchive(const QString &filename, FileFormat format, QString &error);
    bool saveWorkspace(const QString &path, QString &error);
    bool loadArchive(const QString &filename, QString &workspace, QString &error);
    bool loadText(const QString &filename);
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
    GapProcess *proc = nullptr;
    WsCompleter completer;
    FileFormat fileFormat = WorkspaceFile;
    int width = -1;
    int height = -1;
    bool resizeQueued = false;
};

Worksheet::Worksheet(QWidget *parent) : sarn::ws::Worksheet(parent), impl(new WorksheetPrivate(this))
{
    applyPrefs();
    connect(document(), &sarn::ws::TextDocument::modificationChanged, this,
            &Worksheet::modificationChanged);
    document()->setLinkProcessor(&normalizeHelpLink);
}

Worksheet::~Worksheet()
{
    impl->stopGap();
    if (impl->proc)
        qFatal("ASSERT: \"%s\" in file %s, line %d", "!proc", __FILE__, __LINE__);
    delete impl;
}

WsCompleter *Worksheet::completer() const
{
    return &impl->completer;
}

void Worksheet::applyPrefs()
{
    setFont(Prefs().value(Prefs::WorksheetFont));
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
    return !isModified() && impl->filename.isEmpty() && first && sarn::ws::isPromptBlock(first) &&
           !first->next() &&
           static_cast<const sarn::ws::PromptBlock *>(first)->text().isEmpty();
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
    return impl->proc ? impl->proc->state() : GapProcess::Dead;
}

bool Worksheet::isRunning() const
{
    return impl->proc != nullptr;
}

FileFormat Worksheet::fileFormat() const
{
    return impl->fileFormat;
}

// ---------------------------------------------------------------------------------------------
// GAP

void Worksheet::start()
{
    if (impl->proc) {
        diag::assertionFailed(QStringLiteral("void vesk::Worksheet::start()"), "!impl->proc");
        return;
    }
    startInput(QStringLiteral("gap> "));
    impl->startGap(QString(), impl->fileDir());
    setInInput(false);
    setModified(false);
}

void WorksheetPrivate::startGap(const QString &workspace, const QString &workingDir)
{
    completer.clearNames();
    GapCommand cmd = makeGapCommand(workspace, {QStringLiteral("-n"), QStringLiteral("-T")});
    cmd.workingDir = workingDir;
    forkCommand(cmd);
}

void WorksheetPrivate::forkCommand(const GapCommand &cmd)
{
    const QString fn = QStringLiteral("void vesk::WorksheetPrivate::forkCommand(const vesk::GapCommand&)");
    if (proc) {
        diag::assertionFailed(fn, "proc == 0");
        return;
    }
    if (cmd.args.isEmpty()) {
        diag::assertionFailed(fn, "!cmd.args.isEmpty()");
        return;
    }
    proc = new GapProcess(cmd, width, height, q);
    QObject::connect(proc, &GapProcess::started, q, &Worksheet::gapStarted);
    QObject::connect(proc, &GapProcess::finished, q, &Worksheet::gapDied);
    QObject::connect(proc, &GapProcess::error, q, &Worksheet::gapError);
    QObject::connect(proc, &GapProcess::stateChanged, q, &Worksheet::gapStateChanged);
    QObject::connect(proc, &GapProcess::output, q, &Worksheet::gapOutput);
    QObject::connect(proc, &GapProcess::markup, q, &Worksheet::gapMarkup);
    QObject::connect(proc, &GapProcess::prompt, q, &Worksheet::gapPrompt);
    QObject::connect(proc, &GapProcess::globalsChanged, q, &Worksheet::gapGlobalsChanged);
    QObject::connect(proc, &GapProcess::script, q, &Worksheet::gapScript);
    proc->start();
    Q_EMIT q->gapStateChanged();
}

void WorksheetPrivate::stopGap()
{
    if (!proc)
        return;
    proc->disconnect(q);
    proc->close();
    q->gapDied(0, QProcess::NormalExit);
}

void Worksheet::restartGap()
{
    impl->stopGap();
    impl->startGap(QString(), impl->fileDir());
}

void Worksheet::interruptGap()
{
    if (impl->proc)
        impl->proc->sendIntr();
}

void Worksheet::gapStarted(GapProcess::StartResult result, QString output)
{
    qDebug("%s: %d \"%s\"", "void vesk::Worksheet::gapStarted(vesk::GapProcess::StartResult, QString)",
           int(result), qPrintable(output));
}

void Worksheet::gapError(int, QProcess::ExitStatus, QString output)
{
    qDebug("%s: \"%s\"", "void vesk::Worksheet::gapError(int, QProcess::ExitStatus, QString)",
           qPrintable(output));
    const bool modified = isModified();
    if (isEmpty())
        clear();
    writeError(QString());
    setModified(modified);
    Q_EMIT gapStateChanged();
}

void Worksheet::gapDied(int, QProcess::ExitStatus)
{
    if (impl->proc) {
        impl->proc->disconnect(this);
        impl->proc->deleteLater();
    }
    impl->proc = nullptr;
    Q_EMIT gapExited();
    Q_EMIT gapStateChanged();
}

void Worksheet::gapOutput(QString text, GapProcess::OutputType type)
{
    writeOutput(text, type != GapProcess::Stderr, false);
}

void Worksheet::gapMarkup(QString text)
{
    writeOutput(text, true, true);
}

void Worksheet::gapPrompt(QString text, bool first_time)
{
    if (first_time)
        setInInput(true);
    else if (text == QLatin1String("> "))
        continueInput();
    else
        startInput(text);
}

void Worksheet::gapGlobalsChanged(const char *data, uint len, GapProcess::GlobalsChange change)
{
    if (change == GapProcess::GlobalsAdded)
        impl->completer.addNames(data, len);
    else
        impl->completer.removeNames(data, len);
}

void Worksheet::gapScript(QString text)
{
    impl->scriptProxy->runScript(text);
}

// ---------------------------------------------------------------------------------------------
// Input

void Worksheet::processInput(const QStringList &lines)
{
    if (!impl->proc || impl->proc->state() != GapProcess::InPrompt) {
        diag::assertionFailed(
            QStringLiteral("virtual void vesk::Worksheet::processInput(const QStringList&)"),
            "impl->proc && impl->proc->state() == GapProcess::InPrompt");
        return;
    }
    resetHistoryNavigation();
    if (isHelpRequest(lines)) {
        const QString topic = lines.first().simplified().mid(1).simplified();
        impl->writeFakeInput({gapHelpCommand(topic)}, lines.first(), false);
        return;
    }
    ParseResult result;
    QList<ParseError> errors;
    switch (parse(lines, result, errors)) {
    case Complete:
        // Nothing to send would leave the worksheet waiting for a prompt that never comes.
        if (!result.lines.isEmpty()) {
            impl->writeInput(result.lines, true);
            break;
        }
        Q_FALLTHROUGH();
    case Errors:
        if (errors.isEmpty()) {
            writeError(tr("Syntax error"));
            resumeInput(0, 0);
            break;
        }
        for (const ParseError &e : errors)
            highlightError(e.line, e.firstColumn, e.lastColumn, e.message);
        resumeInput(errors.first().line, errors.first().firstColumn);
        break;
    case Incomplete:
        continueInput();
        break;
    }
}

void WorksheetPrivate::writeInput(const QStringList &lines, bool getGlobals)
{
    if (!proc) {
        diag::assertionFailed(
            QStringLiteral("void vesk::WorksheetPrivate::writeInput(const QStringList&, bool)"),
            "proc");
        return;
    }
    proc->writeInput(lines, getGlobals);
    q->addHistory(lines.join(QLatin1Char('\n')));
}

void WorksheetPrivate::writeFakeInput(const QStringList &lines, const QString &text, bool getGlobals)
{
    if (!proc) {
        diag::assertionFailed(QStringLiteral("void vesk::WorksheetPrivate::writeFakeInput(const "
                                             "QStringList&, const QString&, bool)"),
                              "proc");
        return;
    }
    proc->writeInput(lines, getGlobals);
    q->addHistory(text);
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
        case Qt::Key_Enter:
            e->ignore();
            return;
        default:
            break;
        }
        QTextEdit::keyPressEvent(e);
        const QTextCursor r = c.regionAtCursor();
        const QTextCursor region = c.region();
        const bool overlaps = !region.isNull() && r.hasSelection() &&
                              r.selectionStart() < region.selectionEnd() + 1 &&
                              region.selectionStart() < r.selectionEnd();
        if (overlaps && r.selectionEnd() - r.selectionStart() >= 2)
            c.completeRegion(r);
        else
            c.hidePopup();
        return;
    }
    if (e->key() == Qt::Key_Tab && e->modifiers() == Qt::NoModifier &&
        sarn::ws::isPromptBlock(sarn::ws::Block::blockAt(textCursor()))) {
        c.completeRegion(c.regionAtCursor());
        e->accept();
        return;
    }
    sarn::ws::Worksheet::keyPressEvent(e);
}

void Worksheet::resizeEvent(QResizeEvent *e)
{
    sarn::ws::Worksheet::resizeEvent(e);
    if (!impl->resizeQueued) {
        impl->resizeQueued = true;
        QTimer::singleShot(0, this, &Worksheet::resize_idle);
    }
}

void Worksheet::resize_idle()
{
    impl->resizeQueued = false;
    if (width() == 0 && height() == 0) {
        impl->width = impl->height = -1;
        return;
    }
    // The terminal size has no effect on GAP; nothing else to pass on.
}

// ---------------------------------------------------------------------------------------------
// Saving and opening

void Worksheet::save(const QString &filename, FileFormat format)
{
    setDocState(Saving);
    QString error;
    const bool ok = format == GapSourceFile ? saveText(filename, error)
                                            : impl->saveArchive(filename, format, error);
    if (ok) {
        setFilename(filename);
        setModified(false);
        impl->fileFormat = format;
    }
    setDocState(Idle);
    Q_EMIT savingFinished(ok, error);
}

void Worksheet::save(const QString &filename)
{
    save(filename, impl->fileFormat);
}

bool WorksheetPrivate::saveArchive(const QString &filename, FileFormat format, QString &error)
{
    const GapProcess::State st = q->gapState();
    const bool withWorkspace = format == WorkspaceFile;
    if (withWorkspace && st != GapProcess::Dead && st != GapProcess::InPrompt) {
        error = Worksheet::tr("Can't save workspace when GAP is not in command prompt");
        return false;
    }
    VwsWriter writer(filename);
    if (!writer.open(error))
        return false;
    if (withWorkspace && st == GapProcess::InPrompt) {
        if (!saveWorkspace(writer.workspaceFilename(), error))
            return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QByteArray bytes;
    {
        QXmlStreamWriter xml(&bytes);
        q->format(xml);
    }
    const bool ok = writer.addWorksheet(bytes, error) && writer.write(error);
    QApplication::restoreOverrideCursor();
    return ok;
}

bool WorksheetPrivate::saveWorkspace(const QString &path, QString &error)
{
    if (!proc) {
        diag::assertionFailed(QStringLiteral("bool vesk::WorksheetPrivate::saveWorkspace(const "
                                             "QString&, QString&)"),
                              "proc");
        return false;
    }
    QString output;
    // GAP may end while it saves: the process object goes with it, this object stays.
    const bool ok = proc->runCommand(QStringLiteral("run-command"), QString(),
                                     gapSaveWorkspaceCommand(path), output);
    if (!ok) {
        error = Worksheet::tr("Failed");
        return false;
    }
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r|\u2029"));
    for (const QString &line : output.split(lineBreak)) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line == QLatin1String("true"))
            return true;
        if (line.startsWith(QLatin1String("Couldn't open file")))
            error = Worksheet::tr("could not save workspace");
        else
            error = Worksheet::tr("unknown output: '%1'").arg(line);
        return false;
    }
    error = Worksheet::tr("empty output");
    return false;
}

bool Worksheet::saveText(const QString &filename, QString &error)
{
    QString text;
    bool first = true;
    for (const sarn::ws::Block *b = document()->firstBlock(); b; b = b->next()) {
        const auto *block = dynamic_cast<const sarn::ws::TextBlockBase *>(b);
        if (!block) {
            diag::oops(QStringLiteral("bool vesk::Worksheet::saveText(const QString&, QString&)"));
            continue;
        }
        const QStringList lines = block->text().split(QChar(0x2029));
        if (!first)
            text += QLatin1Char('\n');
        first = false;
        if (sarn::ws::isTextBlock(b))
            text += QLatin1String("# ") + lines.join(QLatin1String("\n# "));
        else
            text += lines.join(QLatin1Char('\n'));
    }
    return saveFileAtomically(filename, text, &error);
}

bool Worksheet::open(const QString &filename, QString &error)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FileFormat format;
    if (!detectFormat(filename, format, error)) {
        QApplication::restoreOverrideCursor();
        return false;
    }
    QString workspace;
    if (format == WorksheetFile) {
        if (!impl->loadArchive(filename, workspace, error)) {
            QApplication::restoreOverrideCursor();
            return false;
        }
        impl->fileFormat = workspace.isEmpty() ? WorksheetFile : WorkspaceFile;
    } else {
        impl->loadText(filename);
        impl->fileFormat = GapSourceFile;
    }
    impl->stopGap();
    impl->startGap(workspace, QFileInfo(filename).absolutePath());
    setInInput(false);
    setFilename(filename);
    setModified(false);
    QApplication::restoreOverrideCursor();
    return true;
}

bool WorksheetPrivate::loadArchive(const QString &filename, QString &workspace, QString &error)
{
    VwsReader reader(filename);
    if (!reader.unpack(error))
        return false;
    // Read into a scratch worksheet first: a bad file leaves this one as it is.
    if (!q->load(reader.worksheetFilename(), error)) {
        error = Worksheet::tr("loadXml failed: %1").arg(error);
        return false;
    }
    workspace = reader.workspaceFilename();
    // GAP reads the workspace when it starts; a worksheet alone needs nothing kept.
    if (!workspace.isEmpty())
        reader.keepFiles();
    return true;
}

bool WorksheetPrivate::loadText(const QString &filename)
{
    const QString text = readFileText(filename);
    q->clear();
    auto *block = new sarn::ws::PromptBlock;
    q->document()->appendBlock(block);
    block->setText(text);
    return true;
}

} // namespace vesk
