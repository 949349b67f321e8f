// GAP's output stream cut into text and frames: any chunking of the same bytes gives the same
// records (a parser may still wait on different bytes at the end), and no empty text records.
// The text then decoded and its error reports told apart: the same for any chunking, and no
// character lost.
#include "fuzzcommon.h"
#include "vesk/base/utf8decoder.h"
#include "vesk/proc/gaperrorsplitter.h"
#include "vesk/proc/gapprocessparser.h"

#include <algorithm>
#include <cstdint>

namespace {
// Adjacent text records of one channel joined: text may be cut anywhere.
QList<vesk::GapMsg> joined(const QList<vesk::GapMsg> &msgs)
{
    QList<vesk::GapMsg> out;
    for (const vesk::GapMsg &m : msgs) {
        if (m.type == vesk::GapMsg::Text && !out.isEmpty() && out.last().type == vesk::GapMsg::Text
            && out.last().extra == m.extra) {
            out.last().data += m.data;
            continue;
        }
        out.append(m);
    }
    return out;
}

// The text of the pieces, and an "E" or "O" for each of its characters.
QPair<QString, QString> marked(const QList<vesk::GapErrorSplitter::Piece> &pieces)
{
    QPair<QString, QString> out;
    for (const auto &p : pieces) {
        out.first += p.text;
        out.second += QString(p.text.size(), QLatin1Char(p.error ? 'E' : 'O'));
    }
    return out;
}

void checkText(const QList<vesk::GapMsg> &records, uint step)
{
    QByteArray bytes;
    vesk::Utf8Decoder decoder;
    QString chunked;
    for (const vesk::GapMsg &m : records) {
        if (m.type != vesk::GapMsg::Text)
            continue;
        bytes += m.data;
        chunked += decoder.decode(m.data);
    }
    chunked += decoder.flush();
    const QString text = vesk::decodeUtf8OrLatin1(bytes);
    FUZZ_CHECK(chunked == text);
    // Never a replacement character of the decoder's own.
    FUZZ_CHECK(bytes.contains("\xef\xbf\xbd")
               || !text.contains(QChar(QChar::ReplacementCharacter)));

    vesk::GapErrorSplitter whole(step % 2), cut(step % 2);
    QList<vesk::GapErrorSplitter::Piece> a = whole.feed(text);
    a += whole.finish();
    QList<vesk::GapErrorSplitter::Piece> b;
    for (qsizetype at = 0; at < text.size(); at += step)
        b += cut.feed(text.mid(at, step));
    b += cut.finish();
    FUZZ_CHECK(marked(a).first == text);
    FUZZ_CHECK(marked(a) == marked(b));
}

bool same(const QList<vesk::GapMsg> &a, const QList<vesk::GapMsg> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).type != b.at(i).type || a.at(i).data != b.at(i).data
            || a.at(i).extra != b.at(i).extra)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureQuiet();
    if (size == 0)
        return 0;
    // The first byte picks the size of the chunks.
    const uint step = 1 + data[0] % 13;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const uint len = uint(size - 1);
    vesk::GapProcessParser whole, chunked;
    QList<vesk::GapMsg> a, b;
    whole.feed(bytes, len, a);
    for (uint at = 0; at < len; at += step)
        chunked.feed(bytes + at, std::min(step, len - at), b);
    FUZZ_CHECK(same(joined(a), joined(b)));
    for (const vesk::GapMsg &m : std::as_const(a))
        FUZZ_CHECK(m.type != vesk::GapMsg::Text || !m.data.isEmpty());
    checkText(b, step);
    return 0;
}
