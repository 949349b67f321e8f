/*
 * Colours the GAP code in a worksheet's input blocks and marks the two halves of the pair at the
 * cursor. Both jobs scan a paragraph with the same lexer, starting from the state the highlighter
 * stored on the paragraph above. Pair matching therefore depends on highlighting having run: it
 * reads those stored states and writes none. A cursor move leads to a scan of the current
 * paragraph, then a walk over neighbouring paragraphs of the same block until the partner turns
 * up.
 */
#include "vesk/worksheet/gaphighlighter.h"

#include "sarnws/worksheet.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/prefs/prefs.h"

#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <optional>

namespace vesk {

using parser::Lexer;
using parser::LineToken;
using parser::TokenKind;

namespace {

QColor colourOf(Prefs::StringKey key)
{
    return QColor::fromString(Prefs().value(key)); // invalid: no colour
}

// Scans the line afresh, because the stored state tells how the line above ended but not where the
// tokens lie. Tokens with pair number 0 belong to no pair and are dropped.
QList<LineToken> pairTokens(const QTextBlock &paragraph)
{
    QList<LineToken> tokens;
    Lexer::scanLine(paragraph.text(), GapHighlighter::stateBefore(paragraph), &tokens);
    tokens.removeIf([](const LineToken &t) { return t.pair == 0; });
    return tokens;
}

struct Partner {
    QTextBlock paragraph;
    LineToken token;
};

// The other half of the pair `from` of `start`, in the same input block; nested pairs of the
// same kind are skipped, others do not count (a stray bracket does not hide an "fi").
std::optional<Partner> findPartner(const QTextBlock &start, const LineToken &from)
{
    // An opening half has a positive pair number and its closing half the same number negated, so
    // the sign gives the direction of the search.
    const bool forward = from.pair > 0;
    const sarn::ws::Block *owner = GapHighlighter::ownerOf(start);
    // Counts nested pairs still open. From the first "if" of "if a then if b then fi; fi", the
    // second "if" raises it to 1, the first "fi" lowers it to 0, and the second "fi" is the
    // partner.
    int depth = 0;
    QTextBlock p = start;
    for (int lines = 0; p.isValid() && lines < PairMatcher::MaxLines; ++lines) {
        if (GapHighlighter::ownerOf(p) != owner)
            break;
        QList<LineToken> tokens = pairTokens(p);
        // Going backwards, the nearest token must come first, or the depth would count in the
        // wrong order.
        if (!forward)
            std::reverse(tokens.begin(), tokens.end());
        for (const LineToken &t : tokens) {
            // In the starting paragraph, skips the token itself and those on the side away from
            // the search.
            if (p == start && (forward ? t.start <= from.start : t.start >= from.start))
                continue;
            if (t.pair == from.pair) {
                ++depth;
            } else if (t.pair == -from.pair) {
                if (depth == 0)
                    return Partner{p, t};
                --depth;
            }
        }
        p = forward ? p.next() : p.previous();
    }
    return std::nullopt;
}

// The pair token at `column`, else the one ending there (the cursor just behind it).
std::optional<LineToken> pairTokenAt(const QList<LineToken> &tokens, int column)
{
    std::optional<LineToken> found;
    for (const LineToken &t : tokens) {
        // A token that begins at the column wins over one that ends there: in "()" with the cursor
        // at 1, the ")" is returned although "(" was already noted.
        if (t.start <= column && column < t.start + t.length)
            return t;
        if (t.start + t.length == column)
            found = t;
    }
    return found;
}

} // namespace

HighlightColours HighlightColours::fromPrefs()
{
    HighlightColours c;
    c.tokens[int(TokenKind::Keyword)] = colourOf(Prefs::HighlightKeyword);
    c.tokens[int(TokenKind::Global)] = colourOf(Prefs::HighlightGlobal);
    c.tokens[int(TokenKind::Number)] = colourOf(Prefs::HighlightNumber);
    c.tokens[int(TokenKind::String)] = colourOf(Prefs::HighlightString);
    c.tokens[int(TokenKind::Character)] = colourOf(Prefs::HighlightCharacter);
    c.tokens[int(TokenKind::Comment)] = colourOf(Prefs::HighlightComment);
    c.pair = colourOf(Prefs::HighlightPair);
    return c;
}

GapHighlighter::GapHighlighter(sarn::ws::TextDocument *doc)
    : QSyntaxHighlighter(static_cast<QObject *>(nullptr))
{
    // The formats are filled before the document is attached, so the first colouring finds them
    // ready; without a document this call returns before rehighlighting.
    setColours(HighlightColours::fromPrefs());
    setDocument(doc->textDocument());
}

void GapHighlighter::setColours(const HighlightColours &colours)
{
    for (size_t i = 0; i < formats.size(); ++i) {
        // Starts from an empty format, so that a colour now invalid leaves no trace of the earlier
        // one.
        formats[i] = QTextCharFormat();
        if (i != size_t(TokenKind::Plain) && colours.tokens[i].isValid())
            formats[i].setForeground(colours.tokens[i]);
    }
    if (!document())
        return;
    // Colouring wraps itself in an edit block, whose end reports a change of the contents:
    // nothing changed for those who listen (an error's underline would go).
    const QSignalBlocker quiet(document());
    rehighlight();
}

sarn::ws::Block *GapHighlighter::ownerOf(const QTextBlock &paragraph)
{
    const auto *data = dynamic_cast<const sarn::ws::WsUserData *>(paragraph.userData());
    return data ? data->block : nullptr;
}

int GapHighlighter::stateBefore(const QTextBlock &paragraph)
{
    const QTextBlock prev = paragraph.previous();
    if (!prev.isValid() || ownerOf(prev) != ownerOf(paragraph))
        return parser::LineStart;
    // A paragraph not yet highlighted has state -1, which is raised to the start state before it
    // reaches the lexer.
    return std::max(prev.userState(), int(parser::LineStart));
}

void GapHighlighter::highlightBlock(const QString &text)
{
    const QTextBlock paragraph = currentBlock();
    if (!sarn::ws::isPromptBlock(ownerOf(paragraph))) {
        setCurrentBlockState(-1);
        return;
    }
    QList<LineToken> tokens;
    const int next = Lexer::scanLine(text, stateBefore(paragraph), &tokens);
    for (const LineToken &t : tokens) {
        if (t.kind != TokenKind::Plain)
            setFormat(t.start, t.length, formats[size_t(t.kind)]);
    }
    // When this state differs from the earlier one, Qt highlights the next paragraph too, so a
    // change that affects later lines spreads down the block.
    setCurrentBlockState(next);
}

PairMatcher::PairMatcher(sarn::ws::Worksheet *worksheet)
    : worksheet(worksheet), colour(HighlightColours::fromPrefs().pair)
{
    connect(worksheet, &QTextEdit::cursorPositionChanged, this, &PairMatcher::update);
}

void PairMatcher::setColour(const QColor &c)
{
    colour = c;
    update();
}

void PairMatcher::update()
{
    QList<QTextEdit::ExtraSelection> marks;
    const QTextCursor cursor = worksheet->textCursor();
    const QTextBlock p = cursor.block();
    // An invalid colour turns the marking off; marks then stays empty and old marks are cleared
    // below.
    if (colour.isValid() && !cursor.hasSelection()
        && sarn::ws::isPromptBlock(GapHighlighter::ownerOf(p))) {
        const std::optional<LineToken> at = pairTokenAt(pairTokens(p), cursor.positionInBlock());
        const std::optional<Partner> partner = at ? findPartner(p, *at) : std::nullopt;
        if (partner) {
            QColor background = colour;
            background.setAlpha(110); // the text stays readable on it
            auto mark = [&](const QTextBlock &paragraph, const LineToken &t) {
                QTextEdit::ExtraSelection s;
                s.cursor = QTextCursor(paragraph);
                s.cursor.setPosition(paragraph.position() + t.start);
                s.cursor.setPosition(paragraph.position() + t.start + t.length,
                                     QTextCursor::KeepAnchor);
                s.format.setBackground(background);
                return s;
            };
            marks << mark(p, *at) << mark(partner->paragraph, partner->token);
        }
    }
    // Skips the update when there was nothing before and is nothing now, the common case while the
    // cursor moves; an empty list still goes through when old marks must vanish.
    if (marks.isEmpty() && worksheet->extraSelections().isEmpty())
        return;
    worksheet->setExtraSelections(marks);
}

} // namespace vesk
