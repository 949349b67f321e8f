#include "vesk/session/helpsynopses.h"

#include "vesk/base/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <zlib.h>

namespace vesk {

namespace {
// Bounds on what the manuals may cost: GAP's largest index is under 1 MiB unpacked, its largest
// chapter text about 300 KiB.
constexpr qint64 MaxFileBytes = 32 * 1024 * 1024;
constexpr int MaxBooks = 500;
constexpr int MaxSynopsisChars = 300;
// How far below an index entry's heading its calling lines may start.
constexpr int MaxLinesToCallingLine = 12;

// A file's bytes, unpacked when it is gzipped; at most MaxFileBytes, else empty.
QByteArray readManualFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxFileBytes)
        return QByteArray();
    const QByteArray raw = f.readAll();
    if (!path.endsWith(QLatin1String(".gz")))
        return raw;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    const auto end = qScopeGuard([&z] { inflateEnd(&z); });
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    z.avail_in = uInt(raw.size());
    QByteArray out;
    char buf[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, qsizetype(sizeof buf - z.avail_out));
        if (out.size() > MaxFileBytes)
            return QByteArray();
    }
    return rc == Z_STREAM_END ? out : QByteArray();
}

// The file itself or its gzipped copy, whichever is there.
QByteArray readManualFile(const QDir &dir, const QString &name)
{
    if (dir.exists(name))
        return readManualFile(dir.filePath(name));
    return readManualFile(dir.filePath(name + QLatin1String(".gz")));
}

// A line of the manuals' text without its terminal escapes ("\033[2X", "\033[0;-2Y").
QString plainText(const QByteArray &line)
{
    QByteArray out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && !QChar::isLetter(uchar(line[i])))
                ++i;
            continue;
        }
        if (uchar(line[i]) >= 32 || line[i] == '\t')
            out += line[i];
    }
    return QString::fromUtf8(out).simplified();
}

// GAP's reader drops a backslash before a line break anywhere, inside an escape too.
QByteArray withoutContinuations(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A GAP string literal from its opening quote at `i`; `i` ends after its closing quote.
QByteArray readString(const QByteArray &s, qsizetype &i)
{
    QByteArray out;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c >= '0' && c <= '7' && i + 2 < s.size()) {
            out += char(((c - '0') << 6) | ((s[i + 1] - '0') << 3) | (s[i + 2] - '0'));
            i += 2;
        } else {
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
    }
    ++i;
    return out;
}

// The name an index entry is about: "\033[2XName\033[102X ..." in GAPDoc's markup of code.
QString entryName(const QByteArray &text)
{
    static const QByteArray open("\033[2X");
    static const QByteArray close("\033[102X");
    if (!text.startsWith(open))
        return QString();
    const qsizetype end = text.indexOf(close);
    return end < 0 ? QString() : QString::fromUtf8(text.mid(open.size(), end - open.size()));
}
} // namespace

HelpSynopses *HelpSynopses::instance()
{
    static QPointer<HelpSynopses> one;
    if (!one)
        one = new HelpSynopses(QCoreApplication::instance());
    return one;
}

HelpSynopses::HelpSynopses(QObject *parent) : QObject(parent) {}

HelpSynopses::~HelpSynopses()
{
    if (loader) {
        loader->requestInterruption();
        loader->wait();
    }
}

void HelpSynopses::load(const QStringList &helpDirs)
{
    if (loader || loaded)
        return;
    auto result = std::make_shared<Table>();
    pending = result;
    loader = QThread::create([result, helpDirs] {
        for (const QString &book : bookDirs(helpDirs)) {
            if (QThread::currentThread()->isInterruptionRequested())
                return;
            const Table found = readBook(book);
            for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
                if (!result->contains(it.key()))
                    result->insert(it.key(), it.value());
            }
        }
    });
    loader->setParent(this);
    connect(loader, &QThread::finished, this, &HelpSynopses::takeResult);
    loader->start(QThread::LowPriority);
}

// The thread has ended: its table is ours now.
void HelpSynopses::takeResult()
{
    table = std::move(*pending);
    pending.reset();
    loader->deleteLater();
    loader = nullptr;
    loaded = true;
    qDebug("%s: %d names with a synopsis", qPrintable(VESK_FUNC), int(table.size()));
    Q_EMIT finished();
}

QStringList HelpSynopses::bookDirs(const QStringList &helpDirs)
{
    QStringList books;
    const auto addIfBook = [&books](const QString &dir) {
        const QDir d(dir);
        if (books.size() < MaxBooks
            && (d.exists(QStringLiteral("manual.six"))
                || d.exists(QStringLiteral("manual.six.gz"))))
            books << d.absolutePath();
    };
    for (const QString &dir : helpDirs) {
        const QDir d(dir);
        QStringList subdirs = d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // The reference manual answers first for a name several books explain.
        if (subdirs.removeAll(QStringLiteral("ref")) > 0)
            subdirs.prepend(QStringLiteral("ref"));
        for (const QString &sub : subdirs) {
            addIfBook(d.filePath(sub));
            addIfBook(d.filePath(sub + QLatin1String("/doc")));
        }
    }
    return books;
}

QList<HelpSynopses::IndexEntry> HelpSynopses::parseIndex(const QByteArray &six)
{
    QList<IndexEntry> entries;
    const QByteArray s = withoutContinuations(six);
    qsizetype i = s.indexOf("entries :=");
    if (i < 0)
        return entries;
    // Each entry: [ text, number, [ chapter, section, subsection ], line, page, key, label ].
    int depth = 0;
    QByteArray text;
    QList<int> numbers; // the chapter, then the line
    int itemsAt3 = 0;
    bool started = false;
    for (i += 10; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '[') {
            started = true;
            if (++depth == 2) {
                text.clear();
                numbers.clear();
                itemsAt3 = 0;
            }
        } else if (c == ']') {
            if (--depth == 1 && numbers.size() >= 2) {
                const QString name = entryName(text);
                if (!name.isEmpty())
                    entries.append({name, numbers[0], numbers[1]});
            }
            if (depth <= 0 && started)
                break;
        } else if (c == '"') {
            const QByteArray str = readString(s, i);
            --i;
            if (depth == 2 && text.isEmpty())
                text = str.isEmpty() ? QByteArray(" ") : str;
            // An appendix's "chapter" is a letter: it has no chapter text of its own.
            if (depth == 3)
                ++itemsAt3;
        } else if (c >= '0' && c <= '9') {
            qsizetype j = i;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                ++j;
            const int n = s.mid(i, j - i).left(9).toInt();
            // The chapter is the first of the three, the line the first number after them.
            if ((depth == 3 && itemsAt3++ == 0 && numbers.isEmpty())
                || (depth == 2 && numbers.size() == 1))
                numbers.append(n);
            i = j - 1;
        }
    }
    return entries;
}

QString HelpSynopses::synopsisAt(const QList<QByteArray> &lines, int line, const QString &name)
{
    // GAPDoc marks a calling line with "\033[29X" (drawn as a triangle).
    static const QByteArray callingMark("\033[29X");
    const int first = line; // the heading's line is 1-based: the next one has index `line`
    const int last = int(std::min<qsizetype>(lines.size(), first + MaxLinesToCallingLine));
    int at = first;
    while (at < last && !lines[at].contains(callingMark))
        ++at;
    if (at >= last)
        return QString();
    QStringList calls;
    for (; at < lines.size() && lines[at].contains(callingMark); ++at) {
        const QString call = plainText(lines[at]);
        if (call.startsWith(name))
            calls << call;
        // An empty line may stand between calling lines.
        if (at + 2 < lines.size() && plainText(lines[at + 1]).isEmpty()
            && lines[at + 2].contains(callingMark))
            ++at;
    }
    if (calls.isEmpty())
        return QString();
    // The first sentence of the description below.
    QString sentence;
    while (at < lines.size() && plainText(lines[at]).isEmpty())
        ++at;
    for (; at < lines.size() && sentence.size() < MaxSynopsisChars; ++at) {
        const QString text = plainText(lines[at]);
        if (text.isEmpty())
            break;
        sentence += (sentence.isEmpty() ? QString() : QStringLiteral(" ")) + text;
        const qsizetype stop = sentence.indexOf(QLatin1String(". "));
        if (stop >= 0) {
            sentence.truncate(stop + 1);
            break;
        }
    }
    QString synopsis = calls.join(QLatin1Char('\n'));
    if (!sentence.isEmpty())
        synopsis += QLatin1Char('\n') + sentence;
    return synopsis.left(MaxSynopsisChars);
}

HelpSynopses::Table HelpSynopses::readBook(const QString &bookDir)
{
    Table table;
    const QDir dir(bookDir);
    const QList<IndexEntry> entries = parseIndex(readManualFile(dir, QStringLiteral("manual.six")));
    QHash<int, QList<QByteArray>> chapters;
    for (const IndexEntry &e : entries) {
        if (table.contains(e.name))
            continue;
        auto chapter = chapters.find(e.chapter);
        if (chapter == chapters.end()) {
            const QByteArray text =
                readManualFile(dir, QStringLiteral("chap%1.txt").arg(e.chapter));
            chapter = chapters.insert(e.chapter, text.split('\n'));
        }
        const QString synopsis = synopsisAt(*chapter, e.line, e.name);
        if (!synopsis.isEmpty())
            table.insert(e.name, synopsis);
    }
    return table;
}

} // namespace vesk
