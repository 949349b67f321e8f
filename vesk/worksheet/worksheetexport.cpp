/*
 * Turns a worksheet's blocks into either a plain-text transcript with GAP's prompts or a
 * standalone HTML page. Both exports walk the blocks with next() and pick a helper by block kind.
 * The transcript works on plain block text and carries one flag from an input to the outputs after
 * it. The page goes down from block to paragraph to formatted fragment; text is escaped at the
 * fragment, so the helpers above it join finished HTML and must not escape it again.
 */
#include "vesk/worksheet/worksheetexport.h"

#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace vesk {

using sarn::ws::Block;

namespace {

// Separates the lines inside a block's text(); it has to become a newline wherever that text is
// written out.
const QChar paragraphSeparator(0x2029);

bool isHelpRequest(const QString &input)
{
    return input.trimmed().startsWith(QLatin1Char('?'));
}

// The cast is unchecked: callers must have found out that the block is an input or commentary
// block.
QStringList blockLines(const Block *b)
{
    return static_cast<const sarn::ws::TextBlockBase *>(b)->text().split(paragraphSeparator);
}

// An input's lines after GAP's prompts; empty for what the terminal would not show.
QString transcriptInput(const Block *b)
{
    const QStringList lines = blockLines(b);
    const QString joined = lines.join(QLatin1Char('\n'));
    // Tested on the joined lines, so an input of several blank lines counts as empty, and a "?"
    // after leading blank lines still counts as a help request.
    if (joined.trimmed().isEmpty() || isHelpRequest(joined))
        return QString();
    // The lines "f := function()" and "end;" become "gap> f := function()" and "> end;", each
    // ended by a newline.
    QString out;
    for (int i = 0; i < lines.size(); ++i)
        out += (i == 0 ? QLatin1String("gap> ") : QLatin1String("> ")) + lines.at(i)
               + QLatin1Char('\n');
    return out;
}

QString transcriptComment(const Block *b)
{
    // A block with the lines "Note" and "" gives an empty line, then "# Note", then a bare "#"
    // without a trailing blank.
    QString out = QStringLiteral("\n");
    for (const QString &line : blockLines(b)) {
        // "#@" starts a command in a test file: a blank keeps commentary plain.
        out += line.isEmpty() ? QStringLiteral("#\n")
                              : QStringLiteral("# ") + line + QLatin1Char('\n');
    }
    return out;
}

} // namespace

QString gapTranscript(const sarn::ws::TextDocument *doc, const Block *first, const Block *last)
{
    QString out;
    bool inputShown = false; // outputs of left-out inputs are left out too
    // With a null `last` the walk runs to the end of the document. `last` itself is still written,
    // because it is compared only after its block has been handled.
    for (const Block *b = first ? first : doc->firstBlock(); b; b = b->next()) {
        if (sarn::ws::isPromptBlock(b)) {
            const QString input = transcriptInput(b);
            // Stays set until the next input or commentary, so several outputs in a row under one
            // input are kept. An output that comes before any input of the range is dropped.
            inputShown = !input.isEmpty();
            out += input;
        } else if (sarn::ws::isOutputBlock(b)) {
            const QString text = static_cast<const sarn::ws::TextBlockBase *>(b)->text();
            if (inputShown && !text.isEmpty())
                out += QString(text).replace(paragraphSeparator, QLatin1Char('\n'))
                       + QLatin1Char('\n');
        } else if (sarn::ws::isTextBlock(b)) {
            if (!blockLines(b).join(QString()).trimmed().isEmpty())
                out += transcriptComment(b);
            // Reset even when the commentary is blank and wrote nothing: an output below
            // commentary has no input directly above it in the transcript.
            inputShown = false;
        }
        if (b == last)
            break;
    }
    return out;
}

namespace {

// Help pages and web pages stay links; "gfile:" pages become the files they are.
QString exportedHref(const QString &href)
{
    const QUrl url(href);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.toString(QUrl::FullyEncoded);
    // A "gfile" link with a host or without an absolute path falls through to the empty result,
    // which fragmentHtml() takes as "text only".
    if (scheme == QLatin1String("gfile") && url.host().isEmpty() && url.path().startsWith('/')) {
        QUrl file = QUrl::fromLocalFile(url.path());
        file.setFragment(url.fragment());
        return file.toString(QUrl::FullyEncoded);
    }
    return QString();
}

// Only properties that differ from plain text give a declaration; an empty result tells
// fragmentHtml() to write no span.
QString fragmentStyle(const QTextCharFormat &f)
{
    QStringList css;
    if (f.hasProperty(QTextFormat::FontWeight) && f.fontWeight() >= QFont::DemiBold)
        css << QStringLiteral("font-weight:bold");
    if (f.fontItalic())
        css << QStringLiteral("font-style:italic");
    if (f.fontUnderline())
        css << QStringLiteral("text-decoration:underline");
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        css << QStringLiteral("color:%1").arg(f.foreground().color().name());
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        css << QStringLiteral("vertical-align:super;font-size:smaller");
    else if (f.verticalAlignment() == QTextCharFormat::AlignSubScript)
        css << QStringLiteral("vertical-align:sub;font-size:smaller");
    // Comes after the superscript and subscript rules on purpose or not, the order counts: in CSS
    // the later font-size wins, so an explicit point size replaces "smaller".
    if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0)
        css << QStringLiteral("font-size:%1pt").arg(f.fontPointSize());
    return css.join(QLatin1Char(';'));
}

QString fragmentHtml(const QTextFragment &fragment)
{
    const QTextCharFormat f = fragment.charFormat();
    // Escaped before the span and the link are wrapped around it; done later, it would destroy
    // those tags.
    QString html = fragment.text().toHtmlEscaped();
    const QString style = fragmentStyle(f);
    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls a "%2" typed in the worksheet would be taken for a place to fill.
    if (!style.isEmpty())
        html = QStringLiteral("<span style=\"%1\">%2</span>").arg(style, html);
    const QString href = f.isAnchor() ? exportedHref(f.anchorHref()) : QString();
    if (!href.isEmpty())
        html = QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), html);
    return html;
}

QString paragraphHtml(const QTextBlock &paragraph)
{
    QString html;
    for (auto it = paragraph.begin(); !it.atEnd(); ++it) {
        if (it.fragment().isValid())
            html += fragmentHtml(it.fragment());
    }
    return html;
}

QStringList paragraphsHtml(const Block *b)
{
    QStringList out;
    // The end paragraph belongs to the block, so it is added before the comparison stops the loop;
    // a block of one paragraph gives one entry.
    const QTextBlock end = b->endCursor().block();
    for (QTextBlock p = b->startCursor().block(); p.isValid(); p = p.next()) {
        out << paragraphHtml(p);
        if (p == end)
            break;
    }
    return out;
}

QString alignmentStyle(const QTextBlock &paragraph)
{
    // Alignment is a set of flags, hence the bit tests. The results start with a blank because
    // they are put straight after the tag name; left alignment needs no style and gives nothing.
    const Qt::Alignment a = paragraph.blockFormat().alignment();
    if (a & Qt::AlignHCenter)
        return QStringLiteral(" style=\"text-align:center\"");
    if (a & Qt::AlignRight)
        return QStringLiteral(" style=\"text-align:right\"");
    if (a & Qt::AlignJustify)
        return QStringLiteral(" style=\"text-align:justify\"");
    return QString();
}

QString inputHtml(const Block *b)
{
    const QStringList lines = paragraphsHtml(b);
    QString html = QStringLiteral("<pre class=\"input\">");
    for (int i = 0; i < lines.size(); ++i) {
        // The line's HTML is appended after arg() and not passed through it, so percent signs in
        // GAP code stay as they are. No newline follows the last line, which would otherwise add
        // to the preformatted block.
        html += QStringLiteral("<span class=\"prompt\">%1</span>")
                    .arg(i == 0 ? QStringLiteral("gap&gt; ") : QStringLiteral("&gt; "))
                + lines.at(i) + (i + 1 < lines.size() ? QStringLiteral("\n") : QString());
    }
    return html + QStringLiteral("</pre>\n");
}

QString commentaryHtml(const Block *b)
{
    QString html = QStringLiteral("<div class=\"text\">\n");
    const QTextBlock end = b->endCursor().block();
    for (QTextBlock p = b->startCursor().block(); p.isValid(); p = p.next()) {
        const QString content = paragraphHtml(p);
        // An empty paragraph gets a non-breaking space, since browsers collapse an empty one and
        // the blank line would vanish.
        html += QStringLiteral("<p%1>%2</p>\n")
                    .arg(alignmentStyle(p), content.isEmpty() ? QStringLiteral("&nbsp;") : content);
        if (p == end)
            break;
    }
    return html + QStringLiteral("</div>\n");
}

const char *const styleSheet =
    "body{font-family:sans-serif;max-width:50em;margin:2em auto;padding:0 1em;color:#000;"
    "background:#fff}\n"
    "pre{font-family:monospace;white-space:pre-wrap;margin:0.3em 0}\n"
    ".input{color:#00309c}\n"
    ".prompt{color:#666;font-weight:bold}\n"
    ".output{color:#000;margin-left:2em}\n"
    ".error{color:#b00000;margin-left:2em}\n"
    ".text p{margin:0.4em 0}\n"
    "@media print{body{max-width:none;margin:0}.input{border-left:2px solid #666;"
    "padding-left:0.5em}}\n";

} // namespace

QString worksheetHtml(const sarn::ws::TextDocument *doc, const QString &title)
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                  "<title>%1</title>\n<style>\n%2</style>\n</head>\n<body>\n")
                       .arg(title.toHtmlEscaped(), QLatin1String(styleSheet));
    // Unlike the transcript, the page keeps empty inputs, help requests and the outputs below
    // them.
    for (const Block *b = doc->firstBlock(); b; b = b->next()) {
        if (sarn::ws::isPromptBlock(b)) {
            html += inputHtml(b);
        } else if (sarn::ws::isOutputBlock(b)) {
            // Output type 0 gets the "output" style and every other type "error". An output
            // without text writes no element, so no empty gap appears under its input.
            const auto *out = static_cast<const sarn::ws::OutputBlock *>(b);
            // A folded output is written whole, as plain lines.
            const QString lines =
                out->isFolded()
                    ? out->text().toHtmlEscaped().replace(paragraphSeparator, QLatin1Char('\n'))
                    : paragraphsHtml(b).join(QLatin1Char('\n'));
            if (!out->text().isEmpty())
                html += QStringLiteral("<pre class=\"%1\">%2</pre>\n")
                            .arg(out->outputType() == 0 ? QStringLiteral("output")
                                                        : QStringLiteral("error"),
                                 lines);
        } else {
            // Takes whatever is neither input nor output, so a new kind of block would be written
            // as commentary until it gets its own branch.
            html += commentaryHtml(b);
        }
    }
    return html + QStringLiteral("</body>\n</html>\n");
}

} // namespace vesk
