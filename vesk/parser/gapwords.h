#pragma once

#include "vesk/parser/lexer.h"

#include <QList>
#include <QString>

namespace vesk::parser {

// A syntax error as GAP 4.12's reader reports it: the symbol its caret marks and its message
// line ("Syntax error: ] expected").
struct ReaderError {
    Location loc;
    QString message;
    // The command it belongs to: GAP reads one command (a statement and its ";") at a time.
    int command = 0;
};

// Where GAP's reader read a command: from its first symbol to the ";" (or whatever) that ended
// it.
struct ReaderCommand {
    Location first;
    Location last;
};

struct ReaderErrors {
    QList<ReaderError> errors;
    QList<ReaderCommand> commands;
};

// The syntax errors GAP's reader reports for `text`, in order, one command after another as GAP
// reads them from its standard input (one line each: GAP prints only the first error of a line,
// this list has them all). Retraces the decisions of GAP's recursive descent reader on the
// lexer's tokens; it judges nothing itself: the input check does, and takes its words from here.
// Nesting deeper than GAP's reader can follow ends the list early.
ReaderErrors gapReaderErrors(const QString &text);

// Words the errors of the input check as GAP does: an error in a command GAP's reader also
// refuses becomes the first error GAP reports in that command, its message and its place (GAP
// prints that one first; the check may stop a few symbols before or after GAP's reader). The
// check's other errors keep its own words, and none is added: the grammar decides what is
// refused.
void useGapWords(const QString &text, QList<ParseError> &errors);

} // namespace vesk::parser
