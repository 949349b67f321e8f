/*
 * Recognises input meant for GAP's help system and rewords the parser's messages for display. The
 * two functions are independent and keep no state between calls.
 */
#include "vesk/base/diagnostics.h"
#include "vesk/parser/parser.h"

#include <algorithm>
#include <cstring>

namespace vesk {

bool isHelpRequest(const QStringList &lines)
{
    // Leading blanks before the "?" are ignored. The emptiness test must come first because
    // first() needs an element. A lone "?" line also passes, since all_of over no further lines is
    // true.
    if (lines.isEmpty() || !lines.first().trimmed().startsWith(QLatin1Char('?')))
        return false;
    // Empty lines after it (a paste ending in a line break) change nothing, as in GAP.
    return std::all_of(lines.cbegin() + 1, lines.cend(),
                       [](const QString &l) { return l.trimmed().isEmpty(); });
}

} // namespace vesk

namespace vesk::parser {

const char *translate(const char *s)
{
    if (!s) {
        diag::assertionFailed(VESK_FUNC, "s != 0");
        return nullptr;
    }
    static const struct {
        const char *builtIn;
        const char *shown;
    } table[] = {
        {"syntax error: cannot back up", "Syntax error"},
        {"syntax error, unexpected %s", "Syntax error, unexpected %s"},
        {"syntax error, unexpected %s, expecting %s", "Syntax error, unexpected %s, expecting %s"},
        {"syntax error, unexpected %s, expecting %s or %s",
         "Syntax error, unexpected %s, expecting %s or %s"},
        {"syntax error, unexpected %s, expecting %s or %s or %s",
         "Syntax error, unexpected %s, expecting %s or %s or %s"},
        {"syntax error, unexpected %s, expecting %s or %s or %s or %s",
         "Syntax error, unexpected %s, expecting %s or %s or %s or %s"},
        {"syntax error", "Syntax error"},
    };
    for (const auto &entry : table) {
        // Whole format strings are compared, with each %s still unfilled, so a shown text must
        // keep the same placeholders in the same order.
        if (std::strcmp(s, entry.builtIn) == 0)
            return entry.shown;
    }
    // An unlisted message comes back as the caller's own pointer, not a copy.
    return s;
}

} // namespace vesk::parser
