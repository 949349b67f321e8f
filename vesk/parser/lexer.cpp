#include "vesk/parser/lexer.h"

#include "gapgrammar.hpp"
#include "vesk/base/diagnostics.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace vesk::parser {

namespace {

const QHash<QString, int> &keywords()
{
    static const QHash<QString, int> table = [] {
        const struct {
            const char *word;
            int token;
        } entries[] = {
            {"rec", REC},
            {"local", LOCAL},
            {"function", FUNCTION},
            {"end", END},
            {"for", FOR},
            {"in", IN},
            {"do", DO},
            {"od", OD},
            {"while", WHILE},
            {"repeat", REPEAT},
            {"until", UNTIL},
            {"if", IF},
            {"then", THEN},
            {"else", ELSE},
            {"elif", ELIF},
            {"fi", FI},
            {"return", RETURN},
            {"break", BREAK},
            {"quit", QUIT},
            {"QUIT", QQUIT},
            {"not", NOT},
            {"and", AND},
            {"or", OR},
            {"mod", MOD},
            {"true", TRUE},
            {"false", FALSE},
            {"SaveWorkspace", SAVEWORKSPACE},
            {"Unbind", UNBIND},
            {"IsBound", ISBOUND},
            // GAP 4.12
            {"continue", CONTINUE},
            {"atomic", ATOMIC},
            {"readonly", READONLY},
            {"readwrite", READWRITE},
        };
        QHash<QString, int> h;
        for (const auto &e : entries)
            h.insert(QString::fromLatin1(e.word), e.token);
        return h;
    }();
    return table;
}

// A message in GAP's words: what its scanner prints for the same fault.
QString gapSyntaxError(const char *message)
{
    return QStringLiteral("Syntax error: ") + QLatin1String(message);
}

bool isLetter(ushort c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(ushort c)
{
    return c >= '0' && c <= '9';
}
bool isOctal(ushort c)
{
    return c >= '0' && c <= '7';
}
bool isHex(ushort c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The characters of GAP 4.12's identifiers ("@" for its namespaces; "$" only escaped).
bool isWordChar(ushort c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '@';
}

} // namespace

Lexer::Lexer(const QString &t) : text(t), input(text.constData()), len(int(text.size()))
{
    // A final backslash escapes the line end the user typed with Enter: GAP joins the next line
    // there, wherever it stands outside a comment (even after another backslash). The lexer
    // reads the text without it and calls running into its end unfinished, not wrong.
    if (len > 0 && ch(len - 1) == '\\') {
        --len;
        continuedAtEnd = true;
    }
}

int Lexer::ranOut()
{
    atEnd = true;
    status = Incomplete;
    return -1;
}

void Lexer::flushLine(bool cont)
{
    int end = _ptr;
    if (cont)
        --end;
    const QString piece = text.mid(lineStart, end - lineStart);
    if (continueLine && !lines.isEmpty())
        lines.last() += piece;
    else
        lines.append(piece);
    continueLine = cont;
}

void Lexer::newLine()
{
    if (!isEol(ch(_ptr)) || !more(_ptr))
        qFatal("ASSERT: \"%s\" in file %s, line %d", "IS_EOL (THIS)", __FILE__, __LINE__);
    if (ch(_ptr) == '\r' && more(_ptr + 1) && ch(_ptr + 1) == '\n')
        ++_ptr;
    ++_ptr;
    ++line;
    lineStart = _ptr;
}

int Lexer::invalidCharacter(int at)
{
    _ptr = at + 1;
    return error(QStringLiteral("invalid character"), at);
}

int Lexer::error(const QString &message, int first, int last)
{
    if (first < 0)
        first = _ptr - 1;
    if (last < 0)
        last = first;
    ParseError e;
    e.line = line;
    e.firstColumn = first - lineStart;
    e.lastColumn = last - lineStart;
    e.message = message.isEmpty() ? QStringLiteral("Syntax error") : message;
    errors.append(e);
    status = Errors;
    errorReported = true;
    return -1;
}

// The index of the next character at or after i that is not part of a backslash continuation.
int Lexer::skipContinuations(int i) const
{
    while (ch(i) == '\\' && more(i + 1) && isEol(ch(i + 1)))
        i += (ch(i + 1) == '\r' && ch(i + 2) == '\n' && more(i + 2)) ? 3 : 2;
    return i;
}

// Joins the lines of backslash continuations at _ptr, as between tokens.
void Lexer::joinContinuations()
{
    while (ch(_ptr) == '\\' && more(_ptr + 1) && isEol(ch(_ptr + 1))) {
        ++_ptr;
        flushLine(true);
        newLine();
    }
}

int Lexer::finish(int token, int first, int last, Location &loc)
{
    loc.first_line = loc.last_line = line;
    loc.first_column = first - lineStart;
    loc.last_column = last - lineStart;
    lastToken = token;
    return token;
}

// After these tokens a "." selects a record component; elsewhere ".5" is a number.
bool Lexer::operandMayFollow() const
{
    switch (lastToken) {
        case IDENTIFIER:
        case INTEGER:
        case FLOAT:
        case STRING:
        case CHARACTER:
        case END:
        case TRUE:
        case FALSE:
        case ')':
        case ']':
        case '}':
        case '~': return false;
        default: return true;
    }
}

// A backslash escape inside a string or character constant, at _ptr. Returns 0 when taken, or
// -1 where the scan ends (an error recorded, or the input ran out). GAP joins continued lines
// before it reads the escaped character: "\\" + line end + "n" is "\n".
int Lexer::scanEscape()
{
    const int startLine = line;
    const int backslash = _ptr;
    ++_ptr;
    joinContinuations();
    const int start = line == startLine ? backslash : lineStart;
    if (!more(_ptr))
        return continuedAtEnd ? ranOut()
                              : error(QStringLiteral("unterminated escape sequence"), start);
    const ushort next = ch(_ptr);
    if (next == 0)
        return invalidCharacter(_ptr);
    if (isOctal(next))
        return scanNumericEscape(start);
    if (isEol(next))
        return error(gapSyntaxError("String must not include <newline>"),
                     std::max(start - 1, lineStart));
    ++_ptr;
    return 0;
}

// "\0xHH", "\0oo" and "\ooo" from the first digit at _ptr, checked as GAP's scanner checks
// them: it never looks at the middle one of three octal digits ("\187" is read).
int Lexer::scanNumericEscape(int start)
{
    // Where the text ends GAP sees the end of the line.
    auto at = [this](int k) { return more(_ptr + k) ? ch(_ptr + k) : ushort('\n'); };
    const bool hex = ch(_ptr) == '0' && at(1) == 'x';
    const int length = hex ? 4 : 3;
    if (!more(_ptr + length - 1) && continuedAtEnd)
        return ranOut();
    if (at(1) == 0)
        return invalidCharacter(_ptr + 1);
    const char *wrong = nullptr;
    int bad = 0;
    if (hex) {
        bad = isHex(at(2)) ? 3 : 2;
        if (!isHex(at(bad)))
            wrong = "Expecting hexadecimal digit";
    } else if (ch(_ptr) == '0' && !isOctal(at(1))) {
        bad = 1;
        wrong = "Expecting hexadecimal escape, or two more octal digits";
    } else if (!isOctal(at(2)) || isEol(at(1))) {
        // A line end in the middle would join two lines: refused with the third digit's words.
        bad = 2;
        wrong = "Expecting octal digit";
    }
    if (wrong)
        return error(gapSyntaxError(wrong), start, std::min(_ptr + bad, len - 1));
    _ptr += length;
    return 0;
}

int Lexer::scanString(Location &loc)
{
    const int open = _ptr;
    const int openLine = line;
    ++_ptr;
    for (;;) {
        // After a continuation the string goes on in a later line: positions start there.
        if (!more(_ptr) && continuedAtEnd)
            return ranOut();
        if (!more(_ptr)) {
            const int first = line == openLine ? open : lineStart;
            return error(gapSyntaxError("String must not include <newline>"), first,
                         std::max(first, len - 1));
        }
        const ushort c = ch(_ptr);
        if (c == '"') {
            ++_ptr;
            const int token = finish(STRING, _ptr - 1, _ptr - 1, loc);
            if (line == openLine)
                loc.first_column = open - lineStart;
            else
                loc.first_column = 0;
            return token;
        }
        if (c == '\\' && isEol(ch(_ptr + 1)) && more(_ptr + 1)) {
            ++_ptr;
            flushLine(true);
            newLine();
            continue;
        }
        if (c == '\\') {
            if (scanEscape() < 0)
                return -1;
            continue;
        }
        if (isEol(c))
            return error(gapSyntaxError("String must not include <newline>"),
                         std::max(_ptr - 1, lineStart));
        if (c == 0)
            return invalidCharacter(_ptr);
        ++_ptr;
    }
}

// GAP 4.12's """...""": no escapes, and line breaks belong to the string, so the lines sent keep
// them inside one piece. Without its closing quotes GAP reads on: the input is unfinished.
int Lexer::scanTripleString(Location &loc)
{
    const int openColumn = _ptr - lineStart;
    const int openLine = line;
    _ptr += 3;
    for (;;) {
        if (!more(_ptr + 2)) {
            for (; more(_ptr); ++_ptr) {
                if (ch(_ptr) == 0)
                    return invalidCharacter(_ptr);
            }
            return ranOut();
        }
        const ushort c = ch(_ptr);
        if (c == '"' && ch(_ptr + 1) == '"' && ch(_ptr + 2) == '"') {
            _ptr += 3;
            // Further quotes right after the closing ones belong to the string, as in GAP.
            while (more(_ptr) && ch(_ptr) == '"')
                ++_ptr;
            break;
        }
        if (isEol(c)) {
            // The line break is part of the string: keep it inside the piece that is sent.
            if (c == '\r' && ch(_ptr + 1) == '\n' && more(_ptr + 1))
                ++_ptr;
            ++_ptr;
            const QString piece = text.mid(lineStart, _ptr - lineStart);
            if (continueLine && !lines.isEmpty())
                lines.last() += piece;
            else
                lines.append(piece);
            continueLine = true;
            ++line;
            lineStart = _ptr;
            continue;
        }
        if (c == 0)
            return invalidCharacter(_ptr);
        ++_ptr;
    }
    loc.first_line = openLine;
    loc.last_line = line;
    loc.first_column = openColumn;
    loc.last_column = _ptr - 1 - lineStart;
    lastToken = STRING;
    return STRING;
}

int Lexer::scanCharacter(Location &loc)
{
    const int openLine = line;
    const int quote = _ptr;
    ++_ptr;
    joinContinuations(); // GAP reads on after a continuation: "'\" + line end + "a'" is 'a'
    const int open = line == openLine ? quote : lineStart;
    if (!more(_ptr) && continuedAtEnd)
        return ranOut();
    if (!more(_ptr))
        return error(gapSyntaxError("Character literal must not include <newline>"), open);
    const ushort c = ch(_ptr);
    if (c == '\\') {
        if (scanEscape() < 0)
            return -1;
    } else if (isEol(c)) {
        return error(gapSyntaxError("Character literal must not include <newline>"),
                     std::max(_ptr - 1, lineStart));
    } else if (c == 0) {
        return invalidCharacter(_ptr);
    } else {
        ++_ptr;
    }
    joinContinuations();
    if (!more(_ptr) && continuedAtEnd)
        return ranOut();
    if (!more(_ptr) || ch(_ptr) != '\'')
        return error(gapSyntaxError("Missing single quote in character constant"),
                     std::max(_ptr - 2, lineStart), std::max(_ptr - 1, lineStart));
    ++_ptr;
    return finish(CHARACTER, line == openLine ? quote : lineStart, _ptr - 1, loc);
}

// The fraction, exponent and suffix of a float whose digits before the point end at _ptr:
// digits, an exponent ("e", "d" or "q" with an optional sign and digits), then an optional letter
// marking the conversion and an optional "_" with an optional letter ("1.5", "2.0e-3", "1.i_y").
int Lexer::scanFloatTail(int start, Location &loc)
{
    const int startLine = line;
    auto at = [this] {
        joinContinuations();
        return more(_ptr) ? ch(_ptr) : ushort(0);
    };
    ++_ptr; // the point
    while (isDigit(at()))
        ++_ptr;
    const ushort e = at();
    if (e == 'e' || e == 'E' || e == 'd' || e == 'D' || e == 'q' || e == 'Q') {
        ++_ptr;
        if (at() == '+' || ch(_ptr) == '-')
            ++_ptr;
        // GAP's scanner takes the letter for an exponent, however the number goes on ("1.5e",
        // "1.5ei"), unless the line goes on.
        if (!isDigit(at())) {
            if (!more(_ptr) && continuedAtEnd)
                return ranOut();
            return error(gapSyntaxError("Badly formed number: need at least one digit in the "
                                        "exponent"),
                         line == startLine ? start : lineStart, _ptr - 1);
        }
        while (isDigit(at()))
            ++_ptr;
    }
    if (isLetter(at()))
        ++_ptr;
    if (at() == '_') {
        ++_ptr;
        if (isLetter(at()))
            ++_ptr;
    }
    // A number running on into a name is refused ("1.5@", "1.5ab", "1.5_1", "1.5\\x").
    const ushort after = at();
    if (isWordChar(after) || after == '\\')
        return error(gapSyntaxError("Badly formed number"), line == startLine ? start : lineStart,
                     _ptr - 1);
    return finish(FLOAT, line == startLine ? start : lineStart, _ptr - 1, loc);
}

int Lexer::scanWord(Location &loc)
{
    const int start = _ptr;
    const int startLine = line;
    bool escaped = false;
    bool allDigits = true;
    QString word;
    for (;;) {
        if (!more(_ptr))
            break;
        const ushort c = ch(_ptr);
        if (c == '\\' && isEol(ch(_ptr + 1)) && more(_ptr + 1)) {
            ++_ptr;
            flushLine(true);
            newLine();
            continue;
        }
        if (c == '\\') {
            // A backslash takes any character into the name ("G\(2\)", "\if", "\1"), the one
            // after a continuation too, but not characters outside ASCII: GAP reads bytes, and
            // the second byte of such a character stands unescaped.
            const int backslash = _ptr;
            const int escapeLine = line;
            ++_ptr;
            joinContinuations();
            if (!more(_ptr))
                return continuedAtEnd ? ranOut()
                                      : error(QStringLiteral("unterminated escape sequence"),
                                              line == escapeLine ? backslash : lineStart);
            const ushort next = ch(_ptr);
            if (next == 0 || next >= 128)
                return invalidCharacter(_ptr);
            if (isEol(next)) // an escaped line end would not survive the joining of lines
                return error(QStringLiteral("Syntax error"), std::max(_ptr - 1, lineStart));
            escaped = true;
            word += QChar(next);
            ++_ptr;
            continue;
        }
        if (!isWordChar(c))
            break;
        if (!isDigit(c))
            allDigits = false;
        word += QChar(c);
        ++_ptr;
    }

    // GAP 4.12 floats: "1.5", "1.", "2.0e-3", "1.5_" (but "1..2" is a range, and "r.1.2" selects).
    if (!escaped && allDigits && lastToken != '.' && lastToken != BANGDOT) {
        const int dot = skipContinuations(_ptr);
        if (ch(dot) == '.' && more(dot) && ch(skipContinuations(dot + 1)) != '.') {
            joinContinuations();
            return scanFloatTail(line == startLine ? start : lineStart, loc);
        }
    }

    if (!escaped) {
        const auto it = keywords().constFind(word);
        if (it != keywords().constEnd())
            return finish(*it, start, start, loc);
    }
    const int first = line == startLine ? start : lineStart;
    // An escaped character makes a name even of digits ("\1" is the variable "1").
    const bool name = escaped || !allDigits;
    // GAP's own limit on the length of a name, escapes counted as the character they take.
    if (name && word.size() > 1023)
        return error(gapSyntaxError("Identifiers in GAP must consist of at most 1023 characters."),
                     first, _ptr - 1);
    return finish(name ? IDENTIFIER : INTEGER, first, _ptr - 1, loc);
}

int Lexer::nextToken(Location &loc)
{
    for (;;) {
        // 1. Blanks and line ends.
        while (more(_ptr)) {
            const ushort c = ch(_ptr);
            if (c == ' ' || c == '\t') {
                ++_ptr;
            } else if (isEol(c)) {
                flushLine(false);
                newLine();
            } else {
                break;
            }
        }
        // 2. The end.
        if (!more(_ptr)) {
            flushLine(false);
            if (continuedAtEnd)
                return ranOut();
            atEnd = true;
            return 0;
        }
        const ushort c = ch(_ptr);
        // 3. Characters outside ASCII only inside strings; NUL nowhere (it would be token 0, the
        // end of the input, and GAP reads lines as C strings).
        if (c >= 128 || c == 0)
            return invalidCharacter(_ptr);
        // 4. Comments.
        if (c == '#') {
            commentStart = _ptr;
            flushLine(false);
            while (more(_ptr) && !isEol(ch(_ptr))) {
                if (ch(_ptr) == 0)
                    return invalidCharacter(_ptr);
                ++_ptr;
            }
            if (!more(_ptr)) {
                // The piece before the comment is collected already.
                continueLine = false;
                atEnd = true;
                return 0;
            }
            continueLine = false;
            // The line was flushed at the "#"; step over its end without collecting again.
            newLine();
            continue;
        }
        // 5. Continuations.
        if (c == '\\' && more(_ptr + 1) && isEol(ch(_ptr + 1))) {
            ++_ptr;
            flushLine(true);
            newLine();
            continue;
        }
        break;
    }

    const ushort c = ch(_ptr);
    if (c == '"') {
        if (ch(_ptr + 1) == '"' && ch(_ptr + 2) == '"' && more(_ptr + 2))
            return scanTripleString(loc);
        return scanString(loc);
    }
    if (c == '\'')
        return scanCharacter(loc);
    if (isWordChar(c) || c == '\\')
        return scanWord(loc);

    const int start = _ptr;
    const int startLine = line;
    auto spanFrom = [&] { return line == startLine ? start : lineStart; };
    // ".5" is a number where an operand may stand.
    if (c == '.' && isDigit(ch(skipContinuations(_ptr + 1))) && operandMayFollow())
        return scanFloatTail(_ptr, loc);
    if (c == '.') {
        const int second = skipContinuations(_ptr + 1);
        const int third = skipContinuations(second + 1);
        if (ch(second) == '.' && ch(third) == '.' && more(third)) {
            for (int k = 0; k < 3; ++k) {
                joinContinuations();
                ++_ptr;
            }
            return finish(DOTDOTDOT, spanFrom(), _ptr - 1, loc);
        }
    }

    static const struct {
        char a, b;
        int token;
    } pairs[] = {{':', '=', ASSIGN}, {'!', '.', BANGDOT}, {'!', '[', BANGBRACKET},
                 {'.', '.', DOTDOT}, {'<', '=', LE},      {'>', '=', GE},
                 {'<', '>', NE},     {'-', '>', MAPTO}};
    const int second = skipContinuations(_ptr + 1);
    if (more(second)) {
        for (const auto &p : pairs) {
            if (c == ushort(p.a) && ch(second) == ushort(p.b)) {
                ++_ptr;
                joinContinuations();
                ++_ptr;
                return finish(p.token, spanFrom(), _ptr - 1, loc);
            }
        }
    }
    ++_ptr;
    return finish(c, _ptr - 1, _ptr - 1, loc);
}

namespace {

int pairOf(int token)
{
    switch (token) {
        case '(': return 1;
        case ')': return -1;
        case '[':
        case BANGBRACKET: return 2;
        case ']': return -2;
        case '{': return 3;
        case '}': return -3;
        case IF: return 4;
        case FI: return -4;
        case DO: return 5;
        case OD: return -5;
        case FUNCTION: return 6;
        case END: return -6;
        case REPEAT: return 7;
        case UNTIL: return -7;
        default: return 0;
    }
}

// Names GAP treats like keywords though its grammar reads them as variables or calls.
bool isKeywordLikeGlobal(QStringView name)
{
    static const char16_t *const names[] = {u"fail", u"infinity", u"TryNextMethod", u"Info",
                                            u"Assert"};
    for (const char16_t *n : names) {
        if (name == QStringView(n))
            return true;
    }
    return false;
}

TokenKind kindOf(int token, QStringView text)
{
    switch (token) {
        case INTEGER:
        case FLOAT: return TokenKind::Number;
        case STRING: return TokenKind::String;
        case CHARACTER: return TokenKind::Character;
        case TRUE:
        case FALSE:
        case ISBOUND:
        case UNBIND:
        case SAVEWORKSPACE: return TokenKind::Global;
        case IDENTIFIER: return isKeywordLikeGlobal(text) ? TokenKind::Global : TokenKind::Plain;
        default: break;
    }
    static const QSet<int> keywordTokens = [] {
        const QList<int> all = keywords().values();
        return QSet<int>(all.begin(), all.end());
    }();
    return keywordTokens.contains(token) ? TokenKind::Keyword : TokenKind::Plain;
}

// What a line begins with, in front of its text, to be read in a state.
const char *const statePrefixes[LineStateCount] = {"", "\"\"\"", "\"", "\"\\", "'", "'\\"};

// The end (exclusive) of a string or character constant opened at `open`, or `len` without one.
int closingQuote(const QString &text, int open, int len)
{
    const QChar quote = text.at(open);
    if (text.mid(open, 3) == QLatin1String("\"\"\"")) {
        const int close = int(text.indexOf(QLatin1String("\"\"\""), open + 3));
        return close < 0 || close + 3 > len ? len : close + 3;
    }
    for (int i = open + 1; i < len; ++i) {
        if (text.at(i) == QLatin1Char('\\'))
            ++i;
        else if (text.at(i) == quote)
            return i + 1;
    }
    return len;
}

// A line ending in backslashes continues the line; the ones before the last pair up as escapes.
bool escapePending(const QString &text)
{
    int n = 0;
    for (qsizetype i = text.size() - 1; i >= 0 && text.at(i) == QLatin1Char('\\'); --i)
        ++n;
    return n >= 2 && (n - 1) % 2 == 1;
}

} // namespace

void Lexer::resumeAt(int pos)
{
    _ptr = pos;
    status = Complete;
    errorReported = false;
    errors.clear();
    atEnd = false;
}

int Lexer::scanLine(const QString &line, int state, QList<LineToken> *tokens)
{
    if (state < LineStart || state >= LineStateCount)
        state = LineStart;
    const QString prefix = QString::fromLatin1(statePrefixes[state]);
    const int shift = int(prefix.size());
    Lexer lx(prefix + line);
    const int whole = int(lx.text.size()); // with a final backslash the lexer does not read
    auto add = [&](int first, int end, TokenKind kind, int pair) {
        first = std::max(first - shift, 0);
        end = std::min(end - shift, int(line.size()));
        if (end > first)
            tokens->append(LineToken{first, end - first, kind, pair});
    };
    for (;;) {
        const int before = lx._ptr;
        Location loc;
        const int t = lx.nextToken(loc);
        if (lx.commentStart >= 0) { // a comment runs to the end of its line
            add(lx.commentStart, whole, TokenKind::Comment, 0);
            return LineStart;
        }
        if (t == 0)
            return LineStart;
        if (t > 0) {
            const int first = loc.first_column;
            const TokenKind kind = kindOf(t, QStringView(lx.text).mid(first, lx._ptr - first));
            const int pair = pairOf(t);
            if (kind != TokenKind::Plain || pair != 0)
                add(first, lx._ptr, kind, pair);
            continue;
        }
        int start = before;
        while (start < lx.len && (lx.ch(start) == ' ' || lx.ch(start) == '\t'))
            ++start;
        const ushort c = lx.ch(start);
        const bool quoted = c == '"' || c == '\'';
        const TokenKind quoteKind = c == '"' ? TokenKind::String : TokenKind::Character;
        if (lx.status == Incomplete) {
            // The line goes on in the next: so does the token it ends in.
            if (quoted)
                add(start, whole, quoteKind, 0);
            else if (isDigit(c) || c == '.')
                add(start, whole, TokenKind::Number, 0);
            if (c == '"' && lx.text.mid(start, 3) == QLatin1String("\"\"\""))
                return InTripleString;
            if (c == '"')
                return escapePending(lx.text) ? InStringEscape : InString;
            if (c == '\'')
                return escapePending(lx.text) ? InCharacterEscape : InCharacter;
            return LineStart;
        }
        // An error: a broken constant is shown up to its closing quote, the scan goes on after.
        int resume = std::max(lx._ptr, start + 1);
        if (quoted && start < lx.len) {
            const int end = closingQuote(lx.text, start, lx.len);
            add(start, end == lx.len ? whole : end, quoteKind, 0);
            resume = std::max(resume, end);
        }
        if (resume >= lx.len)
            return LineStart;
        lx.resumeAt(resume);
    }
}

} // namespace vesk::parser
