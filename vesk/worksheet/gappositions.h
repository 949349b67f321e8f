#pragma once

#include <QList>
#include <QString>

namespace vesk {

// A place GAP names in an error message or its traceback: "at FILE:LINE" (or, after a syntax
// error, "in FILE:LINE"). `start` and `length` cover "FILE:LINE" in the text; `file` is as GAP
// wrote it, "*stdin*" for the worksheet's own input.
struct GapPosition {
    int start = 0;
    int length = 0;
    QString file;
    int line = 0;

    bool operator==(const GapPosition &o) const
    {
        return start == o.start && length == o.length && file == o.file && line == o.line;
    }
};

// The positions in GAP's output, lines ending in '\n' or U+2029: on the lines from the first
// error message ("Error, ", "Syntax error: ", "Syntax warning: ") on, the last position of each
// line. Anything else GAP printed names no position.
QList<GapPosition> gapErrorPositions(const QString &text);

} // namespace vesk
