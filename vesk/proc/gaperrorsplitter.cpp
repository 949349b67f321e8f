#include "vesk/proc/gaperrorsplitter.h"

#include <QtAlgorithms>

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk {

namespace {

enum class Start { None, Partial, Error, Syntax };

const QLatin1StringView errorStart("Error, ");
const QLatin1StringView syntaxStart("Syntax error: ");
// How GAP's Where() ends a trace: the outermost level, or the depth it stops at.
const QLatin1StringView traceEnds[] = {
    QLatin1StringView("not in any function at "),
    QLatin1StringView(" called from read-eval loop at "),
    QLatin1StringView("...  at "),
};
// A report's line is compared by its start only.
constexpr qsizetype LineKept = 64;

Start reportStart(QStringView rest)
{
    // Most lines are told by their first character.
    if (rest.isEmpty() || (rest.front() != u'E' && rest.front() != u'S'))
        return Start::None;
    if (rest.startsWith(errorStart))
        return Start::Error;
    if (rest.startsWith(syntaxStart))
        return Start::Syntax;
    if (errorStart.startsWith(rest) || syntaxStart.startsWith(rest))
        return Start::Partial;
    return Start::None;
}

// Where the first line after `from` starts that begins with a report's first character, or
// that the text ends in front of; -1 when there is none.
qsizetype nextCandidate(QStringView text, qsizetype from)
{
    const char16_t *const begin = text.utf16();
    const char16_t *p = begin + from;
    const char16_t *const end = begin + text.size();
    auto candidate = [&](const char16_t *newline) {
        return newline + 1 == end || newline[1] == u'E' || newline[1] == u'S';
    };
#ifdef __SSE2__
    // Sixteen characters at a time, a bit for each that is a line break.
    const __m128i newlines = _mm_set1_epi16(u'\n');
    while (end - p >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
        quint32 mask = quint32(_mm_movemask_epi8(
            _mm_packs_epi16(_mm_cmpeq_epi16(a, newlines), _mm_cmpeq_epi16(b, newlines))));
        while (mask) {
            const int at = qCountTrailingZeroBits(mask);
            if (candidate(p + at))
                return p + at + 1 - begin;
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (*p == u'\n' && candidate(p))
            return p + 1 - begin;
    }
    return -1;
}

// The line of carets GAP puts under the fault of a syntax error.
bool isCaretLine(QStringView line)
{
    line = line.trimmed();
    return !line.isEmpty()
           && std::all_of(line.begin(), line.end(), [](QChar c) { return c == u'^'; });
}

} // namespace

void GapErrorSplitter::add(QList<Piece> &out, QStringView text, bool error) const
{
    if (text.isEmpty())
        return;
    if (!out.isEmpty() && out.last().error == error)
        out.last().text += text;
    else
        out.append(Piece{text.toString(), error});
}

void GapErrorSplitter::startReport(QStringView rest)
{
    if (reportStart(rest) == Start::Error) {
        mode = tracebacks ? Trace : ErrorLine;
    } else {
        mode = SyntaxReport;
        syntaxLinesLeft = 3;
    }
    line.clear();
}

bool GapErrorSplitter::endsReport(QStringView text)
{
    switch (mode) {
        case ErrorLine: return true;
        case Trace:
            return std::any_of(std::begin(traceEnds), std::end(traceEnds),
                               [&](QLatin1StringView end) { return text.startsWith(end); });
        case SyntaxReport: return --syntaxLinesLeft == 0 || isCaretLine(text);
        case Output: break;
    }
    return false;
}

QList<GapErrorSplitter::Piece> GapErrorSplitter::feed(const QString &text)
{
    QList<Piece> out;
    feed(text, out);
    return out;
}

void GapErrorSplitter::feed(const QString &piece, QList<Piece> &out)
{
    const QString text = held.isEmpty() ? piece : held + piece;
    held.clear();
    const qsizetype first = out.size();
    const QStringView all(text);
    qsizetype pos = 0;
    qsizetype runStart = 0;
    bool runError = mode != Output;
    while (pos < all.size()) {
        if (atLineStart && mode == Output) {
            const Start s = reportStart(all.sliced(pos));
            if (s == Start::Partial) {
                add(out, all.sliced(runStart, pos - runStart), runError);
                held = all.sliced(pos).toString();
                return;
            }
            if (s != Start::None) {
                add(out, all.sliced(runStart, pos - runStart), runError);
                runStart = pos;
                runError = true;
                startReport(all.sliced(pos));
            }
        }
        if (mode == Output) {
            // On to the next line that could begin a report.
            const qsizetype next = nextCandidate(all, pos);
            atLineStart = next >= 0 || all.back() == u'\n';
            pos = next >= 0 ? next : all.size();
            continue;
        }
        const qsizetype newline = all.indexOf(u'\n', pos);
        const qsizetype lineEnd = newline < 0 ? all.size() : newline + 1;
        if (mode != Output && line.size() < LineKept)
            line += all.sliced(pos, std::min(lineEnd - pos, LineKept - line.size()));
        pos = lineEnd;
        atLineStart = newline >= 0;
        if (newline >= 0 && mode != Output) {
            if (endsReport(line)) {
                add(out, all.sliced(runStart, pos - runStart), true);
                runStart = pos;
                runError = false;
                mode = Output;
            }
            line.clear();
        }
    }
    if (runStart == 0 && out.size() == first) {
        // Output with no report in it goes on as it is, without a copy.
        if (!text.isEmpty())
            out.append(Piece{text, runError});
        return;
    }
    add(out, all.sliced(runStart), runError);
}

QList<GapErrorSplitter::Piece> GapErrorSplitter::finish()
{
    QList<Piece> out;
    add(out, held, false);
    held.clear();
    line.clear();
    mode = Output;
    atLineStart = true;
    return out;
}

} // namespace vesk
