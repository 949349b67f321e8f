/*
 * Splits a byte stream into text records and framed messages with a state machine that can pause
 * after any byte. feed() loops over readChars(), which runs one state's handler; the handler
 * consumes bytes, may switch the state and queues finished records, which then move to the
 * caller's list in stream order. The handlers share inputBuf, which holds part of a magic, length
 * digits or a payload depending on the state, so it must be empty before its meaning changes.
 * While a variable payload sits there, inputBuf2 holds the bytes that may be its end marker.
 */
#include "vesk/proc/gapprocessparser.h"

#include "vesk/base/diagnostics.h"

#include <QtDebug>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vesk {

namespace {
// Finds the first "@" whose following bytes (as many as the chunk holds, at most the magic's
// length) match the magic. Returns `end` when there is none; `*n` receives the number of matching
// bytes.
const char *scanMagic(const QByteArray &magic, const char *p, const char *end, int *n)
{
    // A match shorter than the magic can only touch the end of the chunk. With the magic "@VESK@",
    // "ab@VE" gives offset 2 and `*n` = 3. `*n` stays unset when nothing matches, so callers test
    // for `end` first.
    while (p < end) {
        const char *at = static_cast<const char *>(std::memchr(p, '@', size_t(end - p)));
        if (!at)
            return end;
        const int k = int(std::min<ptrdiff_t>(magic.size(), end - at));
        if (std::memcmp(at, magic.constData(), size_t(k)) == 0) {
            *n = k;
            return at;
        }
        p = at + 1;
    }
    return end;
}

// The first position after the start of `buf` where the rest of `buf` could begin a magic, or -1.
int nextCandidate(const QByteArray &magic, const QByteArray &buf)
{
    // Starts at 1 because the caller has already ruled out position 0. `buf` must not be longer
    // than the magic, or the comparison would read past it. For "@V@VES" the result is 2, as
    // "@VES" can still grow into "@VESK@".
    for (int p = 1; p < buf.size(); ++p) {
        if (buf.at(p) == '@'
            && std::memcmp(buf.constData() + p, magic.constData(), size_t(buf.size() - p)) == 0)
            return p;
    }
    return -1;
}

void consume(const char **data, uint *len, uint count)
{
    *data += count;
    *len -= count;
}
} // namespace

GapProcessParser::GapProcessParser(GapProcess::OutputType outputType)
    : magic(MAGIC), outputType(outputType)
{}

void GapProcessParser::setSessionKey(const QByteArray &key)
{
    // The magic's length varies with the key (32 hex digits make 38 bytes), so the handlers use
    // magic.size(), not MAGIC_LEN. State and buffers stay untouched, so set the key before feeding
    // output: a half-read magic would be compared with the new one.
    magic = QByteArrayLiteral("@VESK") + key + '@';
}

void GapProcessParser::feed(const char *data, uint len, QList<GapMsg> &out)
{
    while (len > 0)
        readChars(&data, &len, out);
}

void GapProcessParser::readChars(const char **data, uint *len, QList<GapMsg> &out)
{
    switch (inputState) {
        case InputNormal: readCharsNormal(data, len); break;
        case InputMagic: readCharsMagic(data, len); break;
        case InputDataType: readCharsDataType(data, len); break;
        case InputDataLen: readCharsDataLen(data, len); break;
        case InputDataFixed: readCharsDataFixed(data, len); break;
        case InputDataVar: readCharsDataVar(data, len); break;
        case InputMaybeDataEnd: readCharsMaybeDataEnd(data, len); break;
    }
    if (!messages.isEmpty()) {
        out.append(messages);
        messages.clear();
    }
}

void GapProcessParser::addText(const char *data, int len)
{
    // A chunk that begins with a magic has no text before it and must not yield an empty record.
    if (len > 0)
        messages.append(GapMsg(data, len, outputType));
}

void GapProcessParser::readCharsNormal(const char **data, uint *len)
{
    const char *begin = *data;
    const char *end = begin + *len;
    int n = 0;
    const char *cand = scanMagic(magic, begin, end, &n);
    addText(begin, int(cand - begin));
    if (cand == end) {
        consume(data, len, *len);
        return;
    }
    // A whole magic leaves inputBuf empty for the length digits or payload that follow. A partial
    // one is stored and its bytes consumed, so the next chunk continues the comparison.
    if (n == magic.size()) {
        inputState = InputDataType;
    } else {
        inputBuf = QByteArray(cand, n);
        inputState = InputMagic;
    }
    consume(data, len, uint(cand - begin) + uint(n));
}

void GapProcessParser::readCharsMagic(const char **data, uint *len)
{
    const uint take = std::min<uint>(uint(magic.size() - inputBuf.size()), *len);
    inputBuf.append(*data, int(take));
    consume(data, len, take);
    // Compares whatever has arrived, even if short, so that a mismatch releases the bytes as text
    // without waiting for a full magic's length.
    if (std::memcmp(inputBuf.constData(), magic.constData(), size_t(inputBuf.size())) == 0) {
        if (inputBuf.size() == magic.size()) {
            inputBuf.clear();
            inputState = InputDataType;
        }
        return;
    }
    // Not a magic. A magic may still start inside these bytes (a chunk ending in "x@" followed
    // by "@VESK@v..."): keep that part as the new candidate, so no chunking loses a frame.
    const int p = nextCandidate(magic, inputBuf);
    if (p > 0) {
        messages.append(GapMsg(inputBuf.left(p), outputType));
        inputBuf.remove(0, p);
        return;
    }
    messages.append(GapMsg(inputBuf, outputType));
    inputBuf.clear();
    inputState = InputNormal;
}

void GapProcessParser::readCharsDataType(const char **data, uint *len)
{
    if (*len == 0)
        return;
    const char c = **data;
    consume(data, len, 1);
    if (c == 'f') {
        inputState = InputDataLen;
    } else if (c == 'v') {
        inputState = InputDataVar;
    } else {
        qCritical("%s: unknown data type '%c'", qPrintable(VESK_FUNC), c);
        // The byte may itself begin the next magic.
        if (c == '@') {
            inputBuf = QByteArray(1, c);
            inputState = InputMagic;
        } else {
            inputState = InputNormal;
        }
    }
}

quint32 GapProcessParser::get_length(const QByteArray &digits)
{
    // Only plain hex digits: a sign, blanks or "0x" never come from the support script.
    bool valid = digits.size() == LENGTH_LEN;
    for (char c : digits)
        valid = valid && std::isxdigit(static_cast<unsigned char>(c));
    // Eight hex digits fit an unsigned long; the limit also keeps the length within the int sizes
    // used for the buffer. "0000001A" gives 26, while "7fffffff" is refused.
    if (valid) {
        errno = 0;
        char *endp = nullptr;
        const unsigned long value = std::strtoul(digits.constData(), &endp, 16);
        if (errno == 0 && endp == digits.constData() + LENGTH_LEN && value < MaxFixedFrame)
            return quint32(value);
    }
    qCritical("%s: could not convert '%s' to a number", qPrintable(VESK_FUNC), digits.constData());
    return 0;
}

void GapProcessParser::readCharsDataLen(const char **data, uint *len)
{
    const uint take = std::min<uint>(uint(LENGTH_LEN - inputBuf.size()), *len);
    inputBuf.append(*data, int(take));
    consume(data, len, take);
    if (inputBuf.size() < LENGTH_LEN)
        return;
    const quint32 length = get_length(inputBuf);
    inputBuf.clear();
    // Zero stands for both a refused length and an announced length of zero: no payload is
    // collected, and the bytes after the digits are read as ordinary output.
    if (length == 0) {
        inputState = InputNormal;
        return;
    }
    inputDataLen = length;
    inputState = InputDataFixed;
}

void GapProcessParser::readCharsDataFixed(const char **data, uint *len)
{
    // Payload bytes are counted, not scanned, so a fixed frame may contain the magic itself.
    // Taking no more than is missing leaves the bytes after the frame for the next step.
    const uint take = std::min<uint>(inputDataLen - uint(inputBuf.size()), *len);
    inputBuf.append(*data, int(take));
    consume(data, len, take);
    if (uint(inputBuf.size()) < inputDataLen)
        return;
    const QByteArray payload = inputBuf;
    inputBuf.clear();
    inputDataLen = 0;
    inputState = InputNormal;
    messages.append(GapMsg::parseData(payload));
}

void GapProcessParser::appendPayload(const char *data, int len)
{
    // The limit is tested after appending, so the buffer can exceed it by the piece just added;
    // exactly maxVarFrame bytes are still accepted. Giving up changes inputState, which a caller
    // must check before it goes on with the frame.
    inputBuf.append(data, len);
    if (inputBuf.size() > maxVarFrame) {
        // An unterminated frame would otherwise collect the rest of GAP's output forever.
        qCritical("%s: frame longer than %d bytes, shown as text", qPrintable(VESK_FUNC),
                  maxVarFrame);
        messages.append(GapMsg(inputBuf, outputType));
        inputBuf.clear();
        inputBuf2.clear();
        inputState = InputNormal;
    }
}

void GapProcessParser::readCharsDataVar(const char **data, uint *len)
{
    const char *begin = *data;
    const char *end = begin + *len;
    int n = 0;
    const char *cand = scanMagic(magic, begin, end, &n);
    if (cand == end) {
        consume(data, len, *len);
        appendPayload(begin, int(end - begin));
        return;
    }
    // Only the bytes before the candidate are consumed here. The candidate itself stays in the
    // input until the frame is known to have survived the append, so that InputNormal can still
    // see it.
    consume(data, len, uint(cand - begin));
    appendPayload(begin, int(cand - begin));
    if (inputState != InputDataVar)
        return; // the frame was given up; the candidate is read again as text
    consume(data, len, uint(n));
    inputBuf2 = QByteArray(cand, n);
    inputState = InputMaybeDataEnd;
}

void GapProcessParser::readCharsMaybeDataEnd(const char **data, uint *len)
{
    // Skipped when inputBuf2 already holds the whole magic and only the byte after it is awaited,
    // which may come in a later chunk.
    if (inputBuf2.size() < magic.size()) {
        const uint take = std::min<uint>(uint(magic.size() - inputBuf2.size()), *len);
        inputBuf2.append(*data, int(take));
        consume(data, len, take);
        if (inputBuf2.size() < magic.size())
            return;
        if (std::memcmp(inputBuf2.constData(), magic.constData(), size_t(magic.size())) != 0) {
            // Payload, but the end marker may start inside these bytes.
            const int p = nextCandidate(magic, inputBuf2);
            // With "@VESK@", a held "@V" followed by "x@VE" becomes "@Vx@VE": "@Vx" joins the
            // payload and "@VE" stays as the new candidate in the same state. Without a candidate,
            // all the bytes are payload and scanning resumes.
            const QByteArray bytes = p > 0 ? inputBuf2.left(p) : inputBuf2;
            if (p > 0) {
                inputBuf2.remove(0, p);
            } else {
                inputBuf2.clear();
                inputState = InputDataVar;
            }
            appendPayload(bytes.constData(), bytes.size());
            return;
        }
    }
    if (*len == 0)
        return;
    const char c = **data;
    consume(data, len, 1);
    if (c == 'e') {
        // The copy keeps the payload while the buffers and state are reset for the output after
        // the frame. An empty payload is logged and yields no record.
        const QByteArray payload = inputBuf;
        inputBuf.clear();
        inputBuf2.clear();
        inputState = InputNormal;
        if (payload.isEmpty())
            qCritical("%s: got an empty frame", qPrintable(VESK_FUNC));
        else
            messages.append(GapMsg::parseData(payload));
        return;
    }
    qDebug("%s: got '%c', expecting '%c'", qPrintable(VESK_FUNC), c, 'e');
    // A magic without "e" after it is payload, so it goes back into the frame together with the
    // byte just read, unless that byte is "@". For "@VESK@@VESK@e" the first magic becomes
    // payload, and the second "@" starts a candidate that ends the frame.
    QByteArray bytes = inputBuf2;
    if (c == '@') {
        // Magic, magic, "e": the second magic is the end marker.
        inputBuf2 = QByteArray(1, c);
    } else {
        bytes.append(c);
        inputBuf2.clear();
        inputState = InputDataVar;
    }
    appendPayload(bytes.constData(), bytes.size());
}

} // namespace vesk
