#pragma once

#include "sarnws/richtext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTextCharFormat>

#include <functional>
#include <vector>

class QXmlStreamWriter;

namespace sarn::ws {

// Paragraphs kept outside a text document (the hidden lines of a folded output), at little more
// than the size of their UTF-8 text: the text of the runs goes into chunks of UTF-8 bytes, and
// each paragraph into a few bytes naming its runs' lengths and formats in tables of the formats
// met. A paragraph of one run in the format of the run before costs one to four bytes beside its
// text, as do most lines GAP prints. Text that is not valid UTF-16 (a lone surrogate) is kept as
// UTF-16, so every paragraph comes back exactly, formats and all.
//
// The last paragraph stays open: append() continues it, as rt::Fragment::append does.
class OutputLines
{
public:
    OutputLines();
    ~OutputLines();
    OutputLines(const OutputLines &) = delete;
    OutputLines &operator=(const OutputLines &) = delete;

    int count() const;
    bool isEmpty() const { return count() == 0; }
    void clear();

    // The first paragraph of `fragment` continues the last one held, each further one follows.
    void append(const rt::Fragment &fragment);
    // A paragraph of its own after those held.
    void addBlock(const rt::Block &block);
    // Paragraphs [from, to) of `fragment`, each a paragraph of its own.
    void addBlocks(const rt::Fragment &fragment, int from, int to);

    // Paragraphs [from, to) with their formats; with `plainFormat`, plain runs have that format.
    rt::Fragment paragraphs(int from, int to, const QTextCharFormat *plainFormat = nullptr) const;
    // The text of paragraphs [from, to), each paragraph followed by `separator` but the last.
    QString plainText(int from, int to, QChar separator) const;
    // Keeps paragraphs [0, from): the last of them is open again.
    void truncate(int from);
    // Paragraphs [from, to) as the worksheet file's "p" elements (rt::writeFragment), a slice at
    // a time: never all of them as one fragment.
    void write(QXmlStreamWriter &writer, int from, int to, const QTextCharFormat &base) const;
    // Changes the formats of every run (each distinct format once).
    void changeFormats(const std::function<void(QTextCharFormat &)> &change);

    // Bytes held, for tests and measurements.
    qsizetype memoryUse() const;

private:
    struct Chunk;
    struct Run;
    struct Line;
    struct Position;

    int committedCount() const;
    Chunk &openChunk();
    void startLine(const rt::Block &block);
    void continueLine(const rt::Block &block);
    void addRuns(const QList<rt::TextRun> &runs);
    void commitLine();
    Position seek(int line) const;
    bool readLine(Position &p, Line &line) const;
    void visit(int from, int to, const std::function<void(const Line &, const Chunk &)> &f) const;
    int charFormatIndex(const QTextCharFormat &format);
    int blockFormatIndex(const QTextBlockFormat &format);

    std::vector<Chunk> chunks;
    QList<QTextCharFormat> charFormats;
    QList<QTextBlockFormat> blockFormats;
    // The open paragraph: its text ends the last chunk's text, its runs are not yet encoded.
    bool open = false;
    std::vector<Run> openRuns;
    int openBlockFormat = 0;
    // The formats of the last run and paragraph encoded: the next one that keeps them is short.
    int lastCharFormat = 0;
    int lastBlockFormat = 0;
};

} // namespace sarn::ws
