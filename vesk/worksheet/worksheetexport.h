#pragma once

#include <QString>

namespace sarn::ws {
class Block;
class TextDocument;
} // namespace sarn::ws

namespace vesk {

// The blocks from `first` to `last` (the whole document when both are null) as GAP's terminal
// shows them: each input after "gap> " and "> ", its output below it, as copied for pasting.
// Commentary becomes "# " lines after an empty line. Help requests ("?topic") and empty inputs
// are left out. A file for GAP's Test() is gapTestFile()'s: outputs there are as Test() prints
// them, and none of them can be read as input.
QString gapTranscript(const sarn::ws::TextDocument *doc, const sarn::ws::Block *first = nullptr,
                      const sarn::ws::Block *last = nullptr);

// The document as one standalone HTML page: inline CSS, no script, the prompt marks before the
// inputs, commentary and output with their formats. Links to GAP's manuals stay links (to the
// manual pages' files), so do web links; any other link is kept as its text only.
QString worksheetHtml(const sarn::ws::TextDocument *doc, const QString &title);

} // namespace vesk
