#pragma once

#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <QXmlStreamReader>

class QTextBlock;
class QTextCursor;
class QXmlStreamWriter;

namespace sarn::ws::rt {

// A run of text with one character format. A plain run has no format of its own and takes the
// format in effect where it is inserted.
struct TextRun {
    QString text;
    QTextCharFormat format;
    bool plain = true;
};

class BlockData;
class FragmentData;

// One paragraph: runs and a paragraph format (only the alignment is ever set). Implicitly shared.
class Block
{
public:
    Block();
    Block(const Block &other);
    Block &operator=(const Block &other);
    ~Block();

    const QList<TextRun> &runs() const;
    QTextBlockFormat format() const;
    void setFormat(const QTextBlockFormat &format);
    void addRun(const TextRun &run);
    void addRuns(const QList<TextRun> &runs);
    void prependRuns(const QList<TextRun> &runs);
    bool isEmpty() const; // no characters in any run
    int length() const;

private:
    QSharedDataPointer<BlockData> d;
};

// Rich text as paragraphs of formatted runs. Implicitly shared.
class Fragment
{
public:
    Fragment();
    // One paragraph per line ("\r\n", "\n", U+2028); each run has `format` or is plain.
    Fragment(const QString &text, const QTextCharFormat *format);
    // The selection of a cursor, with its character and paragraph formats.
    explicit Fragment(const QTextCursor &cursor);
    explicit Fragment(const Block &block);
    Fragment(const Fragment &other);
    Fragment &operator=(const Fragment &other);
    ~Fragment();

    bool isEmpty() const;
    int length() const;
    int count() const;
    const Block &at(int i) const;
    void addBlock(const Block &block);

    void append(const Fragment &other);
    void prepend(const Fragment &other);

    QString toPlainText() const;

private:
    QSharedDataPointer<FragmentData> d;
};

// How deep elements may nest in GAP's markup and in worksheet files. What the program writes
// stays below 6; deeper input is refused before its cost can grow with the depth.
constexpr int MaxNesting = 64;

// The next token of `xml`, after which `depth` is the number of open elements. Raises an error
// (and returns Invalid) on elements nested deeper than MaxNesting and on a document type
// declaration, whose entities could expand without bound; neither ever occurs in what the
// program writes.
QXmlStreamReader::TokenType readNextBounded(QXmlStreamReader &xml, int &depth);

// GAP's markup ("markup:" frames): XML inside an implicit <span>; never fails, shows what was
// parsed up to an error (or up to nesting deeper than MaxNesting).
Fragment parse(const QString &markup, bool *ok = nullptr);

// The attribute table: element attributes to a character format (true when the element is a
// link or set at least one attribute).
bool getFormatFromAttributes(const QString &tag, const QXmlStreamAttributes &attributes,
                             QTextCharFormat &format);
// The other direction: the attributes of `format` relative to `base`, in table order.
QList<QPair<QString, QString>> attributesOfFormat(const QTextCharFormat &format,
                                                  const QTextCharFormat &base);

// Worksheet files: a block's content element holds "p" elements. Both read with
// readNextBounded from the start of their element, `depth` counting it, to its end; on an error
// the reader has it raised. `paragraphsLeft` is what the file may still add: one more is an
// error.
class WsXmlLoader
{
public:
    static Fragment load(QXmlStreamReader &xml, int &depth, qsizetype &paragraphsLeft);
    static Block loadBlock(QXmlStreamReader &xml, int &depth);
};

// Writes the paragraphs from `first` to `last` (inclusive) as "p" elements; `base` holds the
// block's own colour, which is then not written.
void writeParagraphs(QXmlStreamWriter &writer, const QTextBlock &first, const QTextBlock &last,
                     const QTextCharFormat &base);

// The same for paragraphs kept outside a text document; runs of one format are written as one.
void writeFragment(QXmlStreamWriter &writer, const Fragment &fragment, const QTextCharFormat &base);

// Qt 4's weight scale (normal 50, bold 75) to and from the program's.
int weightFromLegacy(int legacy);
int legacyFromWeight(int weight);

} // namespace sarn::ws::rt
