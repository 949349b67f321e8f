// Folding of long output blocks: only a head, a fold line and (once the output is complete) a
// tail of a long output are in the text document; the lines between stay with the block.
#include "sarnws/wsblock.h"
#include "sarnws/wsblock_p.h"
#include "sarnws/wstextdocument.h"

#include <QIODevice>
#include <QLocale>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace sarn::ws {

const QString OutputBlock::foldLinkPrefix = QStringLiteral("vesk-fold:");
const QString OutputBlock::showAllLink = QStringLiteral("vesk-fold:show-all");
const QString OutputBlock::saveOutputLink = QStringLiteral("vesk-fold:save");

namespace {

// Lines of hidden output written to a file at a time.
constexpr int WriteSliceLines = 4096;

// While output streams, the fold line's count changes at most this often.
constexpr int foldLineUpdateMsecs = 100;

// A fragment that starts a new paragraph after the text it is appended to.
rt::Fragment newParagraphs()
{
    rt::Fragment f;
    f.addBlock(rt::Block());
    return f;
}

// Paragraphs [from, to) of `source` appended to `target`, each as a paragraph of its own.
void addParagraphs(rt::Fragment &target, const rt::Fragment &source, int from, int to)
{
    for (int i = from; i < to; ++i)
        target.addBlock(source.at(i));
}

} // namespace

int OutputBlock::paragraphCount() const
{
    return impl->end.blockNumber() - impl->start.blockNumber() + 1;
}

// The last lines shown under the fold line once the output is complete.
int OutputBlock::tailLength(int limit, int available)
{
    return std::min(available, std::clamp(limit / 40, 1, 50));
}

rt::Block OutputBlock::foldLine() const
{
    QTextCharFormat note;
    note.setFontItalic(true);
    QTextCharFormat link = note;
    link.setAnchor(true);
    link.setFontUnderline(true);
    rt::Block line;
    const QString count = QLocale().toString(hiddenLineCount());
    line.addRun({tr("\u2026 %1 more lines (").arg(count), note, false});
    link.setAnchorHref(showAllLink);
    line.addRun({tr("Show all"), link, false});
    line.addRun({QStringLiteral(" \u00b7 "), note, false});
    link.setAnchorHref(saveOutputLink);
    line.addRun({tr("Save output as\u2026"), link, false});
    line.addRun({QStringLiteral(")"), note, false});
    return line;
}

QTextBlock OutputBlock::foldParagraph() const
{
    if (!folded || !document())
        return QTextBlock();
    return document()->textDocument()->findBlockByNumber(impl->start.blockNumber()
                                                         + headParagraphs);
}

bool OutputBlock::isInFoldLine(int position) const
{
    const QTextBlock line = foldParagraph();
    return line.isValid() && line.contains(position);
}

int OutputBlock::foldLineNumber() const
{
    const QTextBlock line = foldParagraph();
    return line.isValid() ? line.blockNumber() : -1;
}

QString OutputBlock::hiddenText() const
{
    return hidden.plainText(hiddenFrom, hidden.count(), QLatin1Char('\n'));
}

void OutputBlock::writeContent(QXmlStreamWriter &writer, const QTextCharFormat &base) const
{
    if (!folded) {
        rt::writeFragment(writer, content(), base);
        return;
    }
    // Paragraph by paragraph as for content(): the hidden lines never become one fragment.
    rt::writeFragment(writer, shownParagraphs(0, headParagraphs), base);
    hidden.write(writer, hiddenFrom, hidden.count(), base);
    rt::writeFragment(writer, shownParagraphs(headParagraphs + 1, tailParagraphs), base);
}

bool OutputBlock::writeLines(QIODevice &device) const
{
    const auto write = [&](QString text) {
        text.replace(QChar(0x2029), QLatin1Char('\n'));
        text += QLatin1Char('\n');
        return device.write(text.toUtf8()) >= 0;
    };
    if (!folded) {
        const QString all = text();
        return all.isEmpty() || write(all);
    }
    QTextDocument *doc = document()->textDocument();
    const QTextBlock head = doc->findBlockByNumber(impl->start.blockNumber() + headParagraphs - 1);
    if (!write(textBetween(doc, impl->start.position(), head.position() + head.length() - 1)))
        return false;
    for (int from = hiddenFrom; from < hidden.count(); from += WriteSliceLines) {
        const int to = std::min(hidden.count(), from + WriteSliceLines);
        if (!write(hidden.plainText(from, to, QLatin1Char('\n'))))
            return false;
    }
    if (tailParagraphs == 0)
        return true;
    const QTextBlock tail = foldParagraph().next();
    return write(textBetween(doc, tail.position(), impl->end.position()));
}

void OutputBlock::appendOutput(const rt::Fragment &out)
{
    if (folded) {
        hidden.append(out);
        scheduleFoldLineUpdate();
        return;
    }
    const int limit = document()->outputFoldLines();
    const int shown = paragraphCount();
    // The first paragraph of `out` continues the last one shown.
    if (neverFold || limit <= 0 || shown + out.count() - 1 <= limit) {
        append(out);
        return;
    }
    const int keep = std::max(1, limit - shown + 1);
    rt::Fragment head;
    addParagraphs(head, out, 0, std::min(keep, out.count()));
    append(head);
    hidden.clear();
    hidden.addBlocks(out, keep, out.count());
    hiddenFrom = 0;
    headParagraphs = paragraphCount();
    folded = true;
    rt::Fragment line = newParagraphs();
    line.addBlock(foldLine());
    append(line);
}

void OutputBlock::scheduleFoldLineUpdate()
{
    if (foldLineUpdateDue)
        return;
    foldLineUpdateDue = true;
    QTimer::singleShot(foldLineUpdateMsecs, this, [this] {
        if (foldLineUpdateDue)
            updateFoldLine();
    });
}

void OutputBlock::updateFoldLine()
{
    foldLineUpdateDue = false;
    const QTextBlock line = foldParagraph();
    if (!line.isValid())
        return;
    QTextCursor c(line);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    document()->deleteText(c);
    rt::Fragment text;
    text.addBlock(foldLine());
    document()->insertFragment(c, text);
}

void OutputBlock::finishOutput()
{
    // The output's last line break ends its last line; the ones before it are blank lines at its
    // end, as a terminal shows them before the next prompt.
    if (pendingNewlines > 1 && document()) {
        rt::Fragment blank;
        for (; pendingNewlines > 0; --pendingNewlines)
            blank.addBlock(rt::Block());
        pendingNewlines = 1;
        appendOutput(blank);
        // The run's record tells the same: one line break ends the text.
        if (run.endBreaks > 1)
            run.endBreaks = 1;
    }
    if (!folded || finished)
        return;
    finished = true;
    const int tail = tailLength(document()->outputFoldLines(), hiddenLineCount());
    const int keep = hidden.count() - tail;
    rt::Fragment shownTail = newParagraphs();
    const rt::Fragment tailLines = hidden.paragraphs(keep, hidden.count());
    addParagraphs(shownTail, tailLines, 0, tailLines.count());
    hidden.truncate(keep);
    if (hiddenFrom > 0) {
        // Lines "Show all" steps put in while the output streamed go from the store.
        const rt::Fragment kept = hidden.paragraphs(hiddenFrom, keep);
        hidden.clear();
        hidden.addBlocks(kept, 0, kept.count());
        hiddenFrom = 0;
    }
    if (tail > 0)
        append(shownTail);
    tailParagraphs = tail;
    if (hidden.count() == 0) {
        showAll();
        return;
    }
    updateFoldLine();
}

rt::Fragment OutputBlock::shownParagraphs(int from, int count) const
{
    if (count <= 0)
        return rt::Fragment();
    QTextDocument *doc = document()->textDocument();
    const int first = impl->start.blockNumber() + from;
    QTextCursor c(doc->findBlockByNumber(first));
    c.setPosition(doc->findBlockByNumber(first + count - 1).position(), QTextCursor::KeepAnchor);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    rt::Fragment f(c);
    // An empty paragraph has no run: it still counts.
    if (!c.hasSelection()) {
        for (int i = 0; i < count; ++i)
            f.addBlock(rt::Block());
    }
    return f;
}

rt::Fragment OutputBlock::hiddenParagraphs(int from, int to) const
{
    // A plain run (a file's text in the block's own colour) goes in with that colour, as when
    // the block is loaded unfolded: inserted after the head it would take the format there.
    QTextCharFormat own;
    own.setForeground(pen().brush());
    return hidden.paragraphs(from, to, &own);
}

rt::Fragment OutputBlock::content() const
{
    if (!document())
        return rt::Fragment();
    if (!folded) {
        QTextCursor c = impl->start;
        c.setPosition(impl->end.position(), QTextCursor::KeepAnchor);
        return rt::Fragment(c);
    }
    rt::Fragment all = shownParagraphs(0, headParagraphs);
    const rt::Fragment lines = hidden.paragraphs(hiddenFrom, hidden.count());
    addParagraphs(all, lines, 0, lines.count());
    const rt::Fragment tail = shownParagraphs(headParagraphs + 1, tailParagraphs);
    addParagraphs(all, tail, 0, tail.count());
    return all;
}

QString OutputBlock::text() const
{
    if (!folded)
        return TextBlockBase::text();
    // As content().toPlainText() with U+2029 between paragraphs, without the formats.
    const QChar separator(0x2029);
    QTextDocument *doc = document()->textDocument();
    const QTextBlock head = doc->findBlockByNumber(impl->start.blockNumber() + headParagraphs - 1);
    QString text = textBetween(doc, impl->start.position(), head.position() + head.length() - 1);
    if (hiddenLineCount() > 0)
        text += separator + hiddenText().replace(QLatin1Char('\n'), separator);
    if (tailParagraphs > 0) {
        const QTextBlock tail = foldParagraph().next();
        text += separator + textBetween(doc, tail.position(), impl->end.position());
    }
    return text;
}

void OutputBlock::showAll()
{
    neverFold = true;
    if (!folded || !document())
        return;
    rt::Fragment rest = newParagraphs();
    const rt::Fragment lines = hiddenParagraphs(hiddenFrom, hidden.count());
    addParagraphs(rest, lines, 0, lines.count());
    const rt::Fragment tail = shownParagraphs(headParagraphs + 1, tailParagraphs);
    addParagraphs(rest, tail, 0, tail.count());
    const QTextBlock lastOfHead = document()->textDocument()->findBlockByNumber(
        impl->start.blockNumber() + headParagraphs - 1);
    folded = false;
    hidden.clear();
    hiddenFrom = 0;
    headParagraphs = tailParagraphs = 0;
    foldLineUpdateDue = false;
    document()->editWithoutLayout([&] {
        // From the end of the head to the block's end: the fold line and the tail go.
        QTextCursor c(lastOfHead);
        c.movePosition(QTextCursor::EndOfBlock);
        c.setPosition(impl->end.position(), QTextCursor::KeepAnchor);
        document()->deleteText(c);
        append(rest);
    });
}

bool OutputBlock::showAllStep(int lines)
{
    neverFold = true;
    if (!folded || !document())
        return true;
    if (hiddenFrom == 0)
        expandTotal = hiddenLineCount();
    const int count = std::min(std::max(1, lines), hiddenLineCount());
    if (count > 0) {
        // Under the head, above the fold line: the block's content stays in its order.
        rt::Fragment more = newParagraphs();
        const rt::Fragment lines = hiddenParagraphs(hiddenFrom, hiddenFrom + count);
        addParagraphs(more, lines, 0, lines.count());
        QTextCursor c(document()->textDocument()->findBlockByNumber(impl->start.blockNumber()
                                                                    + headParagraphs - 1));
        c.movePosition(QTextCursor::EndOfBlock);
        document()->insertFragment(c, more);
        hiddenFrom += count;
        headParagraphs += count;
    }
    if (hiddenLineCount() > 0) {
        // Its count changes as while output streams: rewriting it every step cost a tenth of
        // the time.
        scheduleFoldLineUpdate();
        return false;
    }
    dropFoldLine();
    return true;
}

int OutputBlock::showAllPercent() const
{
    if (!folded)
        return 100;
    if (expandTotal <= 0)
        return 0;
    return std::clamp(100 - hiddenLineCount() * 100 / expandTotal, 0, 99);
}

void OutputBlock::dropFoldLine()
{
    const QTextBlock line = foldParagraph();
    folded = false;
    hidden.clear();
    hiddenFrom = expandTotal = 0;
    headParagraphs = tailParagraphs = 0;
    foldLineUpdateDue = false;
    if (!line.isValid())
        return;
    // From the end of the head to the end of the fold line: the tail follows the head.
    QTextCursor c(line.previous());
    c.movePosition(QTextCursor::EndOfBlock);
    c.setPosition(line.position() + line.length() - 1, QTextCursor::KeepAnchor);
    document()->deleteText(c);
}

rt::Fragment OutputBlock::foldForLoading(const rt::Fragment &all, int limit)
{
    if (limit <= 0 || all.count() <= limit)
        return all;
    // The head, the fold line and the tail are shown; the lines between are kept.
    const int tail = tailLength(limit, all.count() - limit);
    const int tailStart = all.count() - tail;
    rt::Fragment view;
    addParagraphs(view, all, 0, limit);
    hidden.clear();
    hiddenFrom = 0;
    hidden.addBlocks(all, limit, tailStart);
    headParagraphs = limit;
    tailParagraphs = tail;
    folded = true;
    finished = true;
    view.addBlock(foldLine());
    addParagraphs(view, all, tailStart, all.count());
    return view;
}

} // namespace sarn::ws
