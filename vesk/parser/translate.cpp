#include "vesk/base/diagnostics.h"
#include "vesk/parser/parser.h"

#include <cstring>

namespace vesk {

bool isHelpRequest(const QStringList &lines)
{
    return lines.size() == 1 && lines.first().trimmed().startsWith(QLatin1Char('?'));
}

} // namespace vesk

namespace vesk::parser {

const char *translate(const char *s)
{
    if (!s) {
        diag::assertionFailed(QStringLiteral("const char* vesk::parser::translate(const char*)"),
                              "s != 0");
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
        if (std::strcmp(s, entry.builtIn) == 0)
            return entry.shown;
    }
    return s;
}

} // namespace vesk::parser
