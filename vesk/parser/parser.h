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

// A top-level statement of GAP source text: the 0-based lines of its first token and of the ";"
// that ends it.
struct StatementSpan {
    int firstLine = 0;
    int lastLine = 0;
};

// The top-level statements of GAP source text, in order, as far as the text lexes. A ";" ends a
// statement outside brackets and the keyword pairs (function and end, if and fi, do and od,
// repeat and until); ";;" ends just one.
struct StatementScan {
    QList<StatementSpan> statements;
    // The first line of what follows the last statement and is more than comments: code without
    // its ";", or where the scan stopped at a lexical error or a token left open (a string
    // without its closing quote); -1 when nothing is.
    int restLine = -1;
    bool lexedAll = true;
};
StatementScan scanStatements(const QString &text);

namespace parser {
// Maps the parser generator's English messages to the ones shown.
const char *translate(const char *s);
} // namespace parser

} // namespace vesk
