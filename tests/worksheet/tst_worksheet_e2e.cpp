#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "tests/cputime.h"
#include "urlcatcher.h"
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapprocesswrapper.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/gapvariables.h"
#include "vesk/worksheet/worksheet.h"
#include "vesk/worksheet/worksheetexport.h"
#include "vesk/worksheet/workspacetrust.h"
#include "vesk/worksheet/wscompleter.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace vesk;

namespace {
QString blocks(Worksheet &w)
{
    QStringList out;
    for (sarn::ws::Block *b = w.document()->firstBlock(); b; b = b->next()) {
        QString kind = sarn::ws::isPromptBlock(b) ? "P" : sarn::ws::isTextBlock(b) ? "T" : "O";
        out << kind + ":"
                   + static_cast<sarn::ws::TextBlockBase *>(b)->text().replace(QChar(0x2029), "/");
    }
    return out.join('|');
}

} // namespace

// A worksheet with the real GAP 4.12, driven as a user would.
class tst_WorksheetE2E : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void session();
    void textAndColours();
    void savingAndOpening();
    void gapDiesWhileSaving();
    void workspaceFromElsewhere_data();
    void workspaceFromElsewhere();
    void damagedWorkspace_data();
    void damagedWorkspace();
    void nulNeverEndsTheInput();
    void exportedTestFilePasses();
    void ctrlCInterrupts();
    void stoppedGapIsNotResponding();
    void enterAfterQuitRestarts();
    void unfinishedTextGoesOn();
    void runAll_data();
    void runAll();
    void runAllAbove();
    void restartAndRunAllIsAFreshRun();
    void runAllSendsAhead_data();
    void runAllSendsAhead();
    void valueWhoseViewStringFails_data();
    void valueWhoseViewStringFails();
    void interruptEndsARunSentAhead();
    void inputSentAheadOutlivesItsBlock();
    void typingAheadWaitsItsTurn();
    void caretStaysBelowTypedAhead_data();
    void caretStaysBelowTypedAhead();
    void breakLoop();
    void quitAsksFirst_data();
    void quitAsksFirst();
    void staleOutputs();
    void gapEndIsMarked_data();
    void gapEndIsMarked();
    void helpOnName_data();
    void helpOnName();

private:
    QString savedWorkspace();
    QString rewrittenArchive(const QString &vwp, const QString &name, qint64 workspaceBytes);
    std::unique_ptr<Worksheet> newSheet();
    bool waitForInput(Worksheet &w, int timeout = 120000);
    void enter(Worksheet &w, const QString &text);
    std::unique_ptr<Worksheet> sheetOf(const QStringList &inputs);
    bool waitForRun(Worksheet &w);
    QTemporaryDir dir;
    UrlCatcher catcher{"gfile", "ghelp", "help"};
};

void tst_WorksheetE2E::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    // quit; asks before GAP ends: these tests answer it as a user who means it.
    Worksheet::setQuitQuestion([](QWidget *) { return true; });
}

std::unique_ptr<Worksheet> tst_WorksheetE2E::newSheet()
{
    auto w = std::make_unique<Worksheet>();
    w->resize(700, 500);
    w->show();
    return w;
}

bool tst_WorksheetE2E::waitForInput(Worksheet &w, int timeout)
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

void tst_WorksheetE2E::enter(Worksheet &w, const QString &text)
{
    QTest::keyClicks(&w, text);
    QTest::keyClick(&w, Qt::Key_Return);
}

void tst_WorksheetE2E::session()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    QVERIFY(w->isEmpty());

    enter(*w, "1+1;");
    QVERIFY(waitForInput(*w));
    QCOMPARE(blocks(*w), QStringLiteral("P:1+1;|O:2|P:"));

    // Three lines, one statement: each incomplete line continues the block.
    enter(*w, "for i in [1..3] do");
    QVERIFY(w->isInInput());
    enter(*w, "Print(i);");
    enter(*w, "od;");
    QVERIFY(waitForInput(*w));
    QCOMPARE(blocks(*w), QStringLiteral("P:1+1;|O:2|P:for i in [1..3] do/Print(i);/od;|O:123|P:"));

    // A syntax error: nothing is sent, the ";" is underlined, the message is written.
    enter(*w, "1+;");
    QVERIFY(w->isInInput());
    QCOMPARE(w->gapState(), GapProcess::InPrompt);
    QVERIFY(blocks(*w).endsWith(QStringLiteral("P:1+;|O:Syntax error: expression expected")));
    QCOMPARE(w->textCursor().positionInBlock(), 2);
    QTextCursor probe = w->textCursor();
    probe.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(probe.charFormat().underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    QTest::keyClick(w.get(), Qt::Key_Backspace); // fix it: "1;" and then "12;"
    enter(*w, "2");
    QVERIFY(waitForInput(*w));
    QVERIFY(blocks(*w).endsWith(QStringLiteral("P:12;|O:12|P:")));

    // Help: links, then one topic opened through the script channel.
    enter(*w, "?Size");
    QVERIFY(waitForInput(*w));
    QVERIFY(blocks(*w).contains(QStringLiteral("Help: several entries match this topic")));
    catcher.urls.clear();
    enter(*w, "?1");
    QVERIFY(waitForInput(*w));
    QTRY_COMPARE(catcher.urls.size(), 1);
    QVERIFY2(catcher.urls.first().startsWith(QStringLiteral("gfile:/")),
             qPrintable(catcher.urls.first()));
    QVERIFY(w->history().contains(QStringLiteral("?Size")));

    // Completion: GAP's names and the user's own.
    QVERIFY(w->completer()->allNames().size() > 5000);
    enter(*w, "myVeryOwnName := 5;;");
    QVERIFY(waitForInput(*w));
    // The names come with the prompt (the support script reports them from its prompt hook).
    QTRY_VERIFY(w->completer()->allNames().contains(QStringLiteral("myVeryOwnName")));
    QTest::keyClicks(w.get(), "myVeryOwnN");
    QTest::keyClick(w.get(), Qt::Key_Tab);
    QCOMPARE(w->textCursor().block().text(), QStringLiteral("myVeryOwnName"));
    QTest::keyClicks(w.get(), " + Size(SymmetricGr");
    QTest::keyClick(w.get(), Qt::Key_Tab);
    if (w->completer()->isPopupVisible())
        QTest::keyClick(w->completer()->popup(), Qt::Key_Escape);
    QTRY_VERIFY(!w->completer()->isPopupVisible());
    QVERIFY(w->textCursor().block().text().startsWith(
        QStringLiteral("myVeryOwnName + Size(SymmetricGroup")));
    QTest::keyClick(w.get(), Qt::Key_End);
    enter(*w, "(3));");
    QVERIFY(waitForInput(*w));
    QVERIFY(blocks(*w).endsWith(QStringLiteral("|O:11|P:")));

    // Interrupt, then the next input works.
    enter(*w, "while true do od;");
    QVERIFY(waitForCpu(w->session()->processId()));
    QCOMPARE(w->gapState(), GapProcess::Busy);
    w->interruptGap();
    QVERIFY(waitForInput(*w));
    enter(*w, "3*3;");
    QVERIFY(waitForInput(*w));
    QVERIFY(blocks(*w).endsWith(QStringLiteral("|O:9|P:")));

    // Restart: a fresh GAP, the same document.
    const QString before = blocks(*w);
    w->restartGap();
    QTRY_VERIFY_WITH_TIMEOUT(w->gapState() == GapProcess::InPrompt, 120000);
    QCOMPARE(blocks(*w), before);
    w->setInInput(true);
    enter(*w, "IsBound(myVeryOwnName);");
    QVERIFY(waitForInput(*w));
    QVERIFY(blocks(*w).endsWith(QStringLiteral("|O:false|P:")));
}

// GAP's text as in its own terminal: UTF-8, terminal colours as colours, errors in the error
// colour in their place.
void tst_WorksheetE2E::textAndColours()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    auto lastOutput = [&] {
        sarn::ws::Block *b = w->document()->lastBlock()->prev();
        return sarn::ws::isOutputBlock(b) ? static_cast<sarn::ws::OutputBlock *>(b) : nullptr;
    };
    auto colourAt = [](sarn::ws::Block *b, int offset) {
        QTextCursor c = b->startCursor();
        c.setPosition(c.position() + offset + 1);
        return c.charFormat().foreground().color();
    };
    const QColor *colours = w->document()->colors();

    // Typed as a paste: key clicks carry Latin-1 only.
    w->insertName(QStringLiteral("Print(\"α→β ∑ 日本\\n\");"));
    QTest::keyClick(w.get(), Qt::Key_Return);
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("|O:α→β ∑ 日本|P:")), qPrintable(blocks(*w)));

    enter(*w, QStringLiteral("Print(\"\\033[1;31mred\\033[0m plain\\n\");"));
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("|O:red plain|P:")), qPrintable(blocks(*w)));
    QCOMPARE(colourAt(lastOutput(), 0), QColor(0xcd, 0, 0));
    QCOMPARE(colourAt(lastOutput(), 4), colours[1]);

    enter(*w, QStringLiteral("Print(\"before\\n\"); 1/0; Print(\"after\\n\");"));
    QVERIFY(waitForInput(*w));
    sarn::ws::OutputBlock *out = lastOutput();
    QVERIFY(out);
    QCOMPARE(out->outputType(), 0);
    const QString text = out->text().replace(QChar(0x2029), QLatin1Char('\n'));
    QVERIFY2(text.startsWith(QLatin1String("before\nError, Rational operations: <divisor> must "
                                           "not be zero")),
             qPrintable(text));
    QVERIFY(text.endsWith(QLatin1String("\nafter")));
    QCOMPARE(colourAt(out, 0), colours[1]);
    QCOMPARE(colourAt(out, 7), colours[2]);
    QCOMPARE(colourAt(out, int(text.size()) - 1), colours[1]);
    enter(*w, QStringLiteral("2+2;"));
    QVERIFY(waitForInput(*w));
    QVERIFY(blocks(*w).endsWith(QStringLiteral("|O:4|P:")));
}

void tst_WorksheetE2E::savingAndOpening()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "x := 42;;");
    QVERIFY(waitForInput(*w));
    auto *note = new sarn::ws::TextBlock;
    w->document()->appendBlock(note);
    note->append(QStringLiteral("first line\nsecond line"));

    // Workspace archive: GAP's state comes back.
    const QString vwp = dir.filePath("sheet.vwp");
    QSignalSpy saved(w.get(), &Worksheet::savingFinished);
    w->save(vwp, WorkspaceFile);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
    QVERIFY2(saved.last().at(0).toBool(), qPrintable(saved.last().at(1).toString()));
    QVERIFY(!w->isModified());
    QCOMPARE(w->filename(), vwp);

    auto opened = newSheet();
    QString error;
    // Saved here by this user: opened without a question.
    bool asked = false;
    const auto ask = [&](const QString &) {
        asked = true;
        return WorkspaceChoice::Cancel;
    };
    QVERIFY2(opened->open(vwp, error, ask), qPrintable(error));
    QVERIFY(!asked);
    QCOMPARE(opened->fileFormat(), WorkspaceFile);
    QTRY_VERIFY_WITH_TIMEOUT(opened->gapState() == GapProcess::InPrompt && opened->isInInput(),
                             120000);
    QCOMPARE(blocks(*opened), QStringLiteral("P:x := 42;;|P:|T:first line/second line"));
    opened->setTextCursor(opened->document()->firstBlock()->next()->startCursor());
    enter(*opened, "x;");
    QVERIFY(waitForInput(*opened));
    QVERIFY2(blocks(*opened).contains(QStringLiteral("P:x;|O:42")), qPrintable(blocks(*opened)));
    QCOMPARE(opened->history().first(), QStringLiteral("x;"));

    // Worksheet archive: no workspace, same blocks and history.
    const QString vws = dir.filePath("sheet.vws");
    w->save(vws, WorksheetFile);
    QVERIFY(saved.last().at(0).toBool());
    auto sheet = newSheet();
    QVERIFY(sheet->open(vws, error));
    QCOMPARE(sheet->fileFormat(), WorksheetFile);
    QCOMPARE(blocks(*sheet), blocks(*w));
    QCOMPARE(sheet->history(), w->history());

    // GAP source: text blocks become "#% " lines, and the file comes back as its blocks.
    const QString g = dir.filePath("sheet.g");
    w->save(g, GapSourceFile);
    QVERIFY(saved.last().at(0).toBool());
    QFile f(g);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray source = f.readAll();
    QCOMPARE(source.mid(source.indexOf('\n') + 1),
             QByteArray("x := 42;;\n#+\n\n#% first line\n#% second line\n"));
    auto text = newSheet();
    QVERIFY(text->open(g, error));
    QCOMPARE(blocks(*text), QStringLiteral("P:x := 42;;|P:|T:first line/second line"));

    // A workspace cannot be saved while GAP computes; a failed save keeps the old file.
    w->setTextCursor(w->document()->firstBlock()->next()->startCursor());
    enter(*w, "while true do od;");
    QTRY_COMPARE(w->gapState(), GapProcess::Busy);
    QTest::qWait(200);
    w->document()->setModified(true);
    w->save(vwp, WorkspaceFile);
    QCOMPARE(saved.last().at(0).toBool(), false);
    QCOMPARE(saved.last().at(1).toString(),
             QStringLiteral("Can't save workspace when GAP is not in command prompt"));
    QVERIFY(w->isModified());
    w->interruptGap();
    QVERIFY(waitForInput(*w));
    w->save(dir.filePath("no/such/dir/sheet.vws"), WorksheetFile);
    QCOMPARE(saved.last().at(0).toBool(), false);
    QVERIFY(w->isModified());
    QCOMPARE(w->filename(), g);
}

void tst_WorksheetE2E::gapDiesWhileSaving()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "y := 1;;");
    QVERIFY(waitForInput(*w));
    w->document()->setModified(true);
    const QString before = blocks(*w);
    // Kill GAP as soon as it has been asked to save.
    connect(w.get(), &Worksheet::docStateChanged, this, [&] {
        if (w->docState() == Worksheet::Saving)
            QTimer::singleShot(0, this, [&] {
                for (QObject *o : w->findChildren<QObject *>()) {
                    if (auto *p = qobject_cast<GapProcess *>(o))
                        ::kill(pid_t(p->processId()), SIGKILL);
                }
            });
    });
    QSignalSpy saved(w.get(), &Worksheet::savingFinished);
    w->save(dir.filePath("dying.vwp"), WorkspaceFile);
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 60000);
    QCOMPARE(saved.last().at(0).toBool(), false);
    QCOMPARE(saved.last().at(1).toString(), QStringLiteral("Failed"));
    QCOMPARE(blocks(*w), before);
    QVERIFY(w->isModified());
    QTRY_COMPARE(w->gapState(), GapProcess::Dead);
}

// A workspace archive with "x := 42", saved once for all the tests that need one.
QString tst_WorksheetE2E::savedWorkspace()
{
    const QString vwp = dir.filePath("saved-x.vwp");
    if (QFileInfo::exists(vwp))
        return vwp;
    auto w = newSheet();
    w->start();
    if (!waitForInput(*w))
        return QString();
    enter(*w, "x := 42;;");
    if (!waitForInput(*w))
        return QString();
    QSignalSpy saved(w.get(), &Worksheet::savingFinished);
    w->save(vwp, WorkspaceFile);
    (void)QTest::qWaitFor([&saved] { return saved.count() == 1; }, 60000);
    return saved.count() == 1 && saved.last().at(0).toBool() ? vwp : QString();
}

// The archive's document with its workspace cut to `workspaceBytes` (-1: whole), written anew:
// a file this user did not save.
QString tst_WorksheetE2E::rewrittenArchive(const QString &vwp, const QString &name,
                                           qint64 workspaceBytes)
{
    VwsReader reader(vwp);
    QString error;
    if (!reader.unpack(error))
        return QString();
    QFile ws(reader.workspaceFilename());
    QFile xml(reader.worksheetFilename());
    if (!ws.open(QIODevice::ReadOnly) || !xml.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray workspace = workspaceBytes < 0 ? ws.readAll() : ws.read(workspaceBytes);
    const QString path = dir.filePath(name);
    VwsWriter writer(path);
    if (!writer.open(error))
        return QString();
    QFile out(writer.workspaceFilename());
    if (!out.open(QIODevice::WriteOnly) || out.write(workspace) != workspace.size())
        return QString();
    out.close();
    return writer.addWorksheet(xml.readAll(), error) && writer.write(error) ? path : QString();
}

void tst_WorksheetE2E::workspaceFromElsewhere_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("xIsBound"); // GAP's answer to IsBound(x); empty: not opened
    QTest::newRow("load workspace") << int(WorkspaceChoice::Load) << "true";
    QTest::newRow("worksheet only") << int(WorkspaceChoice::WorksheetOnly) << "false";
    QTest::newRow("cancel") << int(WorkspaceChoice::Cancel) << "";
    QTest::newRow("nobody to ask") << -1 << "false";
}

// A workspace archive from someone else: asked about first; only "Load" runs its workspace.
void tst_WorksheetE2E::workspaceFromElsewhere()
{
    QFETCH(int, answer);
    QFETCH(QString, xIsBound);
    const QString saved = savedWorkspace();
    QVERIFY(!saved.isEmpty());
    const QString vwp = rewrittenArchive(saved, QStringLiteral("elsewhere.vwp"), -1);
    QVERIFY(!vwp.isEmpty());
    // This user's trust goes: the same workspace is now someone else's.
    QFile::remove(WorkspaceTrust::defaultStoreFile());
    QVERIFY(!QFileInfo::exists(WorkspaceTrust::defaultStoreFile()));

    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    const QString before = blocks(*w);
    QStringList asked;
    WorkspaceQuestion ask;
    if (answer >= 0)
        ask = [&](const QString &file) {
            asked << file;
            return WorkspaceChoice(answer);
        };
    QSignalSpy failed(w.get(), &Worksheet::workspaceFailed);
    QString error;
    const bool opened = w->open(vwp, error, ask);
    QCOMPARE(asked, answer >= 0 ? QStringList{vwp} : QStringList());
    if (xIsBound.isEmpty()) {
        // Cancelled: no error to show, and the worksheet is as it was.
        QVERIFY(!opened);
        QCOMPARE(error, QString());
        QCOMPARE(blocks(*w), before);
        QCOMPARE(w->filename(), QString());
        return;
    }
    QVERIFY2(opened, qPrintable(error));
    QCOMPARE(w->fileFormat(), WorkspaceFile);
    QVERIFY(waitForInput(*w));
    QCOMPARE(failed.count(), 0);
    w->setTextCursor(w->document()->firstBlock()->next()->startCursor());
    enter(*w, "IsBound(x);");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).contains("P:IsBound(x);|O:" + xIsBound), qPrintable(blocks(*w)));
}

void tst_WorksheetE2E::damagedWorkspace_data()
{
    QTest::addColumn<int>("startTimeout");
    // GAP panics before it counts as started: the fallback command line takes over.
    QTest::newRow("before GAP is up") << GapProcessWrapper::startTimeout;
    // The start-up timeout passes long before GAP panics (a busy computer): GAP loading a
    // workspace counts as started only once it says so, and the fallback still takes over.
    QTest::newRow("start-up timeout before GAP fails") << 1;
}

// A truncated workspace: GAP panics, the document is shown, GAP starts fresh, and the worksheet
// says why.
void tst_WorksheetE2E::damagedWorkspace()
{
    QFETCH(int, startTimeout);
    const int defaultTimeout = GapProcessWrapper::startTimeout;
    const auto restore = qScopeGuard([=] { GapProcessWrapper::startTimeout = defaultTimeout; });
    const QString saved = savedWorkspace();
    QVERIFY(!saved.isEmpty());
    const QString vwp = rewrittenArchive(saved, QStringLiteral("damaged.vwp"), 4096);
    QVERIFY(!vwp.isEmpty());
    auto w = newSheet();
    QSignalSpy failed(w.get(), &Worksheet::workspaceFailed);
    QString error;
    GapProcessWrapper::startTimeout = startTimeout;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("did not load: .*Unexpected End of File"));
    QVERIFY2(w->open(vwp, error, [](const QString &) { return WorkspaceChoice::Load; }),
             qPrintable(error));
    QCOMPARE(blocks(*w), QStringLiteral("P:x := 42;;|P:"));
    QVERIFY(waitForInput(*w));
    QVERIFY(!w->isModified());
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.first().first().toString().contains("Unexpected End of File"),
             qPrintable(failed.first().first().toString()));
    w->setTextCursor(w->document()->lastBlock()->startCursor());
    enter(*w, "IsBound(x);");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith("P:IsBound(x);|O:false|P:"), qPrintable(blocks(*w)));
}

void tst_WorksheetE2E::nulNeverEndsTheInput()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "x := 7;;");
    QVERIFY(waitForInput(*w));
    const QString before = blocks(*w);

    // A ".g" file with a NUL after its first KiB is no GAP text: refused, the sheet unchanged.
    const QString g = dir.filePath("nul.g");
    QFile f(g);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("y := 1;\n").repeated(200) + QByteArray("z := \0 2;\n", 11));
    f.close();
    QString error;
    QVERIFY(!w->open(g, error));
    QCOMPARE(error,
             QStringLiteral("nul.g is not a worksheet file (it is not a ZIP archive, and byte "
                            "1606 is a NUL, which GAP text never holds)"));
    QCOMPARE(blocks(*w), before);

    // A NUL that reaches a prompt (pasted, say): an error at its place, and typing goes on.
    QTextCursor c = w->textCursor();
    w->document()->insertText(c, QStringLiteral("x;") + QChar(0), nullptr);
    QTest::keyClick(w.get(), Qt::Key_End);
    QTest::keyClick(w.get(), Qt::Key_Return);
    QVERIFY(w->isInInput());
    QCOMPARE(w->gapState(), GapProcess::InPrompt);
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("|O:invalid character")), qPrintable(blocks(*w)));
    QTest::keyClick(w.get(), Qt::Key_End);
    QTest::keyClick(w.get(), Qt::Key_Backspace);
    enter(*w, " x+1;");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("P:x; x+1;|O:7/8|P:")), qPrintable(blocks(*w)));
}

// A worksheet exported as a GAP test file is a regression test GAP's own Test() passes.
void tst_WorksheetE2E::exportedTestFilePasses()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    for (const char *input :
         {"x := 6 * 7;;", "x + 1;", "List([1 .. 4], i -> i^2);", "Print(\"two\\nlines\\n\");"}) {
        enter(*w, input);
        QVERIFY(waitForInput(*w));
    }
    enter(*w, "for i in [1 .. 2] do");
    enter(*w, "Print(i, \"\\n\");");
    enter(*w, "od;");
    QVERIFY(waitForInput(*w));
    auto *note = new sarn::ws::TextBlock;
    w->document()->appendBlock(note);
    note->append(QStringLiteral("What comes next\n@ is commentary"));
    const QString transcript = gapTranscript(w->document());
    QVERIFY2(transcript.contains(QStringLiteral("gap> for i in [1 .. 2] do\n> Print(i, \"\\n\");\n"
                                                "> od;\n1\n2\n")),
             qPrintable(transcript));

    const QString tst = dir.filePath(QStringLiteral("exported.tst"));
    QFile f(tst);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(transcript.toUtf8());
    f.close();
    QProcess gap;
    gap.start(QStringLiteral("gap"),
              {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-A")});
    QVERIFY(gap.waitForStarted());
    gap.write(
        QStringLiteral("Print(\"result: \", Test(\"%1\"), \"\\n\");\nQUIT;\n").arg(tst).toUtf8());
    gap.closeWriteChannel();
    QVERIFY(gap.waitForFinished(120000));
    const QString said = QString::fromUtf8(gap.readAllStandardOutput());
    QVERIFY2(said.contains(QStringLiteral("result: true")),
             qPrintable(transcript + "\n---\n" + said));
}

// Ctrl+C with nothing selected interrupts GAP, as in its terminal; with a selection it copies.
void tst_WorksheetE2E::ctrlCInterrupts()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "while true do od;");
    QTRY_COMPARE(w->gapState(), GapProcess::Busy);
    QVERIFY(waitForCpu(w->session()->processId()));
    QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(waitForInput(*w, 30000));
    QVERIFY2(blocks(*w).contains(QStringLiteral("user interrupt")), qPrintable(blocks(*w)));

    QTextCursor c = w->document()->firstBlock()->startCursor();
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    w->setTextCursor(c);
    QTest::keyClick(w.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("while true do od;"));
}

// A GAP stopped (SIGSTOP) while it computes does not answer Interrupt: it is not responding
// until it goes on, and then answers as ever.
void tst_WorksheetE2E::stoppedGapIsNotResponding()
{
    const int limit = GapSession::interruptAnswerTimeout;
    const auto restore = qScopeGuard([=] { GapSession::interruptAnswerTimeout = limit; });
    GapSession::interruptAnswerTimeout = 500;
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    QSignalSpy responding(w->session(), &GapSession::respondingChanged);
    enter(*w, "while true do od;");
    QTRY_COMPARE(w->gapState(), GapProcess::Busy);
    const qint64 pid = w->session()->processId();
    // Stopped inside the loop, not while GAP reads it.
    QVERIFY(waitForCpu(pid));
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    const auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
    w->interruptGap();
    QTRY_VERIFY_WITH_TIMEOUT(!w->session()->isResponding(), 30000);
    QCOMPARE(w->gapState(), GapProcess::Busy);
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    QVERIFY(waitForInput(*w, 30000));
    QVERIFY(w->session()->isResponding());
    QCOMPARE(responding.size(), 2);
    QVERIFY2(blocks(*w).contains(QStringLiteral("user interrupt")), qPrintable(blocks(*w)));
}

// After quit; Enter in an input block offers to start GAP again.
void tst_WorksheetE2E::enterAfterQuitRestarts()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "quit;");
    QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), 30000);

    int asked = 0;
    Worksheet::setRestartQuestion([&asked](QWidget *) { return ++asked > 0; });
    const auto reset = qScopeGuard([] { Worksheet::setRestartQuestion({}); });
    w->setTextCursor(w->document()->firstBlock()->startCursor());
    QTest::keyClick(w.get(), Qt::Key_Return);
    QCOMPARE(asked, 1);
    QVERIFY(waitForInput(*w));
    w->setTextCursor(w->document()->firstBlock()->startCursor());
    QTest::keyClick(w.get(), Qt::Key_End);
    QTest::keyClick(w.get(), Qt::Key_Backspace);
    QTest::keyClick(w.get(), Qt::Key_Backspace);
    QTest::keyClick(w.get(), Qt::Key_Backspace);
    QTest::keyClick(w.get(), Qt::Key_Backspace);
    QTest::keyClick(w.get(), Qt::Key_Backspace);
    enter(*w, "1+1;");
    QVERIFY(waitForInput(*w));
    QVERIFY(blocks(*w).contains(QStringLiteral("O:2")));
}

// Where GAP's terminal waits for the next line, Enter continues the block; GAP then reads the
// lines as its terminal would.
void tst_WorksheetE2E::unfinishedTextGoesOn()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));

    // A triple-quoted string over two lines keeps its line break.
    enter(*w, "s := \"\"\"a");
    QVERIFY(w->isInInput());
    QCOMPARE(w->gapState(), GapProcess::InPrompt);
    QCOMPARE(w->textCursor().block().text(), QString());
    enter(*w, "b\"\"\";");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("P:s := \"\"\"a/b\"\"\";|O:\"a\\nb\"|P:")),
             qPrintable(blocks(*w)));

    // GAP's "> " while it reads the second line asks for nothing: it stays busy till its prompt.
    enter(*w, "t := \"\"\"x");
    enter(*w, "y\"\"\";; Print(\"looping\\n\"); while true do od;");
    QTRY_VERIFY_WITH_TIMEOUT(blocks(*w).endsWith(QStringLiteral("|O:looping")), 30000);
    QCOMPARE(w->gapState(), GapProcess::Busy);
    QVERIFY(!w->isInInput());
    w->interruptGap();
    QVERIFY(waitForInput(*w));
    enter(*w, "t;");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("P:t;|O:\"x\\ny\"|P:")), qPrintable(blocks(*w)));

    // An escaped line end joins the next line into the string.
    enter(*w, "str := \"abc\\");
    QVERIFY(w->isInInput());
    QCOMPARE(w->gapState(), GapProcess::InPrompt);
    enter(*w, "def\";");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("P:str := \"abc\\/def\";|O:\"abcdef\"|P:")),
             qPrintable(blocks(*w)));

    // A help request ending in a line break (as pasted) is still one.
    QTest::keyClicks(w.get(), "?Size");
    QTest::keyClick(w.get(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(w.get(), Qt::Key_Return);
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).contains(QStringLiteral("P:?Size/|O:Help: several entries match")),
             qPrintable(blocks(*w)));
}

// A started worksheet whose input blocks hold these texts, GAP at its prompt.
std::unique_ptr<Worksheet> tst_WorksheetE2E::sheetOf(const QStringList &inputs)
{
    auto w = newSheet();
    w->start();
    if (!waitForInput(*w))
        return nullptr;
    auto *first = static_cast<sarn::ws::PromptBlock *>(w->document()->firstBlock());
    first->setText(inputs.first());
    for (const QString &text : inputs.mid(1)) {
        auto *b = new sarn::ws::PromptBlock;
        w->document()->appendBlock(b);
        b->setText(text);
    }
    return w;
}

bool tst_WorksheetE2E::waitForRun(Worksheet &w)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 120000) {
        if (!w.isRunningInputs() && w.gapState() == GapProcess::InPrompt && w.isInInput())
            return true;
        QTest::qWait(20);
    }
    return false;
}

void tst_WorksheetE2E::runAll_data()
{
    QTest::addColumn<bool>("stopOnError");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("cursorAt");
    QTest::newRow("stops at the error")
        << true
        << "P:1+1;|O:2|P:2+2;|O:4|P:1/0;|O:Error, Rational operations: <divisor> must "
           "not be zero|P:4+4;|O:old|P:5+5;"
        << 2;
    QTest::newRow("preference off: all run")
        << false
        << "P:1+1;|O:2|P:2+2;|O:4|P:1/0;|O:Error, Rational operations: <divisor> must "
           "not be zero|P:4+4;|O:8|P:5+5;|O:10|P:"
        << 5;
}

// Five inputs, the third errs: the run stops there with the cursor at it, or (preference off)
// every input runs. Old outputs are replaced, never doubled.
void tst_WorksheetE2E::runAll()
{
    QFETCH(bool, stopOnError);
    QFETCH(QString, expected);
    QFETCH(int, cursorAt);
    Prefs().setValue(Prefs::RunStopsOnError, stopOnError);
    const auto reset = qScopeGuard([] { Prefs().setValue(Prefs::RunStopsOnError, true); });
    auto w = sheetOf({"1+1;", "2+2;", "1/0;", "4+4;", "5+5;"});
    QVERIFY(w);
    auto *fourth = w->inputBlocks().at(3);
    auto *old = new sarn::ws::OutputBlock(0);
    w->document()->insertBlock(old, fourth);
    fourth->setOutputBlock(0, old);
    old->setText(QStringLiteral("old"));

    QSignalSpy progress(w.get(), &Worksheet::runProgress);
    w->runAll();
    QVERIFY(waitForRun(*w));
    // The error's trace and GAP's break loop hints follow the message: compare its first line.
    QStringList shape;
    for (const QString &part : blocks(*w).split('|'))
        shape << (part.startsWith(QLatin1String("O:")) ? part.section('/', 0, 0) : part);
    QCOMPARE(shape.join('|'), expected);
    QCOMPARE(progress.last(), (QList<QVariant>{stopOnError ? 3 : 5, 5}));
    QCOMPARE(sarn::ws::Block::blockAt(w->textCursor()), w->inputBlocks().at(cursorAt));
}

// The inputs above the cursor's block run; the cursor's own does not.
void tst_WorksheetE2E::runAllAbove()
{
    auto w = sheetOf({"a := 1;", "a := a + 1;", "a := a * 10;"});
    QVERIFY(w);
    w->setTextCursor(w->inputBlocks().at(2)->startCursor());
    w->runAllAbove();
    QVERIFY(waitForRun(*w));
    QCOMPARE(blocks(*w), QStringLiteral("P:a := 1;|O:1|P:a := a + 1;|O:2|P:a := a * 10;"));
    QCOMPARE(sarn::ws::Block::blockAt(w->textCursor()), w->inputBlocks().at(2));
}

// Restart and Run All gives what a fresh GAP gives; Run All alone keeps GAP's state.
void tst_WorksheetE2E::restartAndRunAllIsAFreshRun()
{
    auto w = sheetOf({"IsBound(zz);", "zz := 3;;", "zz + 1;"});
    QVERIFY(w);
    w->runAll();
    QVERIFY(waitForRun(*w));
    const QString fresh = blocks(*w);
    QCOMPARE(fresh, QStringLiteral("P:IsBound(zz);|O:false|P:zz := 3;;|P:zz + 1;|O:4|P:"));
    w->runAll();
    QVERIFY(waitForRun(*w));
    QVERIFY(blocks(*w).startsWith(QStringLiteral("P:IsBound(zz);|O:true|")));
    // A restart is marked where it happened, below the last output, outside the blocks.
    const QString before = blocks(*w);
    w->restartGap();
    QTRY_VERIFY_WITH_TIMEOUT(w->gapState() == GapProcess::InPrompt, 120000);
    QCOMPARE(blocks(*w), before);
    QCOMPARE(w->sessionMarks().size(), 1);
    QCOMPARE(w->sessionMarks().first().first, w->inputBlocks().at(2)->outputBlock(0));
    QCOMPARE(w->sessionMarks().first().second, QStringLiteral("GAP restarted"));
    w->restartAndRunAll();
    QVERIFY(waitForRun(*w));
    QCOMPARE(blocks(*w), fresh);
}

void tst_WorksheetE2E::runAllSendsAhead_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QString>("expected");
    // GAP counts its errors: printed text that looks like one stops nothing.
    QTest::newRow("text like an error")
        << QStringList{"a := 1;;", "Print(\"Error, not really\\n\");", "a := a + 1;"}
        << "P:a := 1;;|P:Print(\"Error, not really\\n\");|O:Error, not really|P:a := a + 1;|O:2|P:";
    // Line breaks inside a string, a help request (sent on its own) and what follows it.
    QTest::newRow("string over lines, help")
        << QStringList{"s := \"\"\"x\ny\"\"\";", "Length(s);", "?Size", "b := 7;"}
        << "P:s := \"\"\"x/y\"\"\";|O:\"x\\ny\"|P:Length(s);|O:3|P:?Size|O:Help: several "
           "entries match this topic - type ?2 to get match [2]|P:b := 7;|O:7|P:";
    // Output without a line end stays with its input, before GAP's next prompt.
    QTest::newRow("no line end") << QStringList{"Print(\"abc\");", "Print(\"def\");", "1;"}
                                 << "P:Print(\"abc\");|O:abc|P:Print(\"def\");|O:def|P:1;|O:1|P:";
    // The last input of those sent ahead fails: GAP says so, and the run stops there.
    QTest::newRow("last fails")
        << QStringList{"c := 1;", "c := c + 1;", "Error(\"last\");"}
        << "P:c := 1;|O:1|P:c := c + 1;|O:2|P:Error(\"last\");|O:Error, last called from";
    // A syntax error ends the inputs sent ahead; the run stops at it, underlined.
    QTest::newRow("syntax error") << QStringList{"d := 1;", "d := d + 1;", "d := ;", "d := 10;"}
                                  << "P:d := 1;|O:1|P:d := d + 1;|O:2|P:d := ;|O:Syntax error";
}

// A run sends GAP its inputs ahead; what shows is what one input at a time shows.
void tst_WorksheetE2E::runAllSendsAhead()
{
    QFETCH(QStringList, inputs);
    QFETCH(QString, expected);
    auto w = sheetOf(inputs);
    QVERIFY(w);
    w->runAll();
    QVERIFY(waitForRun(*w));
    QStringList shape;
    for (const QString &part : blocks(*w).split('|'))
        shape << (part.startsWith(QLatin1String("O:")) ? part.section('/', 0, 0) : part);
    QVERIFY2(shape.join('|').startsWith(expected), qPrintable(blocks(*w)));
}

void tst_WorksheetE2E::valueWhoseViewStringFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("stopOnError");
    QTest::newRow("LieObject, all run") << "liemat"
                                        << "LieObject([[1,2],[3,4]])"
                                        << "LieObject( [ [ 1, 2 ], [ 3, 4 ] ] )" << false;
    QTest::newRow("LieObject, run stops") << "liemat"
                                          << "LieObject([[1,2],[3,4]])"
                                          << "LieObject( [ [ 1, 2 ], [ 3, 4 ] ] )" << true;
    QTest::newRow("canonical basis") << "basis"
                                     << "CanonicalBasis(FullRowSpace(Rationals,3))"
                                     << "CanonicalBasis( ( Rationals^3 ) )" << false;
}

// GAP views these values, but their ViewString raises an error. The variables panel still
// describes them (as GAP's terminal shows them), and a run after an error answers every input in
// step and ends.
void tst_WorksheetE2E::valueWhoseViewStringFails()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, view);
    QFETCH(bool, stopOnError);
    Prefs().setValue(Prefs::RunStopsOnError, stopOnError);
    const auto reset = qScopeGuard([] { Prefs().setValue(Prefs::RunStopsOnError, true); });
    const QString assignment = QStringLiteral("%1 := %2;").arg(name, value);
    auto w = sheetOf({assignment, "1/0;", "1+1;", "2+2;"});
    QVERIFY(w);
    w->runAll();
    QVERIFY(waitForRun(*w));
    QStringList shape;
    for (const QString &part : blocks(*w).split('|'))
        shape << (part.startsWith(QLatin1String("O:")) ? part.section('/', 0, 0) : part);
    const QString ran = "P:" + assignment + "|O:" + view
                        + "|P:1/0;|O:Error, Rational operations: <divisor> must not be zero";
    QCOMPARE(shape.join('|'), ran + (stopOnError ? "|P:1+1;|P:2+2;" : "|P:1+1;|O:2|P:2+2;|O:4|P:"));
    QTRY_COMPARE(w->session()->variables()->description(name), view);

    // What follows runs in step.
    auto *probe = new sarn::ws::PromptBlock;
    w->document()->appendBlock(probe);
    w->setTextCursor(probe->startCursor());
    enter(*w, "3+3;");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("P:3+3;|O:6|P:")), qPrintable(blocks(*w)));
    QVERIFY2(!blocks(*w).contains(QStringLiteral("VESK")), qPrintable(blocks(*w)));
    enter(*w, "ErrorCount();");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("P:ErrorCount();|O:1|P:")), qPrintable(blocks(*w)));
}

// Interrupt while GAP has the run's next inputs already: what ran before shows, the rest never
// runs, and the run ends.
void tst_WorksheetE2E::interruptEndsARunSentAhead()
{
    auto w = sheetOf({"e := 1;", "while true do od;", "e := 2;", "e := 3;"});
    QVERIFY(w);
    w->runAll();
    QTRY_VERIFY_WITH_TIMEOUT(blocks(*w).startsWith(QStringLiteral("P:e := 1;|O:1|P:while")), 30000);
    QVERIFY(waitForCpu(w->session()->processId()));
    QVERIFY(w->isRunningInputs());
    w->interruptGap();
    QVERIFY(waitForRun(*w));
    QVERIFY2(blocks(*w).contains(QStringLiteral("user interrupt")), qPrintable(blocks(*w)));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("P:e := 2;|P:e := 3;")), qPrintable(blocks(*w)));
    auto *probe = new sarn::ws::PromptBlock;
    w->document()->appendBlock(probe);
    w->setTextCursor(probe->startCursor());
    enter(*w, "e;");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("P:e;|O:1|P:")), qPrintable(blocks(*w)));
}

// A block deleted after its input went to GAP: the input comes back with its output, and the
// inputs after it keep theirs.
void tst_WorksheetE2E::inputSentAheadOutlivesItsBlock()
{
    auto w = sheetOf({"f := 1;", "Sleep(1);", "f := f + 1;", "f := f * 10;"});
    QVERIFY(w);
    QPointer<sarn::ws::PromptBlock> third = w->inputBlocks().at(2);
    w->runAll();
    QTRY_VERIFY_WITH_TIMEOUT(blocks(*w).startsWith(QStringLiteral("P:f := 1;|O:1|P:Sleep")), 30000);
    w->document()->deleteBlocks(QList<sarn::ws::Block *>{third.data()});
    QVERIFY(!third);
    QVERIFY(waitForRun(*w));
    QCOMPARE(blocks(*w), QStringLiteral("P:f := 1;|O:1|P:Sleep(1);|P:f := f + 1;|O:2|P:f := f * "
                                        "10;|O:20|P:"));
}

// Enter while GAP computes: the caret is in a fresh input at once, what is typed there waits its
// turn and runs after, and nothing joins the input GAP runs.
void tst_WorksheetE2E::typingAheadWaitsItsTurn()
{
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "for j in [1..2*10^7] do od; \"done\";");
    QCOMPARE(w->gapState(), GapProcess::Busy);
    enter(*w, "2+3;");
    auto *queued = w->inputBlocks().at(1);
    QCOMPARE(queued->runLabel(), QStringLiteral("queued"));
    enter(*w, "Size(SymmetricGroup(4));");
    QVERIFY(waitForInput(*w));
    QCOMPARE(blocks(*w), QStringLiteral("P:for j in [1..2*10^7] do od; \"done\";|O:\"done\"|P:2+3;"
                                        "|O:5|P:Size(SymmetricGroup(4));|O:24|P:"));
    QCOMPARE(queued->runLabel(), QStringLiteral("[2]"));
    QCOMPARE(sarn::ws::Block::blockAt(w->textCursor()), w->inputBlocks().at(3));
    QVERIFY(w->history().contains(QStringLiteral("2+3;")));
}

// With the break loop on, an error leaves GAP in it: its locals can be looked at, and quit;
// goes back to the top level with every variable kept.
// After inputs typed ahead have run, the caret is in the fresh input below them and what is
// typed next goes there.
void tst_WorksheetE2E::caretStaysBelowTypedAhead_data()
{
    QTest::addColumn<QStringList>("ahead");
    QTest::addColumn<int>("pause"); // ms before each input typed ahead
    QTest::newRow("one") << QStringList{"Size(SymmetricGroup(4));"} << 0;
    QTest::newRow("two") << QStringList{"2+3;", "Size(SymmetricGroup(4));"} << 0;
    QTest::newRow("one later") << QStringList{"Size(SymmetricGroup(4));"} << 400;
}

void tst_WorksheetE2E::caretStaysBelowTypedAhead()
{
    QFETCH(QStringList, ahead);
    QFETCH(int, pause);
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "for j in [1..2*10^7] do od; \"done\";");
    for (const QString &input : ahead) {
        QTest::qWait(pause);
        enter(*w, input);
    }
    QVERIFY(waitForInput(*w));
    // The output's scrolling follows within a few frames: it must not take the caret either.
    QTest::qWait(200);
    const auto inputs = w->inputBlocks();
    QCOMPARE(sarn::ws::Block::blockAt(w->textCursor()), inputs.last());
    QVERIFY(inputs.last()->text().isEmpty());
    enter(*w, "7*6;");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("|P:7*6;|O:42|P:")), qPrintable(blocks(*w)));
}

void tst_WorksheetE2E::breakLoop()
{
    Prefs().setValue(Prefs::GapBreakLoop, true);
    const auto reset = qScopeGuard([] { Prefs().setValue(Prefs::GapBreakLoop, false); });
    auto w = newSheet();
    w->applyPrefs();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "kept := 7;; f := function(x) local y; y := x + 1; return [1][y]; end;; f(5);");
    QVERIFY(waitForInput(*w));
    QVERIFY(w->session()->inBreakLoop());
    QVERIFY2(blocks(*w).contains(QStringLiteral("must have an assigned value")),
             qPrintable(blocks(*w)));
    QCOMPARE(w->inputBlocks().last()->runLabel(), QStringLiteral("brk>"));
    enter(*w, "y;");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("|P:y;|O:6|P:")), qPrintable(blocks(*w)));
    enter(*w, "quit;");
    QVERIFY(waitForInput(*w));
    QVERIFY(!w->session()->inBreakLoop());
    enter(*w, "kept;");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("|P:kept;|O:7|P:")), qPrintable(blocks(*w)));
}

void tst_WorksheetE2E::quitAsksFirst_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::newRow("quit; cancelled") << "quit;" << false << true;
    QTest::newRow("QUIT; cancelled") << "QUIT;" << false << true;
    QTest::newRow("quit; confirmed") << "quit;" << true << true;
    QTest::newRow("a name like it") << "quitting := 1;" << false << false;
}

// quit; at the top level ends GAP and its variables: asked first, Cancel keeps everything.
void tst_WorksheetE2E::quitAsksFirst()
{
    QFETCH(QString, input);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    bool wasAsked = false;
    Worksheet::setQuitQuestion([&](QWidget *) {
        wasAsked = true;
        return answer;
    });
    const auto reset =
        qScopeGuard([] { Worksheet::setQuitQuestion([](QWidget *) { return true; }); });
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "v := 11;;");
    QVERIFY(waitForInput(*w));
    QSignalSpy exited(w.get(), &Worksheet::gapExited);
    enter(*w, input);
    QCOMPARE(wasAsked, asked);
    if (asked && answer) {
        QTRY_COMPARE_WITH_TIMEOUT(exited.size(), 1, 30000);
        return;
    }
    if (!asked)
        QVERIFY(waitForInput(*w));
    QVERIFY(w->isInInput());
    QVERIFY(w->session()->isRunning());
    auto *probe = new sarn::ws::PromptBlock;
    w->document()->appendBlock(probe);
    w->setTextCursor(probe->startCursor());
    enter(*w, "v;");
    QVERIFY(waitForInput(*w));
    QVERIFY2(blocks(*w).endsWith(QStringLiteral("|P:v;|O:11|P:")), qPrintable(blocks(*w)));
    QCOMPARE(exited.size(), 0);
}

// An output is stale once its input changed, or when a run stopped before renewing it; running
// it again makes it current. Printed text that looks like an error stops no run.
void tst_WorksheetE2E::staleOutputs()
{
    auto w =
        sheetOf({"Print(\"Error, only a message\\n\");", "?Size", "s := 1;", "1/0;", "s := 2;"});
    QVERIFY(w);
    w->runAll();
    QVERIFY(waitForRun(*w));
    QVERIFY2(blocks(*w).contains(QStringLiteral("P:s := 1;|O:1|P:1/0;")), qPrintable(blocks(*w)));
    const QList<sarn::ws::PromptBlock *> in = w->inputBlocks();
    QVERIFY(!in.at(0)->isStale());
    QCOMPARE(in.at(0)->runLabel(), QStringLiteral("[1]"));
    QCOMPARE(in.at(3)->runLabel(), QStringLiteral("[4]"));
    QVERIFY(in.at(4)->runLabel().isEmpty());
    // A second run: the last input's old output is kept but stale after the error stops it.
    auto *old = new sarn::ws::OutputBlock(0);
    w->document()->insertBlock(old, in.at(4));
    in.at(4)->setOutputBlock(0, old);
    old->setText(QStringLiteral("old"));
    w->runAll();
    QVERIFY(waitForRun(*w));
    QVERIFY(in.at(4)->isStale());
    QVERIFY(!in.at(2)->isStale());
    // Editing an input makes its output stale; running it again does not.
    w->setTextCursor(in.at(2)->endCursor());
    QTest::keyClicks(w.get(), " ");
    QVERIFY(in.at(2)->isStale());
    QTest::keyClick(w.get(), Qt::Key_Return);
    QVERIFY(waitForInput(*w));
    QVERIFY(!in.at(2)->isStale());
}

void tst_WorksheetE2E::gapEndIsMarked_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("mark");
    QTest::newRow("quit") << "quit;"
                          << "GAP exited with status 0";
    QTest::newRow("exit status") << "QUIT_GAP(3);"
                                 << "GAP exited with status 3";
}

// GAP ending by itself is marked at the input that ended it; the blocks stay as they were.
void tst_WorksheetE2E::gapEndIsMarked()
{
    QFETCH(QString, input);
    QFETCH(QString, mark);
    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    enter(*w, "1;");
    QVERIFY(waitForInput(*w));
    enter(*w, input);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isRunning(), 30000);
    QCOMPARE(blocks(*w), QStringLiteral("P:1;|O:1|P:") + input);
    const auto marks = w->sessionMarks();
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks.first().first, w->inputBlocks().at(1));
    QCOMPARE(marks.first().second, mark);
}

void tst_WorksheetE2E::helpOnName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("leftOfEnd");  // where the cursor goes: this many characters left
    QTest::addColumn<QString>("opened"); // the end of the page opened; empty for none
    QTest::addColumn<bool>("listed");    // several entries come as a list
    QTest::addColumn<QString>("status");

    QTest::newRow("one entry, cursor inside the name")
        << "G := SylowSubgroup(S, 2);" << 12 << "/ref/chap39.html#X7AA351308787544C" << false
        << QString();
    QTest::newRow("one entry, cursor after the name")
        << "SylowSubgroup" << 0 << "/ref/chap39.html#X7AA351308787544C" << false << QString();
    QTest::newRow("several entries") << "Size(G);" << 5 << QString() << true << QString();
    QTest::newRow("no help") << "VeskNoSuchName42 := 1;" << 8 << QString() << false
                             << "No help for VeskNoSuchName42";
}

// F1's help: the page "?name" would open, never a word in the worksheet, and GAP ready after.
void tst_WorksheetE2E::helpOnName()
{
    QFETCH(QString, input);
    QFETCH(int, leftOfEnd);
    QFETCH(QString, opened);
    QFETCH(bool, listed);
    QFETCH(QString, status);

    auto w = newSheet();
    w->start();
    QVERIFY(waitForInput(*w));
    QTest::keyClicks(w.get(), input);
    for (int i = 0; i < leftOfEnd; ++i)
        QTest::keyClick(w.get(), Qt::Key_Left);
    const QString before = blocks(*w);
    const bool undoBefore = w->document()->canUndo();
    catcher.urls.clear();
    QSignalSpy lists(w.get(), &Worksheet::helpEntriesFound);
    QSignalSpy messages(w.get(), &Worksheet::statusMessage);

    QVERIFY(w->helpOnNameAtCursor());
    QTRY_VERIFY_WITH_TIMEOUT(!catcher.urls.isEmpty() || !lists.isEmpty() || !messages.isEmpty(),
                             30000);

    QCOMPARE(catcher.urls.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QVERIFY2(catcher.urls.first().startsWith("gfile:///")
                     && catcher.urls.first().endsWith(opened),
                 qPrintable(catcher.urls.first()));
    QCOMPARE(lists.size(), listed ? 1 : 0);
    if (listed) {
        const auto entries = lists.first().at(1).value<QList<HelpEntry>>();
        QVERIFY(entries.size() > 1);
        for (const HelpEntry &e : entries)
            QVERIFY2(e.link.startsWith("gfile:/") && !e.title.isEmpty(), qPrintable(e.link));
    }
    QCOMPARE(messages.isEmpty() ? QString() : messages.first().first().toString(), status);
    QCOMPARE(blocks(*w), before);
    QCOMPARE(w->document()->canUndo(), undoBefore);

    // GAP waits for input as before: the next input runs.
    QTest::keyClick(w.get(), Qt::Key_End);
    QTest::keyClick(w.get(), Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(w.get(), Qt::Key_Backspace);
    enter(*w, "1+1;");
    QVERIFY(waitForInput(*w));
    QCOMPARE(blocks(*w), QStringLiteral("P:1+1;|O:2|P:"));
}

QTEST_MAIN(tst_WorksheetE2E)
#include "tst_worksheet_e2e.moc"
