/*
 * Checks gapErrorPositions(), which picks file and line references out of GAP's error text and
 * says where they stand in it. A row of positions_data() pairs a text with the positions expected,
 * and positions() runs once per row and compares the two lists in order. The rows cover
 * tracebacks, syntax errors and one-line messages, then similar texts that must give nothing. The
 * last test feeds very large texts and checks the limits on line length and on the number of
 * results.
 */
#include "vesk/worksheet/gappositions.h"

#include <QtTest>

using namespace vesk;

// QTest stores a row's values by meta-type, so the list has to be declared as one for addColumn()
// and QFETCH; the macro must stand outside any namespace.
Q_DECLARE_METATYPE(QList<vesk::GapPosition>)

namespace {
// The position of `file:line` where it first follows `after` in `text`.
GapPosition at(const QString &text, const char *after, const char *file, int line)
{
    // The result covers the reference alone, without the " at " before it: "*stdin*" and 3 give a
    // length of 9. `after` has to occur in the text and lead to the wanted reference, since a
    // traceback can repeat the same file and line.
    const QString what = QString::fromUtf8(file) + QLatin1Char(':') + QString::number(line);
    GapPosition p;
    p.start = int(text.indexOf(what, text.indexOf(QString::fromUtf8(after))));
    p.length = int(what.size());
    p.file = QString::fromUtf8(file);
    p.line = line;
    return p;
}
} // namespace

// The places GAP names in its error messages, found in its output as the worksheet shows it.
class tst_GapPositions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void positions_data();
    void positions();
    void hostileOutputCostsLittle();
};

void tst_GapPositions::positions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<GapPosition>>("expected");

    const QString trace =
        QStringLiteral("Error, Rational operations: <divisor> must not be zero in\n"
                       "  1 / x at *stdin*:3 called from \n"
                       "f( y - 1 ) at *stdin*:3 called from\n"
                       "<function \"g\">( <arguments> )\n"
                       " called from read-eval loop at *stdin*:3\n");
    // All three references read "*stdin*:3", so only `start` tells them apart. The line of
    // function g names no place and adds no entry.
    QTest::newRow("traceback") << trace
                               << QList<GapPosition>{at(trace, "1 / x", "*stdin*", 3),
                                                     at(trace, "f( y", "*stdin*", 3),
                                                     at(trace, "read-eval", "*stdin*", 3)};

    const QString file =
        QStringLiteral("Error, List Element: <list>[3] must have an assigned value in\n"
                       "  return [ 1 ][3]; at /tmp/my dir/x.g:12 called from \n"
                       "func( C[i] ) at /usr/share/gap/lib/coll.gi:663 called from\n");
    // A blank does not end a file name: "/tmp/my dir/x.g" has to come back whole.
    QTest::newRow("files, a blank in a name")
        << file
        << QList<GapPosition>{at(file, "return", "/tmp/my dir/x.g", 12),
                              at(file, "func", "/usr/share/gap/lib/coll.gi", 663)};

    const QString noFunction =
        QStringLiteral("Error, Rational operations: <divisor> must not be zero\n"
                       "not in any function at *stdin*:9\n");
    QTest::newRow("not in any function")
        << noFunction << QList<GapPosition>{at(noFunction, "not in", "*stdin*", 9)};

    const QString message = QStringLiteral("Error, boom at *stdin*:4 called from\n");
    QTest::newRow("on the message line")
        << message << QList<GapPosition>{at(message, "boom", "*stdin*", 4)};

    // Here the place is introduced by "in" instead of "at".
    const QString syntax =
        QStringLiteral("Syntax error: ; expected in /tmp/y.g:2\ny := ;\n     ^\n");
    QTest::newRow("syntax error") << syntax
                                  << QList<GapPosition>{at(syntax, "expected", "/tmp/y.g", 2)};

    // The expression before the position may itself say " at ".
    const QString expression = QStringLiteral(
        "Error, x\n  Print( \"look at /etc/passwd:1\" ) at /tmp/z.g:7 called from\n");
    QTest::newRow("the last position of a line")
        << expression << QList<GapPosition>{at(expression, "\" ) at", "/tmp/z.g", 7)};

    // The worksheet's text separates its lines with paragraph separators.
    QString paragraphs = trace;
    // One character replaces one, so the offsets are those of the traceback row.
    paragraphs.replace(QLatin1Char('\n'), QChar::ParagraphSeparator);
    QTest::newRow("paragraph separators")
        << paragraphs
        << QList<GapPosition>{at(paragraphs, "1 / x", "*stdin*", 3),
                              at(paragraphs, "f( y", "*stdin*", 3),
                              at(paragraphs, "read-eval", "*stdin*", 3)};

    // Before an error, what a program prints names nothing.
    const QString printed = QStringLiteral("see at /etc/passwd:1\nError, x at *stdin*:2\n");
    QTest::newRow("printed before the error")
        << printed << QList<GapPosition>{at(printed, "Error", "*stdin*", 2)};
    // Without an error line, even a well-formed traceback line gives nothing.
    QTest::newRow("no error") << QStringLiteral("at /etc/passwd:1\n  x at *stdin*:1 called from\n")
                              << QList<GapPosition>{};
    QTest::newRow("no line number")
        << QStringLiteral("Error, x at *stdin*: called from\nError, y at /tmp/x.g:12a\n")
        << QList<GapPosition>{};
    QTest::newRow("glued to a word")
        << QStringLiteral("Error, xat *stdin*:1\n") << QList<GapPosition>{};
    QTest::newRow("a control character in the name")
        << QStringLiteral("Error, x at /tmp/a\tb.g:1\n") << QList<GapPosition>{};
}

void tst_GapPositions::positions()
{
    QFETCH(QString, text);
    QFETCH(QList<GapPosition>, expected);
    const QList<GapPosition> found = gapErrorPositions(text);
    // Compared first because QCOMPARE leaves the function on a mismatch, which keeps
    // expected.at(i) in range below.
    QCOMPARE(found.size(), expected.size());
    for (int i = 0; i < found.size(); ++i) {
        QCOMPARE(found.at(i).file, expected.at(i).file);
        QCOMPARE(found.at(i).line, expected.at(i).line);
        QCOMPARE(found.at(i).start, expected.at(i).start);
        QCOMPARE(found.at(i).length, expected.at(i).length);
        // Ties the range to the text itself, independently of how at() worked out the expected
        // values.
        QCOMPARE(text.mid(found.at(i).start, found.at(i).length),
                 found.at(i).file + QLatin1Char(':') + QString::number(found.at(i).line));
    }
}

void tst_GapPositions::hostileOutputCostsLittle()
{
    // A long line of nothing but " at " after an error, and many positions: each line is read
    // once, and the number of links is bounded.
    const QString atAt =
        QStringLiteral("Error, x\n")
        + QString(200000, QLatin1Char(' ')).replace(QStringLiteral("    "), QStringLiteral("at  "))
        + QStringLiteral("at *stdin*:1\n");
    // Putting "at  " for four blanks keeps the length, so the second line has 200,012 characters.
    // It ends in a well-formed "at *stdin*:1", yet gives nothing because of its length.
    QVERIFY(gapErrorPositions(atAt).isEmpty()); // longer than any line GAP prints
    QString many = QStringLiteral("Error, x\n");
    for (int i = 0; i < 5000; ++i)
        many += QStringLiteral("f() at *stdin*:%1 called from\n").arg(i);
    // The lines carry the numbers 0 to 4999. The result stops at 1000 entries and begins with the
    // first line's, so 0 is accepted as a line number.
    const QList<GapPosition> found = gapErrorPositions(many);
    QCOMPARE(found.size(), 1000);
    QCOMPARE(found.first().line, 0);
}

QTEST_GUILESS_MAIN(tst_GapPositions)
#include "tst_gappositions.moc"
