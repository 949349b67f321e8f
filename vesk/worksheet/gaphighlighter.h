#pragma once

#include "vesk/parser/lexer.h"

#include <QColor>
#include <QObject>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <array>

class QTextBlock;

namespace sarn::ws {
class Block;
class TextDocument;
class Worksheet;
} // namespace sarn::ws

namespace vesk {

// The colours of the token kinds and of a matching pair's background.
struct HighlightColours {
    // Indexed by parser::TokenKind; Plain stays uncoloured.
    std::array<QColor, 7> tokens;
    QColor pair;

    static HighlightColours fromPrefs();
};

// Colours GAP's tokens in the input blocks of a worksheet, read by the input check's own lexer.
// The colours are formats of the layout: the document's text, formats, saved file and undo
// history never see them. A paragraph's state is where the scan of its line ended (a
// parser::LineState), -1 outside input blocks.
class GapHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit GapHighlighter(sarn::ws::TextDocument *doc);
    void setColours(const HighlightColours &colours);

    // The state a paragraph's line begins in: an input block's first line begins afresh.
    static int stateBefore(const QTextBlock &paragraph);
    static sarn::ws::Block *ownerOf(const QTextBlock &paragraph);

protected:
    void highlightBlock(const QString &text) override;

private:
    std::array<QTextCharFormat, 7> formats;
};

// Shows the partner of the bracket or pair keyword (if/fi, do/od, function/end, repeat/until)
// at the cursor as extra selections of the worksheet, both halves with a background.
class PairMatcher : public QObject
{
    Q_OBJECT

public:
    // Pairs further apart are not looked for: the search runs on every move of the cursor.
    static constexpr int MaxLines = 2000;

    explicit PairMatcher(sarn::ws::Worksheet *worksheet);
    void setColour(const QColor &colour);
    void update();

private:
    sarn::ws::Worksheet *worksheet;
    QColor colour;
};

} // namespace vesk
