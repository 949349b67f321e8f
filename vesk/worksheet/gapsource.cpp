#include "vesk/worksheet/gapsource.h"

#include "vesk/parser/parser.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace vesk::gapsource {

namespace {

const QLatin1String HeaderNote(" (GAP reads the inputs; \"#>\" marks output, \"#%\" commentary)");
const QLatin1String OutputMark("#>");
const QLatin1String ErrorMark("#>!");
const QLatin1String TextMark("#%");
const QLatin1String BreakMark("#+");
// Starts with a mark older files counted an input line for: none of theirs reads as it.
const QLatin1String FailedMark("#+!");

QString marker(SourceBlock::Kind kind)
{
    switch (kind) {
        case SourceBlock::Output: return OutputMark;
        case SourceBlock::ErrorOutput: return ErrorMark;
        case SourceBlock::Text: return TextMark;
        case SourceBlock::FailedInput: return FailedMark;
        case SourceBlock::Input: break;
    }
    return QString();
}

// A marker line: the mark, and a blank before any text.
QString markedLine(const QString &mark, const QString &line)
{
    return line.isEmpty() ? mark : mark + QLatin1Char(' ') + line;
}

// An input with a line that would read as a mark goes after a count of its lines: a line in a
// string must stay as it is, so no line can be escaped.
bool needsCount(const QStringList &lines)
{
    for (const QString &line : lines) {
        for (const QLatin1String mark : {OutputMark, TextMark, BreakMark}) {
            if (line.startsWith(mark))
                return true;
        }
    }
    return false;
}

// The number of verbatim input lines that a "#+ N" line announces; -1 for any other line.
int countedLines(const QString &line)
{
    if (!line.startsWith(BreakMark + QLatin1Char(' ')))
        return -1;
    bool ok = false;
    const int n = line.mid(BreakMark.size() + 1).toInt(&ok);
    return ok && n > 0 ? n : -1;
}

// The lines of a text; a final line end ends the last line, it starts no empty one.
QStringList linesOf(const QString &text)
{
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (normal.endsWith(QLatin1Char('\n')))
        normal.chop(1);
    return normal.split(QLatin1Char('\n'));
}

// What a line of our own file holds: its kind and its text, or a break between two blocks.
struct OwnLine {
    SourceBlock::Kind kind = SourceBlock::Input;
    bool isBreak = false;
    QString text;
};

// The text after a mark: one blank after it belongs to the mark.
QString afterMark(const QString &line, qsizetype markSize)
{
    const qsizetype skip =
        line.size() > markSize && line.at(markSize) == QLatin1Char(' ') ? markSize + 1 : markSize;
    return line.mid(skip);
}

OwnLine classify(const QString &line)
{
    if (line == BreakMark)
        return {SourceBlock::Input, true, QString()};
    if (line.startsWith(FailedMark))
        return {SourceBlock::FailedInput, false, afterMark(line, FailedMark.size())};
    if (line.startsWith(ErrorMark))
        return {SourceBlock::ErrorOutput, false, afterMark(line, ErrorMark.size())};
    if (line.startsWith(OutputMark))
        return {SourceBlock::Output, false, afterMark(line, OutputMark.size())};
    if (line.startsWith(TextMark))
        return {SourceBlock::Text, false, afterMark(line, TextMark.size())};
    return {SourceBlock::Input, false, line};
}

QList<SourceBlock> readOwn(const QStringList &lines)
{
    QList<SourceBlock> blocks;
    bool open = false; // the last block takes lines of its kind
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (const int n = countedLines(lines.at(i)); n > 0) {
            const qsizetype taken = std::min<qsizetype>(n, lines.size() - i - 1);
            blocks.append({SourceBlock::Input, lines.mid(i + 1, taken).join(QLatin1Char('\n'))});
            i += taken;
            open = false;
            continue;
        }
        const OwnLine l = classify(lines.at(i));
        if (l.isBreak) {
            open = false;
            continue;
        }
        if (open && blocks.last().kind == l.kind) {
            blocks.last().text += QLatin1Char('\n') + l.text;
        } else {
            blocks.append({l.kind, l.text});
            open = true;
        }
    }
    return blocks;
}

bool isBlank(const QString &line)
{
    return line.trimmed().isEmpty();
}

// A group of lines that becomes one input block, first and last line inclusive.
struct LineRange {
    int first;
    int last;
};

int firstNonBlank(const QStringList &lines, int from, int to)
{
    while (from < to && isBlank(lines.at(from)))
        ++from;
    return from;
}

// The spans that are never parted: the statements, then what follows the last of them. That is
// code left open or unlexed as one span to the end, or else each run of comment lines.
QList<StatementSpan> unpartedSpans(const QStringList &lines, const QString &text)
{
    const StatementScan scan = scanStatements(text);
    QList<StatementSpan> spans = scan.statements;
    int lastLine = int(lines.size()) - 1;
    while (lastLine >= 0 && isBlank(lines.at(lastLine)))
        --lastLine;
    if (scan.restLine >= 0) {
        spans.append({scan.restLine, std::max(scan.restLine, lastLine)});
        return spans;
    }
    int line = spans.isEmpty() ? 0 : spans.last().lastLine + 1;
    while ((line = firstNonBlank(lines, line, lastLine + 1)) <= lastLine) {
        int end = line;
        while (end < lastLine && !isBlank(lines.at(end + 1)))
            ++end;
        spans.append({line, end});
        line = end + 1;
    }
    return spans;
}

QList<LineRange> groupStatements(const QStringList &lines, const QString &text)
{
    QList<LineRange> groups;
    for (const StatementSpan &s : unpartedSpans(lines, text)) {
        if (groups.isEmpty()) {
            groups.append({firstNonBlank(lines, 0, s.firstLine), s.lastLine});
            continue;
        }
        LineRange &current = groups.last();
        // Blank lines between two statements part them; the lines after the blank ones (comments)
        // go with the statement that follows.
        const int gapFirst = current.last + 1;
        bool blankBetween = false;
        for (int i = gapFirst; i < s.firstLine && !blankBetween; ++i)
            blankBetween = isBlank(lines.at(i));
        if (blankBetween)
            groups.append({firstNonBlank(lines, gapFirst, s.firstLine), s.lastLine});
        else
            current.last = std::max(current.last, s.lastLine);
    }
    return groups;
}

} // namespace

QString write(const QList<SourceBlock> &blocks)
{
    QString out = QLatin1String(Header) + HeaderNote + QLatin1Char('\n');
    // The kind of the block before, while its lines would take lines of the same kind.
    std::optional<SourceBlock::Kind> open;
    for (const SourceBlock &b : blocks) {
        const QStringList lines = b.text.split(QLatin1Char('\n'));
        const QString mark = marker(b.kind);
        const bool counted = mark.isEmpty() && needsCount(lines);
        if (counted)
            out += BreakMark + QLatin1Char(' ') + QString::number(lines.size()) + QLatin1Char('\n');
        else if (open == b.kind)
            out += BreakMark + QLatin1Char('\n');
        for (const QString &line : lines)
            out += (mark.isEmpty() ? line : markedLine(mark, line)) + QLatin1Char('\n');
        open = counted ? std::nullopt : std::optional(b.kind);
    }
    return out;
}

bool isOwnFormat(const QString &text)
{
    const QLatin1String header(Header);
    if (!text.startsWith(header))
        return false;
    const qsizetype n = header.size();
    return text.size() == n || text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\n')
           || text.at(n) == QLatin1Char('\r');
}

QList<SourceBlock> read(const QString &text)
{
    return isOwnFormat(text) ? readOwn(linesOf(text)) : splitStatements(text);
}

QList<SourceBlock> splitStatements(const QString &text)
{
    const QStringList lines = linesOf(text);
    // The lexer counts lines as linesOf() does once the line ends are "\n".
    const QString normal = lines.join(QLatin1Char('\n'));
    QList<SourceBlock> blocks;
    for (const LineRange &g : groupStatements(lines, normal))
        blocks.append(
            {SourceBlock::Input, lines.mid(g.first, g.last - g.first + 1).join(QLatin1Char('\n'))});
    return blocks;
}

} // namespace vesk::gapsource
