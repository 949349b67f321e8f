/*
 * Runs a worksheet in a real GAP, exports it as a test file and lets GAP's own Test() judge the
 * result. testPasses() writes the inputs to a source file, opens it in a Worksheet, waits for
 * GAP's prompt and runs everything at one width, and in one row the first inputs again at another.
 * The export is then saved and given to a second, separate GAP process by gapTest(). Without GAP
 * on the machine the whole class is skipped.
 */
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/worksheet/gaptestfile.h"
#include "vesk/worksheet/worksheet.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk;

namespace {
// Inputs whose outputs depend on the width, errors of every shape GAP 4.12 gives them, syntax
// warnings, empty lines at the end of an output, and one output that Test() would run.
const char *const inputs[] = {
    "L := List([1 .. 60], i -> i^3);",
    "f := function(x) return x / 0; end;;",
    "f(1);",
    "Error(\"deep\");",
    "Unbound;",
    "g := function()\n  return zz + yy; # both unbound\nend;;",
    "Print(\"a\\n\\n\");",
    "Print(\"gap> 1;\\n\");",
    "1/0; [1 .. 30] * 1000;",
    "Size(1);",
    "k := function(n) return f(n); end;; k(2);",
    "Display(List([1 .. 4], i -> List([1 .. 12], j -> 1000 * i + j)));",
    "s := \"x\";; Print(s, \"\\n\");",
    "done := true;;",
};
// Has to move along when an input is added or removed before this one in the list.
constexpr int LeftOut = 8; // the input (from 1) whose output Test() would run
} // namespace

// Worksheets run by the real GAP at window widths other than Test()'s 80: the exported test
// file passes GAP's Test().
class tst_GapTestFileGap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void testPasses_data();
    void testPasses();

private:
    bool runAll(Worksheet &w, bool above);
    QString gapTest(const QString &file);
    QTemporaryDir dir;
};

// A skip here skips all tests of the class.
void tst_GapTestFileGap::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("gap")).isEmpty())
        QSKIP("GAP is not installed");
    // Both names are set before initSettings(), because a default QSettings finds its storage by
    // them.
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
}

// Starts a run of all inputs, or of those above the cursor, and waits for its end with the event
// loop running. False means that runFinished did not come within 180 seconds.
bool tst_GapTestFileGap::runAll(Worksheet &w, bool above)
{
    QSignalSpy finished(&w, &sarn::ws::Worksheet::runFinished);
    if (above)
        w.runAllAbove();
    else
        w.runAllPastErrors();
    return finished.wait(180000);
}

// Returns what GAP said, errors included since both channels are merged. If GAP cannot start, the
// result is empty, and the caller's search for "result: true" then fails.
QString tst_GapTestFileGap::gapTest(const QString &file)
{
    QProcess gap;
    gap.setProcessChannelMode(QProcess::MergedChannels);
    gap.start(QStringLiteral("gap"),
              {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-A")});
    if (!gap.waitForStarted())
        return QString();
    gap.write(
        QStringLiteral("Print(\"result: \", Test(\"%1\"), \"\\n\");\nQUIT;\n").arg(file).toUtf8());
    // Ends GAP's input, so that it cannot sit waiting for more should QUIT not be reached.
    gap.closeWriteChannel();
    gap.waitForFinished(180000);
    return QString::fromUtf8(gap.readAll());
}

void tst_GapTestFileGap::testPasses_data()
{
    QTest::addColumn<int>("first");  // the width of a run of all inputs
    QTest::addColumn<int>("second"); // then of a run of those above the sixth (0: none)

    QTest::newRow("70 columns") << 70 << 0;
    QTest::newRow("106 columns") << 106 << 0;
    // The first five inputs end up at 70 and the others stay at 106, so one worksheet holds
    // outputs of two widths.
    QTest::newRow("106, then 70 for the first five") << 106 << 70;
}

void tst_GapTestFileGap::testPasses()
{
    QFETCH(int, first);
    QFETCH(int, second);
    // Several inputs raise errors on purpose, and the run must go past them. The guard below sets
    // the preference back even when a failed check leaves the function early.
    Prefs().setValue(Prefs::RunStopsOnError, false);
    const auto reset = qScopeGuard([] { Prefs().setValue(Prefs::RunStopsOnError, true); });
    QString source;
    // The empty line after each input parts it from the next; the line breaks inside the sixth
    // input do not. The later comparison with the size of the list proves that no input was split
    // or joined.
    for (const char *input : inputs)
        source += QLatin1String(input) + QStringLiteral("\n\n");
    const QString sheet = dir.filePath(QStringLiteral("sheet-%1-%2.g").arg(first).arg(second));
    QFile f(sheet);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(source.toUtf8());
    f.close();

    Worksheet w;
    w.setHiddenScreenColumns(first);
    QString error;
    QVERIFY2(w.open(sheet, error), qPrintable(error));
    // GAP's start is asynchronous, so nothing may run before it shows its prompt; it gets up to
    // two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(w.gapState() == GapProcess::InPrompt && w.isInInput(), 120000);
    QCOMPARE(w.inputBlocks().size(), int(std::size(inputs)));
    QVERIFY(runAll(w, false));
    if (second > 0) {
        w.setHiddenScreenColumns(second);
        QTest::qWait(400); // GAP hears of a new width once it has settled
        // Index 5 is the sixth input, so a run of everything above the cursor covers the first
        // five.
        w.setTextCursor(w.inputBlocks().at(5)->startCursor());
        QVERIFY(runAll(w, true));
    }

    const GapTestFile file = gapTestFile(w.document(), QStringLiteral("sheet"));
    QCOMPARE(file.leftOut.size(), 1);
    QCOMPARE(file.leftOut.first().input, LeftOut);
    // The command at the top has the width of the first input's latest run, 70 in the third row;
    // the return to 106 must then follow as an input.
    QVERIFY2(file.text.contains(
                 QStringLiteral("#@exec SizeScreen([ %1 ]);\n").arg(second > 0 ? second : first)),
             qPrintable(file.text));
    if (second > 0)
        QVERIFY2(file.text.contains(QStringLiteral("gap> SizeScreen([ %1 ]);;\n").arg(first)),
                 qPrintable(file.text));
    const QString tst = dir.filePath(QStringLiteral("sheet-%1-%2.tst").arg(first).arg(second));
    QFile out(tst);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(file.text.toUtf8());
    // Closed before GAP starts, so that the whole text is on disk when the other process reads it.
    out.close();
    const QString said = gapTest(tst);
    if (!said.contains(QLatin1String("result: true")))
        qWarning("%s\n---\n%s", qPrintable(file.text), qPrintable(said));
    QVERIFY(said.contains(QLatin1String("result: true")));
}

QTEST_MAIN(tst_GapTestFileGap)
#include "tst_gaptestfile_gap.moc"
