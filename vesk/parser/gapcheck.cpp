// gapcheck: checks GAP input the way the worksheet does before sending it to GAP.
//   gapcheck FILE...        one input per file; "FILE:LINE:COLUMN: message", "FILE: incomplete"
//   gapcheck --jsonl FILE   one JSON object a line with "input" (an array of lines); "-" reads
//                           standard input; writes one verdict a line, in the same order
//   gapcheck --help         this usage; "--" ends the options (a file named "-x")
#include "vesk/parser/parser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

// Errors leaves the switch for the final return, which also gives every path a value.
const char *statusName(vesk::ParseStatus status)
{
    switch (status) {
        case vesk::Complete: return "complete";
        case vesk::Incomplete: return "incomplete";
        case vesk::Errors: break;
    }
    return "errors";
}

const char usageText[] = "usage: gapcheck [--] FILE...\n"
                         "       gapcheck --jsonl FILE|-\n"
                         "       gapcheck --help\n"
                         "Checks GAP input the way the VESK worksheet does before sending it.\n"
                         "Exit status: 0 when every input is complete, 1 otherwise, 2 on wrong "
                         "usage.\n";

// Wrong usage: the usage on standard error, exit status 2.
int usage()
{
    std::fputs(usageText, stderr);
    return 2;
}

// Checks each file by itself. One that cannot be opened is reported on standard error and makes
// the exit status 1, but the files after it are still checked.
int checkFiles(const QList<const char *> &paths)
{
    bool allComplete = true;
    for (const char *path : paths) {
        QFile file(QFile::decodeName(path));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s: %s\n", path, qPrintable(file.errorString()));
            allComplete = false;
            continue;
        }
        // A final newline yields one more, empty line: "a;\n" becomes "a;" and "".
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        vesk::ParseResult result;
        QList<vesk::ParseError> errors;
        const vesk::ParseStatus status = vesk::parse(lines, result, errors);
        // The parser counts lines and columns from 0, the printed positions from 1.
        for (const vesk::ParseError &e : errors)
            std::printf("%s:%d:%d: %s\n", path, e.line + 1, e.firstColumn + 1,
                        e.message.toUtf8().constData());
        if (status == vesk::Incomplete)
            std::printf("%s: incomplete\n", path);
        allComplete = allComplete && status == vesk::Complete;
    }
    return allComplete ? 0 : 1;
}

// Unlike checkFiles(), this stops with status 2 at a file that does not open or a line of the
// wrong shape; verdicts already written stay written.
int checkJsonLines(const char *path)
{
    QFile file;
    // The comma expression sets the name before open() uses it; for "-" the file object wraps
    // stdin instead.
    const bool opened = std::strcmp(path, "-") == 0 ? file.open(stdin, QIODevice::ReadOnly)
                                                    : (file.setFileName(QFile::decodeName(path)),
                                                       file.open(QIODevice::ReadOnly));
    if (!opened) {
        std::fprintf(stderr, "%s: %s\n", path, qPrintable(file.errorString()));
        return 2;
    }
    bool allComplete = true;
    int lineNo = 0;
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine();
        // Counted before blank lines are skipped, so the number in a message is the line's place
        // in the file. A blank line gets no verdict.
        ++lineNo;
        if (raw.trimmed().isEmpty())
            continue;
        QJsonParseError jsonError;
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &jsonError);
        // Malformed JSON gives a null document, for which isObject() is false, so this one test
        // covers it too.
        if (!doc.isObject() || !doc.object().value(QLatin1String("input")).isArray()) {
            std::fprintf(stderr, "%s:%d: not an object with an \"input\" array\n", path, lineNo);
            return 2;
        }
        QStringList lines;
        // An element that is not a string becomes an empty line, so the line numbers of the others
        // hold.
        for (const QJsonValue &v : doc.object().value(QLatin1String("input")).toArray())
            lines.append(v.toString());

        vesk::ParseResult result;
        QList<vesk::ParseError> errors;
        // A help request keeps this status and an empty error list; its lines are returned as they
        // came.
        vesk::ParseStatus status = vesk::Complete;
        // As in the worksheet, a help request goes to GAP's help system unchecked.
        if (vesk::isHelpRequest(lines))
            result.lines = lines;
        else
            status = vesk::parse(lines, result, errors);
        allComplete = allComplete && status == vesk::Complete;

        QJsonArray errorArray;
        // Positions stay counted from 0 here, as the parser gives them.
        for (const vesk::ParseError &e : errors)
            errorArray.append(QJsonObject{{QStringLiteral("line"), e.line},
                                          {QStringLiteral("first"), e.firstColumn},
                                          {QStringLiteral("last"), e.lastColumn},
                                          {QStringLiteral("message"), e.message}});
        const QJsonObject verdict{
            {QStringLiteral("status"), QLatin1String(statusName(status))},
            {QStringLiteral("errors"), errorArray},
            {QStringLiteral("lines"), QJsonArray::fromStringList(result.lines)}};
        // The compact form has no line breaks, which keeps each verdict on a line of its own.
        const QByteArray out = QJsonDocument(verdict).toJson(QJsonDocument::Compact);
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fputc('\n', stdout);
    }
    return allComplete ? 0 : 1;
}

} // namespace

// Arguments are taken from left to right, so --help or an unknown option ends the program before a
// later argument is looked at.
int main(int argc, char **argv)
{
    bool jsonLines = false;
    bool optionsEnded = false;
    QList<const char *> operands;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // "-" alone names standard input after --jsonl, else a file.
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            operands.append(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            // From here on each argument is an operand, even one that starts with "-".
            optionsEnded = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(usageText, stdout);
            return 0;
        } else if (std::strcmp(arg, "--jsonl") == 0) {
            // Only a flag: the file is an ordinary operand and may stand before or after it.
            jsonLines = true;
        } else {
            std::fprintf(stderr, "gapcheck: unknown option %s\n", arg);
            return usage();
        }
    }
    // This mode takes exactly one operand; otherwise the usage is printed and the status is 2.
    if (jsonLines)
        return operands.size() == 1 ? checkJsonLines(operands.first()) : usage();
    return operands.isEmpty() ? usage() : checkFiles(operands);
}
