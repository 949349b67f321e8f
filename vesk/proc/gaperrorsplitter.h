#pragma once

#include <QList>
#include <QString>

namespace vesk {

// Finds GAP's error reports in its output. GAP writes them to its standard error, which reaches
// the front end merged with standard output, so they are known by their shape, each from the
// start of a line:
//   "Error, " and the message; with tracebacks on (--alwaystrace) the "called from" lines that
//   follow, up to the line ending the trace ("not in any function at FILE:LINE",
//   " called from read-eval loop at FILE:LINE" or "...  at FILE:LINE");
//   "Syntax error: " and the message, the line GAP read and the line of carets under the fault.
// GAP goes on with the rest of an input line after an error, so whatever follows a report is
// output again. Stateful across pieces of output; only the start of a line that may begin a
// report waits for the next piece (a dozen characters at most).
class GapErrorSplitter
{
public:
    struct Piece {
        QString text;
        bool error = false;
        bool operator==(const Piece &o) const { return text == o.text && error == o.error; }
    };

    // Without tracebacks an "Error, " report is its first line: where a longer message ends
    // cannot be told.
    explicit GapErrorSplitter(bool tracebacks = true) : tracebacks(tracebacks) {}

    // Appends the pieces of `text` to `out` (which a caller may reuse, saving an allocation per
    // piece of output).
    void feed(const QString &text, QList<Piece> &out);
    QList<Piece> feed(const QString &text);
    // GAP shows a prompt: no report goes on past it. Returns what was held back.
    QList<Piece> finish();

private:
    enum Mode { Output, ErrorLine, Trace, SyntaxReport };

    void add(QList<Piece> &out, QStringView text, bool error) const;
    void startReport(QStringView line);
    bool endsReport(QStringView line);

    bool tracebacks;
    Mode mode = Output;
    bool atLineStart = true;
    int syntaxLinesLeft = 0;
    // The start of a line that may still become a report's first line.
    QString held;
    // The current line of a report, as far as it matters for telling its end.
    QString line;
};

} // namespace vesk
