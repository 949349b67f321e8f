#pragma once

#include "sarnws/wsblock.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace sarn::ws {
class TextDocument;
} // namespace sarn::ws

namespace vesk {

// An input a GAP test file leaves out (as a comment), and why.
struct LeftOutInput {
    int input = 0; // its number among the worksheet's inputs that are not blank, from 1
    QString reason;
};

struct GapTestFile {
    QString text;
    QList<LeftOutInput> leftOut;
};

// The worksheet as a GAP test file whose outputs GAP's Test() reads back as the worksheet shows
// them, wherever GAP itself is deterministic:
// - the line width the outputs were printed for goes into the file: a "#@exec SizeScreen([ W ]);"
//   line before the first input, and an input "SizeScreen([ W ]);;" where it changes (Test()
//   runs at 80 columns otherwise);
// - GAP's error reports lose the traceback the worksheet's GAP adds (--alwaystrace), and GAP's
//   syntax errors and warnings name the input's line as Test() does ("in stream:2");
// - commentary becomes "# " lines after an empty line, which Test() skips.
// No output is ever written where Test() would take it for anything else: an input whose output
// has a line Test() reads as input or as a command ("gap> ", "> ", ">" and a tab, "#@"), an
// empty line before a "#" line, no final line break, or text the worksheet no longer holds
// exactly, is left out as "# " comment lines with the reason, and named in `leftOut`. So are help
// requests, inputs GAP did not take or that were interrupted, and inputs edited since their
// output was made. Blank inputs are dropped.
GapTestFile gapTestFile(const sarn::ws::TextDocument *doc, const QString &title);

// One output as GAP's Test() prints it, or why a test file cannot hold it.
struct TestOutput {
    QString text; // lines, each ended by "\n"
    QString problem;
};
// `printed`: the output's text, lines parted by "\n", followed by `endBreaks` line breaks (-1:
// not known, taken as one); `result`: how the input ended (error reports are looked for unless
// it succeeded); `inputLines`: the input as the test file holds it; `width`: the line width the
// output was printed for (0: not known, taken as Test()'s 80).
TestOutput testOutput(const QString &printed, int endBreaks,
                      sarn::ws::OutputBlock::RunResult result, const QStringList &inputLines,
                      int width = 0);

// Whether GAP reported an error for the input when it last ran, or did not take it (this
// program's message is its output): from the run recorded with its output, or for an output of
// an older file, from an error report in it.
bool failedWhenRun(const sarn::ws::PromptBlock *input);

} // namespace vesk
