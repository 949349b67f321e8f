// GAP's output stream cut into text and frames: any chunking of the same bytes gives the same
// records (a parser may still wait on different bytes at the end), and no empty text records.
#include "fuzzcommon.h"
#include "vesk/proc/gapprocessparser.h"

#include <algorithm>
#include <cstdint>

namespace {
// Adjacent text records of one channel joined: text may be cut anywhere.
QList<vesk::GapMsg> joined(const QList<vesk::GapMsg> &msgs)
{
    QList<vesk::GapMsg> out;
    for (const vesk::GapMsg &m : msgs) {
        if (m.type == vesk::GapMsg::Text && !out.isEmpty() &&
            out.last().type == vesk::GapMsg::Text && out.last().extra == m.extra) {
            out.last().data += m.data;
            continue;
        }
        out.append(m);
    }
    return out;
}

bool same(const QList<vesk::GapMsg> &a, const QList<vesk::GapMsg> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).type != b.at(i).type || a.at(i).data != b.at(i).data ||
            a.at(i).extra != b.at(i).extra)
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
    return 0;
}
