/*
 * Feeds GAP output to a GapErrorSplitter and checks which stretches come back as error reports and
 * which as ordinary output. One table of outputs and expected pieces serves two tests: reports()
 * feeds an output whole, everySplitPoint() cuts it in two and flushes with finish(). Both compare
 * through describe(), so the expectations do not depend on how finely the splitter chops its
 * result. The last test follows one splitter through several feed() and finish() calls, because a
 * report in progress and held-back text carry over between them.
 */
#include "vesk/proc/gaperrorsplitter.h"

#include <QtTest>

using vesk::GapErrorSplitter;

namespace {

// "O:" or "E:" and the text of each piece, "|" between them; neighbours of one kind joined.
QString describe(const QList<GapErrorSplitter::Piece> &pieces)
{
    QStringList parts;
    bool lastError = false;
    for (const GapErrorSplitter::Piece &p : pieces) {
        if (p.text.isEmpty())
            continue;
        // Where the splitter cuts inside one kind is not part of its contract here: error pieces
        // "Err" and "or, a" give "E:Error, a", the same as one piece would.
        if (!parts.isEmpty() && p.error == lastError) {
            parts.last() += p.text;
            continue;
        }
        parts << QLatin1String(p.error ? "E:" : "O:") + p.text;
        lastError = p.error;
    }
    return parts.join(QLatin1Char('|'));
}

// GAP 4.12's own reports, as `gap -T --alwaystrace` writes them.
const char *const traceReport = "Error, Rational operations: <divisor> must not be zero in\n"
                                "  1 / x at *stdin*:1 called from \n"
                                "f( y - 1 ) at *stdin*:1 called from\n"
                                "<function \"g\">( <arguments> )\n"
                                " called from read-eval loop at *stdin*:1\n";

} // namespace

class tst_GapErrorSplitter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reports_data();
    void reports();
    // Qt Test finds the table by the "_data" suffix, so the second test needs a slot of its own
    // that fills in the same rows.
    void everySplitPoint_data() { reports_data(); }
    void everySplitPoint();
    void promptEndsReportAndReleasesHeldText();
};

void tst_GapErrorSplitter::reports_data()
{
    QTest::addColumn<bool>("tracebacks");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("pieces");

    const QString trace = QString::fromLatin1(traceReport);
    QTest::newRow("trace between output") << true << "x\n" + trace + "after\n"
                                          << "O:x\n|E:" + trace + "|O:after\n";
    QTest::newRow("outermost level")
        << true << "Error, Variable: 'x' must have a value\nnot in any function at *stdin*:3\nz\n"
        << "E:Error, Variable: 'x' must have a value\nnot in any function at *stdin*:3\n|O:z\n";
    // The "..." line stands where a trace stops at its depth limit, and it ends the report just as
    // the outermost line does.
    QTest::newRow("trace cut at its depth")
        << true
        << "Error, boom in\n  1 / 0 at *stdin*:1 called from \nf( n - 1 ) at *stdin*:1 "
           "called from\n...  at *stdin*:1\n2\n"
        << "E:Error, boom in\n  1 / 0 at *stdin*:1 called from \nf( n - 1 ) at *stdin*:1 "
           "called from\n...  at *stdin*:1\n|O:2\n";
    // Lines of the message may look like parts of a trace. Neither "at foo:1" nor " called from"
    // ends the report here; the "not in any function" line does.
    QTest::newRow("message of several lines")
        << true << "Error, multi\nat foo:1\n called from\nnot in any function at *stdin*:4\nq\n"
        << "E:Error, multi\nat foo:1\n called from\nnot in any function at *stdin*:4\n|O:q\n";
    // No "|" is expected between the reports, since describe() joins neighbours of one kind.
    QTest::newRow("two reports in a row")
        << true
        << "Error, a\nnot in any function at *stdin*:1\nError, b\nnot in any function at *stdin*:1\n"
        << "E:Error, a\nnot in any function at *stdin*:1\nError, b\nnot in any function at *stdin*:1\n";
    QTest::newRow("without tracebacks the first line")
        << false << "Error, Rational operations: <divisor> must not be zero\nafter\n"
        << "E:Error, Rational operations: <divisor> must not be zero\n|O:after\n";
    // This report has three lines: the message, the source line and the caret under it. It ends
    // there although tracebacks are on.
    QTest::newRow("syntax error")
        << true << "Syntax error: ; expected in /tmp/bad.g:1\nx := 1 2;\n       ^\nnext\n"
        << "E:Syntax error: ; expected in /tmp/bad.g:1\nx := 1 2;\n       ^\n|O:next\n";
    QTest::newRow("syntax warning is output")
        << true << "Syntax warning: Unbound global variable\nf := x;\n     ^\n"
        << "O:Syntax warning: Unbound global variable\nf := x;\n     ^\n";
    QTest::newRow("not at a line start") << true << "He said Error, twice\n"
                                         << "O:He said Error, twice\n";
    // These lines share their first letters with "Error, " or "Syntax error", down to a lone "E"
    // or "S", and must still come out as output.
    QTest::newRow("like the start only") << true << "Errors: 3\nSyntax: fine\nE\nS\n"
                                         << "O:Errors: 3\nSyntax: fine\nE\nS\n";
    QTest::newRow("utf-8 in a report")
        << true << "Error, kein Wert für α\nnot in any function at /home/jörg/a.g:2\n"
        << "E:Error, kein Wert für α\nnot in any function at /home/jörg/a.g:2\n";
}

void tst_GapErrorSplitter::reports()
{
    QFETCH(bool, tracebacks);
    QFETCH(QString, output);
    QFETCH(QString, pieces);
    GapErrorSplitter s(tracebacks);
    // There is no finish() here: the outputs end in a newline, so feed() must already have
    // returned the whole text.
    QCOMPARE(describe(s.feed(output)), pieces);
}

// Output reaches the splitter in pieces cut anywhere.
void tst_GapErrorSplitter::everySplitPoint()
{
    QFETCH(bool, tracebacks);
    QFETCH(QString, output);
    QFETCH(QString, pieces);
    // Both ends are included, so one of the two feeds may be empty. A cut at 5 in "Errors: 3"
    // leaves "Error", which the "s" that follows turns into output.
    for (int cut = 0; cut <= output.size(); ++cut) {
        GapErrorSplitter s(tracebacks);
        QList<GapErrorSplitter::Piece> got = s.feed(output.left(cut));
        got += s.feed(output.mid(cut));
        got += s.finish();
        QVERIFY2(describe(got) == pieces,
                 qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(describe(got))));
    }
}

void tst_GapErrorSplitter::promptEndsReportAndReleasesHeldText()
{
    GapErrorSplitter s(true);
    // A trace that never reaches its last line (an OnBreak of the user's own) ends at the prompt.
    QCOMPARE(describe(s.feed(QStringLiteral("Error, x in\n  f() called from\n"))),
             QStringLiteral("E:Error, x in\n  f() called from\n"));
    // Nothing is left to return, but the call still closes the report. Without it the "3" below
    // would count as another line of the trace.
    QCOMPARE(describe(s.finish()), QString());
    QCOMPARE(describe(s.feed(QStringLiteral("3\n"))), QStringLiteral("O:3\n"));
    // What might begin a report waits, and comes out as output when GAP stops there.
    QCOMPARE(describe(s.feed(QStringLiteral("ok\nErr"))), QStringLiteral("O:ok\n"));
    QCOMPARE(describe(s.finish()), QStringLiteral("O:Err"));
    // The "Err" released above must be forgotten as well, or this text would complete it to
    // "Error, y" and start a report.
    QCOMPARE(describe(s.feed(QStringLiteral("or, y\n"))), QStringLiteral("O:or, y\n"));
}

// The test needs no GUI, so a QCoreApplication is enough. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_GapErrorSplitter)
#include "tst_gaperrorsplitter.moc"
