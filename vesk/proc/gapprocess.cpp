#include "vesk/proc/gapprocess.h"

#include "vesk/base/diagnostics.h"
#include "vesk/base/utf8decoder.h"
#include "vesk/proc/gapprocess_p.h"
#include "vesk/proc/gapprocesswrapper.h"

#include <QDebug>

#include <cstdio>

namespace vesk {

namespace {

QString textOf(const QList<GapMsg> &msgs)
{
    QByteArray bytes;
    for (const GapMsg &m : msgs) {
        if (m.type == GapMsg::Text)
            bytes += m.data;
    }
    return decodeUtf8OrLatin1(bytes);
}

// The traffic log: everything sent to GAP, on standard output, each line after "<-- ".
void logSent(const QByteArray &bytes)
{
    static bool sentLast = false;
    static bool any = false;
    QByteArray out;
    if (!sentLast) {
        if (any)
            out += '\n';
        out += "<-- ";
    }
    for (char c : bytes) {
        out += c;
        if (c == '\n')
            out += "<-- ";
    }
    sentLast = true;
    any = true;
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int GapProcess::commandTimeout = 30000;

GapProcess::GapProcess(const GapCommand &cmd, int width, int height, QObject *parent)
    : QObject(parent), cmd(cmd), width(width), height(height),
      impl(std::make_unique<GapProcessPrivate>(this))
{}

GapProcess::~GapProcess() = default;

void GapProcess::start()
{
    impl->start(cmd, width, height);
}

GapProcess::State GapProcess::state() const
{
    return impl->state;
}

qint64 GapProcess::processId() const
{
    return impl->proc ? impl->proc->processId() : 0;
}

QString GapProcess::startupOutput() const
{
    return impl->startupOutput;
}

QString GapProcess::exitReason() const
{
    return impl->reason;
}

GapTransport *GapProcess::transport() const
{
    return impl->proc ? impl->proc->transport() : nullptr;
}

// GAP's reader takes a line of its standard input in pieces of at most this many bytes (its line
// buffer, less room for the end): each piece is one read, and the prompt hook runs before each.
constexpr int GapReadPiece = 32766;

// The lines of an input go to GAP as they are, each ending in a line break: GAP counts them as
// its terminal would.
QString GapProcessPrivate::inputText(const QStringList &lines, int *reads)
{
    const QString text = lines.join(QLatin1Char('\n'));
    int count = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const qsizetype bytes = line.toUtf8().size() + 1;
        count += int((bytes + GapReadPiece - 1) / GapReadPiece);
    }
    *reads = count;
    return text + QLatin1Char('\n');
}

void GapProcess::writeInput(const QStringList &lines, bool getGlobals)
{
    impl->writeInput(lines, getGlobals);
}

bool GapProcess::writeBatch(const QList<QStringList> &inputs, bool getGlobals)
{
    return impl->writeBatch(inputs, getGlobals);
}

int GapProcess::batchInputsLeft() const
{
    return impl->batchLeft;
}

bool GapProcess::takeBatchInput()
{
    return impl->takeBatchInput();
}

bool GapProcess::batchStopped() const
{
    return impl->batchWasStopped;
}

bool GapProcess::runCommand(const QString &command, const QString &args, const QString &input,
                            QObject *context, CommandCallback done)
{
    if (command.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "!command.isEmpty()");
        return false;
    }
    return impl->runCommand(command, args, input, context, std::move(done));
}

bool GapProcess::canRunCommand() const
{
    return impl->canRunCommand();
}

void GapProcess::sendIntr()
{
    if (impl->state == Loading || impl->state == Busy)
        impl->sendIntr();
}

void GapProcess::close()
{
    impl->close();
}

void GapProcess::setScreenWidth(int columns)
{
    impl->setScreenWidth(columns);
}

int GapProcess::screenWidth() const
{
    return impl->wantedWidth > 0 ? impl->wantedWidth : impl->sentWidth;
}

void GapProcess::setBreakLoop(bool on)
{
    impl->setBreakLoop(on);
}

GapProcessPrivate::GapProcessPrivate(GapProcess *q) : q(q)
{
    commandLimit.setSingleShot(true);
    connect(&commandLimit, &QTimer::timeout, this, &GapProcessPrivate::commandTimedOut);
}

GapProcessPrivate::~GapProcessPrivate()
{
    close();
}

void GapProcessPrivate::setState(GapProcess::State s)
{
    if (s == state)
        return;
    state = s;
    Q_EMIT q->stateChanged();
}

void GapProcessPrivate::start(const GapCommand &cmd, int width, int)
{
    if (proc) {
        diag::assertionFailed(VESK_FUNC, "!proc");
        return;
    }
    command = cmd;
    // A fresh GAP's streams start afresh; its error reports carry traces with --alwaystrace.
    decoders[0] = Utf8Decoder();
    decoders[1] = Utf8Decoder();
    errorSplitter = GapErrorSplitter(cmd.args.contains(QLatin1String("--alwaystrace")));
    setScreenWidth(width);
    setState(GapProcess::Starting);
    reason.clear();
    endReason.clear();
    firstAttempt = true;
    startAttempt(command.args);
}

void GapProcessPrivate::startAttempt(const QStringList &args)
{
    proc = new GapProcessWrapper(this);
    connect(proc, &GapProcessWrapper::started, this, &GapProcessPrivate::childStarted);
    connect(proc, &GapProcessWrapper::error, this, &GapProcessPrivate::childError);
    // The fallback leaves the workspace out: nothing needs to travel for it.
    const QStringList uploads = firstAttempt ? command.uploads : QStringList();
    proc->setStartAnnouncedOnly(firstAttempt && !command.fallbackArgs.isEmpty());
    proc->start(args, command.workingDir, command.connection, uploads);
}

void GapProcessPrivate::dropAttempt()
{
    if (!proc)
        return;
    endReason = proc->reason();
    proc->disconnect(this);
    disconnect(proc, nullptr, this, nullptr);
    proc->deleteLater();
    proc = nullptr;
}

QString GapProcessPrivate::attemptReason() const
{
    return proc ? proc->reason() : endReason;
}

void GapProcessPrivate::childStarted()
{
    connect(proc, &GapProcessWrapper::message, this, &GapProcessPrivate::message);
    connect(proc, &GapProcessWrapper::finished, this, &GapProcessPrivate::childFinished);
    setState(GapProcess::Loading);
    GapProcess::StartResult result = GapProcess::Success;
    if (!firstAttempt)
        result = (command.flags & GapCommand::ExplicitWorkspace) ? GapProcess::WorkspaceFailed
                                                                 : GapProcess::SavedWorkspaceFailed;
    Q_EMIT q->started(result, textOf(firstAttempt ? QList<GapMsg>() : failedOutput));
}

// The first attempt died before GAP was up: the fallback runs once; otherwise GAP did not start.
void GapProcessPrivate::childError(int exitCode, QProcess::ExitStatus exitStatus,
                                   QList<GapMsg> output)
{
    dropAttempt();
    if (firstAttempt && !command.fallbackArgs.isEmpty()) {
        firstAttempt = false;
        failedOutput = output;
        qDebug() << "first invocation failed:" << output << endReason;
        startAttempt(command.fallbackArgs);
        return;
    }
    reason = endReason;
    setState(GapProcess::Dead);
    Q_EMIT q->error(exitCode, exitStatus, textOf(output));
}

void GapProcessPrivate::childFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (proc) {
        reason = attemptReason();
        dropAttempt();
    }
    lateReply = false;
    if (cmdInfo)
        endCommand({false, QString(), GapProcess::tr("GAP ended")});
    flushText();
    setState(GapProcess::Dead);
    Q_EMIT q->finished(exitCode, exitStatus);
}

void GapProcessPrivate::message(GapMsg msg)
{
    if (holding || !pending.isEmpty()) {
        pending.append(std::move(msg));
        dispatchPending();
        return;
    }
    dispatch(msg);
}

// Also called from within a dispatch (a batch prompt's input taken at once): the loop there
// goes on, in order, without the stack growing with every input.
void GapProcessPrivate::dispatchPending()
{
    while (!holding && !pending.isEmpty())
        dispatch(pending.takeFirst());
}

void GapProcessPrivate::dispatch(const GapMsg &msg)
{
    switch (msg.type) {
        case GapMsg::Text: doOutput(msg.data, msg.outputType()); break;
        case GapMsg::Reply: doReply(decodeUtf8OrLatin1(msg.data)); break;
        case GapMsg::Prompt: doPrompt(decodeUtf8OrLatin1(msg.data)); break;
        case GapMsg::Script: Q_EMIT q->script(decodeUtf8OrLatin1(msg.data)); break;
        case GapMsg::Markup: doMarkup(decodeUtf8OrLatin1(msg.data)); break;
        case GapMsg::Globals: Q_EMIT q->globalsChanged(msg.data, msg.globalsChange()); break;
        case GapMsg::Variables: Q_EMIT q->variables(msg.data); break;
        case GapMsg::HelpPage: Q_EMIT q->helpPage(msg.data); break;
        case GapMsg::Status: doStatus(msg.data); break;
        default: VESK_NOT_REACHED(); break;
    }
}

void GapProcessPrivate::interruptCommand(const QString &function, bool prompted)
{
    if (!cmdInfo)
        return;
    diag::oops(function);
    endCommand({false, QString(), GapProcess::tr("GAP printed something other than its answer")});
    if (prompted)
        return;
    // After what GAP prints at once, unless that holds a prompt.
    QMetaObject::invokeMethod(
        this,
        [this, seen = promptCount] {
            if (seen != promptCount || !proc || cmdInfo || controlPending)
                return;
            controlPending = true;
            promptReached();
        },
        Qt::QueuedConnection);
}

void GapProcessPrivate::endCommand(GapProcess::CommandResult result)
{
    commandLimit.stop();
    const std::unique_ptr<CommandInfo> info = std::move(cmdInfo);
    if (!info->context || !info->done)
        return;
    // Queued to the context: the callback runs only while it lives, and never in the middle of
    // what GAP sends or of close().
    QMetaObject::invokeMethod(
        info->context.data(), [done = std::move(info->done), result] { done(result); },
        Qt::QueuedConnection);
}

void GapProcessPrivate::commandTimedOut()
{
    if (!cmdInfo)
        return;
    const QString limit = QString::number(commandLimit.interval() / 1000.0);
    qWarning("%s: GAP did not answer within %s s", qPrintable(VESK_FUNC), qPrintable(limit));
    endCommand(
        {false, QString(), GapProcess::tr("GAP did not answer within %1 s").arg(limit), true});
    // GAP still computes the command: nothing goes to it before its reply, and an interrupt
    // may end it.
    lateReply = true;
    setState(GapProcess::Busy);
}

void GapProcessPrivate::doOutput(const QByteArray &data, GapProcess::OutputType type)
{
    if (data.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "data_len != 0");
        return;
    }
    // GAP's flush character (code 3) is not text, and ends every frame: it cuts the output, but
    // not a character.
    Utf8Decoder &decoder = decoders[type == GapProcess::Stderr ? 1 : 0];
    const char *p = data.constData();
    const char *end = p + data.size();
    while (p < end) {
        while (p < end && *p == '\003')
            ++p;
        const char *run = p;
        while (p < end && *p != '\003')
            ++p;
        if (p != run)
            doText(decoder.decode(QByteArrayView(run, p - run)), type);
    }
}

void GapProcessPrivate::doText(const QString &text, GapProcess::OutputType type)
{
    if (text.isEmpty())
        return;
    interruptCommand(VESK_FUNC);
    if (!gotPrompt) {
        if (startupOutput.size() < 4096)
            startupOutput += text.left(4096 - startupOutput.size());
    } else if (type == GapProcess::Stderr) {
        Q_EMIT q->output(text, type);
    } else {
        // GAP's error reports reach us on standard output: told by their shape.
        pieces.clear();
        errorSplitter.feed(text, pieces);
        // A copy that shares the list: a receiver may bring more output while we emit.
        const QList<GapErrorSplitter::Piece> current = pieces;
        for (const GapErrorSplitter::Piece &piece : current)
            Q_EMIT q->output(piece.text, piece.error ? GapProcess::Stderr : GapProcess::Stdout);
    }
}

void GapProcessPrivate::flushText()
{
    for (int type = 0; type < 2; ++type) {
        if (decoders[type].hasPending())
            doText(decoders[type].flush(), GapProcess::OutputType(type));
    }
    for (const GapErrorSplitter::Piece &piece : errorSplitter.finish())
        Q_EMIT q->output(piece.text, piece.error ? GapProcess::Stderr : GapProcess::Stdout);
}

void GapProcessPrivate::doPrompt(const QString &text)
{
    ++promptCount;
    lateReply = false;
    interruptCommand(VESK_FUNC, true);
    flushText();
    if (batchLeft > 0) {
        doBatchPrompt(text);
        return;
    }
    const bool seen = gotPrompt;
    gotPrompt = true;
    controlPending = true;
    // The state first: a client may send the next input from within the prompt signal.
    setState(GapProcess::InPrompt);
    Q_EMIT q->prompt(text, !seen);
    promptReached();
}

void GapProcessPrivate::doBatchPrompt(const QString &text)
{
    // The state first: a client may take the next input from within the prompt signal.
    setState(GapProcess::InPrompt);
    holding = true;
    Q_EMIT q->prompt(text, false);
}

void GapProcessPrivate::doStatus(const QByteArray &status)
{
    if (status == "error") {
        Q_EMIT q->inputFailed();
        return;
    }
    if (status.startsWith("line=")) {
        bool ok = false;
        const int line = status.mid(5).toInt(&ok);
        if (ok && line > 0)
            Q_EMIT q->inputLine(line);
        return;
    }
    if (status != "batch-stopped")
        return;
    // GAP read and dropped the rest: the prompt that follows reads control lines again.
    batchLeft = 0;
    batchWasStopped = true;
}

bool GapProcessPrivate::writeBatch(const QList<QStringList> &inputs, bool getGlobals)
{
    if (inputs.isEmpty() || batchLeft > 0 || !controlPending || !proc
        || state != GapProcess::InPrompt)
        return false;
    QString text;
    QList<int> reads;
    reads.reserve(inputs.size());
    for (const QStringList &input : inputs) {
        int n = 0;
        text += inputText(input, &n);
        reads.append(n);
    }
    batchWasStopped = false;
    controlPending = false;
    writeChild(controlLine(true, getGlobals, reads) + text);
    batchLeft = int(inputs.size()) - 1;
    setState(GapProcess::Busy);
    return true;
}

bool GapProcessPrivate::takeBatchInput()
{
    if (batchLeft == 0 || !holding)
        return false;
    holding = false;
    --batchLeft;
    setState(GapProcess::Busy);
    // Taken outside a dispatch: nothing else would hand out what waits.
    if (!pending.isEmpty())
        QMetaObject::invokeMethod(this, &GapProcessPrivate::dispatchPending, Qt::QueuedConnection);
    return true;
}

void GapProcessPrivate::promptReached()
{
    if (!controlPending || !proc)
        return;
    if (!held.isEmpty()) {
        const HeldInput next = held.takeFirst();
        writeAtPrompt(next.text, next.names, next.reads);
        setState(GapProcess::Busy);
    } else if (settingsChanged()) {
        writeChild(controlLine(false, false));
    }
}

bool GapProcessPrivate::settingsChanged() const
{
    return (wantedWidth > 0 && wantedWidth != sentWidth) || wantedBreak != sentBreak;
}

QString GapProcessPrivate::controlLine(bool go, bool names, const QList<int> &reads,
                                       const QString &command)
{
    QString line = QStringLiteral("#vesk");
    if (wantedWidth > 0 && wantedWidth != sentWidth) {
        line += QStringLiteral(" width=%1").arg(wantedWidth);
        sentWidth = wantedWidth;
    }
    if (wantedBreak != sentBreak) {
        line += wantedBreak ? QLatin1String(" break=1") : QLatin1String(" break=0");
        sentBreak = wantedBreak;
    }
    if (names)
        line += QLatin1String(" names");
    if (!reads.isEmpty() && (reads.size() > 1 || reads.first() != 1)) {
        // GAP reads every byte of its input with a system call of its own: N inputs of R reads
        // each are "N*R".
        line += QLatin1String(" reads=");
        for (qsizetype i = 0, next = 0; i < reads.size(); i = next) {
            while (next < reads.size() && reads.at(next) == reads.at(i))
                ++next;
            if (i > 0)
                line += QLatin1Char(',');
            if (next - i > 1)
                line += QString::number(next - i) + QLatin1Char('*');
            line += QString::number(reads.at(i));
        }
    }
    if (!command.isEmpty())
        line += QLatin1String(" command=") + command;
    if (go)
        line += QLatin1String(" go");
    return line + QLatin1Char('\n');
}

void GapProcessPrivate::writeAtPrompt(const QString &text, bool names, int reads)
{
    // Without a process, writeChild() says so.
    if (proc && !controlPending) {
        held.append({text, names, reads});
        return;
    }
    controlPending = false;
    writeChild(controlLine(true, names, {reads}) + text);
}

void GapProcessPrivate::setScreenWidth(int columns)
{
    // GAP's own bounds for SizeScreen.
    wantedWidth = columns > 0 ? std::clamp(columns, 20, 4096) : 0;
    promptReached();
}

void GapProcessPrivate::setBreakLoop(bool on)
{
    wantedBreak = on ? 1 : 0;
    promptReached();
}

void GapProcessPrivate::doMarkup(const QString &text)
{
    interruptCommand(VESK_FUNC);
    Q_EMIT q->markup(text);
}

void GapProcessPrivate::doReply(const QString &text)
{
    if (cmdInfo) {
        endCommand({true, text, QString()});
    } else if (lateReply) {
        qWarning("%s: a reply too late: %s", qPrintable(VESK_FUNC), qPrintable(text.left(200)));
        lateReply = false;
        setState(GapProcess::InPrompt);
    } else {
        qCritical("%s: output: %s", qPrintable(VESK_FUNC), qPrintable(text));
        return;
    }
    // Done, the script waits for a control line again.
    controlPending = true;
    promptReached();
}

void GapProcessPrivate::writeInput(const QStringList &lines, bool getGlobals)
{
    if (lines.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "!lines.isEmpty()");
        return;
    }
    // The prompt hook reads no control line within an input: it is told how many reads it takes.
    int reads = 0;
    const QString text = inputText(lines, &reads);
    writeAtPrompt(text, getGlobals, reads);
    setState(GapProcess::Busy);
}

void GapProcessPrivate::writeChild(const QString &text)
{
    if (!proc) {
        diag::assertionFailed(VESK_FUNC, "proc");
        return;
    }
    const QByteArray bytes = text.toUtf8();
    logSent(bytes);
    proc->write(bytes);
}

bool GapProcessPrivate::canRunCommand() const
{
    return proc && controlPending && !cmdInfo && batchLeft == 0 && state == GapProcess::InPrompt;
}

bool GapProcessPrivate::runCommand(const QString &cmd, const QString &args, const QString &input,
                                   QObject *context, GapProcess::CommandCallback done)
{
    const QString fn = VESK_FUNC;
    if (cmdInfo) {
        diag::assertionFailed(fn, "cmdInfo == __null");
        return false;
    }
    if (cmd.isEmpty()) {
        diag::assertionFailed(fn, "!command.isEmpty()");
        return false;
    }
    // The name is a word of the control line; no command of the support script takes arguments.
    if (cmd.contains(QLatin1Char(' ')) || cmd.contains(QLatin1Char('\n')) || !args.isEmpty()) {
        diag::assertionFailed(fn, "a one-word command without arguments");
        return false;
    }
    if (!proc) {
        diag::assertionFailed(fn, "proc");
        return false;
    }
    if (!controlPending) {
        diag::assertionFailed(fn, "controlPending");
        return false;
    }
    controlPending = false;
    // The prompt hook runs the input itself, as one line: GAP's reader never sees it, so it
    // counts no line of GAP's input and leaves nothing in a LogTo transcript.
    QString line = input;
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    writeChild(controlLine(false, false, {}, cmd) + line + QLatin1Char('\n'));

    cmdInfo = std::make_unique<CommandInfo>();
    cmdInfo->context = context;
    cmdInfo->done = std::move(done);
    commandLimit.start(GapProcess::commandTimeout);
    return true;
}

void GapProcessPrivate::sendIntr()
{
    if (!(proc && proc->isStarted())) {
        diag::assertionFailed(VESK_FUNC, "proc && running");
        return;
    }
    proc->sendIntr();
}

void GapProcessPrivate::close()
{
    held.clear();
    batchLeft = 0;
    holding = false;
    pending.clear();
    controlPending = false;
    lateReply = false;
    if (cmdInfo)
        endCommand({false, QString(), GapProcess::tr("GAP was closed")});
    dropAttempt();
}

} // namespace vesk
