#pragma once

#include <QString>

namespace vesk {

// What "vesk --export OUT FILE" (and "--execute") asks for.
struct ConvertRequest {
    QString input;
    QString output;
    // Run every input in a fresh GAP first, going on past errors as GAP's Test() does.
    bool execute = false;
    // Run a workspace archive's inputs in a GAP without its saved workspace.
    bool withoutWorkspace = false;
};

// The exit statuses of a conversion.
enum ConvertStatus {
    ConvertDone = 0,
    // An input reported an error (or GAP did not take it, or GAP ended): OUT is still written.
    ConvertInputFailed = 1,
    // FILE could not be read, GAP could not start, or OUT could not be written.
    ConvertFailed = 2,
};

// Writes FILE in the format OUT's extension names (".vws", ".vwp", ".g", ".tst", ".html"), with
// no window: needs the application object (on the "offscreen" platform when there is no
// display). Says on standard error why it failed, which inputs a test file left out, and, when
// standard error is a terminal, how far a run has come.
int convertWorksheet(const ConvertRequest &request);

} // namespace vesk
