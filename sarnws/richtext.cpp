/*
 * Holds rich text as paragraphs of formatted runs, and converts it from plain text, from a
 * document selection and from XML, and back to text and XML. Reading goes through
 * readNextBounded(), whose depth counter the loading functions share by reference: each loop
 * remembers the depth at which its element is open and ends when the end tag takes the counter
 * below it. formatFromAttributes() and attributesOfFormat() are the two directions of one
 * attribute vocabulary, so a change to a name, table or scale in one has to be matched in the
 * other. The writers take a base format and write just what differs from it.
 */
#include "sarnws/richtext.h"
#include "sarnws/wsdiag_p.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtDebug>

#include <cmath>

namespace sarn::ws::rt {

// Data behind a Block; the reference count from QSharedData lets copies of a Block share one set
// of runs.
class BlockData : public QSharedData
{
public:
    // May be empty, and may hold runs without text: a Fragment made from an empty string has one
    // such run. Emptiness therefore has to be judged by the text, not by the size of this list.
    QList<TextRun> runs;
    QTextBlockFormat format;
};

class FragmentData : public QSharedData
{
public:
    // No paragraph at all and one paragraph without text both count as empty for isEmpty(), but
    // append() and prepend() treat them differently: the second has a paragraph to join, with a
    // format of its own.
    QList<Block> blocks;
};

Block::Block() : d(new BlockData) {}
// Defaulted here and not in the header because copying or destroying the data pointer may delete a
// BlockData, which needs the complete type.
Block::Block(const Block &other) = default;
Block &Block::operator=(const Block &other) = default;
Block::~Block() = default;

const QList<TextRun> &Block::runs() const
{
    return d->runs;
}

QTextBlockFormat Block::format() const
{
    return d->format;
}

void Block::setFormat(const QTextBlockFormat &format)
{
    d->format = format;
}

void Block::addRun(const TextRun &run)
{
    d->runs.append(run);
}

void Block::addRuns(const QList<TextRun> &runs)
{
    d->runs += runs;
}

void Block::prependRuns(const QList<TextRun> &runs)
{
    d->runs = runs + d->runs;
}

bool Block::isEmpty() const
{
    for (const TextRun &r : d->runs) {
        if (!r.text.isEmpty())
            return false;
    }
    return true;
}

// Counts UTF-16 code units, as QString does, so a character outside the basic plane counts as two.
int Block::length() const
{
    int n = 0;
    for (const TextRun &r : d->runs)
        n += int(r.text.size());
    return n;
}

Fragment::Fragment() : d(new FragmentData) {}

// Each line break starts a new paragraph, so "a\n" gives two, the second empty, and an empty
// string gives one. Without the "\r\n" alternative, "a\r\nb" would keep a carriage return at the
// end of its first paragraph.
Fragment::Fragment(const QString &text, const QTextCharFormat *format) : d(new FragmentData)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\u2028"));
    const QStringList parts = text.split(lineBreak);
    for (const QString &part : parts) {
        Block b;
        TextRun run;
        run.text = part;
        // The plain flag is cleared only together with a given format; writeFragment() ignores the
        // format of a run still marked plain.
        if (format) {
            run.format = *format;
            run.plain = false;
        }
        b.addRun(run);
        d->blocks.append(b);
    }
}

Fragment::Fragment(const QTextCursor &cursor) : d(new FragmentData)
{
    // Characters with their formats, paragraph by paragraph, so that undo restores exactly
    // what was removed.
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QTextDocument *doc = cursor.document();
    // A null cursor or an empty selection gives a fragment of no paragraphs, not one empty
    // paragraph.
    if (!doc || start >= end)
        return;
    QTextBlock tb = doc->findBlock(start);
    while (tb.isValid() && tb.position() <= end) {
        Block b;
        b.setFormat(tb.blockFormat());
        for (auto it = tb.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Clips the run to the selection. For a run at position 4 of length 3 and a selection
            // from 5 to 6, fs is 5 and fe is 6, so mid(1, 1) takes its second character.
            const int fs = std::max(f.position(), start);
            const int fe = std::min(f.position() + f.length(), end);
            if (fs >= fe)
                continue;
            TextRun run;
            run.text = f.text().mid(fs - f.position(), fe - fs);
            run.format = f.charFormat();
            run.plain = false;
            b.addRun(run);
        }
        d->blocks.append(b);
        // A block's length includes its paragraph separator. With "abc" at 0 and "def" at 4, a
        // selection from 1 to 3 stops here since 4 > 3, while one from 1 to 4 takes in the
        // separator and goes on to add a second paragraph without runs, which keeps the break.
        if (tb.position() + tb.length() > end)
            break;
        tb = tb.next();
    }
}

Fragment::Fragment(const Block &block) : d(new FragmentData)
{
    d->blocks.append(block);
}

Fragment::Fragment(const Fragment &other) = default;
Fragment &Fragment::operator=(const Fragment &other) = default;
Fragment::~Fragment() = default;

// Two paragraphs without text are not empty: they still hold a line break.
bool Fragment::isEmpty() const
{
    return d->blocks.isEmpty() || (d->blocks.size() == 1 && d->blocks.first().isEmpty());
}

// Each break between paragraphs counts as one character, matching toPlainText(): "ab" and "c" give
// 3 + 1 = 4.
int Fragment::length() const
{
    if (d->blocks.isEmpty())
        return 0;
    int n = int(d->blocks.size()) - 1;
    for (const Block &b : d->blocks)
        n += b.length();
    return n;
}

int Fragment::count() const
{
    return int(d->blocks.size());
}

// The index must lie in [0, count()). The reference points into the list, so don't hold it while
// paragraphs are added.
const Block &Fragment::at(int i) const
{
    return d->blocks.at(i);
}

void Fragment::addBlock(const Block &block)
{
    d->blocks.append(block);
}

// Joins the two fragments without a break between them: "a", "b" followed by "c", "d" becomes "a",
// "bc", "d".
void Fragment::append(const Fragment &other)
{
    if (d->blocks.isEmpty()) {
        d->blocks = other.d->blocks;
        return;
    }
    // Needed before first() below, which must not be called on an empty list.
    if (other.d->blocks.isEmpty())
        return;
    Block &last = d->blocks.last();
    const Block &first = other.d->blocks.first();
    last.addRuns(first.runs());
    // In the joined paragraph the properties set by the added text win, and the others stay as
    // they were.
    QTextBlockFormat f = last.format();
    f.merge(first.format());
    last.setFormat(f);
    // Has to follow the last use of `last`, because growing the list may move its paragraphs.
    // mid(1) leaves out the paragraph already joined.
    d->blocks += other.d->blocks.mid(1);
}

void Fragment::prepend(const Fragment &other)
{
    if (d->blocks.isEmpty()) {
        d->blocks = other.d->blocks;
        return;
    }
    if (other.d->blocks.isEmpty())
        return;
    Block &first = d->blocks.first();
    const Block &last = other.d->blocks.last();
    first.prependRuns(last.runs());
    // The merge runs in text order as in append(), so here it is the paragraph already held, the
    // later one, whose properties win.
    QTextBlockFormat f = last.format();
    f.merge(first.format());
    first.setFormat(f);
    // The last paragraph of `other` is left out, its runs being already at the front of `first`.
    d->blocks = other.d->blocks.mid(0, other.d->blocks.size() - 1) + d->blocks;
}

QString Fragment::toPlainText() const
{
    QStringList lines;
    for (const Block &b : d->blocks) {
        QString line;
        for (const TextRun &r : b.runs())
            line += r.text;
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// A temporary QFont converts between its two weight scales: the legacy one, where normal is 50 and
// bold 75, and the current one, where they are 400 and 700.
int weightFromLegacy(int legacy)
{
    QFont f;
    f.setLegacyWeight(legacy);
    return f.weight();
}

int legacyFromWeight(int weight)
{
    QFont f;
    f.setWeight(QFont::Weight(weight));
    return f.legacyWeight();
}

namespace {

// Ordered by FontSizeAdjustment, the index being the adjustment plus one: "small" is -1, "medium"
// 0 and "xx-large" 3. The loop bound in formatFromAttributes() and the range check in
// attributesOfFormat() depend on this order and length.
const char *const sizeKeywords[] = {"small", "medium", "large", "x-large", "xx-large"};

struct VAlign {
    const char *name;
    QTextCharFormat::VerticalAlignment value;
};
// Searched by name when reading and by value when writing.
const VAlign vAligns[] = {
    {"sub", QTextCharFormat::AlignSubScript}, {"super", QTextCharFormat::AlignSuperScript},
    {"middle", QTextCharFormat::AlignMiddle}, {"top", QTextCharFormat::AlignTop},
    {"bottom", QTextCharFormat::AlignBottom}, {"none", QTextCharFormat::AlignNormal}};

// Only logs: the property stays unset and reading goes on with the next attribute.
void invalidValue(const QByteArray &function, const QString &value)
{
    qCritical("%s: invalid value \"%s\"", function.constData(), qPrintable(value));
}

// A number followed by a unit ("12pt", "1.5px").
bool numberWithUnit(const QString &value, const QString &unit, double &number)
{
    if (!value.endsWith(unit))
        return false;
    bool ok = false;
    // The conversion fails unless everything before the unit is a number, so "pt" alone is refused
    // while "12pt" gives 12.
    number = value.left(value.size() - unit.size()).toDouble(&ok);
    return ok;
}

// `get` returns the value of a named attribute, and an empty string means it is absent. The result
// is true for any "a" tag and for any known attribute with a value, even an invalid one; a bare
// "span" gives false, which lets callers leave its text plain. An unknown tag is logged, but its
// attributes still count.
template <typename Get>
bool formatFromAttributes(const QString &tag, Get get, QTextCharFormat &format)
{
    static const QByteArray fn = SARNWS_FUNC; // named here, not in the lambdas below
    bool result = false;
    if (tag == QLatin1String("a")) {
        format.setAnchor(true);
        format.setAnchorHref(get(QStringLiteral("href")));
        result = true;
    } else if (tag != QLatin1String("span")) {
        qWarning("unknown tag \"%s\"", qPrintable(tag));
    }
    auto attr = [&](const char *name, QString &value) {
        value = get(QLatin1String(name));
        if (value.isEmpty())
            return false;
        result = true;
        return true;
    };
    QString v;
    if (attr("font-family", v))
        format.setFontFamilies({v});
    if (attr("font-size", v)) {
        double pt = 0;
        int keyword = -1;
        for (int i = 0; i < 5; ++i) {
            if (v == QLatin1String(sizeKeywords[i]))
                keyword = i;
        }
        if (numberWithUnit(v, QStringLiteral("pt"), pt))
            format.setFontPointSize(pt);
        else if (keyword >= 0)
            format.setProperty(QTextFormat::FontSizeAdjustment, keyword - 1);
        else
            invalidValue(fn, v);
    }
    if (attr("font-weight", v)) {
        bool ok = false;
        const int w = v.toInt(&ok);
        // The attribute holds eight times the legacy weight: "600" is 75 on that scale and so
        // becomes 700, bold.
        if (ok)
            format.setFontWeight(weightFromLegacy(w / 8));
        else
            invalidValue(fn, v);
    }
    if (attr("font-style", v)) {
        if (v == QLatin1String("italic"))
            format.setFontItalic(true);
        else if (v == QLatin1String("normal"))
            format.setFontItalic(false);
        else
            invalidValue(fn, v);
    }
    // Only "1" is accepted. Any other value is reported and leaves the property unset, so a nested
    // element can't switch off an underline it inherits.
    auto flag = [&](const char *name, auto setter) {
        if (!attr(name, v))
            return;
        if (v == QLatin1String("1"))
            setter();
        else
            invalidValue(fn, v);
    };
    flag("underline", [&] { format.setUnderlineStyle(QTextCharFormat::SingleUnderline); });
    flag("overline", [&] { format.setFontOverline(true); });
    flag("line-through", [&] { format.setFontStrikeOut(true); });
    if (attr("color", v))
        format.setForeground(QBrush(QColor::fromString(v)));
    if (attr("background-color", v))
        format.setBackground(QBrush(QColor::fromString(v)));
    if (attr("vertical-align", v)) {
        bool found = false;
        for (const VAlign &a : vAligns) {
            if (v == QLatin1String(a.name)) {
                format.setVerticalAlignment(a.value);
                found = true;
            }
        }
        if (!found)
            invalidValue(fn, v);
    }
    if (attr("word-spacing", v)) {
        double px = 0;
        if (numberWithUnit(v, QStringLiteral("px"), px))
            format.setFontWordSpacing(px);
        else
            invalidValue(fn, v);
    }
    return result;
}

// Six significant digits without trailing zeros: 12.0 becomes "12" and 10.5 stays "10.5".
QString shortNumber(double d)
{
    return QString::number(d, 'g', 6);
}

} // namespace

bool getFormatFromAttributes(const QString &tag, const QXmlStreamAttributes &attributes,
                             QTextCharFormat &format)
{
    return formatFromAttributes(
        tag, [&](const QString &name) { return attributes.value(name).toString(); }, format);
}

// Lists the properties in which `format` differs from `base`, with the names and values
// formatFromAttributes() reads. An empty list lets writeRun() write the text without an element,
// unless it is a link.
QList<QPair<QString, QString>> attributesOfFormat(const QTextCharFormat &format,
                                                  const QTextCharFormat &base)
{
    QList<QPair<QString, QString>> out;
    auto add = [&](const char *name, const QString &value) {
        out.append({QLatin1String(name), value});
    };
    const QStringList families = format.fontFamilies().toStringList();
    const QStringList baseFamilies = base.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty() && families != baseFamilies)
        add("font-family", families.first());
    if (format.hasProperty(QTextFormat::FontPointSize)
        && format.fontPointSize() != base.fontPointSize()) {
        add("font-size", shortNumber(format.fontPointSize()) + QLatin1String("pt"));
    } else if (format.hasProperty(QTextFormat::FontSizeAdjustment)) {
        const int adj = format.intProperty(QTextFormat::FontSizeAdjustment);
        // The range check also guards the array index: -1 to 3 map to entries 0 to 4.
        if (adj >= -1 && adj <= 3 && adj != base.intProperty(QTextFormat::FontSizeAdjustment))
            add("font-size", QLatin1String(sizeKeywords[adj + 1]));
    }
    // Inverse of the reading side: bold, 700, is 75 on the legacy scale and is written as "600".
    if (format.fontWeight() != base.fontWeight())
        add("font-weight", QString::number(legacyFromWeight(format.fontWeight()) * 8));
    // Written both ways, since "normal" is needed to undo an italic base.
    if (format.hasProperty(QTextFormat::FontItalic) && format.fontItalic() != base.fontItalic())
        add("font-style",
            format.fontItalic() ? QStringLiteral("italic") : QStringLiteral("normal"));
    if (format.fontUnderline() && !base.fontUnderline())
        add("underline", QStringLiteral("1"));
    if (format.hasProperty(QTextFormat::FontOverline)
        && format.fontOverline() != base.fontOverline())
        add("overline", QStringLiteral("1"));
    if (format.hasProperty(QTextFormat::FontStrikeOut)
        && format.fontStrikeOut() != base.fontStrikeOut())
        add("line-through", QStringLiteral("1"));
    // A format without a foreground has no brush, and so no colour to write.
    if (format.foreground() != base.foreground() && format.foreground().style() != Qt::NoBrush)
        add("color", format.foreground().color().name());
    if (format.background() != base.background() && format.background().style() == Qt::SolidPattern)
        add("background-color", format.background().color().name());
    if (format.verticalAlignment() != base.verticalAlignment()
        && format.verticalAlignment() != QTextCharFormat::AlignNormal) {
        // Stays "none" for an alignment the table lacks, such as AlignBaseline; it is read back as
        // AlignNormal.
        QString name = QStringLiteral("none");
        for (const VAlign &a : vAligns) {
            if (a.value == format.verticalAlignment())
                name = QLatin1String(a.name);
        }
        add("vertical-align", name);
    }
    if (format.fontWordSpacing() != 0)
        add("word-spacing", shortNumber(format.fontWordSpacing()) + QLatin1String("px"));
    return out;
}

// The loops here end by comparing depth, so every token has to be read through this function with
// the same counter. An end tag is already subtracted when its token is returned. The element that
// would be number MaxNesting + 1 raises an error, as does a document type declaration.
QXmlStreamReader::TokenType readNextBounded(QXmlStreamReader &xml, int &depth)
{
    const QXmlStreamReader::TokenType t = xml.readNext();
    if (t == QXmlStreamReader::StartElement) {
        if (++depth > MaxNesting)
            xml.raiseError(
                QCoreApplication::translate("sarn::ws::rt", "elements nested more than %1 deep")
                    .arg(MaxNesting));
    } else if (t == QXmlStreamReader::EndElement) {
        --depth;
    } else if (t == QXmlStreamReader::DTD) {
        xml.raiseError(
            QCoreApplication::translate("sarn::ws::rt", "document type declaration not allowed"));
    }
    // raiseError() doesn't change the token already read, so the error state is asked for and
    // turned into Invalid, the one value callers need to check.
    return xml.hasError() ? QXmlStreamReader::Invalid : t;
}

Fragment parse(const QString &markup, bool *ok)
{
    // XML needs a single root, while markup may be bare text or several elements. The added span
    // has no attributes and so no effect on formats, but it does count as one level of nesting.
    QXmlStreamReader xml(QStringLiteral("<span>") + markup + QStringLiteral("</span>"));
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n"));
    QList<QTextCharFormat> stack;
    QList<Block> paragraphs;
    Block current;
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType t = readNextBounded(xml, depth);
        if (t == QXmlStreamReader::StartElement) {
            QTextCharFormat own;
            if (getFormatFromAttributes(xml.name().toString(), xml.attributes(), own)) {
                QTextCharFormat top = stack.isEmpty() ? QTextCharFormat() : stack.last();
                // The element's own properties override the inherited ones, and those it leaves
                // unset carry over from the enclosing element.
                top.merge(own);
                stack.append(top);
            } else if (!stack.isEmpty()) {
                // Once the stack holds something, every start tag has to push, or the matching end
                // tag would remove the format of an outer element. While it is empty, an element
                // without a format pushes nothing, and its end tag then finds the stack empty
                // again.
                stack.append(stack.last());
            }
        } else if (t == QXmlStreamReader::EndElement) {
            if (!stack.isEmpty())
                stack.removeLast();
        } else if (t == QXmlStreamReader::Characters) {
            const QString text = xml.text().toString();
            if (text.isEmpty())
                continue;
            const QStringList parts = text.split(lineBreak);
            for (int i = 0; i < parts.size(); ++i) {
                // Each part after the first begins a new paragraph. "a\n\nb" closes two and gives
                // three in all, the middle one without runs.
                if (i > 0) {
                    paragraphs.append(current);
                    current = Block();
                }
                if (parts.at(i).isEmpty())
                    continue;
                TextRun run;
                run.text = parts.at(i);
                if (!stack.isEmpty()) {
                    run.format = stack.last();
                    run.plain = false;
                }
                current.addRun(run);
            }
        } else if (t == QXmlStreamReader::Invalid) {
            break;
        }
    }
    if (xml.hasError()) {
        qWarning("Fatal error on line %lld , column %lld : \"%s\"", xml.lineNumber(),
                 xml.columnNumber(), qPrintable(xml.errorString()));
    }
    // The paragraph still open is added even when empty or after an error, so the result has at
    // least one paragraph and keeps what was read before the error.
    paragraphs.append(current);
    Fragment fragment;
    for (const Block &b : paragraphs)
        fragment.addBlock(b);
    if (ok)
        *ok = !xml.hasError();
    return fragment;
}

// The reader must stand on the start tag of the enclosing element, already counted in `depth`; its
// end tag ends the loop. After an error the paragraphs read so far are returned, and the error is
// to be looked up in the reader.
Fragment WsXmlLoader::load(QXmlStreamReader &xml, int &depth, qsizetype &paragraphsLeft)
{
    Fragment fragment;
    const int own = depth;
    while (depth >= own) {
        const QXmlStreamReader::TokenType t = readNextBounded(xml, depth);
        if (t == QXmlStreamReader::Invalid)
            break;
        if (t != QXmlStreamReader::StartElement)
            continue;
        if (xml.qualifiedName() == QLatin1String("p")) {
            // The allowance is the caller's variable, so it can run across several calls. With 2
            // left, the third paragraph takes it to -1 and raises the error.
            if (--paragraphsLeft < 0) {
                xml.raiseError(
                    QCoreApplication::translate("sarn::ws::Worksheet", "too many paragraphs"));
                break;
            }
            fragment.addBlock(loadBlock(xml, depth));
            continue;
        }
        qCritical("unknown tag \"%s\"", qPrintable(xml.qualifiedName().toString()));
        // Its content is passed over, nesting still counted.
        for (const int skipped = depth; depth >= skipped;) {
            if (readNextBounded(xml, depth) == QXmlStreamReader::Invalid)
                return fragment;
        }
    }
    return fragment;
}

namespace {
// All text inside the element the reader stands on, as one string.
QString elementText(QXmlStreamReader &xml, int &depth)
{
    // Tags nested further down are dropped and their text kept: "a<span>b</span>c" inside the
    // element gives "abc". The reader is left on the element's end tag, with depth one lower than
    // on entry.
    QString text;
    for (const int own = depth; depth >= own;) {
        const QXmlStreamReader::TokenType t = readNextBounded(xml, depth);
        if (t == QXmlStreamReader::Invalid)
            break;
        if (t == QXmlStreamReader::Characters)
            text += xml.text();
    }
    return text;
}
} // namespace

Block WsXmlLoader::loadBlock(QXmlStreamReader &xml, int &depth)
{
    Block block;
    QTextBlockFormat bf;
    // Read before the loop, since the next token replaces the reader's attributes. Without this
    // attribute the alignment stays unset, and an unknown value is logged and does the same.
    const QString align = xml.attributes().value(QLatin1String("align")).toString();
    if (align == QLatin1String("right"))
        bf.setAlignment(Qt::AlignRight);
    else if (align == QLatin1String("center"))
        bf.setAlignment(Qt::AlignHCenter);
    else if (align == QLatin1String("justify"))
        bf.setAlignment(Qt::AlignJustify);
    else if (!align.isEmpty())
        qCritical("%s: unknown value \"%s\"", SARNWS_FUNC.constData(), qPrintable(align));
    block.setFormat(bf);
    // Text of the paragraph is a plain run; a child element is one run of all its text, in the
    // format of its own attributes.
    TextRun plain;
    // Called before each child element and once at the end, which keeps the runs in text order:
    // "a<span>b</span>c" becomes the runs "a", "b", "c".
    auto flushPlain = [&] {
        if (!plain.text.isEmpty())
            block.addRun(plain);
        plain = TextRun();
    };
    for (const int own = depth; depth >= own;) {
        const QXmlStreamReader::TokenType t = readNextBounded(xml, depth);
        if (t == QXmlStreamReader::Invalid)
            break;
        if (t == QXmlStreamReader::Characters) {
            // Collected rather than added at once, because the reader may deliver one stretch of
            // text as several tokens. Line breaks are not split here, so the text stays in one
            // paragraph.
            plain.text += xml.text();
        } else if (t == QXmlStreamReader::StartElement) {
            flushPlain();
            TextRun run;
            const QString tag = xml.qualifiedName().toString();
            QTextCharFormat f;
            // Has to come before elementText(), which moves the reader on and loses the
            // attributes.
            if (getFormatFromAttributes(tag, xml.attributes(), f)) {
                run.format = f;
                run.plain = false;
            }
            run.text = elementText(xml, depth);
            block.addRun(run);
        }
    }
    flushPlain();
    return block;
}

namespace {

// Leaves the element open for the caller to end. An alignment other than these three is written as
// no attribute.
void writeParagraphStart(QXmlStreamWriter &writer, const QTextBlockFormat &format)
{
    writer.writeStartElement(QStringLiteral("p"));
    const Qt::Alignment a = format.alignment();
    if (a & Qt::AlignRight)
        writer.writeAttribute(QStringLiteral("align"), QStringLiteral("right"));
    else if (a & Qt::AlignHCenter)
        writer.writeAttribute(QStringLiteral("align"), QStringLiteral("center"));
    else if (a & Qt::AlignJustify)
        writer.writeAttribute(QStringLiteral("align"), QStringLiteral("justify"));
}

void writeRun(QXmlStreamWriter &writer, const QString &text, const QTextCharFormat &cf,
              const QTextCharFormat &base)
{
    const auto attrs = attributesOfFormat(cf, base);
    bool open = false;
    // A link needs its element even when nothing differs from the base, or its address would be
    // lost. Other text without differences is written bare, and loadBlock() reads it back as a
    // plain run.
    if (cf.isAnchor()) {
        writer.writeStartElement(QStringLiteral("a"));
        writer.writeAttribute(QStringLiteral("href"), cf.anchorHref());
        open = true;
    } else if (!attrs.isEmpty()) {
        writer.writeStartElement(QStringLiteral("span"));
        open = true;
    }
    if (open) {
        // Attributes can be written only directly after the start element, so they precede the
        // text.
        for (const auto &attr : attrs)
            writer.writeAttribute(attr.first, attr.second);
    }
    writer.writeCharacters(text);
    if (open)
        writer.writeEndElement();
}

} // namespace

// Both ends are included; if `last` isn't met, writing goes on to the end of the document.
void writeParagraphs(QXmlStreamWriter &writer, const QTextBlock &first, const QTextBlock &last,
                     const QTextCharFormat &base)
{
    for (QTextBlock tb = first; tb.isValid(); tb = tb.next()) {
        writeParagraphStart(writer, tb.blockFormat());
        const bool indent = writer.autoFormatting();
        // Indentation added inside a paragraph would be read back as part of its text. The setting
        // returns only after the end tag, so nothing is put in front of that tag either.
        writer.setAutoFormatting(false);
        for (auto it = tb.begin(); !it.atEnd(); ++it)
            writeRun(writer, it.fragment().text(), it.fragment().charFormat(), base);
        writer.writeEndElement();
        writer.setAutoFormatting(indent);
        if (tb == last)
            break;
    }
}

void writeFragment(QXmlStreamWriter &writer, const Fragment &fragment, const QTextCharFormat &base)
{
    for (int i = 0; i < fragment.count(); ++i) {
        const Block &para = fragment.at(i);
        writeParagraphStart(writer, para.format());
        const bool indent = writer.autoFormatting();
        writer.setAutoFormatting(false);
        // As in a text document: a plain run takes the base format, and neighbours of one
        // format are one run.
        QString text;
        QTextCharFormat format;
        for (const TextRun &run : para.runs()) {
            // An empty run would otherwise split its neighbours: plain "a", bold "" and plain "b"
            // are written as one "ab".
            if (run.text.isEmpty())
                continue;
            QTextCharFormat cf = base;
            if (!run.plain)
                cf.merge(run.format);
            // Set after the merge, so links are blue and underlined whatever colour or underline
            // the run brought.
            if (cf.isAnchor()) {
                cf.setUnderlineStyle(QTextCharFormat::SingleUnderline);
                cf.setForeground(QBrush(Qt::blue));
            }
            // `text` holds what is pending in `format`, and is written when a run of another
            // format arrives: bold "a", bold "b" and plain "c" give "ab" and then "c".
            if (!text.isEmpty() && cf != format) {
                writeRun(writer, text, format, base);
                text.clear();
            }
            format = cf;
            text += run.text;
        }
        // Writes the final stretch, which no change of format has flushed. A paragraph without
        // text becomes an element with no content.
        if (!text.isEmpty())
            writeRun(writer, text, format, base);
        writer.writeEndElement();
        writer.setAutoFormatting(indent);
    }
}

} // namespace sarn::ws::rt
