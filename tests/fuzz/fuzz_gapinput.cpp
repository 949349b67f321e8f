// The GAP input check, as the worksheet runs it on a prompt block.
#include "fuzzcommon.h"
#include "vesk/parser/parser.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureQuiet();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (vesk::isHelpRequest(lines))
        return 0;
    vesk::ParseResult result;
    QList<vesk::ParseError> errors;
    const vesk::ParseStatus status = vesk::parse(lines, result, errors);
    // What the worksheet relies on: complete input has lines to send, none with a NUL (GAP reads
    // C strings); every error points into the input.
    if (status == vesk::Complete) {
        FUZZ_CHECK(!result.lines.isEmpty());
        for (const QString &line : std::as_const(result.lines))
            FUZZ_CHECK(!line.contains(QChar(0)));
    }
    // Lines as the lexer counts them: CR, LF and CRLF each end one.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lexerLines = text.split(lineBreak);
    for (const vesk::ParseError &e : std::as_const(errors)) {
        FUZZ_CHECK(e.line >= 0 && e.line < lexerLines.size());
        FUZZ_CHECK(e.firstColumn >= 0 && e.firstColumn <= lexerLines.at(e.line).size());
        FUZZ_CHECK(!e.message.isEmpty());
    }
    return 0;
}
