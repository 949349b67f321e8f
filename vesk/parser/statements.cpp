#include "gapgrammar.hpp"
#include "vesk/parser/lexer.h"
#include "vesk/parser/parser.h"

#include <algorithm>

namespace vesk {

namespace {
// +1 for a token that opens a nesting, -1 for one that closes it, else 0.
int nestingStep(int token)
{
    switch (token) {
        case FUNCTION:
        case IF:
        case DO:
        case REPEAT:
        case BANGBRACKET:
        case '(':
        case '[':
        case '{': return 1;
        case END:
        case FI:
        case OD:
        case UNTIL:
        case ')':
        case ']':
        case '}': return -1;
        default: return 0;
    }
}
} // namespace

StatementScan scanStatements(const QString &text)
{
    parser::Lexer lexer(text);
    StatementScan scan;
    parser::Location loc;
    int depth = 0;
    int firstLine = -1; // the first line of the statement under way; -1 between statements
    int previous = 0;
    int token = 0;
    while ((token = lexer.nextToken(loc)) > 0) {
        if (token == ';' && depth == 0) {
            // The second ";" of ";;" belongs to the statement it follows.
            if (firstLine >= 0)
                scan.statements.append({firstLine, loc.last_line});
            else if (previous == ';' && !scan.statements.isEmpty())
                scan.statements.last().lastLine = loc.last_line;
            firstLine = -1;
        } else {
            if (firstLine < 0)
                firstLine = loc.first_line;
            // Stray closers (a syntax error GAP will report) never make the depth negative.
            depth = std::max(0, depth + nestingStep(token));
        }
        previous = token;
    }
    scan.lexedAll = token == 0;
    scan.restLine = firstLine >= 0 ? firstLine : scan.lexedAll ? -1 : lexer.line;
    return scan;
}

} // namespace vesk
