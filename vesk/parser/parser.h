#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vesk {

// A syntax error: 0-based line and columns (the last column inclusive) and the message to show.
struct ParseError {
    int line = 0;
    int firstColumn = 0;
    int lastColumn = 0;
    QString message;
};

enum ParseStatus { Complete = 0, Incomplete = 1, Errors = 2 };

struct ParseResult {
    // The lines to send: comments cut, backslash continuations joined.
    QStringList lines;
};

// Checks one prompt block of GAP input: complete (send result.lines), incomplete (let the user go
// on typing), or wrong (errors with positions).
ParseStatus parse(const QStringList &lines, ParseResult &result, QList<ParseError> &errors);

// A block whose first line starts with "?" and whose other lines are blank asks GAP's help
// system; it is never parsed.
bool isHelpRequest(const QStringList &lines);

namespace parser {
// Maps the parser generator's English messages to the ones shown.
const char *translate(const char *s);
} // namespace parser

} // namespace vesk
