#pragma once

#include "vesk/parser/parser.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

namespace vesk::parser {

// Where a token lies: lines and columns are 0-based, the last column inclusive.
struct Location {
    int first_line = 0;
    int first_column = 0;
    int last_line = 0;
    int last_column = 0;
};

// How a token of an input line is shown.
enum class TokenKind { Plain, Keyword, Global, Number, String, Character, Comment };

// A token of one line. `pair` > 0 opens and < 0 closes a pair of kind |pair| (brackets, if/fi,
// do/od, function/end, repeat/until); 0: no pair.
struct LineToken {
    int start = 0;
    int length = 0;
    TokenKind kind = TokenKind::Plain;
    int pair = 0;
};

// What a line leaves open for the next one: a triple-quoted string, or a string or character
// constant continued by a final backslash (with an escape's backslash before it).
enum LineState : int {
    LineStart = 0,
    InTripleString,
    InString,
    InStringEscape,
    InCharacter,
    InCharacterEscape,
    LineStateCount
};

// Tokenises GAP input and, on the way, collects the lines to send to GAP: comments are cut off
// and backslash continuations joined.
class Lexer
{
public:
    explicit Lexer(const QString &text);

    // The next token with its location; 0 at the end of the input, -1 where the scan stops early:
    // after a lexical error, or where the input ran out unfinished (status Incomplete).
    int nextToken(Location &loc);

    void flushLine(bool cont);
    void newLine();
    // Records a lexical error; `first` < 0 means the character before _ptr, `last` < 0 means
    // `first`. Returns -1, the token that ends the scan.
    int error(const QString &message, int first = -1, int last = -1);
    // Records "invalid character" at index `at` and steps over it.
    int invalidCharacter(int at);

    QString text;
    const QChar *input;
    int _ptr = 0;
    int len;
    int line = 0;
    int lineStart = 0;
    QStringList lines;
    bool continueLine = false;
    int status = Complete;
    QList<ParseError> errors;
    bool atEnd = false;
    bool errorReported = false;
    // The text ends in a backslash (an escaped line end): GAP would read on.
    bool continuedAtEnd = false;

    // The tokens of one line that begins in `state` (a LineState) which a highlighter shows:
    // those of a kind other than Plain, and the pairs. Goes on after errors, so that the rest of
    // a line stays readable. Returns the state the next line begins in.
    static int scanLine(const QString &line, int state, QList<LineToken> *tokens);

private:
    ushort ch(int i) const { return i < len ? input[i].unicode() : 0; }
    bool more(int i) const { return i < len; }
    static bool isEol(ushort c) { return c == '\r' || c == '\n'; }
    int scanEscape();
    int scanNumericEscape(int start);
    int scanString(Location &loc);
    int scanTripleString(Location &loc);
    int scanCharacter(Location &loc);
    int scanWord(Location &loc);
    int scanFloatTail(int start, Location &loc);
    bool operandMayFollow() const;
    int finish(int token, int first, int last, Location &loc);
    // The input ends where GAP would go on reading: unfinished, not wrong. Returns -1.
    int ranOut();
    int skipContinuations(int i) const;
    void joinContinuations();
    // Takes up the scan at `pos` after an error.
    void resumeAt(int pos);

    int lastToken = 0;
    // Where the last comment began; -1 for none. Only scanLine asks.
    int commentStart = -1;
};

} // namespace vesk::parser
