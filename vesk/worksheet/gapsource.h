#pragma once

#include <QList>
#include <QString>

namespace vesk::gapsource {

// A worksheet block as a GAP source file holds it: its kind and its plain text, lines separated
// by "\n". Formats and links do not survive a ".g" file.
struct SourceBlock {
    // FailedInput: an input GAP reported an error for (or did not take), kept from running.
    enum Kind { Input, Output, ErrorOutput, Text, FailedInput };
    Kind kind = Input;
    QString text;

    friend bool operator==(const SourceBlock &a, const SourceBlock &b)
    {
        return a.kind == b.kind && a.text == b.text;
    }
};

// The first line of a GAP source file this program wrote; what follows on that line explains
// the markers to a reader.
inline constexpr char Header[] = "#@vesk-worksheet 1";

// The largest ".g" file opened: a few bytes a line could otherwise ask the worksheet for
// millions of paragraphs, and a long line costs layout time. Real GAP sources stay far below.
constexpr qint64 MaxFileSize = qint64(16) << 20;

// The blocks as GAP source text that GAP's Read() runs from start to end as the inputs only: the
// header, the inputs as they are, each line of output as "#> " (GAP's error reports among it;
// this program's own messages, such as why it did not send an input, as "#>! "), each line of
// commentary as "#% ", each line of an input that failed as "#+! ", so that its error does not
// stop the Read. Consecutive blocks of one kind are parted by a "#+" line. An input with a line
// that would read as one of these marks comes after "#+ N", N its number of lines.
QString write(const QList<SourceBlock> &blocks);

// True when `text` starts with the header of write().
bool isOwnFormat(const QString &text);

// GAP source text as blocks: the blocks of a file write() made, or else input blocks of its
// top-level statements, one for each group of statements on consecutive lines (a blank line
// parts two groups; comment lines go with the statements after them). From the first place
// that does not lex (a string without its closing quote) the rest is one input block. Only
// blank lines between groups are dropped.
QList<SourceBlock> read(const QString &text);

// The input blocks of a GAP source file this program did not write, as read() makes them.
QList<SourceBlock> splitStatements(const QString &text);

} // namespace vesk::gapsource
