#include "vesk/worksheet/gaptestfile.h"

#include "sarnws/wstextdocument.h"
#include "vesk/parser/parser.h"
#include "vesk/proc/gaperrorsplitter.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace vesk {

using sarn::ws::OutputBlock;
using sarn::ws::PromptBlock;

namespace {

const QChar paragraphSeparator(0x2029);

QString tr(const char *text)
{
    return QCoreApplication::translate("GapTestFile", text);
}

// A line quoted in a reason, which stays on one line of a comment.
QString quoted(const QString &line)
{
    constexpr int Shown = 60;
    QString s = line.left(Shown);
    for (QChar &c : s) {
        if (c.unicode() < 0x20 || c == paragraphSeparator)
            c = QLatin1Char(' ');
    }
    return QLatin1Char('"') + s
           + (line.size() > Shown ? QStringLiteral("...\"") : QStringLiteral("\""));
}

// The starts of line that GAP's Test() (lib/test.gi, ParseTestInput) takes for something else
// than output wherever they stand: an input, its continuation (a tab after ">" makes the whole
// file invalid), and the "#@if", "#@else", "#@fi" commands it evaluates while it reads the file.
const char *const specialStarts[] = {"gap> ", "> ", ">\t", "#@"};

// Why Test() would not read `lines` back as the output they are; empty when it would.
QString unholdable(const QStringList &lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        for (const char *start : specialStarts) {
            if (line.startsWith(QLatin1String(start)))
                return (start[0] == '#' ? tr("its output has a line that GAP's Test() would "
                                             "evaluate as a command: %1")
                                        : tr("its output has a line that GAP's Test() would run "
                                             "as input: %1"))
                    .arg(quoted(line));
        }
        // Test() skips an empty line and the "#" lines after it as a comment.
        if (line.isEmpty() && i + 1 < lines.size() && lines.at(i + 1).startsWith(QLatin1Char('#')))
            return tr("its output has an empty line before a line starting with \"#\", which "
                      "GAP's Test() skips as a comment");
    }
    return QString();
}

// GAP breaks a line of text too long for its width after width - 2 characters with a "\\".
// Printing an error report it starts counting afresh with each piece of the message, so its
// lines break elsewhere than in Test(), where the whole report goes to one stream: the message's
// lines joined again and broken as Test() breaks them.
QStringList brokenAsInTest(const QStringList &message, int width)
{
    QStringList lines;
    QString joined;
    for (const QString &line : message) {
        if (line.endsWith(QLatin1Char('\\'))) {
            joined += line.chopped(1);
            continue;
        }
        lines << joined + line;
        joined.clear();
    }
    if (!joined.isEmpty())
        lines << joined;
    const qsizetype room = (width > 0 ? width : 80) - 2;
    QStringList out;
    for (QString line : std::as_const(lines)) {
        while (line.size() > room) {
            out << line.left(room) + QLatin1Char('\\');
            line = line.mid(room);
        }
        out << line;
    }
    return out;
}

// An error report of GAP's with the traceback --alwaystrace adds, as Test() prints it at
// `width`: "Error, " and the message, then a line break. GAP 4.12's ErrorInner puts the trace
// after the message in one of three ways: " in" and the statement on the next lines (inside a
// function), " called from" (after " at FILE:LINE" when it knows where), or nothing and "not in
// any function at" on the next line. Null when the report has none of them.
QString withoutTrace(const QString &report, int width)
{
    static const QRegularExpression calledFrom(
        QStringLiteral("( at [^ ]+:[0-9]+)? called from ?$"));
    const QStringList lines = report.split(QLatin1Char('\n'));
    QStringList message;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const QString next = i + 1 < lines.size() ? lines.at(i + 1) : QString();
        if (line.endsWith(QLatin1String(" in")) && next.startsWith(QLatin1String("  "))) {
            message << line.chopped(3);
            break;
        }
        if (const QRegularExpressionMatch m = calledFrom.match(line); m.hasMatch()) {
            message << line.left(m.capturedStart());
            break;
        }
        message << line;
        if (next.startsWith(QLatin1String("not in any function at ")))
            break;
        if (i + 1 == lines.size())
            return QString();
    }
    return brokenAsInTest(message, width).join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The output with each of GAP's error reports as Test() prints it; `ok` false when one of them
// cannot be told from its trace.
QString errorReportsWithoutTraces(const QString &text, int width, bool &ok)
{
    GapErrorSplitter splitter(true);
    QList<GapErrorSplitter::Piece> pieces = splitter.feed(text);
    pieces += splitter.finish();
    QString out;
    ok = true;
    for (const GapErrorSplitter::Piece &piece : std::as_const(pieces)) {
        if (!piece.error || !piece.text.startsWith(QLatin1String("Error, "))) {
            out += piece.text;
            continue;
        }
        const QString plain = withoutTrace(piece.text, width);
        if (plain.isNull()) {
            ok = false;
            return QString();
        }
        out += plain;
    }
    return out;
}

bool isCaretLine(const QString &line)
{
    const QString t = line.trimmed();
    return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c == u'^'; });
}

// Where a report of GAP's points: a line of the input and a column in it.
struct Place {
    qsizetype line = -1;
    qsizetype column = 0;
    bool operator<=(const Place &o) const
    {
        return line < o.line || (line == o.line && column <= o.column);
    }
};

// The place in the input of column `caret` of a line GAP showed, `shownLine`, no earlier than
// `after`. GAP read the input's lines (`sent`) either joined by blanks into one line or each on
// a line of its own; both are tried. Line -1 when the line is not there.
Place placeOf(const QString &shownLine, qsizetype caret, const QStringList &sent,
              const Place &after)
{
    for (const QChar joiner : {QLatin1Char(' '), QLatin1Char('\n')}) {
        const QString stream = sent.join(joiner);
        qsizetype start = 0;
        for (const QString &gapLine : stream.split(QLatin1Char('\n'))) {
            const qsizetype offset = start + caret;
            start += gapLine.size() + 1;
            if (gapLine != shownLine)
                continue;
            // The offset in the stream, back to a line of the input.
            Place p;
            qsizetype lineStart = 0;
            for (qsizetype k = 0; k < sent.size(); ++k) {
                const qsizetype end = lineStart + sent.at(k).size();
                if (offset <= end || k + 1 == sent.size()) {
                    p = {k, std::min(offset - lineStart, sent.at(k).size())};
                    break;
                }
                lineStart = end + 1;
            }
            if (after.line < 0 || (after <= p && !(p <= after)))
                return p;
        }
    }
    return {};
}

// A line GAP printed from `at` on, its pieces broken with "\\" at their ends joined again;
// `count` says how many lines it took.
QString unbroken(const QStringList &lines, qsizetype at, qsizetype &count)
{
    QString line;
    count = 0;
    while (at + count < lines.size()) {
        const QString &piece = lines.at(at + count++);
        if (!piece.endsWith(QLatin1Char('\\')))
            return line + piece;
        line += piece.chopped(1);
    }
    return line;
}

// GAP names no place in the syntax errors and warnings of what it reads from its standard input;
// Test() reads each input from a stream of its own and adds " in stream:K", K the input's line,
// below which it shows that line as the test file has it and the carets under the fault, each
// broken as GAP breaks a line too long for `width`. `sent`: the input's lines as they went to
// GAP, `shown`: as the test file has them. False when a report's line is not
// among them.
bool placeSyntaxReports(QStringList &lines, const QStringList &sent, const QStringList &shown,
                        int width)
{
    static const QRegularExpression named(QStringLiteral(" in [^ ]+:[0-9]+$"));
    // GAP reports in reading order: each further on than the one before.
    Place before;
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (!line.startsWith(QLatin1String("Syntax error: "))
            && !line.startsWith(QLatin1String("Syntax warning: ")))
            continue;
        qsizetype sourceLines = 0;
        qsizetype caretLines = 0;
        const QString source = unbroken(lines, i + 1, sourceLines);
        const QString carets = unbroken(lines, i + 1 + sourceLines, caretLines);
        // A report naming its file is about a file GAP read; text without carets is no report.
        if (named.match(line).hasMatch() || caretLines == 0 || !isCaretLine(carets))
            continue;
        // A line break in a string would part the input's lines differently.
        if (sent.size() != shown.size()
            || std::any_of(sent.begin(), sent.end(),
                           [](const QString &l) { return l.contains(QLatin1Char('\n')); }))
            return false;
        const Place p = placeOf(source, carets.indexOf(QLatin1Char('^')), sent, before);
        if (p.line < 0)
            return false;
        QStringList report =
            brokenAsInTest({line + QStringLiteral(" in stream:%1").arg(p.line + 1)}, width);
        report += brokenAsInTest({shown.at(p.line)}, width);
        report += brokenAsInTest({QString(p.column, QLatin1Char(' ')) + carets.trimmed()}, width);
        lines.remove(i, 1 + sourceLines + caretLines);
        for (qsizetype k = 0; k < report.size(); ++k)
            lines.insert(i + k, report.at(k));
        before = p;
        i += report.size() - 1;
    }
    return true;
}

bool hasErrorReport(const QString &text)
{
    GapErrorSplitter splitter(true);
    QList<GapErrorSplitter::Piece> pieces = splitter.feed(text);
    pieces += splitter.finish();
    return std::any_of(pieces.cbegin(), pieces.cend(),
                       [](const GapErrorSplitter::Piece &p) { return p.error; });
}

QString blockText(const sarn::ws::TextBlockBase *b)
{
    return b->text().replace(paragraphSeparator, QLatin1Char('\n'));
}

// The message of this program's own that stands for an input's output (why it did not send the
// input); empty when there is none.
QString ownMessage(const PromptBlock *input)
{
    const OutputBlock *own = input->outputBlock(1);
    return own ? own->text().section(paragraphSeparator, 0, 0).trimmed() : QString();
}

// The input as the test file runs it, after GAP's prompts.
QString promptedInput(const QStringList &lines, const QString &before = QString())
{
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i)
        out += before + (i == 0 ? QLatin1String("gap> ") : QLatin1String("> ")) + lines.at(i)
               + QLatin1Char('\n');
    return out;
}

// One entry of the test file: commentary, an input with its output, or an input left out.
struct Entry {
    QString text;
    int width = 0; // of an input's output: the width it was printed for, 0 when not known
    bool input = false;
};

// What the test file holds of one input: its entry, or why it is left out.
QString entryOf(const PromptBlock *input, const QStringList &lines, Entry &entry)
{
    if (isHelpRequest(lines))
        return tr("a help request");
    if (!input->ranText().isNull() && input->ranText() != input->text())
        return tr("its output is from before the input was changed");
    if (const QString own = ownMessage(input); !own.isEmpty())
        return tr("GAP did not run it: %1").arg(quoted(own));
    entry.input = true;
    entry.text = promptedInput(lines);
    const OutputBlock *out = input->outputBlock(0);
    const QString printed = out ? blockText(out) : QString();
    const OutputBlock::RunInfo run = out ? out->runInfo() : OutputBlock::RunInfo();
    if (!out || (printed.isEmpty() && run.endBreaks <= 0))
        return QString();
    if (run.result == OutputBlock::Interrupted)
        return tr("it was interrupted");
    if (run.escapes)
        return tr("its output had terminal escapes (colours), which the worksheet keeps as "
                  "formats only");
    const TestOutput t = testOutput(printed, run.endBreaks, run.result, lines, run.width);
    if (!t.problem.isEmpty())
        return t.problem;
    entry.text += t.text;
    entry.width = run.width;
    return QString();
}

QString commentary(const sarn::ws::TextBlockBase *b)
{
    QString out = QStringLiteral("\n");
    for (const QString &line : b->text().split(paragraphSeparator))
        out += line.isEmpty() ? QStringLiteral("#\n")
                              : QStringLiteral("# ") + line + QLatin1Char('\n');
    return out;
}

QString sizeScreen(int width)
{
    return QStringLiteral("SizeScreen([ %1 ]);").arg(width);
}

} // namespace

TestOutput testOutput(const QString &printed, int endBreaks, OutputBlock::RunResult result,
                      const QStringList &inputLines, int width)
{
    TestOutput t;
    if (endBreaks == 0 && !printed.isEmpty()) {
        t.problem = tr("its output does not end with a line break, which a test file cannot hold");
        return t;
    }
    QString text = printed + QString(std::max(endBreaks, 1), QLatin1Char('\n'));
    if (result != OutputBlock::Succeeded) {
        bool ok = true;
        text = errorReportsWithoutTraces(text, width, ok);
        if (!ok) {
            t.problem = tr("its output has an error report whose traceback cannot be told from "
                           "the message");
            return t;
        }
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeLast(); // after the last line break
    // An input goes to GAP as typed; one run by an earlier version went with its comments cut.
    const QStringList output = lines;
    bool placed = placeSyntaxReports(lines, inputLines, inputLines, width);
    if (!placed) {
        lines = output;
        ParseResult parsed;
        QList<ParseError> errors;
        placed = parse(inputLines, parsed, errors) == Complete
                 && placeSyntaxReports(lines, parsed.lines, inputLines, width);
    }
    if (!placed) {
        t.problem = tr("its output has a syntax error or warning whose line of the input cannot "
                       "be found");
        return t;
    }
    t.problem = unholdable(lines);
    if (t.problem.isEmpty())
        t.text = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return t;
}

bool failedWhenRun(const PromptBlock *input)
{
    if (!ownMessage(input).isEmpty())
        return true;
    const OutputBlock *out = input->outputBlock(0);
    if (!out)
        return false;
    switch (out->runInfo().result) {
        case OutputBlock::Failed: return true;
        case OutputBlock::Succeeded:
        case OutputBlock::Interrupted: return false;
        case OutputBlock::ResultUnknown: break;
    }
    return hasErrorReport(blockText(out));
}

GapTestFile gapTestFile(const sarn::ws::TextDocument *doc, const QString &title)
{
    GapTestFile file;
    QList<Entry> entries;
    int number = 0;
    for (const sarn::ws::Block *b = doc->firstBlock(); b; b = b->next()) {
        if (sarn::ws::isTextBlock(b)) {
            const auto *text = static_cast<const sarn::ws::TextBlockBase *>(b);
            if (!text->text().trimmed().isEmpty())
                entries.append({commentary(text)});
            continue;
        }
        // Outputs come with their inputs.
        const auto *input = dynamic_cast<const PromptBlock *>(b);
        if (!input)
            continue;
        const QStringList lines = input->lines();
        if (lines.join(QString()).trimmed().isEmpty())
            continue;
        ++number;
        Entry entry;
        const QString why = entryOf(input, lines, entry);
        if (why.isEmpty()) {
            entries.append(entry);
            continue;
        }
        file.leftOut.append({number, why});
        entries.append({QStringLiteral("\n# Left out, %1:\n").arg(why)
                        + promptedInput(lines, QStringLiteral("# "))});
    }

    QString name = title;
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || c == paragraphSeparator)
            c = QLatin1Char(' ');
    }
    file.text = tr("# %1 as a GAP test file, written by VESK %2: GAP's Test() runs its inputs and\n"
                   "# compares what they print with the outputs below them.\n")
                    .arg(name, QStringLiteral(VESK_VERSION));
    int width = 0;
    for (const Entry &e : std::as_const(entries)) {
        if (e.width > 0) {
            width = e.width;
            file.text += QStringLiteral("#@exec %1\n").arg(sizeScreen(width));
            break;
        }
    }
    for (const Entry &e : std::as_const(entries)) {
        if (e.width > 0 && e.width != width) {
            width = e.width;
            file.text += QStringLiteral("gap> %1;\n").arg(sizeScreen(width));
        }
        file.text += e.text;
    }
    return file;
}

} // namespace vesk
