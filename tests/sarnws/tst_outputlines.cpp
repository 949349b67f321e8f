#include "sarnws/outputlines.h"

#include <QRandomGenerator>
#include <QTextBlockFormat>
#include <QtTest>

using namespace sarn::ws;

namespace {

// What a fragment shows and writes: per paragraph its format and its runs, empty runs left out
// and neighbours of one format as one (a text document and the file make no difference there).
QStringList shape(const rt::Fragment &f)
{
    QStringList out;
    for (int i = 0; i < f.count(); ++i) {
        const rt::Block &b = f.at(i);
        QString line = QStringLiteral("align=%1:").arg(int(b.format().alignment()));
        QString text;
        QTextCharFormat format;
        bool plain = false;
        const auto flush = [&] {
            if (!text.isEmpty())
                line += QStringLiteral("[%1|%2|%3]")
                            .arg(text, format.foreground().color().name(),
                                 plain ? QStringLiteral("plain") : format.anchorHref());
            text.clear();
        };
        for (const rt::TextRun &r : b.runs()) {
            if (r.text.isEmpty())
                continue;
            if (r.format != format || r.plain != plain)
                flush();
            format = r.format;
            plain = r.plain;
            text += r.text;
        }
        flush();
        out << line;
    }
    return out;
}

rt::Fragment slice(const rt::Fragment &f, int from, int to)
{
    rt::Fragment out;
    for (int i = from; i < to; ++i)
        out.addBlock(f.at(i));
    return out;
}

// A random piece of output: paragraphs of runs in a few formats, with multi-byte characters,
// characters outside the basic plane, a lone surrogate now and then, empty runs and, when `big`,
// runs long enough to cross the store's chunks.
class Maker
{
public:
    Maker(quint32 seed, bool big) : random(seed), big(big)
    {
        formats[1].setForeground(Qt::red);
        formats[2].setForeground(Qt::blue);
        formats[2].setFontWeight(QFont::Bold);
        formats[3].setAnchor(true);
        formats[3].setAnchorHref(QStringLiteral("https://example.org/"));
    }

    QString text()
    {
        static const QString pieces[] = {
            QStringLiteral("abc"),          QStringLiteral(" "),
            QStringLiteral("\u00e9\u00ff"), QStringLiteral("\u65e5"),
            QStringLiteral("\U0001F600"),   QStringLiteral("\t\r"),
            QStringLiteral("\ufeff"),       QString(QChar(0xd800)),
            QString(QChar(0xdc00)),         QStringLiteral("0123456789")};
        QString s;
        const int n = int(random.bounded(big && random.bounded(8) == 0 ? 5000 : 6));
        for (int i = 0; i < n; ++i)
            s += pieces[random.bounded(int(std::size(pieces)))];
        return s;
    }

    rt::Block block()
    {
        rt::Block b;
        if (random.bounded(10) == 0) {
            QTextBlockFormat centred;
            centred.setAlignment(Qt::AlignHCenter);
            b.setFormat(centred);
        }
        const int runs = int(random.bounded(4));
        for (int i = 0; i < runs; ++i)
            b.addRun({text(), formats[random.bounded(4)], random.bounded(6) == 0});
        return b;
    }

    rt::Fragment fragment()
    {
        rt::Fragment f;
        const int n = 1 + int(random.bounded(3));
        for (int i = 0; i < n; ++i)
            f.addBlock(block());
        return f;
    }

    int bounded(int n) { return n > 0 ? int(random.bounded(n)) : 0; }

private:
    QRandomGenerator random;
    bool big;
    QTextCharFormat formats[4];
};

} // namespace

class tst_OutputLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameAsFragment_data();
    void sameAsFragment();
    void compact();
};

void tst_OutputLines::sameAsFragment_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("big");
    QTest::addColumn<int>("steps");
    QTest::newRow("short runs") << 1u << false << 3000;
    QTest::newRow("short runs, other seed") << 2u << false << 3000;
    QTest::newRow("runs across chunks") << 3u << true << 600;
    QTest::newRow("runs across chunks, other seed") << 4u << true << 600;
}

// Appending, adding paragraphs and truncating give what the same steps give on a fragment, for
// any range read back, and the plain text is that fragment's.
void tst_OutputLines::sameAsFragment()
{
    QFETCH(quint32, seed);
    QFETCH(bool, big);
    QFETCH(int, steps);
    Maker make(seed, big);
    OutputLines lines;
    rt::Fragment expected;
    for (int step = 0; step < steps; ++step) {
        const int op = make.bounded(20);
        if (op < 12) {
            const rt::Fragment f = make.fragment();
            lines.append(f);
            expected.append(f);
        } else if (op < 18) {
            const rt::Block b = make.block();
            lines.addBlock(b);
            expected.addBlock(b);
        } else {
            // Truncating keeps the paragraphs before `from`; the last of them takes appends.
            const int from = make.bounded(expected.count() + 1);
            lines.truncate(from);
            expected = slice(expected, 0, std::min(from, expected.count()));
        }
        QCOMPARE(lines.count(), expected.count());
        const int a = make.bounded(expected.count() + 1);
        const int b = a + make.bounded(expected.count() - a + 1);
        QCOMPARE(shape(lines.paragraphs(a, b)), shape(slice(expected, a, b)));
        if (step % 50 == 0 || step == steps - 1) {
            QCOMPARE(shape(lines.paragraphs(0, lines.count())), shape(expected));
            QCOMPARE(lines.plainText(0, lines.count(), QLatin1Char('\n')), expected.toPlainText());
        }
    }
}

// The point of the store: lines of one format cost little more than their UTF-8.
void tst_OutputLines::compact()
{
    QTextCharFormat format;
    format.setForeground(Qt::darkGreen);
    OutputLines lines;
    qsizetype bytes = 0;
    for (int i = 0; i < 100000; ++i) {
        rt::Block b;
        const QString text = QStringLiteral("%1: \u03b1\u03b2\u03b3 and some more text").arg(i);
        b.addRun({text, format, false});
        lines.addBlock(b);
        bytes += text.toUtf8().size() + 1;
    }
    QVERIFY2(lines.memoryUse() < bytes * 11 / 10,
             qPrintable(QStringLiteral("%1 bytes for %2").arg(lines.memoryUse()).arg(bytes)));
    QCOMPARE(lines.plainText(99999, 100000, QLatin1Char('\n')),
             QStringLiteral("99999: \u03b1\u03b2\u03b3 and some more text"));
}

QTEST_MAIN(tst_OutputLines)
#include "tst_outputlines.moc"
