/*
 * Checks how terminal output with escape sequences is turned into text runs with attributes, how
 * its bells are counted, and how attributes become a text format. The sequence and bell tests feed
 * a string to an AnsiText and compare the runs, flattened to one string by describe(), with the
 * table's expected string. An AnsiText carries its state from one feed() to the next, so each row,
 * and each cut position in the split tests, starts with a new one. The format tests call the
 * static format() directly and need no parser.
 */
#include "sarnws/ansitext.h"

#include <QFont>
#include <QtTest>

using sarn::ws::AnsiText;

namespace {

// "text{attributes}" per run, "|" between runs; neighbours with the same attributes joined.
QString describe(const QList<AnsiText::Run> &runs)
{
    QStringList out;
    AnsiText::Attributes last;
    for (const AnsiText::Run &r : runs) {
        // Skipped before `last` is touched, so the runs on either side of an empty one can still
        // join.
        if (r.text.isEmpty())
            continue;
        const AnsiText::Attributes &a = r.attributes;
        QStringList attrs;
        // An invalid colour means none was set. It is left out, so text without attributes ends in
        // a bare "{}".
        if (a.foreground.isValid())
            attrs << "fg:" + a.foreground.name();
        if (a.background.isValid())
            attrs << "bg:" + a.background.name();
        if (a.bold)
            attrs << "b";
        if (a.italic)
            attrs << "i";
        if (a.underline)
            attrs << "u";
        if (a.strikeOut)
            attrs << "s";
        if (a.reverse)
            attrs << "r";
        const QString suffix = "{" + attrs.join(' ') + "}";
        // The new text goes in before the suffix: "ab{b}" followed by a bold "c" becomes "abc{b}",
        // inserted at 5 - 3 = 2. Without the joining, a result would depend on where feed()
        // happened to end a run.
        if (!out.isEmpty() && out.last().endsWith(suffix) && a == last)
            out.last().insert(out.last().size() - suffix.size(), r.text);
        else
            out << r.text + suffix;
        last = a;
    }
    return out.join('|');
}

} // namespace

class tst_AnsiText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sequences_data();
    void sequences();
    // Qt Test finds a test's table by the "_data" name, so this runs the same rows through the
    // split test.
    void everySplitPoint_data() { sequences_data(); }
    void everySplitPoint();
    void endlessSequenceGivenUp();
    void bellsCounted_data();
    void bellsCounted();
    void formats();
};

void tst_AnsiText::sequences_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("runs");
    QTest::newRow("no escapes") << "plain text\n"
                                << "plain text\n{}";
    QTest::newRow("basic colour and reset") << "\x1b[31mred\x1b[0m plain"
                                            << "red{fg:#cd0000}| plain{}";
    QTest::newRow("bright, background, bold") << "\x1b[1;93;44mx"
                                              << "x{fg:#ffff00 bg:#0000ee b}";
    QTest::newRow("bright background") << "\x1b[103mx"
                                       << "x{bg:#ffff00}";
    QTest::newRow("defaults one by one") << "\x1b[1;31;42ma\x1b[39mb\x1b[49mc\x1b[22md"
                                         << "a{fg:#cd0000 bg:#00cd00 b}|b{bg:#00cd00 b}|c{b}|d{}";
    QTest::newRow("empty parameters reset") << "\x1b[31ma\x1b[mb"
                                            << "a{fg:#cd0000}|b{}";
    QTest::newRow("italic, underline, strike-out, reverse") << "\x1b[3;4;9;7mx\x1b[23;24;29;27my"
                                                            << "x{i u s r}|y{}";
    // In the 256-colour palette 196 is 16 + 36 * 5, full red in the colour cube, and 244 is the
    // grey 8 + 10 * (244 - 232) = 128, or 0x80. The second sequence leaves the foreground as it
    // was.
    QTest::newRow("256 colours") << "\x1b[38;5;196mx\x1b[48;5;244my"
                                 << "x{fg:#ff0000}|y{fg:#ff0000 bg:#808080}";
    QTest::newRow("direct colour") << "\x1b[38;2;1;2;3mx"
                                   << "x{fg:#010203}";
    // The empty field after the 2 is the colour space and must not be read as red: 10, 20, 30 give
    // 0a, 14, 1e.
    QTest::newRow("direct colour with colons") << "\x1b[38:2::10:20:30mx\x1b[48:5:21my"
                                               << "x{fg:#0a141e}|y{fg:#0a141e bg:#0000ff}";
    QTest::newRow("other control sequences dropped") << "a\x1b[2Jb\x1b[?25lc\x1b[1;1Hd\x1b[?1m"
                                                     << "abcd{}";
    // Both endings of such a command are covered, the bell and escape with backslash. The literal
    // is split after \x07 because "b" is a hex digit and would be read into the escape.
    QTest::newRow("operating system commands dropped") << "a\x1b]0;title\x07"
                                                          "b\x1b]8;;http://x/\x1b\\c"
                                                       << "abc{}";
    QTest::newRow("two-character escapes dropped") << "a\x1b"
                                                      "7b\x1b(Bc\x1bPq\x1b\\d"
                                                   << "abcd{}";
    QTest::newRow("bell dropped") << "a\x07"
                                     "b"
                                  << "ab{}";
    // The line feed cannot belong to the sequence. What was read of it is dropped, the line feed
    // stays as text, and no colour is set.
    QTest::newRow("broken sequence: the rest is text") << "a\x1b[31\nb"
                                                       << "a\nb{}";
    // The second escape abandons the first and starts a sequence that still counts.
    QTest::newRow("escape twice") << "a\x1b\x1b[31mb"
                                  << "a{}|b{fg:#cd0000}";
    QTest::newRow("utf-8 text") << "\x1b[32mα→β\x1b[0m 日本"
                                << "α→β{fg:#00cd00}| 日本{}";
}

void tst_AnsiText::sequences()
{
    QFETCH(QString, output);
    QFETCH(QString, runs);
    AnsiText a;
    QCOMPARE(describe(a.feed(output)), runs);
}

// Output arrives cut anywhere, inside a sequence too.
void tst_AnsiText::everySplitPoint()
{
    QFETCH(QString, output);
    QFETCH(QString, runs);
    // Both ends are included, so one of the two pieces is empty in the first and last round.
    for (int cut = 0; cut <= output.size(); ++cut) {
        AnsiText a;
        QList<AnsiText::Run> got = a.feed(output.left(cut));
        got += a.feed(output.mid(cut));
        QVERIFY2(describe(got) == runs, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void tst_AnsiText::endlessSequenceGivenUp()
{
    AnsiText a;
    // Of the MaxSequence + 43 letters, MaxSequence + 1 are swallowed with the unfinished command.
    // The other 42 and "after" come out as text.
    const QString text = "\x1b]" + QString(AnsiText::MaxSequence + 43, QLatin1Char('x')) + "after";
    QCOMPARE(describe(a.feed(text)), QString(42, QLatin1Char('x')) + "after{}");
}

void tst_AnsiText::bellsCounted_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("bells");
    QTest::addColumn<QString>("runs");
    QTest::newRow("none") << "plain\n" << 0 << "plain\n{}";
    QTest::newRow("one") << "a\x07"
                            "b"
                         << 1 << "ab{}";
    QTest::newRow("three, coloured text between")
        << "\x07\x07\x1b[31mx\x07" << 3 << "x{fg:#cd0000}";
    // The bell that ends an operating system command belongs to it.
    QTest::newRow("ending a window title") << "a\x1b]0;title\x07"
                                              "b"
                                           << 0 << "ab{}";
    // The bell breaks the sequence off, so unlike one ending a command it is counted.
    QTest::newRow("inside a broken sequence") << "a\x1b[3\x07"
                                                 "b"
                                              << 1 << "ab{}";
}

// Bells are counted for the beep, wherever the output was cut, and each is taken once.
void tst_AnsiText::bellsCounted()
{
    QFETCH(QString, output);
    QFETCH(int, bells);
    QFETCH(QString, runs);
    for (int cut = 0; cut <= output.size(); ++cut) {
        AnsiText a;
        QList<AnsiText::Run> got = a.feed(output.left(cut));
        // Taken between the two pieces, so a bell lost or counted again at the cut changes the
        // sum.
        int rung = a.takeBells();
        got += a.feed(output.mid(cut));
        rung += a.takeBells();
        QVERIFY2(rung == bells, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(rung)));
        QVERIFY2(describe(got) == runs, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(a.takeBells(), 0);
    }
}

void tst_AnsiText::formats()
{
    // Stands in wherever the attributes name no foreground.
    const QColor plain(Qt::darkGreen);
    // Every property set, so the text before cannot run on into this: no link, no background.
    const QTextCharFormat none = AnsiText::format(AnsiText::Attributes(), plain);
    QCOMPARE(none.foreground().color(), plain);
    QCOMPARE(none.background().style(), Qt::NoBrush);
    // An unset property reads as the same default, so the value alone would not show that it was
    // set. The weight and the anchor below are checked for the same reason.
    QVERIFY(none.hasProperty(QTextFormat::BackgroundBrush));
    QCOMPARE(none.fontWeight(), int(QFont::Normal));
    QVERIFY(none.hasProperty(QTextFormat::FontWeight));
    QVERIFY(none.hasProperty(QTextFormat::IsAnchor) && !none.isAnchor());

    AnsiText::Attributes a;
    a.foreground = QColor(Qt::red);
    a.bold = true;
    a.underline = true;
    const QTextCharFormat red = AnsiText::format(a, plain);
    QCOMPARE(red.foreground().color(), QColor(Qt::red));
    QCOMPARE(red.fontWeight(), int(QFont::Bold));
    QVERIFY(red.fontUnderline());

    // Reverse: the text's colour becomes the background.
    AnsiText::Attributes r;
    // No colours are set here, so the swap has to work with the fallbacks: the plain colour goes
    // behind and the text turns white.
    r.reverse = true;
    const QTextCharFormat reversed = AnsiText::format(r, plain);
    QCOMPARE(reversed.background().color(), plain);
    QCOMPARE(reversed.foreground().color(), QColor(Qt::white));
}

// The Q_OBJECT class is defined in a .cpp, so moc's code for it is included below, after the
// class.
QTEST_MAIN(tst_AnsiText)
#include "tst_ansitext.moc"
