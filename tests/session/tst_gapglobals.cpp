/*
 * Feeds hand-written byte strings straight to GapGlobals and GapVariables, with no GAP process,
 * and compares what the models then hold. The name test runs one model through a chain of adds and
 * removals, so its steps depend on their order. The variable tests are table-driven: the functions
 * ending in _data supply reports and expected texts, and Qt Test calls the function of the same
 * name once per row with a new model. Expected rows are read through the model's roles, as a view
 * would read them.
 */
#include "vesk/session/gapglobals.h"
#include "vesk/session/gapvariables.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vesk;

// The session's models of GAP's global names and of the user's variables.
class tst_GapGlobals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void batches();
    void variablesFollowReports_data();
    void variablesFollowReports();
    void descriptionsStayOneLine_data();
    void descriptionsStayOneLine();
};

void tst_GapGlobals::batches()
{
    GapGlobals g;
    QSignalSpy added(&g, &GapGlobals::namesAdded);
    QByteArray big;
    // Names arrive in descending order, from Name499 to Name0, with mixed line ends, so the checks
    // below need both sorting and the removal of "\r".
    for (int i = 0; i < 500; ++i)
        big += "Name" + QByteArray::number(499 - i) + (i % 2 ? "\r\n" : "\n");
    g.apply(big, GapProcess::GlobalsAdded);
    QCOMPARE(g.names().size(), 500);
    QCOMPARE(g.rowCount(), 500);
    QVERIFY(std::is_sorted(g.names().begin(), g.names().end()));
    // One batch gives one signal, however many names it holds.
    QCOMPARE(added.size(), 1);
    // Name2 was added with "\r\n" (i is 497, odd) and is removed with "\n": the count of 498 holds
    // only if the "\r" never became part of the name.
    g.apply("Name1\nName2\n", GapProcess::GlobalsRemoved);
    QCOMPARE(g.names().size(), 498);
    QVERIFY(!g.contains(QStringLiteral("Name1")) && g.contains(QStringLiteral("Name3")));
    // U+2029 parts names as a newline does, and the last name needs no line end. The literal is
    // split because "B" and "e" are hex digits and would extend the \xa9 escape.
    g.apply("Alpha\xe2\x80\xa9"
            "Beta",
            GapProcess::GlobalsAdded);
    QVERIFY(g.contains(QStringLiteral("Alpha")) && g.contains(QStringLiteral("Beta")));
    // Names may be UTF-8 (GAP 4.12 reads identifiers with "@" and escapes).
    g.apply("na\xc3\xafve@pkg\n", GapProcess::GlobalsAdded);
    QVERIFY(g.contains(QStringLiteral("na\u00efve@pkg")));
    // A byte that is not UTF-8 is its Latin-1 character, never U+FFFD.
    g.apply("caf\xe9\n", GapProcess::GlobalsAdded);
    QVERIFY(g.contains(QStringLiteral("caf\u00e9")));
    g.clear();
    QVERIFY(g.names().isEmpty());
}

void tst_GapGlobals::variablesFollowReports_data()
{
    QTest::addColumn<QList<QByteArray>>("reports");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("sorted by name")
        << QList<QByteArray>{"x\tinteger: 1\nG\tgroup: Sym( [ 1 .. 4 ] )\n"} << QStringList()
        << QStringList{"G=group: Sym( [ 1 .. 4 ] )", "x=integer: 1"};
    QTest::newRow("a new object replaces the description")
        << QList<QByteArray>{"x\tinteger: 1\n", "x\tstring: \"a\"\n"} << QStringList()
        << QStringList{"x=string: \"a\""};
    // "z" was never reported; removing it changes nothing.
    QTest::newRow("unbound names leave") << QList<QByteArray>{"x\tinteger: 1\ny\tinteger: 2\n"}
                                         << QStringList{"x", "z"} << QStringList{"y=integer: 2"};
    QTest::newRow("broken lines are skipped")
        << QList<QByteArray>{"no tab\n\tempty name\nok\tinteger: 3"} << QStringList()
        << QStringList{"ok=integer: 3"};
    // The fallback to Latin-1 goes byte by byte: \xfc becomes "ü" while the three bytes of "€" in
    // the same line still decode as UTF-8.
    QTest::newRow("text of a Latin-1 file")
        << QList<QByteArray>{"s\tstring: \"M\xfcller \xe2\x82\xac\"\n"} << QStringList()
        << QStringList{"s=string: \"Müller €\""};
    QTest::newRow("descriptions keep tabs after the first")
        << QList<QByteArray>{"s\tstring: \"a\tb\"\n"} << QStringList()
        << QStringList{"s=string: \"a\tb\""};
}

void tst_GapGlobals::variablesFollowReports()
{
    QFETCH(QList<QByteArray>, reports);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, expected);
    GapVariables v;
    for (const QByteArray &r : reports)
        v.update(r);
    // Removal comes after all reports, so it acts on the final set of names.
    v.remove(removed);
    QStringList got;
    for (int i = 0; i < v.rowCount(); ++i) {
        const QModelIndex index = v.index(i);
        got << index.data(GapVariables::NameRole).toString() + QLatin1Char('=')
                   + index.data(GapVariables::DescriptionRole).toString();
    }
    QCOMPARE(got, expected);
}

void tst_GapGlobals::descriptionsStayOneLine_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("description");
    QTest::newRow("GAP's view as it is")
        << QByteArray("G\t<pc group of size 24 with 4 generators>\n")
        << "<pc group of size 24 with 4 generators>";
    // Only the escape byte goes; the printable "[31m" after it stays.
    QTest::newRow("control characters dropped") << QByteArray("G\t<group of size 24 with \x01"
                                                              "4\x02 generators>\x1b[31m\x7f\r\n")
                                                << "<group of size 24 with 4 generators>[31m";
    QTest::newRow("separators and direction overrides dropped") << QByteArray("s\t\"a\xe2\x80\xa8"
                                                                              "b\xe2\x80\xae"
                                                                              "c\xe2\x81\xa6"
                                                                              "d\"\n")
                                                                << "\"abcd\"";
    QTest::newRow("cut with an ellipsis") << "l\t" + QByteArray(300, 'x') + "\n"
                                          << QString(GapVariables::MaxDescription, 'x') + "\u2026";
    const QByteArray clef = "\xf0\x9d\x84\x9e"; // one character, two UTF-16 units
    // The clef would fill units MaxDescription and MaxDescription + 1, so a plain cut would leave
    // its first surrogate alone. The whole character goes, leaving one "x" fewer than in the row
    // above.
    QTest::newRow("no half character at the cut")
        << "l\t" + QByteArray(GapVariables::MaxDescription - 1, 'x') + clef + "y\n"
        << QString(GapVariables::MaxDescription - 1, 'x') + "\u2026";
    // This ellipsis differs from U+2028 only in its last UTF-8 byte, yet it must stay. The missing
    // closing quote is not added.
    QTest::newRow("UTF-8 and an ellipsis from GAP")
        << QByteArray("s\t\"Gr\xc3\xbc\xc3\x9f\xe2\x80\xa6\n") << "\"Gr\u00fc\u00df\u2026";
}

// Descriptions come from GAP's output: whatever they hold, a row of the panel stays one line of
// bounded length that reads as written.
void tst_GapGlobals::descriptionsStayOneLine()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, description);
    GapVariables v;
    v.update(report);
    // Separators inside a description must not split the report into further rows.
    QCOMPARE(v.rowCount(), 1);
    QCOMPARE(v.index(0).data(GapVariables::DescriptionRole).toString(), description);
}

QTEST_GUILESS_MAIN(tst_GapGlobals)
#include "tst_gapglobals.moc"
