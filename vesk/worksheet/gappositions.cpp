#include "vesk/worksheet/gappositions.h"

#include <optional>

namespace vesk {

namespace {

constexpr int MaxFileLength = 4096;
// Enough for any traceback; output is outside input.
constexpr int MaxPositions = 1000;
// Longer lines are not GAP's own messages (its printer breaks lines at most this wide).
constexpr int MaxLineLength = 8192;

bool startsErrorMessage(QStringView line)
{
    return line.startsWith(u"Error, ") || line.startsWith(u"Syntax error: ")
           || line.startsWith(u"Syntax warning: ");
}

bool isPlainText(QStringView s)
{
    for (const QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The position at the end of one line: "at FILE:LINE", then perhaps " called from". GAP writes
// it after the expression, which may itself hold " at ": the last "at " before the colon wins.
// Linear in the line: output is outside input.
std::optional<GapPosition> lastPosition(QStringView line)
{
    if (line.size() > MaxLineLength)
        return std::nullopt;
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    if (line.left(end).endsWith(u" called from"))
        end -= 12;
    qsizetype digits = end;
    while (digits > 0 && isAsciiDigit(line.at(digits - 1)))
        --digits;
    if (digits == end || end - digits > 9 || digits < 2 || line.at(digits - 1) != QLatin1Char(':'))
        return std::nullopt;
    const qsizetype colon = digits - 1;
    const bool syntax = line.startsWith(u"Syntax ");
    for (qsizetype p = colon - 4; p >= 0; --p) {
        const QStringView word = line.mid(p, 3);
        if (word != u"at " && !(syntax && word == u"in "))
            continue;
        if (p > 0 && !line.at(p - 1).isSpace())
            continue;
        const QStringView file = line.mid(p + 3, colon - p - 3);
        if (file.size() > MaxFileLength || !isPlainText(file) || file.front().isSpace())
            return std::nullopt;
        GapPosition found;
        found.start = int(p + 3);
        found.length = int(end - p - 3);
        found.file = file.toString();
        found.line = line.mid(digits, end - digits).toInt();
        return found;
    }
    return std::nullopt;
}

} // namespace

QList<GapPosition> gapErrorPositions(const QString &text)
{
    QList<GapPosition> found;
    bool inError = false;
    int start = 0;
    while (start <= text.size() && found.size() < MaxPositions) {
        int end = start;
        while (end < text.size() && text.at(end) != QLatin1Char('\n')
               && text.at(end) != QChar::ParagraphSeparator)
            ++end;
        const QStringView line = QStringView(text).mid(start, end - start);
        inError = inError || startsErrorMessage(line);
        if (inError) {
            if (auto p = lastPosition(line)) {
                p->start += start;
                found.append(*p);
            }
        }
        start = end + 1;
    }
    return found;
}

} // namespace vesk
