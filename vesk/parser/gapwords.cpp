/*
 * Gives the input check's syntax errors the words GAP's own reader would use. useGapWords() calls
 * gapReaderErrors(), where gapSymbols() turns the text into GAP's symbols and Reader walks them by
 * recursive descent, building no tree and recording just the errors and the extent of each
 * command. The first recorded error of a command then replaces the first check error that lies in
 * that command. The number of the check's errors does not change, and without such errors the text
 * is not read at all.
 */
#include "vesk/parser/gapwords.h"

#include "gapgrammar.hpp"

#include <QHash>

#include <algorithm>
#include <utility>

namespace vesk::parser {

namespace {

// GAP's scanner symbols with GAP's own values: a symbol set is a bit mask of their upper bits,
// and symbols of one group (S_IDENT, S_UNBIND, S_ISBOUND, ...) share a bit. The reader's
// decisions depend on that sharing, so it is kept as it is.
enum Symbol : quint32 {
    // Zero has no bit in common with a set, so isIn() is false for it and skipping passes over it.
    S_ILLEGAL = 0,
    // Members of a group differ in the low three bits: S_IDENT is 8, S_UNBIND 9, S_ISBOUND 10. A
    // set joined with | therefore stands for whole groups, while == picks out one symbol.
    S_IDENT = (1u << 3),
    S_UNBIND = (1u << 3) + 1,
    S_ISBOUND = (1u << 3) + 2,
    S_TRYNEXT = (1u << 3) + 3,
    S_INFO = (1u << 3) + 4,
    S_ASSERT = (1u << 3) + 5,
    S_LBRACK = (1u << 4) + 0,
    S_LBRACE = (1u << 4) + 1,
    S_BLBRACK = (1u << 4) + 2,
    S_RBRACK = (1u << 5) + 0,
    S_RBRACE = (1u << 5) + 1,
    S_DOT = (1u << 6) + 0,
    S_BDOT = (1u << 6) + 1,
    S_LPAREN = (1u << 7),
    S_RPAREN = (1u << 8),
    S_COMMA = (1u << 9) + 0,
    S_DOTDOT = (1u << 9) + 1,
    S_COLON = (1u << 9) + 2,
    S_READWRITE = (1u << 9) + 3,
    S_READONLY = (1u << 9) + 4,
    S_DOTDOTDOT = (1u << 9) + 5,
    S_INT = (1u << 10) + 0,
    S_FLOAT = (1u << 10) + 1,
    S_TRUE = (1u << 11) + 0,
    S_FALSE = (1u << 11) + 1,
    S_CHAR = (1u << 11) + 2,
    S_STRING = (1u << 11) + 3,
    S_TILDE = (1u << 11) + 4,
    S_HELP = (1u << 11) + 5,
    S_REC = (1u << 12),
    S_FUNCTION = (1u << 13),
    S_LOCAL = (1u << 14),
    S_END = (1u << 15),
    S_MAPTO = (1u << 16),
    S_MULT = (1u << 17) + 0,
    S_DIV = (1u << 17) + 1,
    S_MOD = (1u << 17) + 2,
    S_POW = (1u << 17) + 3,
    S_PLUS = (1u << 18) + 0,
    S_MINUS = (1u << 18) + 1,
    S_EQ = (1u << 19) + 0,
    S_LT = (1u << 19) + 1,
    S_GT = (1u << 19) + 2,
    S_NE = (1u << 19) + 3,
    S_LE = (1u << 19) + 4,
    S_GE = (1u << 19) + 5,
    // The largest offset in use is this 6; a group has room up to 7, because isIn() masks off
    // three bits.
    S_IN = (1u << 19) + 6,
    S_NOT = (1u << 20) + 0,
    S_AND = (1u << 20) + 1,
    S_OR = (1u << 20) + 2,
    S_ASSIGN = (1u << 21),
    S_IF = (1u << 22) + 0,
    S_FOR = (1u << 22) + 1,
    S_WHILE = (1u << 22) + 2,
    S_REPEAT = (1u << 22) + 3,
    S_ATOMIC = (1u << 22) + 4,
    S_THEN = (1u << 23),
    S_ELIF = (1u << 24) + 0,
    S_ELSE = (1u << 24) + 1,
    S_FI = (1u << 25),
    S_DO = (1u << 26),
    S_OD = (1u << 27),
    S_UNTIL = (1u << 28),
    S_BREAK = (1u << 29) + 0,
    S_RETURN = (1u << 29) + 1,
    S_QUIT = (1u << 29) + 2,
    S_QQUIT = (1u << 29) + 3,
    S_CONTINUE = (1u << 29) + 4,
    S_SEMICOLON = (1u << 30) + 0,
    S_DUALSEMICOLON = (1u << 30) + 1,
    S_EOF = (1u << 31),
};

// Used in the sets to skip to, where it lets reading resume at the start of an expression.
constexpr quint32 EXPRBEGIN = S_IDENT | S_ISBOUND | S_INT | S_TRUE | S_FALSE | S_TILDE | S_CHAR
                              | S_STRING | S_LBRACK | S_REC | S_FUNCTION | S_PLUS | S_MINUS | S_NOT
                              | S_LPAREN;
// Through the shared bits this also admits S_CONTINUE, S_ATOMIC, S_INFO, S_ASSERT, S_TRYNEXT and
// S_QQUIT. It admits S_ISBOUND and S_TRUE too, which begin no statement; readStats() reports those
// as "statement expected".
constexpr quint32 STATBEGIN =
    S_IDENT | S_UNBIND | S_IF | S_FOR | S_WHILE | S_REPEAT | S_BREAK | S_RETURN | S_HELP | S_QUIT;

// Tells whether the symbol's group occurs in the set: S_ELSE is in a set that names S_ELIF, as
// both carry bit 24. The low bits of the set must go, or unrelated offsets would meet: S_LBRACE
// (17) & S_UNBIND (9) is 1, but 17 & 8 is 0.
bool isIn(quint32 symbol, quint32 set)
{
    return (symbol & (set & ~7u)) != 0;
}

// A default-built token is the end marker, which gapSymbols() relies on for its last entry.
struct Token {
    quint32 symbol = S_EOF;
    Location loc;
    QString text;
};

// Maps a token of the lexer to GAP's symbol. Single characters are their own token codes; a token
// missing from the table becomes S_ILLEGAL.
quint32 symbolOf(int token, const QString &text)
{
    static const QHash<int, quint32> table{
        {REC, S_REC},
        {LOCAL, S_LOCAL},
        {FUNCTION, S_FUNCTION},
        {END, S_END},
        {MAPTO, S_MAPTO},
        {FOR, S_FOR},
        {IN, S_IN},
        {DO, S_DO},
        {OD, S_OD},
        {WHILE, S_WHILE},
        {REPEAT, S_REPEAT},
        {UNTIL, S_UNTIL},
        {IF, S_IF},
        {THEN, S_THEN},
        {ELSE, S_ELSE},
        {ELIF, S_ELIF},
        {FI, S_FI},
        {RETURN, S_RETURN},
        {BREAK, S_BREAK},
        {QUIT, S_QUIT},
        {QQUIT, S_QQUIT},
        {FALSE, S_FALSE},
        {TRUE, S_TRUE},
        // Only a function of GAP's library, not a word of its reader.
        {SAVEWORKSPACE, S_IDENT},
        {ISBOUND, S_ISBOUND},
        {UNBIND, S_UNBIND},
        {CHARACTER, S_CHAR},
        {STRING, S_STRING},
        {INTEGER, S_INT},
        {ASSIGN, S_ASSIGN},
        {BANGDOT, S_BDOT},
        {BANGBRACKET, S_BLBRACK},
        {DOTDOT, S_DOTDOT},
        {LE, S_LE},
        {GE, S_GE},
        {NE, S_NE},
        {MOD, S_MOD},
        {NOT, S_NOT},
        {AND, S_AND},
        {OR, S_OR},
        {CONTINUE, S_CONTINUE},
        {ATOMIC, S_ATOMIC},
        {READONLY, S_READONLY},
        {READWRITE, S_READWRITE},
        {DOTDOTDOT, S_DOTDOTDOT},
        {FLOAT, S_FLOAT},
        {';', S_SEMICOLON},
        {'(', S_LPAREN},
        {')', S_RPAREN},
        {',', S_COMMA},
        {'~', S_TILDE},
        {'.', S_DOT},
        {'[', S_LBRACK},
        {']', S_RBRACK},
        {'{', S_LBRACE},
        {'}', S_RBRACE},
        {':', S_COLON},
        {'=', S_EQ},
        {'<', S_LT},
        {'>', S_GT},
        {'+', S_PLUS},
        {'-', S_MINUS},
        {'*', S_MULT},
        {'/', S_DIV},
        {'^', S_POW},
        {'?', S_HELP},
    };
    // Identifiers need their text to decide. It is the raw source, so "\Info" still has its
    // backslash, matches none of the words and stays S_IDENT.
    if (token == IDENTIFIER) {
        // Words of GAP's reader that the input check reads as names; escaped they are names.
        if (text == QLatin1String("Info"))
            return S_INFO;
        if (text == QLatin1String("Assert"))
            return S_ASSERT;
        if (text == QLatin1String("TryNextMethod"))
            return S_TRYNEXT;
        return S_IDENT;
    }
    return table.value(token, S_ILLEGAL);
}

// The offsets at which the lines of `text` start, counted as the lexer counts them.
QList<int> lineStarts(const QString &text)
{
    // Starting with 0 keeps last() valid for an empty text.
    QList<int> starts{0};
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // "\r\n" ends one line, not two: in "a\r\nb" the index moves on to the "\n" at 2 and the
        // next line starts at 3. A lone "\r" or "\n" ends a line as well.
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            starts.append(i + 1);
    }
    return starts;
}

// The input as GAP's scanner hands it to its reader. A lexical error ends it: the lexer words
// those itself, except for a character GAP's scanner takes for an illegal symbol, which the
// reader words in its context.
QList<Token> gapSymbols(const QString &text)
{
    const QList<int> starts = lineStarts(text);
    // Turns a line and column into an offset; a line past the end counts from the start of the
    // last one.
    auto offset = [&starts](int line, int column) {
        return starts.value(line, starts.last()) + column;
    };
    Lexer lexer(text);
    QList<Token> tokens;
    int helpLine = -1;
    for (;;) {
        Location loc;
        // Compared after the call, to tell an error of this very token from earlier ones.
        const int errorsBefore = int(lexer.errors.size());
        const int t = lexer.nextToken(loc);
        if (t < 0 && int(lexer.errors.size()) > errorsBefore
            && lexer.errors.last().message == QLatin1String("invalid character")) {
            const ParseError &e = lexer.errors.last();
            const int at = offset(e.line, e.firstColumn);
            // GAP reads bytes: one outside ASCII is an illegal symbol to it (a NUL is not).
            if (at < text.size() && text.at(at).unicode() >= 128) {
                // Counts the backslashes directly before the character. An odd number means that
                // the last one escapes it; with two, the second is itself escaped and the
                // character stands bare.
                int backslashes = 0;
                while (at - backslashes > 0 && text.at(at - backslashes - 1) == QLatin1Char('\\'))
                    ++backslashes;
                // Escaped, its first byte ends a name and the second stands alone.
                if (backslashes % 2 == 1)
                    tokens.append({S_IDENT,
                                   {e.line, e.firstColumn - 1, e.line, e.firstColumn - 1},
                                   QString()});
                // The loop ends below, so just the end marker follows this symbol. Having an entry
                // of its own lets the reader report an error here, as errors at the end marker are
                // dropped.
                tokens.append(
                    {S_ILLEGAL, {e.line, e.firstColumn, e.line, e.firstColumn}, QString()});
            }
        }
        // The end of the text and a lexical error both end the list.
        if (t <= 0)
            break;
        if (loc.first_line == helpLine)
            continue; // GAP's "?" takes the rest of its line
        const int first = offset(loc.first_line, loc.first_column);
        // last_column is the token's last character, hence the + 1 to get a length.
        const QString word = text.mid(first, offset(loc.last_line, loc.last_column) + 1 - first);
        Token token{symbolOf(t, word), loc, word};
        if (token.symbol == S_HELP)
            helpLine = loc.first_line;
        // ";;" is one symbol to GAP.
        if (token.symbol == S_SEMICOLON && !tokens.isEmpty() && tokens.last().symbol == S_SEMICOLON
            && tokens.last().loc.last_line == loc.first_line
            && tokens.last().loc.last_column + 1 == loc.first_column) {
            // The first ";" is widened in place and the second dropped. Both must touch on one
            // line, so "; ;" stays two symbols. In ";;;" the third finds S_DUALSEMICOLON before it
            // and starts a new S_SEMICOLON.
            tokens.last().symbol = S_DUALSEMICOLON;
            tokens.last().loc.last_column = loc.last_column;
            continue;
        }
        tokens.append(token);
    }
    // The list must end with this marker: next() stops on it and syntaxError() recognises the end
    // of the text by its position.
    Token end;
    end.loc.first_line = end.loc.last_line = lexer.line;
    end.loc.first_column = end.loc.last_column = int(text.size()) - starts.last();
    tokens.append(end);
    return tokens;
}

// GAP's reader (src/read.c of GAP 4.12) with only what decides its syntax errors: the same
// functions, the same order of tests and the same sets of symbols to skip to after an error.
class Reader
{
public:
    // Takes the symbols over; the list may not be empty, since its last entry serves as the end.
    explicit Reader(QList<Token> t) : tokens(std::move(t)) {}

    // Reads one command after another until the end marker. After an error the next command starts
    // behind the symbol at which this one stopped, so the rest of a broken function is read as
    // commands of its own.
    ReaderErrors readCommands()
    {
        while (!aborted) {
            // A fresh reader state for each command, as GAP's ReadEvalCommand has.
            loopNesting = 0;
            readTop = 0;
            readTilde = false;
            depth = 0;
            errorsInCommand = 0;
            // Steps past the symbol that ended the previous command, normally its semicolon; the
            // first time it moves from -1 to 0.
            next();
            if (symbol == S_EOF)
                break;
            const Location first = tokens.at(pos).loc;
            readEvalCommand();
            // Commands are appended in text order, which commandAt() needs for its binary search.
            // The second place is that of the symbol the command stopped at.
            result.commands.append({first, tokens.at(pos).loc});
        }
        return result;
    }

private:
    // The limit of nesting followed; deeper input stops the retracing.
    static constexpr int MaxDepth = 400;

    // At the last entry this stays put, so reading on past the end keeps giving S_EOF.
    void next()
    {
        if (pos < tokens.size() - 1)
            ++pos;
        else
            pos = int(tokens.size()) - 1;
        symbol = tokens.at(pos).symbol;
    }

    // Records an error at the current symbol and lets reading go on; it skips nothing itself.
    void syntaxError(const char *message)
    {
        // The end of the text stands for what the lexer did not read: GAP would read on (the
        // input check waits for more) or the lexer stopped at its own error.
        if (aborted || pos == tokens.size() - 1)
            return;
        // The command being read is appended only once it is finished, so the present size of the
        // list is the index it will get.
        result.errors.append({tokens.at(pos).loc,
                              QStringLiteral("Syntax error: ") + QString::fromLatin1(message),
                              int(result.commands.size())});
        ++errorsInCommand;
    }

    // Consumes the symbol if it is exactly the wanted one. Otherwise it reports "... expected" and
    // skips to a symbol of a group in skipTo, without consuming that one, so the caller can go on
    // from there. If the current symbol is already in skipTo, nothing is skipped.
    void match(quint32 wanted, const char *message, quint32 skipTo)
    {
        if (wanted == symbol) {
            next();
            return;
        }
        syntaxError((QByteArray(message) + " expected").constData());
        // The groups count here: a set with S_COMMA also stops at ":", ".." and "...".
        while (!isIn(symbol, skipTo) && symbol != S_EOF)
            next();
    }

    // match() compares exactly, so ";;" has to be asked for as itself when it is the current
    // symbol.
    void matchSemicolon(quint32 skipTo)
    {
        match(symbol == S_DUALSEMICOLON ? S_DUALSEMICOLON : S_SEMICOLON, ";", skipTo);
    }

    // Counts a level of nesting; false (and the retracing ends) past the limit.
    bool enter()
    {
        // readExpr() and readStats() count here. The recursion of the other functions passes
        // through one of the two, so the limit bounds all of it.
        if (++depth <= MaxDepth)
            return true;
        stop();
        return false;
    }

    // Ends the retracing: every function returns at the end of the text.
    void stop()
    {
        // Together these three make the callers unwind: no symbol matches, loops over commas or
        // operators end, and syntaxError() stays silent.
        aborted = true;
        pos = int(tokens.size()) - 1;
        symbol = S_EOF;
    }

    // Holds one level for the length of a scope. The caller must test ok and return at once when
    // it is false.
    struct Nesting {
        explicit Nesting(Reader *r) : reader(r), ok(r->enter()) {}
        // Runs even when enter() refused, which is right because enter() has counted the level by
        // then.
        ~Nesting() { --reader->depth; }
        Reader *reader;
        bool ok;
    };

    // What a variable with selectors refers to, as far as the reader's errors depend on it.
    enum RefType { Var, ElmList, ElmsList, Other, FuncCall };

    void readEvalCommand()
    {
        // Symbols at which skipping has to stop. The functions below add their own closing symbols
        // and pass the set down, so an error deep inside stops at the nearest place an outer
        // function can use.
        const quint32 follow = S_SEMICOLON | S_EOF;
        switch (symbol) {
            // A name may open an assignment or an expression. Mode 'x' leaves this open until the
            // selectors are read, so "a[1] := 2;" and "a[1] + 2;" both pass; tryReadStatement()
            // would insist on the assignment.
            case S_IDENT: readExpr(follow, 'x'); break;
            case S_QUIT: match(S_QUIT, "quit", follow); break;
            case S_QQUIT: match(S_QQUIT, "QUIT", follow); break;
            case S_HELP:
                // Only the current symbol is changed, not the position. gapSymbols() has dropped
                // the rest of the line, so the next command starts on a later line.
                symbol = S_SEMICOLON; // GAP fakes the semicolon after a help request
                break;
            default:
                // A symbol that starts no statement is left unread, and the command is then an
                // expression, as in "IsBound(x);".
                if (!tryReadStatement(follow))
                    readExpr(follow, 'r');
        }
        // The group test accepts ";;" too. The symbol is not consumed here; readCommands() steps
        // over it.
        if (!isIn(symbol, S_SEMICOLON))
            syntaxError("; expected");
    }

    // Reads one statement without its semicolon. False means that the symbol starts no statement
    // and that nothing was read or reported; the caller decides what that means.
    bool tryReadStatement(quint32 follow)
    {
        switch (symbol) {
            case S_IDENT: readCallVarAss(follow, 's'); break;
            case S_UNBIND: readUnbind(follow); break;
            case S_INFO: readInfo(follow); break;
            case S_ASSERT: readAssert(follow); break;
            case S_IF: readIf(follow); break;
            case S_FOR: readFor(follow); break;
            case S_WHILE: readWhile(follow); break;
            case S_REPEAT: readRepeat(follow); break;
            case S_BREAK:
                // loopNesting is 0 outside loops and at the start of a function body. The word is
                // still consumed, so reading goes on behind it.
                if (!loopNesting)
                    syntaxError("'break' statement not enclosed in a loop");
                match(S_BREAK, "break", follow);
                break;
            case S_CONTINUE:
                if (!loopNesting)
                    syntaxError("'continue' statement not enclosed in a loop");
                match(S_CONTINUE, "continue", follow);
                break;
            case S_RETURN:
                match(S_RETURN, "return", follow);
                // "return;" gives no value, so an expression is read only if no semicolon follows.
                if (!isIn(symbol, S_SEMICOLON))
                    readExpr(follow, 'r');
                break;
            case S_TRYNEXT:
                match(S_TRYNEXT, "TryNextMethod", follow);
                match(S_LPAREN, "(", follow);
                match(S_RPAREN, ")", follow);
                break;
            case S_ATOMIC: readAtomic(follow); break;
            // The empty statement. It also takes up a semicolon at which matchSemicolon() stopped
            // after skipping, so that readStats() can consume it.
            case S_SEMICOLON: break;
            // At the start of a command readEvalCommand() handles these words; they get here from
            // inside a block or a function body.
            case S_QUIT: syntaxError("'quit;' cannot be used in this context"); break;
            case S_QQUIT: syntaxError("'QUIT;' cannot be used in this context"); break;
            case S_HELP: syntaxError("'?' cannot be used in this context"); break;
            default: return false;
        }
        return true;
    }

    // Reads statements with their semicolons up to a symbol that cannot start one, normally the
    // closing word, which the caller matches.
    void readStats(quint32 follow)
    {
        const Nesting level(this);
        if (!level.ok)
            return;
        while (isIn(symbol, STATBEGIN | S_SEMICOLON)) {
            // Compared after the statement to notice a round that consumed nothing.
            const int at = pos;
            if (!tryReadStatement(follow))
                syntaxError("statement expected");
            matchSemicolon(follow);
            // A statement that reads nothing would be read again and again: give up.
            if (pos == at) {
                stop();
                return;
            }
        }
    }

    // ReadVar and ReadCallVarAss: a variable with its selectors, an assignment, a call.
    void readCallVarAss(quint32 follow, char mode)
    {
        // Modes 'u' and 'i', for Unbind and IsBound, come here without having looked at the
        // symbol.
        if (symbol != S_IDENT) {
            syntaxError("Identifier expected");
            return;
        }
        match(S_IDENT, "identifier", follow);
        // "x -> x^2" is a function only where an expression is read, not where a statement starts
        // or inside Unbind or IsBound.
        if (symbol == S_MAPTO) {
            if (mode == 'r' || mode == 'x')
                readFuncExprAbbrevSingle(follow);
            else
                syntaxError("Function literal in impossible context");
            return;
        }
        RefType ref = Var;
        // The last selector decides: "f(1)[2]" counts as a list element, "l[1](2)" as a call. The
        // bits shared with "[" and "." let "![" and "!." in as well.
        while (isIn(symbol, S_LPAREN | S_LBRACK | S_LBRACE | S_DOT))
            ref = readSelector(follow);
        // In mode 'x' anything but ":=" shows that this was an expression, and the callers go on
        // with its operators.
        if (mode == 'r' || (mode == 'x' && symbol != S_ASSIGN))
            return;
        if (mode == 's' || (mode == 'x' && symbol == S_ASSIGN)) {
            // A call is a complete statement. Anything else needs ":=", so "x + 1;" inside a
            // function gives "found an expression when a statement was expected". In "f(1) := 2;"
            // at the start of a command the ":=" stays unread and brings "; expected".
            if (ref != FuncCall) {
                match(S_ASSIGN, "found an expression when a statement was", follow);
                readExpr(follow, 'r');
            }
            return;
        }
        if (mode == 'u') {
            if (symbol != S_RPAREN)
                syntaxError("'Unbind': argument should be followed by ')'");
            // "l{[1,2]}" and "f(1)" cannot be unbound. This is a check of meaning, so it is left
            // out once the command has an error of its own, including the one just above.
            if ((ref == ElmsList || ref == FuncCall) && !errorsInCommand)
                syntaxError("Illegal operand for 'Unbind'");
            return;
        }
        // What is left is mode 'i', with the same limits on the operand.
        if ((ref == ElmsList || ref == FuncCall) && !errorsInCommand)
            syntaxError("Illegal operand for 'IsBound'");
    }

    // Reads one selector and tells its kind. The caller has checked that the symbol is in one of
    // the three groups of brackets and dots or is "(", so whatever reaches the end is a call.
    RefType readSelector(quint32 follow)
    {
        if (symbol == S_LBRACK) {
            match(S_LBRACK, "[", follow);
            readExpr(S_COMMA | S_RBRACK | follow, 'r');
            int narg = 1;
            while (symbol == S_COMMA) {
                match(S_COMMA, ",", follow | S_RBRACK);
                readExpr(S_COMMA | S_RBRACK | follow, 'r');
                ++narg;
            }
            // "m[1,2]" has narg 2 and passes; "m[1,2,3]" reaches 3. The indices are read to the
            // end before this is reported at the closing bracket.
            if (narg > 2)
                syntaxError("'[]' only supports 1 or 2 indices");
            match(S_RBRACK, "]", follow);
            return ElmList;
        }
        if (symbol == S_LBRACE) {
            match(S_LBRACE, "{", follow);
            readExpr(S_RBRACE | follow, 'r');
            match(S_RBRACE, "}", follow);
            return ElmsList;
        }
        if (symbol == S_BLBRACK) {
            match(S_BLBRACK, "![", follow);
            readExpr(S_RBRACK | follow, 'r');
            match(S_RBRACK, "]", follow);
            return Other;
        }
        if (symbol == S_DOT || symbol == S_BDOT) {
            match(symbol, symbol == S_DOT ? "." : "!.", follow);
            // A component is named by an identifier, by an integer as in "r.1", or by an
            // expression in parentheses as in "r.(name)".
            if (symbol == S_IDENT || symbol == S_INT) {
                match(symbol, "identifier", follow);
            } else if (symbol == S_LPAREN) {
                match(S_LPAREN, "(", follow);
                readExpr(S_RPAREN | follow, 'r');
                match(S_RPAREN, ")", follow);
            } else {
                syntaxError("Record component name expected");
            }
            return Other;
        }
        // A call: "(" arguments [":" options] ")".
        match(S_LPAREN, "(", follow);
        // "f()" and "f(: opt)" have no arguments, so no expression may be asked for.
        if (symbol != S_RPAREN && symbol != S_COLON)
            readExpr(S_RPAREN | follow, 'r');
        while (symbol == S_COMMA) {
            match(S_COMMA, ",", follow);
            readExpr(S_RPAREN | follow, 'r');
        }
        if (symbol == S_COLON) {
            match(S_COLON, ":", follow);
            if (symbol != S_RPAREN)
                readFuncCallOptions(S_RPAREN | follow);
        }
        match(S_RPAREN, ")", follow);
        return FuncCall;
    }

    // One option is a name or an expression in parentheses, with an optional value: "f(x : a, (b)
    // := 3)". Without ":=" nothing more is read.
    void readFuncCallOption(quint32 follow)
    {
        if (symbol == S_IDENT) {
            match(S_IDENT, "identifier", S_COMMA | follow);
        } else if (symbol == S_LPAREN) {
            match(S_LPAREN, "(", S_COMMA | follow);
            readExpr(follow, 'r');
            match(S_RPAREN, ")", S_COMMA | follow);
        } else {
            syntaxError("Identifier expected");
        }
        if (symbol == S_ASSIGN) {
            match(S_ASSIGN, ":=", S_COMMA | follow);
            readExpr(S_COMMA | S_RPAREN | follow, 'r');
        }
    }

    void readFuncCallOptions(quint32 follow)
    {
        readFuncCallOption(follow);
        while (symbol == S_COMMA) {
            match(S_COMMA, ",", follow);
            readFuncCallOption(follow);
        }
    }

    void readUnbind(quint32 follow)
    {
        match(S_UNBIND, "Unbind", follow);
        match(S_LPAREN, "(", follow);
        // S_RPAREN in the set keeps an error in the operand from skipping past the closing
        // parenthesis, which is matched next.
        readCallVarAss(S_RPAREN | follow, 'u');
        match(S_RPAREN, ")", follow);
    }

    void readIsBound(quint32 follow)
    {
        match(S_ISBOUND, "IsBound", follow);
        match(S_LPAREN, "(", follow);
        readCallVarAss(S_RPAREN | follow, 'i');
        match(S_RPAREN, ")", follow);
    }

    void readInfo(quint32 follow)
    {
        match(S_INFO, "Info", follow);
        match(S_LPAREN, "(", follow);
        readExpr(S_RPAREN | S_COMMA | follow, 'r');
        // Info needs at least two arguments, so the first comma is required and the later ones are
        // optional.
        match(S_COMMA, ",", S_RPAREN | follow);
        readExpr(S_RPAREN | S_COMMA | follow, 'r');
        while (symbol == S_COMMA) {
            // The loop has just seen the comma, so this cannot fail and needs neither message nor
            // set.
            match(S_COMMA, "", 0);
            readExpr(S_RPAREN | S_COMMA | follow, 'r');
        }
        match(S_RPAREN, ")", follow);
    }

    void readAssert(quint32 follow)
    {
        match(S_ASSERT, "Assert", follow);
        match(S_LPAREN, "(", follow);
        readExpr(S_RPAREN | S_COMMA | follow, 'r');
        match(S_COMMA, ",", S_RPAREN | follow);
        readExpr(S_RPAREN | S_COMMA | follow, 'r');
        // Assert takes two or three arguments; after a third, another comma meets the match of ")"
        // and is an error.
        if (symbol == S_COMMA) {
            match(S_COMMA, "", 0);
            readExpr(S_RPAREN | follow, 'r');
        }
        match(S_RPAREN, ")", follow);
    }

    void readIf(quint32 follow)
    {
        match(S_IF, "if", follow);
        // The words that can follow are in the set, so after a bad condition reading resumes at
        // "then" or, failing that, at a later branch or "fi".
        readExpr(S_THEN | S_ELIF | S_ELSE | S_FI | follow, 'r');
        match(S_THEN, "then", STATBEGIN | S_ELIF | S_ELSE | S_FI | follow);
        readStats(S_ELIF | S_ELSE | S_FI | follow);
        while (symbol == S_ELIF) {
            match(S_ELIF, "elif", follow);
            readExpr(S_THEN | S_ELIF | S_ELSE | S_FI | follow, 'r');
            match(S_THEN, "then", STATBEGIN | S_ELIF | S_ELSE | S_FI | follow);
            readStats(S_ELIF | S_ELSE | S_FI | follow);
        }
        if (symbol == S_ELSE) {
            match(S_ELSE, "else", follow);
            // No further "elif" is looked for: after "else" only "fi" closes the statement.
            readStats(S_FI | follow);
        }
        match(S_FI, "while parsing an 'if' statement: statement or 'fi'", follow);
    }

    void readFor(quint32 follow)
    {
        match(S_FOR, "for", follow);
        if (symbol != S_IDENT)
            syntaxError("Identifier expected");
        else
            match(S_IDENT, "identifier", follow);
        match(S_IN, "in", S_DO | S_OD | follow);
        readExpr(S_DO | S_OD | follow, 'r');
        match(S_DO, "do", STATBEGIN | S_OD | follow);
        // Raised for the body alone, which is what allows "break" and "continue" there; the
        // lowering afterwards must match it.
        ++loopNesting;
        readStats(S_OD | follow);
        --loopNesting;
        match(S_OD, "while parsing a 'for' loop: statement or 'od'", follow);
    }

    void readWhile(quint32 follow)
    {
        match(S_WHILE, "while", follow);
        readExpr(S_DO | S_OD | follow, 'r');
        match(S_DO, "do", STATBEGIN | S_DO | follow);
        ++loopNesting;
        readStats(S_OD | follow);
        --loopNesting;
        match(S_OD, "while parsing a 'while' loop: statement or 'od'", follow);
    }

    void readRepeat(quint32 follow)
    {
        match(S_REPEAT, "repeat", follow);
        ++loopNesting;
        readStats(S_UNTIL | follow);
        --loopNesting;
        // The condition follows "until", so the set has the starts of an expression where the
        // other loops have those of a statement.
        match(S_UNTIL, "while parsing a 'repeat' loop: statement or 'until'", EXPRBEGIN | follow);
        readExpr(follow, 'r');
    }

    // After "atomic" comes either a function literal or a block "atomic a, readonly b do ... od".
    void readAtomic(quint32 follow)
    {
        match(S_ATOMIC, "atomic", follow);
        // Perhaps an atomic function literal.
        if (symbol == S_FUNCTION) {
            // "atomic" is already consumed, so mode 'a' passes on that the function is atomic.
            readFuncExpr(follow, 'a');
            return;
        }
        readQualifiedExpr(S_DO | S_OD | follow, 'r');
        while (symbol == S_COMMA) {
            match(S_COMMA, ",", follow | S_DO | S_OD);
            readQualifiedExpr(S_DO | S_OD | follow, 'r');
        }
        match(S_DO, "do", STATBEGIN | S_DO | follow);
        // loopNesting is left alone: the block is no loop, and a "break" in it belongs to a loop
        // around it.
        readStats(S_OD | follow);
        match(S_OD, "while parsing an atomic block: statement or 'od'", follow);
    }

    // The qualifier is optional; after it an expression must follow in either case.
    void readQualifiedExpr(quint32 follow, char mode)
    {
        if (symbol == S_READWRITE)
            match(S_READWRITE, "readwrite", follow | EXPRBEGIN);
        else if (symbol == S_READONLY)
            match(S_READONLY, "readonly", follow | EXPRBEGIN);
        readExpr(follow, mode);
    }

    // The names of a function's arguments, then of its locals.
    QStringList readFuncArgList(quint32 follow, bool isAtomic, quint32 closing,
                                const char *closingText)
    {
        // Serves both forms, "function(a, b)" with ")" as the closing symbol and "{a, b} -> ..."
        // with "}". The names go back to the caller so that readLocals() can compare them.
        QStringList names;
        bool variadic = false;
        // The first argument has no comma before it; if the list closes at once the loop is not
        // entered.
        bool first = symbol != closing;
        while (first || symbol == S_COMMA) {
            if (!first) {
                // "..." was seen on an earlier argument and another comma follows, as in
                // "function(a..., b)". The error is placed at the comma.
                if (variadic)
                    syntaxError("Only final argument can be variadic");
                match(S_COMMA, ",", follow);
            }
            first = false;
            if (symbol == S_READWRITE) {
                if (!isAtomic)
                    syntaxError("'readwrite' argument of non-atomic function");
                match(S_READWRITE, "readwrite", follow);
            } else if (symbol == S_READONLY) {
                if (!isAtomic)
                    syntaxError("'readonly' argument of non-atomic function");
                match(S_READONLY, "readonly", follow);
            }
            const QString name = tokens.at(pos).text;
            // Checked before the name is appended, so it is compared with the earlier arguments
            // and not with itself.
            if (symbol == S_IDENT && names.contains(name))
                syntaxError("Name used for two arguments");
            names.append(symbol == S_IDENT ? name : QString());
            match(S_IDENT, "identifier", closing | S_LOCAL | STATBEGIN | S_END | follow);
            if (symbol == S_DOTDOT)
                syntaxError("Three dots required for variadic argument list");
            if (symbol == S_DOTDOTDOT) {
                variadic = true;
                match(S_DOTDOTDOT, "...", follow);
            }
        }
        match(closing, closingText, S_LOCAL | STATBEGIN | S_END | follow);
        return names;
    }

    // The list is a copy: the arguments come first, and the locals are appended behind them as
    // they are read.
    void readLocals(quint32 follow, QStringList names)
    {
        const int arguments = int(names.size());
        match(S_LOCAL, "local", follow);
        for (;;) {
            if (symbol == S_IDENT) {
                const QString name = tokens.at(pos).text;
                // The search starts at index `arguments`, so this looks at locals alone; the next
                // test looks at the arguments alone. With "function(a) local b, b;" the second "b"
                // is found at index 1.
                if (names.indexOf(name, arguments) >= 0)
                    syntaxError("Name used for two locals");
                if (names.mid(0, arguments).contains(name))
                    syntaxError("Name used for argument and local");
                names.append(name);
            }
            match(S_IDENT, "identifier", STATBEGIN | S_END | follow);
            if (symbol != S_COMMA)
                break;
            match(S_COMMA, ",", follow);
        }
        matchSemicolon(STATBEGIN | S_END | follow);
    }

    void readFuncExprBody(quint32 follow, bool abbreviated)
    {
        if (abbreviated) {
            readExpr(follow, 'r');
            return;
        }
        const int outerLoops = loopNesting;
        // A loop around the function does not reach into its body, so "break" there needs a loop
        // of its own. The outer count is put back for the code after the function. The short form
        // has an expression as its body and needs none of this.
        loopNesting = 0;
        readStats(S_END | follow);
        loopNesting = outerLoops;
    }

    // Both ways to an atomic function meet here: mode 'a' when readAtomic() has consumed the word,
    // or the word itself when the literal stands inside an expression.
    void readFuncExpr(quint32 follow, char mode)
    {
        bool isAtomic = mode == 'a';
        if (symbol == S_ATOMIC) {
            match(S_ATOMIC, "atomic", follow);
            isAtomic = true;
        }
        match(S_FUNCTION, "function", follow);
        match(S_LPAREN, "(", S_IDENT | S_RPAREN | S_LOCAL | STATBEGIN | S_END | follow);
        const QStringList names = readFuncArgList(follow, isAtomic, S_RPAREN, ")");
        if (symbol == S_LOCAL)
            readLocals(follow, names);
        readFuncExprBody(follow, false);
        match(S_END, "while parsing a function: statement or 'end'", follow);
    }

    void readFuncExprAbbrevMulti(quint32 follow)
    {
        match(S_LBRACE, "{", follow);
        // The names are not kept, as this form has no locals to compare them with.
        readFuncArgList(follow, false, S_RBRACE, "}");
        match(S_MAPTO, "->", follow);
        readFuncExprBody(follow, true);
    }

    void readFuncExprAbbrevSingle(quint32 follow)
    {
        match(S_MAPTO, "->", follow);
        readFuncExprBody(follow, true);
    }

    void readLiteral(quint32 follow, char mode)
    {
        if (symbol == S_DOT) {
            // GAP's scanner reads a float here: a point without digits is a badly formed one.
            syntaxError("Badly formed number: need a digit before or after the decimal point");
            // match() looks at `symbol`, so with this change the float case below consumes the
            // point and reading goes on behind it.
            symbol = S_FLOAT;
        }
        switch (symbol) {
            case S_INT: match(S_INT, "integer", follow); break;
            case S_FLOAT: match(S_FLOAT, "float", follow); break;
            case S_TRUE: match(S_TRUE, "true", follow); break;
            case S_FALSE: match(S_FALSE, "false", follow); break;
            case S_TILDE:
                // "~" stands for the list or record being built, so at least one must be open.
                if (readTop == 0)
                    syntaxError("'~' not allowed here");
                // Noted for readListExpr(), which refuses a "~" in a range.
                readTilde = true;
                match(S_TILDE, "~", follow);
                break;
            case S_CHAR: match(S_CHAR, "character", follow); break;
            case S_STRING: match(S_STRING, "", follow); break;
            case S_LBRACK: readListExpr(follow); break;
            case S_REC: readRecExpr(follow); break;
            case S_FUNCTION:
            case S_ATOMIC: readFuncExpr(follow, mode); break;
            // "{" passes the test in readAtom() because it shares its bit with "[".
            case S_LBRACE: readFuncExprAbbrevMulti(follow); break;
            // Symbols that came through on a shared or listed bit but start no literal, such as
            // "->", "?" or "![", end here with "literal expected".
            default: match(S_INT, "literal", follow);
        }
    }

    // Reads a name, IsBound, a literal, a permutation or an expression in parentheses, with the
    // selectors behind it.
    void readAtom(quint32 follow, char mode)
    {
        static constexpr quint32 literalBegin = S_INT | S_TRUE | S_FALSE | S_CHAR | S_STRING
                                                | S_LBRACK | S_TILDE | S_REC | S_FUNCTION | S_ATOMIC
                                                | S_FLOAT | S_DOT | S_MAPTO;
        if (symbol == S_IDENT) {
            readCallVarAss(follow, mode);
        } else if (symbol == S_ISBOUND) {
            readIsBound(follow);
        } else if (isIn(symbol, literalBegin)) {
            readLiteral(follow, mode);
        } else if (symbol == S_LPAREN) {
            match(S_LPAREN, "(", follow);
            // "()" is the identity permutation.
            if (symbol == S_RPAREN) {
                match(S_RPAREN, ")", follow);
                return;
            }
            readExpr(S_RPAREN | follow, 'r');
            // A comma after the first expression makes it a cycle. readPerm() reads further cycles
            // itself, so the second part of "(1,2)(3,4)" is not taken for a call; in "(f)(3)" the
            // selector loop below does read a call.
            if (symbol == S_COMMA) {
                readPerm(follow);
                return;
            }
            match(S_RPAREN, ")", follow);
        } else {
            // S_INT was handled above, so this cannot match: it reports "expression expected" and
            // skips to the follow set. In "1 + ;" the error lands on the semicolon and nothing is
            // skipped.
            match(S_INT, "expression", follow);
        }
        while (isIn(symbol, S_LPAREN | S_LBRACK | S_LBRACE | S_DOT))
            readSelector(follow);
    }

    // A permutation whose first point is read.
    void readPerm(quint32 follow)
    {
        // The first cycle continues at its comma; the outer loop below then takes each further
        // cycle, which may have a single point as far as the syntax goes.
        while (symbol == S_COMMA) {
            match(S_COMMA, ",", follow);
            readExpr(S_COMMA | S_RPAREN | follow, 'r');
        }
        match(S_RPAREN, ")", follow);
        while (symbol == S_LPAREN) {
            match(S_LPAREN, "(", follow);
            readExpr(S_COMMA | S_RPAREN | follow, 'r');
            while (symbol == S_COMMA) {
                match(S_COMMA, ",", follow);
                readExpr(S_COMMA | S_RPAREN | follow, 'r');
            }
            match(S_RPAREN, ")", follow);
        }
    }

    void readListExpr(quint32 follow)
    {
        match(S_LBRACK, "[", follow);
        // readTop counts the open lists and records. The flag is cleared only for the outermost
        // one, so a "~" in an inner list still counts for the outer.
        if (++readTop == 1)
            readTilde = false;
        // position counts the places, count the expressions: "[1,,3]" ends with position 3 and
        // count 2.
        int position = 1;
        int count = 0;
        if (symbol != S_COMMA && symbol != S_RBRACK) {
            readExpr(S_RBRACK | follow, 'r');
            ++count;
        }
        while (symbol == S_COMMA) {
            match(S_COMMA, ",", follow);
            ++position;
            if (symbol != S_COMMA && symbol != S_RBRACK) {
                readExpr(S_RBRACK | follow, 'r');
                ++count;
            }
        }
        if (symbol == S_DOTDOTDOT)
            syntaxError("Only two dots in a range");
        if (symbol == S_DOTDOT) {
            // "[1,3..9]" has 2 and 2 and passes. "[1,,3..5]" has position 3 but count 2, so a
            // place is empty; "[1,2,3..5]" has 3 and 3 and fails the next test.
            if (position != count)
                syntaxError("Must have no unbound entries in range");
            if (count > 2)
                syntaxError("Must have at most 2 entries before '..'");
            match(S_DOTDOT, "..", follow);
            readExpr(S_RBRACK | follow, 'r');
            // Only the outermost list is judged; the flag covers the entries before ".." and the
            // bound after it.
            if (readTop == 1 && readTilde)
                syntaxError("Sorry, '~' not allowed in range");
        }
        match(S_RBRACK, "]", follow);
        if (readTop == 1)
            readTilde = false;
        // Must balance the increment above, or a later "~" outside any list would be accepted.
        --readTop;
    }

    void readRecExpr(quint32 follow)
    {
        match(S_REC, "rec", follow);
        match(S_LPAREN, "(", follow | S_RPAREN | S_COMMA);
        if (++readTop == 1)
            readTilde = false;
        int count = 0;
        do {
            // On the first round a comma is taken if there is one but not required. A trailing
            // comma passes too: in "rec(a := 1,)" the second round reads the comma, sees ")" and
            // ends.
            if (count || symbol == S_COMMA)
                match(S_COMMA, ",", follow);
            if (symbol != S_RPAREN) {
                if (symbol == S_INT) {
                    match(S_INT, "integer", follow);
                } else if (symbol == S_IDENT) {
                    match(S_IDENT, "identifier", follow);
                } else if (symbol == S_LPAREN) {
                    match(S_LPAREN, "(", follow);
                    readExpr(follow, 'r');
                    match(S_RPAREN, ")", follow);
                } else {
                    syntaxError("Identifier expected");
                }
                match(S_ASSIGN, ":=", follow);
                readExpr(S_RPAREN | follow, 'r');
                ++count;
            }
        } while (symbol == S_COMMA);
        match(S_RPAREN, ")", follow);
        if (readTop == 1)
            readTilde = false;
        --readTop;
    }

    // The result matters to readFactor() only as zero or not.
    int readSign(quint32 follow)
    {
        if (symbol == S_PLUS) {
            match(S_PLUS, "unary +", follow);
            return 1;
        }
        if (symbol == S_MINUS) {
            match(S_MINUS, "unary -", follow);
            return -1;
        }
        return 0;
    }

    void readFactor(quint32 follow, char mode)
    {
        const int sign = readSign(follow);
        // A sign settles that this is an expression, so the operand may no longer start an
        // assignment.
        readAtom(follow, sign == 0 ? mode : 'r');
        while (symbol == S_POW) {
            match(S_POW, "^", follow);
            readSign(follow);
            readAtom(follow, 'r');
            // In "a^b^c" the error lands on the second "^"; the loop then reads the rest, so the
            // operand "c" causes no further error.
            if (symbol == S_POW)
                syntaxError("'^' is not associative");
        }
    }

    void readTerm(quint32 follow, char mode)
    {
        readFactor(follow, mode);
        // Not isIn: '^' shares the bit of the multiplicative operators.
        while (symbol == S_MULT || symbol == S_DIV || symbol == S_MOD) {
            match(symbol, "*, /, or mod", follow);
            readFactor(follow, 'r');
        }
    }

    // The mode reaches only the first operand. In "a + b := 1;" the "a" is read in mode 'x' and
    // "b" in mode 'r', so the ":=" stays unread and readEvalCommand() reports "; expected".
    void readAri(quint32 follow, char mode)
    {
        readTerm(follow, mode);
        while (isIn(symbol, S_PLUS | S_MINUS)) {
            match(symbol, "+ or -", follow);
            readTerm(follow, 'r');
        }
    }

    void readRel(quint32 follow, char mode)
    {
        bool negated = false;
        while (symbol == S_NOT) {
            negated = true;
            match(S_NOT, "not", follow);
        }
        readAri(follow, negated ? 'r' : mode);
        // At most one comparison is read: the second "=" of "a = b = c" is left for the caller.
        // The operators share one bit, so the group test finds each of them.
        if (isIn(symbol, S_EQ | S_LT | S_GT | S_NE | S_LE | S_GE | S_IN)) {
            match(symbol, "comparison operator", follow);
            readAri(follow, 'r');
        }
    }

    void readAnd(quint32 follow, char mode)
    {
        readRel(follow, mode);
        // "not", "and" and "or" share a bit, so this must be an exact comparison; a group test
        // would take "or" at the wrong level.
        while (symbol == S_AND) {
            match(S_AND, "and", follow);
            readRel(follow, 'r');
        }
    }

    // The lowest level of the operators, from which the others are reached in order of binding.
    // follow holds the symbols at which skipping stops, and mode tells readCallVarAss() what a
    // leading name may become.
    void readExpr(quint32 follow, char mode)
    {
        const Nesting level(this);
        if (!level.ok)
            return;
        readAnd(follow, mode);
        while (symbol == S_OR) {
            match(S_OR, "or", follow);
            readAnd(follow, 'r');
        }
    }

    QList<Token> tokens;
    // -1 makes the first next() arrive at index 0.
    int pos = -1;
    // Equal to the symbol at pos, except where readEvalCommand() and readLiteral() replace it
    // until the next step.
    quint32 symbol = S_ILLEGAL;
    ReaderErrors result;
    int loopNesting = 0;
    int readTop = 0;
    bool readTilde = false;
    int depth = 0;
    // Silences the operand checks of Unbind and IsBound after another error in the same command.
    int errorsInCommand = 0;
    // Once set it stays set: errors are no longer recorded and readCommands() ends.
    bool aborted = false;
};

} // namespace

ReaderErrors gapReaderErrors(const QString &text)
{
    return Reader(gapSymbols(text)).readCommands();
}

namespace {
// Compares the start of the location with a place; the line decides before the column.
bool atOrBefore(const Location &a, int line, int column)
{
    return a.first_line < line || (a.first_line == line && a.first_column <= column);
}

// The command of GAP's reader that holds the place; -1 for none. The commands are in order.
int commandAt(const QList<ReaderCommand> &commands, int line, int column)
{
    // Finds the first command that starts after the place, so the one before it is the only
    // candidate.
    const auto after =
        std::upper_bound(commands.cbegin(), commands.cend(), std::make_pair(line, column),
                         [](const std::pair<int, int> &place, const ReaderCommand &c) {
                             return !atOrBefore(c.first, place.first, place.second);
                         });
    if (after == commands.cbegin())
        return -1;
    const auto c = after - 1;
    // Asking with column - 1 keeps the start of the last symbol inside: for a semicolon at column
    // 5, column 5 belongs to the command, while column 6 on the same line gives -1.
    return atOrBefore(c->last, line, column - 1) ? -1 : int(c - commands.cbegin());
}

ParseError toParseError(const ReaderError &g)
{
    ParseError e;
    e.line = g.loc.first_line;
    e.firstColumn = g.loc.first_column;
    // A ParseError covers one line, so a symbol that runs over several lines is marked by its
    // first column alone.
    e.lastColumn = g.loc.last_line == g.loc.first_line ? g.loc.last_column : g.loc.first_column;
    e.message = g.message;
    return e;
}
} // namespace

void useGapWords(const QString &text, QList<ParseError> &errors)
{
    // The check alone decides whether the input is wrong; the reader's errors change the words of
    // existing errors and never add one.
    if (errors.isEmpty())
        return;
    const ReaderErrors gap = gapReaderErrors(text);
    // The first error of each command; each takes the place of one error of the check.
    QHash<int, const ReaderError *> firsts;
    // The pointers refer into gap.errors, which is const and outlives the table.
    for (const ReaderError &g : gap.errors) {
        if (!firsts.contains(g.command))
            firsts.insert(g.command, &g);
    }
    for (ParseError &e : errors) {
        // take() removes the entry, so a second check error in the same command keeps its own
        // words. A place outside the commands gives -1, which is no key, and the result is null.
        const ReaderError *g = firsts.take(commandAt(gap.commands, e.line, e.firstColumn));
        if (g)
            e = toParseError(*g);
    }
}

} // namespace vesk::parser
