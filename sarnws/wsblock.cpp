/*
 * Keeps each block of a worksheet (input, output or text) as the stretch of one text document
 * between its start and end cursors, and sends insertions and deletions through that document.
 * Output arrives as plain text or markup, is first built into a fragment, and goes in as one
 * insertion, with line breaks at its end held back until more text follows. An input and its
 * outputs point at each other, which lets the painting code dim an output whose input has changed.
 * Blocks can be made and linked before they join a document, but reading or changing their text
 * needs one.
 */
#include "sarnws/wsblock.h"
#include "sarnws/wsdiag_p.h"

#include "sarnws/worksheet.h"
#include "sarnws/wsblock_p.h"
#include "sarnws/wstextdocument.h"
#include "sarnws/wstextdocument_p.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QtDebug>

#include <algorithm>

namespace sarn::ws {

Block::Block(bool editable) : impl(std::make_unique<BlockPrivate>(this, editable)) {}

// Defined here, where wsblock_p.h has made BlockPrivate a complete type: the unique_ptr needs that
// to delete it.
Block::~Block() = default;

// Null while the block is in no document; the methods that touch text test this first.
TextDocument *Block::document() const
{
    return impl->doc;
}

Block *Block::prev() const
{
    return impl->prev;
}

Block *Block::next() const
{
    return impl->next;
}

QTextCursor Block::startCursor() const
{
    return impl->start;
}

QTextCursor Block::endCursor() const
{
    return impl->end;
}

bool Block::isEditable() const
{
    return impl->editable;
}

QPen Block::pen() const
{
    return impl->pen;
}

void Block::insertedIntoDocument() {}
void Block::aboutToBeRemoved() {}

Block *Block::blockAt(const QTextCursor &cursor)
{
    if (cursor.isNull())
        return nullptr;
    // A paragraph finds its block through its user data. One that carries none of this kind
    // belongs to no block, and the result is null.
    auto *data = dynamic_cast<WsUserData *>(cursor.block().userData());
    return data ? data->block : nullptr;
}

Block *Block::atPosition(TextDocument *doc, int pos)
{
    if (!doc) {
        diag::assertionFailed(SARNWS_FUNC, "doc != 0");
        return nullptr;
    }
    return blockAt(cursorAtEncoded(doc->textDocument(), pos));
}

// Lines count from 0 at the block's first paragraph, and a negative line means the last one. A
// line past the end gives the start of the last line and a debug message, so callers get a usable
// cursor either way.
QTextCursor Block::cursorAtLine(int line) const
{
    QTextCursor c = impl->end;
    if (line < 0) {
        c.movePosition(QTextCursor::StartOfBlock);
        return c;
    }
    c = impl->start;
    int moved = 0;
    bool invalid = false;
    while (moved < line) {
        if (!c.movePosition(QTextCursor::NextBlock)) {
            invalid = true;
            break;
        }
        ++moved;
    }
    if (c.position() > impl->end.position()) {
        invalid = true;
        c = impl->end;
        c.movePosition(QTextCursor::StartOfBlock);
    }
    if (invalid)
        qDebug("%s: invalid value %d", SARNWS_FUNC.constData(), line);
    return c;
}

// A negative column means the end of the line, and so does one beyond it.
QTextCursor Block::cursorAt(int line, int column)
{
    QTextCursor c = cursorAtLine(line);
    if (column < 0) {
        c.movePosition(QTextCursor::EndOfBlock);
        return c;
    }
    const QTextCursor lineStart = c;
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, column);
    // Moving by characters crosses paragraph ends. In the line "abc" column 3 is still its end,
    // but column 5 would be in the next paragraph, so the cursor returns to the end of the line it
    // started from.
    if (c.blockNumber() != lineStart.blockNumber()) {
        c = lineStart;
        c.movePosition(QTextCursor::EndOfBlock);
    }
    return c;
}

void Block::setText(const QString &) {}

// Both ends count as inside, so text may be inserted right at the block's end. A cursor outside
// ends the program through qFatal, as the insertion would change another block's text.
static void checkInside(const Block *b, const QTextCursor &cr)
{
    if (!(b->startCursor() <= cr && cr <= b->endCursor()))
        qFatal("ASSERT: \"%s\" in file %s, line %d", "startCursor() <= cr && cr <= endCursor()",
               __FILE__, __LINE__);
}

void Block::insertText(QTextCursor &cr, const QString &text)
{
    checkInside(this, cr);
    impl->doc->insertText(cr, text, nullptr);
}

void Block::insertFragment(QTextCursor &cr, const rt::Fragment &fragment)
{
    checkInside(this, cr);
    impl->doc->insertFragment(cr, fragment);
}

QString TextBlockBase::text() const
{
    if (!document()) {
        diag::assertionFailed(SARNWS_FUNC, "document() != 0");
        return QString();
    }
    return textBetween(document()->textDocument(), impl->start.position(), impl->end.position());
}

void TextBlockBase::setText(const QString &text)
{
    if (!document()) {
        diag::assertionFailed(SARNWS_FUNC, "impl->doc != 0");
        return;
    }
    TextDocument *doc = document();
    // Deleting and inserting form one group. The cursor that selected the old text then says where
    // the new text goes.
    doc->beginGroup();
    QTextCursor c = impl->start;
    c.setPosition(impl->end.position(), QTextCursor::KeepAnchor);
    doc->deleteText(c);
    doc->insertText(c, text, nullptr);
    doc->endGroup();
}

void TextBlockBase::append(const QString &text)
{
    if (!document()) {
        diag::assertionFailed(SARNWS_FUNC, "document() != 0");
        return;
    }
    QTextCursor c = impl->end;
    document()->insertText(c, text, nullptr);
}

void TextBlockBase::append(const rt::Fragment &fragment)
{
    if (!document()) {
        diag::assertionFailed(SARNWS_FUNC, "document() != 0");
        return;
    }
    QTextCursor c = impl->end;
    document()->insertFragment(c, fragment);
}

// Without a document the pen is just remembered. Otherwise the foreground of the whole block is
// replaced, while other character properties stay as they are.
void TextBlockBase::setPen(const QPen &pen)
{
    impl->pen = pen;
    if (!document())
        return;
    QTextCursor c = impl->start;
    c.setPosition(impl->end.position(), QTextCursor::KeepAnchor);
    QTextCharFormat cf;
    cf.setForeground(pen.brush());
    c.mergeCharFormat(cf);
    QTextBlockFormat bf;
    // This margin leaves the room in which paintBlockGuide draws; its marks stay within x = 0 to
    // 10.
    bf.setLeftMargin(10.0);
    c.mergeBlockFormat(bf);
}

PromptBlock::PromptBlock() : TextBlockBase(true) {}

PromptBlock::~PromptBlock() = default;

// The four colours are, in order, for inputs, ordinary output, error output and text blocks.
void PromptBlock::applyColors(const QColor colors[4])
{
    setPen(QPen(colors[0]));
}

OutputBlock *PromptBlock::outputBlock(int type) const
{
    if (!(type >= 0 && type < 2)) {
        diag::assertionFailed(SARNWS_FUNC, "type >= 0 && type < 2");
        return nullptr;
    }
    return output[type];
}

// Keeps the links of both sides in step: the output that is replaced loses its pointer back before
// the new one gets its own. A null block just unlinks.
void PromptBlock::setOutputBlock(int type, OutputBlock *block)
{
    if (!(type >= 0 && type < 2)) {
        diag::assertionFailed(SARNWS_FUNC, "type >= 0 && type < 2");
        return;
    }
    if (output[type] == block)
        return;
    if (output[type])
        output[type]->prompt = nullptr;
    output[type] = block;
    if (block)
        block->prompt = this;
}

void PromptBlock::setRunLabel(const QString &text)
{
    label = text;
}

void PromptBlock::setRanText(const QString &text)
{
    ran = text;
}

void PromptBlock::setStaleMark(bool stale)
{
    staleMark = stale;
}

// The text is compared at each call, so undoing an edit makes the input current again: after
// running "1+1", "1+2" is stale and "1+1" is not. A null `ran` means there is no run to compare
// with; the explicit mark holds whatever the text.
bool PromptBlock::isStale() const
{
    return staleMark || (!ran.isNull() && ran != text());
}

// U+2029 is Qt's paragraph separator. Empty text gives one empty line, not an empty list.
QStringList PromptBlock::lines() const
{
    return text().split(QChar(0x2029));
}

void PromptBlock::highlightError(int line, int firstColumn, int lastColumn)
{
    QTextCursor c = cursorAtLine(line);
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, firstColumn);
    // The last column is included: columns 2 to 4 underline three characters.
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor,
                   lastColumn - firstColumn + 1);
    QTextCharFormat f;
    f.setUnderlineColor(Qt::red);
    f.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    c.mergeCharFormat(f);
    errorHighlighted = true;
    // Connected after the underline is in place: setting it changes the document too, and a slot
    // already connected would take it off at once.
    connect(document(), &TextDocument::contentsChanged, this, &PromptBlock::docContentsChanged);
}

void PromptBlock::docContentsChanged()
{
    // Drops every connection from the document to this input, not just the one highlightError
    // made.
    disconnect(document(), nullptr, this, nullptr);
    if (!errorHighlighted)
        return;
    // Clearing the underline is itself a change of the document: not listened to any more.
    QTextCursor c = impl->start;
    c.setPosition(impl->end.position(), QTextCursor::KeepAnchor);
    QTextCharFormat f;
    f.setUnderlineStyle(QTextCharFormat::NoUnderline);
    c.mergeCharFormat(f);
    errorHighlighted = false;
}

OutputBlock::OutputBlock(int type) : TextBlockBase(false), type(type) {}

OutputBlock::~OutputBlock() = default;

void OutputBlock::applyColors(const QColor colors[4])
{
    setPen(QPen(type == 0 ? colors[1] : colors[2]));
}

// Markup is parsed into paragraphs, and empty ones are counted in pendingNewlines instead of being
// added. For "a", an empty paragraph and "b", the count is 1 when "b" comes; that adds one
// paragraph and the break before "b" another, which keeps the blank line. The error colour applies
// to plain text alone.
void OutputBlock::addText(const QString &text, bool markup, bool inErrorColour)
{
    if (!document()) {
        diag::assertionFailed(SARNWS_FUNC, "document() != 0");
        return;
    }
    if (!markup) {
        addPlainText(text, inErrorColour);
        return;
    }
    const rt::Fragment parsed = rt::parse(text);
    // As for plain text: a line break starts a new paragraph of `out`, text joins its last
    // paragraph.
    rt::Fragment out;
    out.addBlock(rt::Block());
    bool any = false;
    for (int i = 0; i < parsed.count(); ++i) {
        const rt::Block &para = parsed.at(i);
        const bool empty = para.isEmpty();
        if (!empty) {
            for (; pendingNewlines > 0; --pendingNewlines)
                out.addBlock(rt::Block());
        }
        if (i > 0) {
            if (empty) {
                ++pendingNewlines;
            } else {
                out.addBlock(rt::Block());
            }
        }
        if (!empty) {
            out.append(rt::Fragment(para));
            any = true;
        }
    }
    if (any)
        appendOutput(out);
}

void OutputBlock::clearOutput()
{
    if (TextDocument *doc = document()) {
        QTextCursor c = impl->start;
        c.setPosition(impl->end.position(), QTextCursor::KeepAnchor);
        doc->deleteText(c);
        // The user's steps find blocks by id: under a new one none of them takes the new text
        // for the old, as when another block took the output.
        doc->impl->blocks.remove(impl->id);
        impl->id = 0;
        doc->impl->registerBlock(this);
    }
    // From here on the block's own state is reset, document or not. Line breaks still held back
    // and the state of the escape parser must go too, or they would affect the first text of the
    // next run.
    hidden.clear();
    hiddenFrom = expandTotal = headParagraphs = tailParagraphs = 0;
    folded = finished = neverFold = foldLineUpdateDue = false;
    pendingNewlines = 0;
    escapes = AnsiText();
    escaped = false;
    run = RunInfo();
}

// Call this after the run's last text: it stores the line breaks held back at that moment. Output
// ending in "x" and two line breaks records 2, which the file keeps as "end-breaks".
void OutputBlock::recordRun(int width, RunResult result)
{
    run = {std::max(0, width), result, pendingNewlines, escaped};
}

void OutputBlock::clearErrorColour()
{
    if (!hasErrorColour || !document())
        return;
    hasErrorColour = false;
    const QColor error = document()->colors()[2];
    QTextCharFormat plain;
    plain.setForeground(pen().color());
    // The lines behind a fold line too: "Show all" and the file show them in the same colour.
    hidden.changeFormats([&](QTextCharFormat &format) {
        if (format.foreground().color() == error)
            format.merge(plain);
    });
    const int end = endCursor().position();
    QTextCursor c = startCursor();
    for (QTextBlock b = c.block(); b.isValid() && b.position() <= end; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Text in exactly the error colour is changed; text given other colours by escape
            // sequences keeps them.
            if (f.charFormat().foreground().color() != error)
                continue;
            QTextCursor r = c;
            r.setPosition(f.position());
            r.setPosition(std::min(end, f.position() + f.length()), QTextCursor::KeepAnchor);
            r.mergeCharFormat(plain);
        }
    }
}

void OutputBlock::addPlainText(const QString &text, bool inErrorColour)
{
    hasErrorColour = hasErrorColour || inErrorColour;
    escaped = escaped || text.contains(QChar(0x1b));
    // Everything of one call goes in as one insertion: the per-call cost does not grow with the
    // number of lines already in the block. Each run carries its own colours, weight, slant and
    // lines, and is no link, so that none of these of the text before it run on into it.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n"));
    const QColor plain = inErrorColour ? document()->colors()[2] : pen().color();
    rt::Fragment out;
    rt::Block paragraph;
    bool any = false;
    const QList<AnsiText::Run> runs = escapes.feed(text);
    if (escapes.takeBells() > 0)
        Q_EMIT document()->bell();
    for (const AnsiText::Run &run : runs) {
        const QTextCharFormat format = AnsiText::format(run.attributes, plain);
        const QStringList parts = run.text.split(lineBreak);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Just the breaks within a run count. Going on to the next run, as when the colour
            // changes in mid-line, stays in the same paragraph.
            if (i > 0)
                ++pendingNewlines;
            if (parts.at(i).isEmpty())
                continue;
            // Real text has come, so the breaks held back are now written. For "a", two breaks and
            // "b", the first pass closes the paragraph with "a", the second adds an empty one, and
            // "b" starts the third. A break left from an earlier call closes an empty first
            // paragraph in the same way.
            for (; pendingNewlines > 0; --pendingNewlines) {
                out.addBlock(paragraph);
                paragraph = rt::Block();
            }
            paragraph.addRun(rt::TextRun{parts.at(i), format, false});
            any = true;
        }
    }
    // A call with nothing but line breaks inserts nothing; they stay counted for the next call.
    if (!any)
        return;
    out.addBlock(paragraph);
    appendOutput(out);
}

// The offset counts from the block's start, and a range not wholly inside is ignored: with 10
// characters, offset 8 takes length 2 but not 3.
void OutputBlock::setLink(int offset, int length, const QString &href)
{
    if (!document() || offset < 0 || length <= 0)
        return;
    QTextCursor c = startCursor();
    const int start = c.position() + offset;
    if (start + length > endCursor().position())
        return;
    c.setPosition(start);
    c.setPosition(start + length, QTextCursor::KeepAnchor);
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(href);
    link.setFontUnderline(true);
    c.mergeCharFormat(link);
}

TextBlock::TextBlock() : TextBlockBase(true) {}

void TextBlock::applyColors(const QColor colors[4])
{
    setPen(QPen(colors[3]));
}

namespace {
// The input's run label at the right end of its first line, in a small grey font.
void paintRunLabel(Worksheet *worksheet, const PromptBlock *block, const QRect &line,
                   QPainter &painter)
{
    const QString label = block->runLabel();
    if (label.isEmpty())
        return;
    QFont f = worksheet->font();
    f.setPointSizeF(f.pointSizeF() * 0.8);
    painter.save();
    painter.setFont(f);
    painter.setPen(worksheet->palette().color(QPalette::PlaceholderText));
    // Adding the scroll position keeps the label at the visible right edge; the box below ends 4
    // pixels short of it.
    const int right = worksheet->viewport()->width() + worksheet->horizontalScrollBar()->value();
    painter.drawText(QRect(right - 200, line.top(), 196, line.height()),
                     Qt::AlignRight | Qt::AlignVCenter, label);
    painter.restore();
}

// An output whose input changed since it ran, or that a stopped run did not renew: dimmed, with
// a dotted guide.
void paintStaleOutput(Worksheet *worksheet, const QRect &r, QPainter &painter)
{
    QColor veil = worksheet->palette().color(QPalette::Base);
    veil.setAlpha(150);
    // Half-transparent background colour over what is already painted, the solid guide included,
    // so the dotted line must be drawn after it.
    painter.fillRect(QRect(0, r.top(), worksheet->viewport()->width() * 4, r.height()), veil);
    QPen pen = painter.pen();
    pen.setStyle(Qt::DotLine);
    // The dotted pen stays set on the painter; paintBlockGuide sets a pen of its own at each call.
    painter.setPen(pen);
    painter.drawLine(4, r.top() + 1, 4, r.bottom() - 3);
}
} // namespace

void paintBlockGuide(Worksheet *worksheet, const Block *block, QPainter &painter)
{
    if (!block) {
        qCritical("%s: oops", SARNWS_FUNC.constData());
        return;
    }
    painter.setPen(block->pen());
    if (isPromptBlock(block)) {
        const QRect r = worksheet->lineRect(block->startCursor());
        const QFontMetrics fm(worksheet->font());
        const int h = fm.boundingRect(QLatin1Char('2')).height();
        const int a = fm.ascent();
        // Half the height of the arrow, from that of a digit and at most 7 to fit the margin. With
        // h = 11, s is 5 and the arrow runs from x = 2 to 7; with s = 7, from 1 to 8, plus one
        // pixel for the second stroke.
        int s = std::min((h - 1) / 2, 7);
        if (s < 2)
            s = 1;
        // The line's top plus the ascent is the baseline, so this centres the arrow on the height
        // of a digit standing there.
        const int top = r.top() + 1 - h + a + (h - 2 * s - 1) / 2;
        const int x0 = (10 - s) / 2;
        const int x1 = x0 + s;
        for (int dx = 0; dx < 2; ++dx) {
            painter.drawLine(x0 + dx, top, x1 + dx, top + s);
            painter.drawLine(x1 + dx, top + s, x0 + dx, top + 2 * s);
        }
        paintRunLabel(worksheet, static_cast<const PromptBlock *>(block), r, painter);
    } else {
        // The first and last lines together span the block's full height, for a bracket open to
        // the right.
        const QRect r = worksheet->lineRect(block->startCursor())
                            .united(worksheet->lineRect(block->endCursor()));
        painter.drawLine(6, r.top() + 1, 2, r.top() + 1);
        painter.drawLine(2, r.top() + 1, 2, r.bottom() - 3);
        painter.drawLine(2, r.bottom() - 3, 6, r.bottom() - 3);
        if (isOutputBlock(block)) {
            const PromptBlock *input = static_cast<const OutputBlock *>(block)->promptBlock();
            // An output linked to no input is never dimmed.
            if (input && input->isStale())
                paintStaleOutput(worksheet, r, painter);
        }
    }
}

} // namespace sarn::ws
