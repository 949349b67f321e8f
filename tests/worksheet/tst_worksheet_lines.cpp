#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/worksheet.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <memory>

using namespace vesk;

namespace {

bool waitUntil(const std::function<bool()> &done, int timeout = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout)
            return false;
        QTest::qWait(20);
    }
    return true;
}

bool waitForInput(Worksheet &w)
{
    return waitUntil([&] {
        return !w.isRunningInputs() && w.gapState() == GapProcess::InPrompt && w.isInInput();
    });
}

// The places in GAP's own standard input that GAP's messages name, in order.
QStringList stdinPositions(const QString &text)
{
    static const QRegularExpression position(QStringLiteral("\\*stdin\\*:\\d+"));
    QStringList found;
    for (auto it = position.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    return found;
}

// What GAP itself says to these lines on its standard input, as in its terminal.
QString gapAnswer(const QStringList &lines, bool breakLoop)
{
    QStringList args{QStringLiteral("-q"), QStringLiteral("--alwaystrace")};
    if (!breakLoop)
        args << QStringLiteral("-T");
    QProcess gap;
    gap.setProcessChannelMode(QProcess::MergedChannels);
    gap.start(GapOptions::exe(), args);
    if (!gap.waitForStarted(30000))
        return QString();
    gap.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    gap.closeWriteChannel();
    if (!gap.waitForFinished(120000))
        return QString();
    return QString::fromUtf8(gap.readAll());
}

// The links in the worksheet's outputs to its inputs, in document order: (position, href).
QList<QPair<int, QString>> inputLinks(Worksheet &w)
{
    QList<QPair<int, QString>> links;
    QTextDocument *doc = w.document()->textDocument();
    for (QTextBlock tb = doc->begin(); tb.isValid(); tb = tb.next()) {
        for (auto it = tb.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isAnchor() && f.anchorHref().startsWith(QLatin1String("gapinput:")))
                links.append({it.fragment().position(), f.anchorHref()});
        }
    }
    return links;
}

} // namespace

// GAP numbers the lines of the worksheet's inputs as its terminal numbers the same lines typed
// in the same order: the inputs reach it line by line as written, comments and all, and nothing
// the worksheet sends on its own (control lines, hidden commands) counts. The places GAP names
// link to the inputs that hold them.
class tst_WorksheetLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void positionsAsInTheTerminal_data();
    void positionsAsInTheTerminal();
};

void tst_WorksheetLines::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    QVERIFY2(!GapOptions::exe().isEmpty(), "GAP is not installed");
}

void tst_WorksheetLines::positionsAsInTheTerminal_data()
{
    // Each step an input run alone, or "@all" (Run All over the inputs so far), "@help" (a help
    // lookup), "@save" (the workspace saved), "@restart".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("breakLoop");
    // For each link to an input in the outputs, in document order: the input it opens (its
    // place among the inputs written).
    QTest::addColumn<QList<int>>("targets");

    const QString f = QStringLiteral("f := function(x)\n"
                                     "  # a comment line\n"
                                     "  local y;\n"
                                     "  y := 1/x;  # a comment after code\n"
                                     "  return y;\n"
                                     "end;");
    QTest::newRow("a function over lines, called from another input")
        << QStringList{f, "# a note first\ng := x -> f(x - 1);", "g(1);"} << false
        << QList<int>{0, 1, 2};
    QTest::newRow("an error on the third of four lines")
        << QStringList{"a := 1;\nb := 2;\nc := 1/0;\nd := 4;", "d;\ne := 1/0;"} << false
        << QList<int>{0, 1};
    QTest::newRow("comment lines after a complete statement")
        << QStringList{"x := 1;\n# trailing\n# comments", "# alone", "[1][2];"} << false
        << QList<int>{2};
    QTest::newRow("Run All over inputs run before, then one alone")
        << QStringList{"h := function()\n  return [ 1 ][2];\nend;", "Print(1, \"\\n\");\n1/0;",
                       "y := 2;\n# the end", "@all", "h();"}
        << false << QList<int>{1, 0, 3};
    QTest::newRow("after hidden commands")
        << QStringList{"z := 1;", "@help", "@save", "k := function()\n  return 1/0;\nend;",
                       "@help",   "k();"}
        << false << QList<int>{1, 2};
    // A hidden command's reader leaves GAP prompting "> ": a comment line alone still ends.
    QTest::newRow("a comment line alone after a help lookup")
        << QStringList{"z := 1;", "@help", "# alone", "1/0;"} << false << QList<int>{2};
    QTest::newRow("after a restart")
        << QStringList{"q := 1;\nq := 2;", "1/0;", "@restart",
                       "q := function()\n  Error(\"boom\");\nend;", "q();"}
        << false << QList<int>{1, 2, 3};
    QTest::newRow("a line longer than GAP's reader takes at once") << QStringList{
        QStringLiteral("l := [ %1 1 ];;\nl[ 40000 ];").arg(QStringLiteral("1,").repeated(20000)),
        "1/0;"} << false << QList<int>{0, 1};
    // Quitting a break loop, GAP gives the next line the number of the one that failed.
    QTest::newRow("break loop quit")
        << QStringList{"p := function(x)\n  return 1/x;\nend;", "p(0);", "quit;", "p(0);"} << true
        << QList<int>{0, 1, 0, 3};
}

void tst_WorksheetLines::positionsAsInTheTerminal()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, breakLoop);
    QFETCH(QList<int>, targets);
    Prefs().setValue(Prefs::RunStopsOnError, false);
    Prefs().setValue(Prefs::GapBreakLoop, breakLoop);
    // Only the break loop's "quit;" is meant: one that would end GAP is refused.
    Worksheet::setQuitQuestion([](QWidget *) { return false; });
    const auto reset = qScopeGuard([] {
        Prefs().setValue(Prefs::RunStopsOnError, true);
        Prefs().setValue(Prefs::GapBreakLoop, false);
        Worksheet::setQuitQuestion({});
    });
    QTemporaryDir dir;
    Worksheet w;
    w.resize(700, 500);
    w.show();
    w.start();
    QVERIFY(waitForInput(w));

    // What the worksheet's GAP printed and what its lines were, for each GAP it ran.
    QStringList printed{QString()};
    QList<QStringList> sent{{}};
    connect(w.session(), &GapSession::output, this,
            [&](const QString &text, GapProcess::OutputType) { printed.last() += text; });
    QList<sarn::ws::PromptBlock *> inputs;
    for (const QString &step : steps) {
        if (step == QLatin1String("@all")) {
            for (sarn::ws::PromptBlock *b : std::as_const(inputs))
                sent.last() << b->lines();
            w.runAll();
        } else if (step == QLatin1String("@help")) {
            bool answered = false;
            w.session()->lookUpHelp(
                QStringLiteral("Size"),
                [&](GapSession::HelpLookup found, const QList<HelpEntry> &, const QString &) {
                    QCOMPARE(found, GapSession::HelpFound);
                    answered = true;
                });
            QVERIFY(waitUntil([&] { return answered; }));
        } else if (step == QLatin1String("@save")) {
            bool saved = false;
            w.session()->saveWorkspace(dir.filePath(QStringLiteral("ws")),
                                       [&](bool ok, const QString &) { saved = ok; });
            QVERIFY(waitUntil([&] { return saved; }));
        } else if (step == QLatin1String("@restart")) {
            w.restartGap();
            printed << QString();
            sent << QStringList();
        } else {
            auto *b = new sarn::ws::PromptBlock;
            w.document()->appendBlock(b);
            b->setText(step);
            inputs << b;
            sent.last() << step;
            w.runInputs({b}, true, true);
        }
        QVERIFY2(waitForInput(w), qPrintable(step.left(100)));
    }

    for (qsizetype i = 0; i < sent.size(); ++i) {
        const QString terminal = gapAnswer(sent.at(i), breakLoop);
        QVERIFY2(!stdinPositions(terminal).isEmpty(), qPrintable(terminal));
        QCOMPARE(stdinPositions(printed.at(i)), stdinPositions(terminal));
    }

    // Each place opens the input that holds its line.
    const auto links = inputLinks(w);
    QCOMPARE(links.size(), targets.size());
    for (qsizetype i = 0; i < links.size(); ++i) {
        QTextCursor at(w.document()->textDocument());
        at.setPosition(links.at(i).first);
        w.setTextCursor(at);
        w.openLink(links.at(i).second);
        QCOMPARE(w.textCursor().selectedText(), inputs.at(targets.at(i))->text());
    }
}

QTEST_MAIN(tst_WorksheetLines)
#include "tst_worksheet_lines.moc"
