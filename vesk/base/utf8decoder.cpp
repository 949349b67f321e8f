#include "vesk/base/utf8decoder.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk {

namespace {

// How many bytes the sequence a lead byte begins has: 0 when it begins none (a continuation
// byte, the overlong leads C0 and C1, F5 and above).
inline int sequenceLength(uchar b)
{
    if (b < 0xc2)
        return b < 0x80 ? 1 : 0;
    if (b < 0xe0)
        return 2;
    if (b < 0xf0)
        return 3;
    return b < 0xf5 ? 4 : 0;
}

// Whether `c` may stand at `index` (1 to 3) of a sequence led by `lead`. The second byte's
// narrower ranges keep out overlong forms, surrogates and code points above U+10FFFF.
inline bool continues(uchar lead, int index, uchar c)
{
    if (index > 1)
        return (c & 0xc0) == 0x80;
    switch (lead) {
        case 0xe0: return c >= 0xa0 && c <= 0xbf;
        case 0xed: return c >= 0x80 && c <= 0x9f;
        case 0xf0: return c >= 0x90 && c <= 0xbf;
        case 0xf4: return c >= 0x80 && c <= 0x8f;
        default: return (c & 0xc0) == 0x80;
    }
}

// Writes the character of a complete, valid sequence of `n` bytes.
inline void putSequence(const uchar *s, int n, char16_t *&out)
{
    char32_t cp = 0;
    switch (n) {
        case 2: cp = char32_t(s[0] & 0x1f) << 6 | (s[1] & 0x3f); break;
        case 3:
            cp = char32_t(s[0] & 0x0f) << 12 | char32_t(s[1] & 0x3f) << 6 | (s[2] & 0x3f);
            break;
        default:
            cp = char32_t(s[0] & 0x07) << 18 | char32_t(s[1] & 0x3f) << 12
                 | char32_t(s[2] & 0x3f) << 6 | (s[3] & 0x3f);
            break;
    }
    if (cp < 0x10000) {
        *out++ = char16_t(cp);
    } else {
        *out++ = QChar::highSurrogate(cp);
        *out++ = QChar::lowSurrogate(cp);
    }
}

// Copies the ASCII bytes at the start of [p, end) to `out`, as many as it can in whole blocks;
// the rest is left to the caller.
inline void copyAscii(const uchar *&p, const uchar *end, char16_t *&out)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (_mm_movemask_epi8(bytes))
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        p += 16;
        out += 16;
    }
#endif
    while (end - p >= 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull)
            break;
        for (int i = 0; i < 8; ++i)
            out[i] = p[i];
        out += 8;
        p += 8;
    }
}

// Decodes [p, end) into `o` (room for one unit a byte). Returns where a character that the
// bytes end inside of starts, `end` when there is none.
const uchar *decodeInto(const uchar *p, const uchar *end, char16_t *&o)
{
    // A local pointer: writes through the caller's could alias the bytes read.
    char16_t *out = o;
    while (p < end) {
        // Most of GAP's output is ASCII: whole blocks of it while it is.
        copyAscii(p, end, out);
        if (p == end)
            break;
        const uchar lead = *p;
        const int n = sequenceLength(lead);
        if (n == 1) {
            *out++ = lead;
            ++p;
            continue;
        }
        int have = 1;
        while (have < n && p + have < end && continues(lead, have, p[have]))
            ++have;
        if (n > 0 && have == n) {
            putSequence(p, n, out);
            p += n;
        } else if (n > 0 && p + have == end) {
            o = out;
            return p;
        } else {
            // Not UTF-8: the byte's Latin-1 character; what follows is read afresh.
            *out++ = lead;
            ++p;
        }
    }
    o = out;
    return end;
}

} // namespace

QString Utf8Decoder::decode(QByteArrayView bytes)
{
    if (pendingLength > 0)
        return decodeWithPending(bytes);
    if (bytes.isEmpty())
        return QString();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = begin;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = p + bytes.size();
    const uchar *tail = decodeInto(p, end, out);
    pendingLength = int(end - tail);
    std::memcpy(pending, tail, size_t(pendingLength));
    text.truncate(out - begin);
    return text;
}

QString Utf8Decoder::decodeWithPending(QByteArrayView bytes)
{
    const uchar lead = pending[0];
    const int n = sequenceLength(lead);
    qsizetype used = 0;
    while (pendingLength < n && used < bytes.size()
           && continues(lead, pendingLength, uchar(bytes[used])))
        pending[pendingLength++] = uchar(bytes[used++]);
    if (pendingLength < n && used == bytes.size())
        return QString(); // still cut off
    QString head;
    if (pendingLength == n) {
        char16_t units[2];
        char16_t *out = units;
        putSequence(pending, n, out);
        head = QString(reinterpret_cast<const QChar *>(units), out - units);
        pendingLength = 0;
    } else {
        head = flush();
    }
    return head + decode(bytes.sliced(used));
}

QString Utf8Decoder::flush()
{
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char *>(pending), pendingLength);
    pendingLength = 0;
    return text;
}

QString decodeUtf8OrLatin1(QByteArrayView bytes)
{
    Utf8Decoder decoder;
    QString text = decoder.decode(bytes);
    if (decoder.hasPending())
        text += decoder.flush();
    return text;
}

} // namespace vesk
