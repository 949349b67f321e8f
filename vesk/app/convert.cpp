/*
 * Converts a worksheet file to another format without a window, on request running its inputs in
 * GAP first. The format follows from the output file's extension. Without a run, the document is
 * opened and written straight away; with one, signals drive the steps inside a local event loop:
 * GAP's first prompt starts the inputs, the end of the run starts the writing, and the result of
 * the writing sets the exit status. A failure on the way ends the loop early with a message on
 * standard error.
 */
#include "vesk/app/convert.h"

#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/fileutils.h"
#include "vesk/proc/gapconnection.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/gaptestfile.h"
#include "vesk/worksheet/worksheet.h"
#include "vesk/worksheet/worksheetexport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace vesk {

namespace {

// GAP's own width for a test file (Test() runs at it): a run without a window prints for it.
constexpr int RunColumns = 80;

enum class Target { Worksheet, Workspace, Source, Test, Html };

// Looks at the last extension only and ignores case, so out.HTML counts as html. An unknown or
// missing extension gives nullopt, which run() reports before it opens anything.
std::optional<Target> targetOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("vws"))
        return Target::Worksheet;
    if (suffix == QLatin1String("vwp"))
        return Target::Workspace;
    if (suffix == QLatin1String("g"))
        return Target::Source;
    if (suffix == QLatin1String("tst"))
        return Target::Test;
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return Target::Html;
    return std::nullopt;
}

// One line on standard error, "vesk: " before it.
void say(const QString &text)
{
    // Line breaks and runs of spaces become single spaces, so a message quoting several lines of
    // GAP output still takes one line.
    QString line = text.simplified();
    std::fprintf(stderr, "vesk: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Shows at most ten numbers: with 12 failed inputs the first ten are followed by "...", while
// exactly ten are listed without it.
QString listed(const QList<int> &numbers)
{
    QStringList shown;
    for (int n : numbers.mid(0, 10))
        shown << QString::number(n);
    if (numbers.size() > 10)
        shown << QStringLiteral("...");
    return shown.join(QStringLiteral(", "));
}

// The state of one conversion, used for a single run(). Its handlers capture this, so the object
// has to outlive the event loop, which it does as a local of convertWorksheet().
class Conversion : public QObject
{
public:
    explicit Conversion(const ConvertRequest &request) : request(request) {}
    // The class has no Q_OBJECT, so the inherited tr() would look texts up under QObject; this one
    // gives them the context "Convert".
    static QString tr(const char *text) { return QCoreApplication::translate("Convert", text); }

    int run();

private:
    // Only reports and returns the code: it neither sets status nor stops the loop. It suits
    // failures before the loop runs, where the caller returns or stores the result; later ones go
    // through finish().
    int fail(const QString &reason)
    {
        clearProgress();
        say(reason);
        return ConvertFailed;
    }
    // Ends the event loop with `status`; the first end counts.
    void finish(int status, const QString &reason = QString());
    bool startGap();
    void runInputs();
    void runEnded();
    void write();
    void written(bool ok, const QString &error);
    void progress(int current, int total);
    void clearProgress();
    int failedInputs(QList<int> &numbers) const;

    ConvertRequest request;
    Target target = Target::Worksheet;
    Worksheet worksheet;
    QEventLoop loop;
    // Negative while the outcome is open. The first value of zero or more is final, and the
    // handlers test for it before they go on.
    int status = -1;
    bool running = false;
    bool gapEnded = false;
    bool workspaceRefused = false;
    bool progressShown = false;
    // Progress is drawn only on a terminal, so redirected error output holds no carriage returns
    // or half-erased lines.
    const bool terminal = isatty(STDERR_FILENO) == 1;
};

int Conversion::run()
{
    const std::optional<Target> t = targetOf(request.output);
    if (!t)
        return fail(tr("%1: the extension names no format to write (.vws, .vwp, .g, .tst, .html)")
                        .arg(request.output));
    target = *t;
    QString error;
    if (!request.execute) {
        if (!worksheet.openDocument(request.input, error))
            return fail(error);
        write();
    } else if (!startGap()) {
        return status;
    }
    // Writing may already have ended inside write(), as it does for .tst and .html. quit() has no
    // effect on a loop not yet started, so entering it then would wait forever.
    if (status < 0)
        loop.exec();
    return status;
}

void Conversion::finish(int code, const QString &reason)
{
    if (status >= 0)
        return;
    clearProgress();
    if (!reason.isEmpty())
        say(reason);
    status = code;
    loop.quit();
}

// Connects the handlers before it opens the worksheet, so that nothing signalled during open() is
// missed. A false result means that status already holds the failure.
bool Conversion::startGap()
{
    if (GapConnection::fromPrefs().isLocal() && GapOptions::exe().isEmpty()) {
        status = fail(tr("GAP not found: name its program in the preferences, or put gap on PATH"));
        return false;
    }
    worksheet.setHiddenScreenColumns(RunColumns);
    GapSession *session = worksheet.session();
    // As in Test(): an error returns to the top level, never into a break loop.
    session->setBreakLoop(false);
    connect(session, &GapSession::startFailed, this,
            [this, session](int code, QProcess::ExitStatus, const QString &output) {
                // Takes the best explanation there is: the session's own reason, else the first
                // line of GAP's output cut to 200 characters, else the bare exit status.
                QString why = session->lastExitReason();
                if (why.isEmpty())
                    why = output.trimmed().section(QLatin1Char('\n'), 0, 0).left(200);
                if (why.isEmpty())
                    why = tr("it exited with status %1").arg(code);
                finish(ConvertFailed, tr("GAP could not start: %1").arg(why));
            });
    connect(session, &GapSession::workspaceFailed, this, [this](const QString &said) {
        finish(ConvertFailed,
               tr("%1: its workspace did not load: %2").arg(request.input, said.left(200)));
    });
    connect(session, &GapSession::prompt, this, [this](const QString &, bool firstTime) {
        // The worksheet takes GAP's first prompt first; the run starts after it.
        if (firstTime && !running) {
            running = true;
            QTimer::singleShot(0, this, [this] { runInputs(); });
        }
    });
    connect(&worksheet, &Worksheet::gapExited, this, [this] {
        gapEnded = true;
        // Before the run this is a failure of the conversion; once inputs are running it is only
        // noted in gapEnded, and written() reports it after the file is saved.
        if (!running)
            finish(ConvertFailed, tr("GAP ended before it was ready"));
    });
    connect(&worksheet, &Worksheet::runProgress, this, &Conversion::progress);
    connect(&worksheet, &Worksheet::runFinished, this,
            [this] { QTimer::singleShot(0, this, [this] { runEnded(); }); });
    // A workspace this user did not save is not loaded behind their back.
    const WorkspaceQuestion ask = [this](const QString &) {
        // Notes that the question came up and was declined, so that the failure of open() below
        // can be explained with the choices the user has.
        workspaceRefused = !request.withoutWorkspace;
        return request.withoutWorkspace ? WorkspaceChoice::WorksheetOnly : WorkspaceChoice::Cancel;
    };
    QString error;
    if (worksheet.open(request.input, error, ask))
        return true;
    if (workspaceRefused)
        error = tr("%1: its workspace was not saved by this user on this computer, and loading it "
                   "runs the GAP code saved in it: open it in the window to decide, or give "
                   "--no-workspace to run the inputs without it")
                    .arg(request.input);
    status = fail(error);
    return false;
}

void Conversion::runInputs()
{
    // A failure may have ended the conversion between the prompt and this delayed call.
    if (status >= 0)
        return;
    worksheet.runAllPastErrors();
}

void Conversion::progress(int current, int total)
{
    if (!terminal)
        return;
    std::fprintf(stderr, "\rvesk: input %d of %d", current, total);
    std::fflush(stderr);
    progressShown = true;
}

void Conversion::clearProgress()
{
    if (!progressShown)
        return;
    progressShown = false;
    // Blanks the progress line with 40 spaces and returns to its start. Even two ten-digit numbers
    // make a line of only 36 characters, so nothing is left behind.
    std::fprintf(stderr, "\r%*s\r", 40, "");
    std::fflush(stderr);
}

// The inputs (numbered as the test file numbers them) that GAP reported an error for, did not
// take, or that were interrupted.
int Conversion::failedInputs(QList<int> &numbers) const
{
    int number = 0;
    for (const sarn::ws::Block *b = worksheet.document()->firstBlock(); b; b = b->next()) {
        const auto *input = dynamic_cast<const sarn::ws::PromptBlock *>(b);
        // Blank inputs do not count: if the second of three is empty, the third has number 2.
        if (!input || input->lines().join(QString()).trimmed().isEmpty())
            continue;
        ++number;
        const sarn::ws::OutputBlock *out = input->outputBlock(0);
        if (failedWhenRun(input)
            || (out && out->runInfo().result == sarn::ws::OutputBlock::Interrupted))
            numbers << number;
    }
    return int(numbers.size());
}

void Conversion::runEnded()
{
    if (status >= 0)
        return;
    clearProgress();
    write();
}

// Each format ends in written(), directly or through savingFinished, so the exit status is decided
// in one place. Left-out inputs of a test file are reported but do not change the status.
void Conversion::write()
{
    const auto done = [this](bool ok, const QString &error) { written(ok, error); };
    const sarn::ws::TextDocument *doc = worksheet.document();
    const QString title = QFileInfo(request.input).fileName();
    QString error;
    switch (target) {
        case Target::Worksheet:
        case Target::Workspace:
        case Target::Source: {
            const FileFormat format = target == Target::Worksheet   ? WorksheetFile
                                      : target == Target::Workspace ? WorkspaceFile
                                                                    : GapSourceFile;
            connect(&worksheet, &Worksheet::savingFinished, this, done);
            // Ends at once, or once GAP has saved its workspace.
            worksheet.save(request.output, format);
            return;
        }
        case Target::Test: {
            const GapTestFile file = gapTestFile(doc, title);
            for (const LeftOutInput &l : file.leftOut)
                say(tr("%1: input %2 left out: %3").arg(request.output).arg(l.input).arg(l.reason));
            // The second argument is passed by reference, so written() sees the message that the
            // save has put into error.
            done(saveFileAtomically(request.output, file.text, &error), error);
            return;
        }
        case Target::Html:
            done(saveFileAtomically(request.output, worksheetHtml(doc, title), &error), error);
            return;
    }
}

// A failed write outweighs everything else. After a run the file exists even when inputs failed,
// which is why that case has its own status, ConvertInputFailed; the end of GAP is reported ahead
// of single failed inputs.
void Conversion::written(bool ok, const QString &error)
{
    if (!ok) {
        finish(ConvertFailed, tr("%1 could not be written: %2").arg(request.output, error));
        return;
    }
    if (!request.execute) {
        finish(ConvertDone);
        return;
    }
    QList<int> failed;
    failedInputs(failed);
    if (gapEnded) {
        finish(ConvertInputFailed, tr("GAP ended during the run: %1")
                                       .arg(worksheet.session()->lastExitReason().isEmpty()
                                                ? tr("an input ended it")
                                                : worksheet.session()->lastExitReason().left(200)));
    } else if (!failed.isEmpty()) {
        finish(ConvertInputFailed, failed.size() == 1
                                       ? tr("input %1 reported an error").arg(failed.first())
                                       : tr("inputs %1 reported errors").arg(listed(failed)));
    } else {
        finish(ConvertDone);
    }
}

} // namespace

// Blocks until the conversion has ended and returns its status. The event loop inside needs an
// existing QCoreApplication.
int convertWorksheet(const ConvertRequest &request)
{
    Conversion conversion(request);
    return conversion.run();
}

} // namespace vesk
