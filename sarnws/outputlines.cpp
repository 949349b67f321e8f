/*
 * Keeps many formatted paragraphs in little memory and gives ranges of them back as fragments,
 * plain text or XML. Text goes into chunks of bytes; a finished paragraph gets a short record in
 * its chunk, with formats as indices into two shared tables. The last paragraph stays open, its
 * text stored but its record not yet written, until another starts, so that appended output can
 * continue it. Readers go through visit(), which finds the chunk, replays its records and adds the
 * open paragraph. Records refer back to the formats before them, so commitLine() and readLine()
 * must track these alike.
 */
#include "sarnws/outputlines.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBlockFormat>

#include <algorithm>
#include <cstring>

namespace sarn::ws {

namespace {

// A chunk takes paragraphs until its text has this many bytes: small enough that finding a
// paragraph decodes little, large enough that its bookkeeping does not count.
constexpr qsizetype ChunkBytes = 64 * 1024;
// Paragraphs written to a file at a time.
constexpr int WriteSlice = 1024;
// How many of the latest formats a new run's format is compared with before it is added.
constexpr int RecentFormats = 16;

// A paragraph's record, in the low two bits of its first number.
enum Kind : quint64 {
    Empty = 0,  // no runs; the paragraph format of the one before
    // A run of 5 bytes gives 5 << 2 | 1 = 21. Up to 31 bytes (125) the whole record is one byte;
    // 32 bytes (129) need two.
    OneRun = 1, // the rest of the number: the length of one run in the format of the run before
    Full = 2,   // the rest: the number of runs; then the paragraph format, each run's length
                // and its format with the flags below
};
// The flags take the two bits under the format's index: a plain run in format 3 is written as 3 <<
// 2 | 1 = 13.
constexpr quint64 PlainFlag = 1;
constexpr quint64 Utf16Flag = 2;

// Seven bits a byte, the lowest first, with the high bit set on each byte but the last: 300
// becomes 0xAC 0x02.
void putNumber(QByteArray &out, quint64 n)
{
    while (n >= 0x80) {
        out.append(char((n & 0x7f) | 0x80));
        n >>= 7;
    }
    out.append(char(n));
}

// Moves `at` past the number. It stops at the end of the data or after 64 bits, returning the bits
// gathered by then.
quint64 takeNumber(const QByteArray &in, qsizetype &at)
{
    quint64 n = 0;
    for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
        const auto byte = quint64(uchar(in.at(at++)));
        n |= (byte & 0x7f) << shift;
        if (!(byte & 0x80))
            break;
    }
    return n;
}

// Each run holds whole characters; a byte order mark at a run's start is text, which
// QString::fromUtf8 would drop.
QStringDecoder utf8Decoder()
{
    return QStringDecoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless
                                                    | QStringConverter::Flag::ConvertInitialBom);
}

} // namespace

// The offset is not recorded: a reader adds up the lengths before it. So runs must fill a chunk's
// text without gaps, in the order of their records.
struct OutputLines::Run {
    qsizetype offset = 0; // in its chunk's text
    qsizetype length = 0; // bytes
    // Index into charFormats.
    int format = 0;
    bool plain = false;
    bool utf16 = false;
};

// A paragraph lies wholly in one chunk, and the formats kept here let reading start at a chunk
// without the ones before it.
struct OutputLines::Chunk {
    QByteArray text;
    QByteArray meta; // the records of its paragraphs
    int firstLine = 0;
    int lines = 0; // paragraphs recorded in meta (the open one is not)
    // The formats before its first record.
    int charFormat = 0;
    int blockFormat = 0;
};

struct OutputLines::Line {
    int blockFormat = 0;
    std::vector<Run> runs;
};

// Where a reader stands: `line` is the paragraph it reads next, `meta` and `text` are where that
// one's record and bytes begin, and the formats are those its record may refer back to.
struct OutputLines::Position {
    size_t chunk = 0;
    int line = 0;
    qsizetype meta = 0;
    qsizetype text = 0;
    int charFormat = 0;
    int blockFormat = 0;
};

OutputLines::OutputLines()
{
    clear();
}

OutputLines::~OutputLines() = default;

void OutputLines::clear()
{
    chunks.clear();
    // Entry 0 is the default format in both tables, so the last-used indices, set to 0 below, name
    // an entry from the start.
    charFormats = {QTextCharFormat()};
    blockFormats = {QTextBlockFormat()};
    open = false;
    openRuns.clear();
    openBlockFormat = lastCharFormat = lastBlockFormat = 0;
}

int OutputLines::committedCount() const
{
    return chunks.empty() ? 0 : chunks.back().firstLine + chunks.back().lines;
}

// `open` is false only while the store is empty: startLine() and truncate() both leave a paragraph
// open.
int OutputLines::count() const
{
    return committedCount() + (open ? 1 : 0);
}

// The first paragraph continues the open one, so appending two paragraphs to a store of three
// leaves four, not five. addBlocks() would leave five.
void OutputLines::append(const rt::Fragment &fragment)
{
    for (int i = 0; i < fragment.count(); ++i) {
        if (i == 0 && open)
            continueLine(fragment.at(i));
        else
            startLine(fragment.at(i));
    }
}

void OutputLines::addBlock(const rt::Block &block)
{
    startLine(block);
}

void OutputLines::addBlocks(const rt::Fragment &fragment, int from, int to)
{
    for (int i = from; i < to; ++i)
        startLine(fragment.at(i));
}

OutputLines::Chunk &OutputLines::openChunk()
{
    // Tested only between paragraphs, so a chunk may pass ChunkBytes by the whole length of its
    // last paragraph.
    if (chunks.empty() || chunks.back().text.size() >= ChunkBytes) {
        if (!chunks.empty()) {
            // Full: what it reserved for growing goes back.
            chunks.back().text.squeeze();
            chunks.back().meta.squeeze();
        }
        Chunk c;
        c.firstLine = committedCount();
        c.charFormat = lastCharFormat;
        c.blockFormat = lastBlockFormat;
        // 80 KiB: a paragraph that starts just under the limit has another 16 KiB before the
        // buffer must be moved.
        c.text.reserve(ChunkBytes + ChunkBytes / 4);
        chunks.push_back(std::move(c));
    }
    return chunks.back();
}

void OutputLines::startLine(const rt::Block &block)
{
    // Must come before openChunk(): the record belongs in the chunk with the paragraph's text, and
    // a new chunk takes its firstLine and formats from what is committed.
    if (open)
        commitLine();
    openChunk();
    open = true;
    openRuns.clear();
    openBlockFormat = blockFormatIndex(block.format());
    addRuns(block.runs());
}

void OutputLines::continueLine(const rt::Block &block)
{
    // As rt::Fragment::append: the paragraph format takes what the continuation sets.
    if (!block.format().properties().isEmpty()) {
        // A copy is merged and looked up anew, as other paragraphs may use the same table entry.
        QTextBlockFormat f = blockFormats.at(openBlockFormat);
        f.merge(block.format());
        openBlockFormat = blockFormatIndex(f);
    }
    addRuns(block.runs());
}

void OutputLines::addRuns(const QList<rt::TextRun> &runs)
{
    QByteArray &text = chunks.back().text;
    for (const rt::TextRun &r : runs) {
        // An empty run shows nothing and is written as nothing.
        if (r.text.isEmpty())
            continue;
        Run run;
        run.offset = text.size();
        run.format = charFormatIndex(r.format);
        run.plain = r.plain;
        // UTF-8 cannot carry an unpaired surrogate, so text with one is kept as raw UTF-16 and
        // comes back unchanged.
        run.utf16 = !QStringView(r.text).isValidUtf16();
        if (run.utf16) {
            text.append(reinterpret_cast<const char *>(r.text.constData()),
                        r.text.size() * qsizetype(sizeof(QChar)));
        } else {
            // Three bytes for each UTF-16 unit is the most UTF-8 needs: a surrogate pair takes
            // four bytes for two units. The excess is cut off after encoding.
            text.resize(run.offset + r.text.size() * 3);
            QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
            const char *end = utf8.appendToBuffer(text.data() + run.offset, r.text);
            text.truncate(end - text.constData());
        }
        run.length = text.size() - run.offset;
        Run *last = openRuns.empty() ? nullptr : &openRuns.back();
        // Runs of one format that follow each other are one, as in a text document.
        if (last && last->format == run.format && last->plain == run.plain
            && last->utf16 == run.utf16 && last->offset + last->length == run.offset) {
            // This also rejoins a surrogate pair split between two appends: each half was stored
            // as UTF-16, and the bytes now stand side by side.
            last->length += run.length;
        } else {
            openRuns.push_back(run);
        }
    }
}

// Writes the shortest record that fits. Text is already in the chunk, so only lengths and formats
// are added.
void OutputLines::commitLine()
{
    Chunk &c = chunks.back();
    if (openRuns.empty() && openBlockFormat == lastBlockFormat) {
        putNumber(c.meta, Empty);
    } else if (openRuns.size() == 1 && openBlockFormat == lastBlockFormat
               && openRuns.front().format == lastCharFormat && !openRuns.front().plain
               && !openRuns.front().utf16) {
        putNumber(c.meta, quint64(openRuns.front().length) << 2 | OneRun);
    } else {
        // Only this kind of record changes the running formats; the two above are chosen when the
        // formats they rely on stay as they were.
        putNumber(c.meta, quint64(openRuns.size()) << 2 | Full);
        putNumber(c.meta, quint64(openBlockFormat));
        for (const Run &run : openRuns) {
            putNumber(c.meta, quint64(run.length));
            putNumber(c.meta, quint64(run.format) << 2 | (run.plain ? PlainFlag : 0)
                                  | (run.utf16 ? Utf16Flag : 0));
            lastCharFormat = run.format;
        }
        lastBlockFormat = openBlockFormat;
    }
    ++c.lines;
    open = false;
    openRuns.clear();
}

OutputLines::Position OutputLines::seek(int line) const
{
    // The last chunk that starts at or before `line`.
    const auto after = std::upper_bound(chunks.begin(), chunks.end(), line,
                                        [](int l, const Chunk &c) { return l < c.firstLine; });
    Position p;
    p.chunk = size_t(std::max<ptrdiff_t>(0, after - chunks.begin() - 1));
    const Chunk &c = chunks.at(p.chunk);
    p.line = c.firstLine;
    p.charFormat = c.charFormat;
    p.blockFormat = c.blockFormat;
    Line skipped;
    while (p.line < line && readLine(p, skipped)) {
    }
    return p;
}

// Reads the record at `p` and moves past it; at the open paragraph or the end it returns false and
// leaves `p` alone.
bool OutputLines::readLine(Position &p, Line &line) const
{
    if (p.line >= committedCount())
        return false;
    // The step to the next chunk waits for the next read, so after a read p.chunk is still the
    // chunk with that line's text, as visit() needs.
    while (p.meta >= chunks.at(p.chunk).meta.size()) {
        const Chunk &next = chunks.at(++p.chunk);
        p.meta = p.text = 0;
        p.charFormat = next.charFormat;
        p.blockFormat = next.blockFormat;
    }
    const Chunk &c = chunks.at(p.chunk);
    const quint64 head = takeNumber(c.meta, p.meta);
    line.runs.clear();
    switch (head & 3) {
        case Empty: line.blockFormat = p.blockFormat; break;
        case OneRun: {
            line.blockFormat = p.blockFormat;
            Run run;
            run.offset = p.text;
            run.length = qsizetype(head >> 2);
            run.format = p.charFormat;
            line.runs.push_back(run);
            p.text += run.length;
            break;
        }
        default: {
            const quint64 runs = head >> 2;
            line.blockFormat = int(takeNumber(c.meta, p.meta));
            for (quint64 i = 0; i < runs; ++i) {
                Run run;
                run.offset = p.text;
                run.length = qsizetype(takeNumber(c.meta, p.meta));
                const quint64 format = takeNumber(c.meta, p.meta);
                run.format = int(format >> 2);
                run.plain = format & PlainFlag;
                run.utf16 = format & Utf16Flag;
                line.runs.push_back(run);
                p.text += run.length;
                p.charFormat = run.format;
            }
            p.blockFormat = line.blockFormat;
            break;
        }
    }
    ++p.line;
    return true;
}

// Clamps the range to what is stored. The Line passed to `f` is reused for the next paragraph, so
// `f` must not keep a reference to it.
void OutputLines::visit(int from, int to,
                        const std::function<void(const Line &, const Chunk &)> &f) const
{
    from = std::max(from, 0);
    to = std::min(to, count());
    const int committed = committedCount();
    if (from < std::min(to, committed)) {
        Position p = seek(from);
        Line line;
        while (p.line < std::min(to, committed) && readLine(p, line))
            f(line, chunks.at(p.chunk));
    }
    // The open paragraph has no record and is passed from openRuns. With 5 committed, the range 3
    // to 6 reads 3 and 4 above and 5 here.
    if (open && from <= committed && to > committed)
        f(Line{openBlockFormat, openRuns}, chunks.back());
}

// With `plainFormat`, plain runs take that format and are no longer marked plain; without it they
// keep their stored format and the mark.
rt::Fragment OutputLines::paragraphs(int from, int to, const QTextCharFormat *plainFormat) const
{
    rt::Fragment out;
    QStringDecoder utf8 = utf8Decoder();
    visit(from, to, [&](const Line &line, const Chunk &c) {
        rt::Block block;
        block.setFormat(blockFormats.at(line.blockFormat));
        for (const Run &run : line.runs) {
            rt::TextRun r;
            const char *bytes = c.text.constData() + run.offset;
            if (run.utf16) {
                r.text = QString(run.length / qsizetype(sizeof(QChar)), Qt::Uninitialized);
                std::memcpy(r.text.data(), bytes, size_t(r.text.size()) * sizeof(QChar));
            } else {
                r.text = QString(run.length, Qt::Uninitialized);
                const QChar *end =
                    utf8.appendToBuffer(r.text.data(), QByteArrayView(bytes, run.length));
                r.text.truncate(end - r.text.constData());
            }
            r.format = run.plain && plainFormat ? *plainFormat : charFormats.at(run.format);
            r.plain = run.plain && !plainFormat;
            block.addRun(r);
        }
        out.addBlock(block);
    });
    return out;
}

QString OutputLines::plainText(int from, int to, QChar separator) const
{
    // UTF-8 has at least as many bytes as UTF-16 has characters: the bytes bound the size.
    qsizetype bound = 0;
    visit(from, to, [&](const Line &line, const Chunk &) {
        for (const Run &run : line.runs)
            bound += run.length;
        // Room for a separator, one more than needed in all. "ab" and a two-byte letter give a
        // bound of 3 + 3 = 6 for 4 characters; the rest is cut off at the end.
        ++bound;
    });
    QString text(bound, Qt::Uninitialized);
    QChar *out = text.data();
    QStringDecoder utf8 = utf8Decoder();
    bool first = true;
    visit(from, to, [&](const Line &line, const Chunk &c) {
        if (!first)
            *out++ = separator;
        first = false;
        for (const Run &run : line.runs) {
            const char *bytes = c.text.constData() + run.offset;
            if (run.utf16) {
                std::memcpy(out, bytes, size_t(run.length));
                out += run.length / qsizetype(sizeof(QChar));
            } else {
                out = utf8.appendToBuffer(out, QByteArrayView(bytes, run.length));
            }
        }
    });
    text.truncate(out - text.constData());
    return text;
}

// Keeps the first `from` paragraphs. With ten in one chunk, truncate(4) leaves three records and
// paragraph 3 open, so count() is 4 and a later append() continues that paragraph.
void OutputLines::truncate(int from)
{
    if (from >= count())
        return;
    if (from <= 0) {
        clear();
        return;
    }
    // Paragraph from - 1 becomes the open one again: its record goes, its text stays.
    // seek() finds it in the chunk that holds it: its record starts there.
    const Position p = seek(from - 1);
    // Read through a copy: `p` has to keep the place and the formats before the paragraph, `end`
    // gives where its text stops.
    Position end = p;
    Line line;
    readLine(end, line);
    chunks.resize(p.chunk + 1);
    Chunk &c = chunks.back();
    c.meta.truncate(p.meta);
    c.text.truncate(end.text);
    c.lines = from - 1 - c.firstLine;
    open = true;
    openRuns = line.runs;
    openBlockFormat = line.blockFormat;
    // The formats before the reopened paragraph, not its own: commitLine() will compare it with
    // these when it writes the record again.
    lastCharFormat = p.charFormat;
    lastBlockFormat = p.blockFormat;
}

void OutputLines::write(QXmlStreamWriter &writer, int from, int to,
                        const QTextCharFormat &base) const
{
    // In slices, so that a long range is never decoded as one fragment: 2500 paragraphs go out as
    // 1024, 1024 and 452.
    for (int i = from; i < to; i += WriteSlice)
        rt::writeFragment(writer, paragraphs(i, std::min(to, i + WriteSlice)), base);
}

// Runs hold indices, so changing the table reformats all stored text without touching a chunk.
// Entry 0 is changed as well.
void OutputLines::changeFormats(const std::function<void(QTextCharFormat &)> &change)
{
    for (QTextCharFormat &f : charFormats)
        change(f);
}

// Tries the last committed format, then the latest 16, then the default. An equal format further
// back is missed and added again, which costs an entry but keeps the search short. Entries are not
// removed before clear(), so indices in records stay valid.
int OutputLines::charFormatIndex(const QTextCharFormat &format)
{
    if (charFormats.at(lastCharFormat) == format)
        return lastCharFormat;
    const int oldest = std::max(0, int(charFormats.size()) - RecentFormats);
    for (int i = int(charFormats.size()) - 1; i >= oldest; --i) {
        if (charFormats.at(i) == format)
            return i;
    }
    if (charFormats.at(0) == format)
        return 0;
    charFormats.append(format);
    return int(charFormats.size()) - 1;
}

int OutputLines::blockFormatIndex(const QTextBlockFormat &format)
{
    if (blockFormats.at(lastBlockFormat) == format)
        return lastBlockFormat;
    const int oldest = std::max(0, int(blockFormats.size()) - RecentFormats);
    for (int i = int(blockFormats.size()) - 1; i >= oldest; --i) {
        if (blockFormats.at(i) == format)
            return i;
    }
    if (blockFormats.at(0) == format)
        return 0;
    blockFormats.append(format);
    return int(blockFormats.size()) - 1;
}

// An estimate: buffers count with their reserved room, and each format as a flat 64 bytes.
qsizetype OutputLines::memoryUse() const
{
    qsizetype n = qsizetype(chunks.capacity() * sizeof(Chunk));
    for (const Chunk &c : chunks)
        n += c.text.capacity() + c.meta.capacity();
    return n + (charFormats.size() + blockFormats.size()) * 64;
}

} // namespace sarn::ws
