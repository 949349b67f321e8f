#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/base/appcore.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/worksheet.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include <memory>

using namespace vesk;

namespace {

bool waitForInput(Worksheet &w, int timeout = 120000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout) {
        if (w.gapState() == GapProcess::InPrompt && w.isInInput())
            return true;
        QTest::qWait(20);
    }
    return false;
}

void enter(Worksheet &w, const QString &text)
{
    QTest::keyClicks(&w, text);
    QTest::keyClick(&w, Qt::Key_Return);
}

QList<sarn::ws::TextBlockBase *> outputBlocks(Worksheet &w)
{
    QList<sarn::ws::TextBlockBase *> out;
    for (sarn::ws::Block *b = w.document()->firstBlock(); b; b = b->next()) {
        if (sarn::ws::isOutputBlock(b))
            out << static_cast<sarn::ws::TextBlockBase *>(b);
    }
    return out;
}

// The text of the last output block, lines ending in '\n'.
QString lastOutput(Worksheet &w)
{
    const auto blocks = outputBlocks(w);
    return blocks.isEmpty()
               ? QString()
               : blocks.last()->text().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// Each input's answer as the worksheet shows it; empty where there is none.
QStringList answers(Worksheet &w, const QStringList &inputs)
{
    QStringList out;
    for (const QString &input : inputs) {
        const auto before = outputBlocks(w).size();
        enter(w, input);
        if (!waitForInput(w))
            return out;
        out << (outputBlocks(w).size() > before ? lastOutput(w).trimmed() : QString());
    }
    return out;
}

// The same inputs answered by GAP run directly, one answer a line (or none for ";;").
QStringList answersOfGap(const QStringList &inputs, const QStringList &args)
{
    QProcess gap;
    gap.start(GapOptions::exe(), args);
    if (!gap.waitForStarted(30000))
        return {};
    gap.write((inputs.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    gap.closeWriteChannel();
    if (!gap.waitForFinished(120000))
        return {};
    return QString::fromUtf8(gap.readAllStandardOutput()).split(QLatin1Char('\n'));
}

// The anchors of the last output block: (document position, href).
QList<QPair<int, QString>> lastOutputLinks(Worksheet &w)
{
    QList<QPair<int, QString>> links;
    sarn::ws::Block *last = nullptr;
    for (sarn::ws::Block *b = w.document()->firstBlock(); b; b = b->next()) {
        if (sarn::ws::isOutputBlock(b))
            last = b;
    }
    if (!last)
        return links;
    const int end = last->endCursor().position();
    for (QTextBlock tb = last->startCursor().block(); tb.isValid() && tb.position() <= end;
         tb = tb.next()) {
        for (auto it = tb.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isAnchor())
                links.append({f.position(), f.charFormat().anchorHref()});
        }
    }
    return links;
}

void clickAt(Worksheet &w, int position)
{
    QTextCursor c(w.document()->textDocument());
    c.setPosition(position + 1);
    const QRect r = w.cursorRect(c);
    QTest::mouseClick(w.viewport(), Qt::LeftButton, Qt::NoModifier, r.center() - QPoint(2, 0));
}

} // namespace

// The worksheet answers as GAP does in its own terminal: errors with their traceback and links
// to the places named, `time`, `last` and LogTo transcripts untouched by the worksheet's own
// traffic, and GAP's line width that of the window.
class tst_WorksheetTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void errorTrace();
    void sourcePositions();
    void countsAsInTheTerminal();
    void logTranscript_data();
    void logTranscript();
    void widthFollowsTheWindow();
    void outputEndsAsInTheTerminal_data();
    void outputEndsAsInTheTerminal();

private:
    std::unique_ptr<Worksheet> startedSheet(int width = 700);
    QTemporaryDir dir;
};

void tst_WorksheetTerminal::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    QVERIFY2(!GapOptions::exe().isEmpty(), "GAP is not installed");
}

std::unique_ptr<Worksheet> tst_WorksheetTerminal::startedSheet(int width)
{
    auto w = std::make_unique<Worksheet>();
    w->resize(width, 500);
    w->show();
    w->start();
    if (!waitForInput(*w))
        return nullptr;
    return w;
}

void tst_WorksheetTerminal::errorTrace()
{
    auto w = startedSheet();
    QVERIFY(w);
    QStringList prompts;
    connect(w->session(), &GapSession::prompt, this,
            [&](const QString &text, bool) { prompts << text; });
    const QString failing =
        QStringLiteral("f := function(x) return 1/x; end;; g := y -> f(y-1);; g(1);");
    for (int start = 0; start < 2; ++start) {
        enter(*w, failing);
        QVERIFY(waitForInput(*w));
        const QString out = lastOutput(*w);
        QVERIFY2(
            out.startsWith(QLatin1String("Error, Rational operations: <divisor> must not be zero")),
            qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral(
                     "\n  1 / x at \\*stdin\\*:\\d+ called from\\s*\nf\\( y - 1 \\) at "
                     "\\*stdin\\*:\\d+ called from\n"))),
                 qPrintable(out));
        // The next input works: GAP never waits in a break loop.
        enter(*w, "1+1;");
        QVERIFY(waitForInput(*w));
        QCOMPARE(lastOutput(*w), QStringLiteral("2"));
        if (start == 0) {
            // A restarted GAP traces its errors too.
            w->restartGap();
            QTRY_VERIFY_WITH_TIMEOUT(w->gapState() == GapProcess::InPrompt, 120000);
            w->setInInput(true);
        }
    }
    QVERIFY(!prompts.isEmpty());
    for (const QString &p : prompts)
        QCOMPARE(p, QStringLiteral("gap> "));

    // The trace's positions in the input are links to the input block.
    enter(*w, failing);
    QVERIFY(waitForInput(*w));
    const auto links = lastOutputLinks(*w);
    QCOMPARE(links.size(), 3);
    for (const auto &link : links)
        QCOMPARE(link.second, QStringLiteral("gapinput:"));
    clickAt(*w, links.at(1).first);
    QCOMPARE(w->textCursor().selectedText(), failing);
}

void tst_WorksheetTerminal::sourcePositions()
{
    const QString file = dir.filePath(QStringLiteral("my code/failing.g"));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("h := function()\n  return [ 1 ][3];\nend;\n");
    f.close();

    auto w = startedSheet();
    QVERIFY(w);
    QSignalSpy requested(w.get(), &Worksheet::sourceRequested);
    QSignalSpy refused(w.get(), &Worksheet::linkRefused);
    enter(*w, QStringLiteral("Read(\"%1\"); h();").arg(file));
    QVERIFY(waitForInput(*w));
    const QString out = lastOutput(*w);
    QVERIFY2(out.contains(file + QLatin1String(":2 called from")), qPrintable(out));
    const auto links = lastOutputLinks(*w);
    QCOMPARE(links.size(), 2);
    QVERIFY(links.at(0).second.startsWith(QLatin1String("gapsource:")));
    QCOMPARE(links.at(1).second, QStringLiteral("gapinput:"));
    clickAt(*w, links.at(0).first);
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.first().at(0).toString(), file);
    QCOMPARE(requested.first().at(1).toInt(), 2);
    QCOMPARE(refused.size(), 0);

    // Only a file GAP named in an error opens: not one a link names by itself, nor one printed.
    w->openLink(QStringLiteral("gapsource:/etc/hostname#1"));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(requested.size(), 1);
    w->setTextCursor(w->document()->lastBlock()->startCursor()); // back to the new input
    enter(*w, QStringLiteral("Print(\"see at %1:1\\n\");").arg(file));
    QVERIFY(waitForInput(*w));
    QVERIFY2(lastOutput(*w).startsWith(QLatin1String("see at")), qPrintable(lastOutput(*w)));
    QVERIFY(lastOutputLinks(*w).isEmpty());
}

void tst_WorksheetTerminal::countsAsInTheTerminal()
{
    auto w = startedSheet();
    QVERIFY(w);
    // A hidden command at the prompt, as the worksheet runs them (help, saving the workspace):
    // GAP reads it as statements of its own.
    const auto hiddenCommand = [&w] {
        bool done = false;
        w->session()->lookUpHelp(QStringLiteral("Size"),
                                 [&done](GapSession::HelpLookup, const QList<HelpEntry> &,
                                         const QString &) { done = true; });
        return QTest::qWaitFor([&done] { return done; }, 60000);
    };

    // `time` tells the CPU time of the last input: here a loop that GAP also measures itself,
    // with a hidden command after it. The statement around the loop costs next to nothing,
    // while the prompt's own work and the hidden command must not count.
    const QStringList measured{
        QStringLiteral("f := function() local t, i; t := Runtime(); for i in [1..3*10^7] do od; "
                       "return Runtime() - t; end;;"),
        QStringLiteral("d := f();;")};
    QCOMPARE(answers(*w, measured), (QStringList{QString(), QString()}));
    QVERIFY(hiddenCommand());
    const QStringList times = answers(*w, {QStringLiteral("time;"), QStringLiteral("d;")});
    QCOMPARE(times.size(), 2);
    const int reported = times.first().toInt();
    const int loop = times.last().toInt();
    QVERIFY2(loop > 0 && reported >= loop && reported <= loop + 20,
             qPrintable(QStringLiteral("time: %1, the loop: %2").arg(times.first(), times.last())));

    // `last` and its kin as in the terminal, a hidden command between inputs or not.
    const QStringList inputs{
        QStringLiteral("x := 5;;"), QStringLiteral("last;"),  QStringLiteral("\"a\";"),
        QStringLiteral("[1, 2];"),  QStringLiteral("last3;"), QStringLiteral("last2;"),
    };
    QStringList ours = answers(*w, inputs.mid(0, 4));
    QVERIFY(hiddenCommand());
    ours += answers(*w, inputs.mid(4));
    QCOMPARE(ours.size(), inputs.size());
    ours.removeAll(QString());
    QStringList gaps = answersOfGap(inputs, {QStringLiteral("-q")});
    gaps.removeAll(QString());
    QCOMPARE(ours, gaps);
    QCOMPARE(ours, (QStringList{"5", "\"a\"", "[ 1, 2 ]", "5", "[ 1, 2 ]"}));
}

void tst_WorksheetTerminal::logTranscript_data()
{
    QTest::addColumn<QString>("logTo");
    QTest::addColumn<bool>("runAll");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray withInputs(
        "gap> x := 5;;\ngap> 1+1;\n2\ngap> Print(\"a\");\na\ngap> LogTo();\n");
    QTest::newRow("LogTo, entered") << "LogTo" << false << withInputs;
    // A run sends its inputs ahead, and GAP's prompts between them are written apart from its
    // printer unless a transcript is open.
    QTest::newRow("LogTo, Run All") << "LogTo" << true << withInputs;
    QTest::newRow("OutputLogTo, Run All")
        << "OutputLogTo" << true << QByteArray("gap> gap> 2\ngap> a\ngap> ");
}

void tst_WorksheetTerminal::logTranscript()
{
    QFETCH(QString, logTo);
    QFETCH(bool, runAll);
    QFETCH(QByteArray, expected);
    const QStringList inputs{QStringLiteral("x := 5;;"), QStringLiteral("1+1;"),
                             QStringLiteral("Print(\"a\");"), logTo + QStringLiteral("();")};
    const QString ours = dir.filePath(QStringLiteral("ours.log"));
    const QString gaps = dir.filePath(QStringLiteral("gaps.log"));
    QFile::remove(ours);
    QFile::remove(gaps);
    const QStringList all = QStringList{QStringLiteral("%1(\"%2\");").arg(logTo, ours)} + inputs;
    auto w = startedSheet();
    QVERIFY(w);
    if (runAll) {
        // A worksheet holding the inputs, run as a whole.
        w->document()->firstBlock()->setText(all.first());
        for (const QString &text : all.mid(1)) {
            auto *b = new sarn::ws::PromptBlock;
            w->document()->appendBlock(b);
            b->setText(text);
        }
        w->runAll();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isRunningInputs(), 60000);
        QVERIFY(waitForInput(*w));
    } else {
        answers(*w, all);
    }
    answersOfGap(QStringList{QStringLiteral("%1(\"%2\");").arg(logTo, gaps)} + inputs,
                 {QStringLiteral("-b")});
    QFile a(ours), b(gaps);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QVERIFY(b.open(QIODevice::ReadOnly));
    const QByteArray transcript = a.readAll();
    QCOMPARE(transcript, b.readAll());
    QCOMPARE(transcript, expected);
}

void tst_WorksheetTerminal::widthFollowsTheWindow()
{
    auto w = startedSheet(500);
    QVERIFY(w);
    const auto sizeScreen = [&] {
        enter(*w, "SizeScreen();");
        return waitForInput(*w) ? lastOutput(*w) : QString();
    };
    const int narrow = w->screenColumns();
    QVERIFY(narrow >= 20);
    QCOMPARE(sizeScreen(), QStringLiteral("[ %1, 24 ]").arg(narrow));

    // Resized while GAP computes: told once it is back at its prompt.
    enter(*w, "for i in [1..10^8] do od;");
    w->resize(1000, 500);
    QVERIFY(waitForInput(*w));
    QTest::qWait(500); // the resize settles
    const int wide = w->screenColumns();
    const qreal advance = QFontMetricsF(w->font()).horizontalAdvance(QLatin1Char('0'));
    QVERIFY2(wide > narrow + 40, qPrintable(QStringLiteral("%1 -> %2").arg(narrow).arg(wide)));
    QVERIFY(qAbs(wide - w->viewport()->width() / advance) < 4);
    QCOMPARE(sizeScreen(), QStringLiteral("[ %1, 24 ]").arg(wide));
}

void tst_WorksheetTerminal::outputEndsAsInTheTerminal_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("rings");
    QTest::newRow("a table ending in a blank line")
        << "Display(CharacterTable(\"A5\"), rec(chars := false));" << false;
    QTest::newRow("a string's line end, then Print's")
        << "str := \"abc\\n\";; Print(str, \"\\n\");" << false;
    QTest::newRow("blank lines inside and at the end") << "Print(\"a\\n\\nb\\n\\n\\n\");" << false;
    QTest::newRow("blank lines only") << "Print(\"\\n\\n\\n\");" << false;
    QTest::newRow("one line end") << "Print(\"a\\n\");" << false;
    QTest::newRow("no line end") << "Print(\"abc\");" << false;
    QTest::newRow("a bell") << "Print(\"a\\007b\\n\");" << true;
    QTest::newRow("bells and a blank line") << "Print(\"\\007x\\007\\n\\n\");" << true;
}

// An input's output block holds what GAP's own terminal shows before its next prompt, blank
// lines at the end too: GAP run directly (gap -q, as wide) prints its text and a line end. A
// bell is heard, not shown.
void tst_WorksheetTerminal::outputEndsAsInTheTerminal()
{
    QFETCH(QString, input);
    QFETCH(bool, rings);
    auto w = startedSheet();
    QVERIFY(w);
    QSignalSpy bells(w->document(), &sarn::ws::TextDocument::bell);
    const int blocksBefore = int(outputBlocks(*w).size());
    enter(*w, input);
    QVERIFY(waitForInput(*w));

    QProcess gap;
    gap.start(GapOptions::exe(),
              {QStringLiteral("-q"), QStringLiteral("-x"), QString::number(w->screenColumns())});
    QVERIFY(gap.waitForStarted(30000));
    gap.write(input.toUtf8() + '\n');
    gap.closeWriteChannel();
    QVERIFY(gap.waitForFinished(120000));
    QByteArray terminal = gap.readAllStandardOutput();
    QVERIFY(!terminal.isEmpty());
    if (terminal.endsWith('\n'))
        terminal.chop(1);
    terminal.replace('\a', QByteArray());

    const auto blocks = outputBlocks(*w);
    QCOMPARE(int(blocks.size()), blocksBefore + 1);
    QCOMPARE(lastOutput(*w).toUtf8(), terminal);
    QCOMPARE(!bells.isEmpty(), rings);
}

QTEST_MAIN(tst_WorksheetTerminal)
#include "tst_worksheet_terminal.moc"
