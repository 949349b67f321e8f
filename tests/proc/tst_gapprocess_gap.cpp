#include "gapprocessrecorder.h"
#include "scopedenv.h"
#include "tests/cputime.h"
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/proc/gapprocesswrapper.h"
#include "vesk/proc/sshtransport.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace vesk;

namespace {

// What one start of GAP sends up to its first prompt, as one attempt to run it sees it.
struct StartTrace {
    bool status = false;
    bool prompt = false;
    int globals = 0;
    QByteArray text;
};

void traceStart(const GapCommand &cmd, StartTrace &trace)
{
    GapProcessWrapper w;
    QObject::connect(&w, &GapProcessWrapper::message, [&](GapMsg m) {
        if (m.type == GapMsg::Status && m.data == "started")
            trace.status = true;
        else if (m.type == GapMsg::Prompt)
            trace.prompt = true;
        else if (m.type == GapMsg::Globals)
            trace.globals += int(m.data.count('\n'));
        else if (m.type == GapMsg::Text)
            trace.text += m.data;
    });
    QObject::connect(&w, &GapProcessWrapper::error,
                     [&](int, QProcess::ExitStatus, QList<GapMsg>) { trace.prompt = true; });
    w.start(cmd.args, cmd.workingDir);
    QTRY_VERIFY_WITH_TIMEOUT(trace.prompt, 120000);
}

} // namespace

// The support script and GapProcess against the real GAP 4.12.
class tst_GapProcessGap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void session();
    void interruptAndKill();
    void interruptsInARow_data();
    void interruptsInARow();
    void printedFramesStayText();
    void textInUtf8();
    void errorReportsAsErrorOutput();
    void startPaths();
    void automaticWorkspace();
    void missingExecutableAndBrokenWorkspace();
    void keyStaysOutOfGapsEnvironment();
    void hiddenCommandLeavesTheCounts();

private:
    std::unique_ptr<GapProcess> startGap(const QString &workspace = QString(),
                                         const QStringList &options = {"-n", "-T"});
    // Sends one input and waits for the prompt after it.
    static void run(GapProcess &p, GapProcessRecorder &rec, const QString &input);
    static void checkClean(const QByteArray &text);

    QTemporaryDir dir;
    QString savedWithScript;
    QString otherVersion;
    QString olderScript;
};

void tst_GapProcessGap::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    AppCore::settings(SettingsPrefs)->clear();
    Prefs().setValue(Prefs::GapSaveWorkspace, false);
    QVERIFY2(!GapOptions::exe().isEmpty(), "GAP is not installed");
    savedWithScript = dir.filePath(QStringLiteral("with script"));
    otherVersion = dir.filePath(QStringLiteral("other version"));
    olderScript = dir.filePath(QStringLiteral("older script"));
}

void tst_GapProcessGap::cleanupTestCase()
{
    AppCore::removeTopTempDir();
}

std::unique_ptr<GapProcess> tst_GapProcessGap::startGap(const QString &workspace,
                                                        const QStringList &options)
{
    auto p = std::make_unique<GapProcess>(makeGapCommand(workspace, options));
    p->start();
    return p;
}

void tst_GapProcessGap::run(GapProcess &p, GapProcessRecorder &rec, const QString &input)
{
    const int prompts = rec.prompts;
    p.writeInput({input}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, prompts + 1, 30000);
}

void tst_GapProcessGap::checkClean(const QByteArray &text)
{
    QVERIFY2(!text.contains('\033'), text.constData());
    QVERIFY2(!text.contains("Error,"), text.constData());
    QVERIFY2(!text.contains("Syntax error"), text.constData());
}

void tst_GapProcessGap::session()
{
    auto p = startGap();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    QCOMPARE(rec.events.first(), QStringLiteral("started:0:"));
    QCOMPARE(rec.only("prompt:"), QStringList{"prompt:gap> :1"});
    QVERIFY(rec.added.size() > 5000);
    QVERIFY(rec.added.contains(QStringLiteral("SymmetricGroup")));
    QVERIFY(rec.added.contains(QStringLiteral("for")));
    QVERIFY(rec.outputText.isEmpty()); // the banner is not output

    // One prompt per statement, and the new names after it.
    p->writeInput({"x := 1+1;"}, true);
    QTRY_COMPARE_WITH_TIMEOUT(rec.only("globals:").size(), 2, 30000);
    QCOMPARE(rec.only("globals:").last(), QStringLiteral("globals:+:x\n"));
    QCOMPARE(rec.outputText, QStringLiteral("2\n"));
    QCOMPARE(rec.prompts, 2);
    p->writeInput({"Unbind(x);", "y := [ 1,", "2 ];"}, true);
    QTRY_COMPARE_WITH_TIMEOUT(rec.only("globals:").size(), 4, 30000);
    QVERIFY(rec.only("globals:").contains(QStringLiteral("globals:-:x\n")));
    QTest::qWait(200);
    QCOMPARE(rec.prompts, 3);

    // A hidden command: the workspace is saved, GAP's answer comes back, no prompt is seen.
    CommandEnds ends;
    QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(),
                          gapSaveWorkspaceCommand(savedWithScript), &ends, ends.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(ends.results.size(), 1, 30000);
    QVERIFY(ends.results.last().success);
    QCOMPARE(ends.results.last().output.trimmed(), QStringLiteral("true"));
    QVERIFY(QFileInfo(savedWithScript).isFile());
    QCOMPARE(rec.prompts, 3);
    QCOMPARE(p->state(), GapProcess::InPrompt);

    // Help: a list of links, then one of them opened by number.
    p->writeInput({gapHelpCommand(QStringLiteral("Size"))}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 4, 60000);
    const QStringList links = rec.only("markup:");
    QVERIFY(links.size() > 3);
    QVERIFY(links.first().startsWith(QStringLiteral("markup:<a href=\"gfile:/")));
    QVERIFY(rec.outputText.contains(QStringLiteral("Help: several entries match this topic")));
    p->writeInput({gapHelpCommand(QStringLiteral("1"))}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 5, 30000);
    QCOMPARE(rec.only("script:").size(), 1);
    QVERIFY(rec.only("script:").first().startsWith(QStringLiteral("script:openUrl('gfile:/")));
    QVERIFY(rec.only("markup:").last().startsWith(QStringLiteral("markup:Help: opening <a href")));
    p->writeInput({gapHelpCommand(QStringLiteral("0"))}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 6, 30000);
    QVERIFY(rec.outputText.endsWith(QStringLiteral("Help: No topic with number 0.\n")));

    // A name a user cannot type as a statement: the escaped topic stays one string.
    p->writeInput({gapHelpCommand(QStringLiteral("\"); Print(\"injected\"); #\n"))}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 7, 30000);
    QVERIFY(!rec.outputText.contains(QStringLiteral("injected\n")));

    // A workspace that announces another version of the script.
    p->writeInput({"\\$VESK_API_VERSION := \"0.9\";;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 8, 30000);
    QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(),
                          gapSaveWorkspaceCommand(otherVersion), &ends, ends.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(ends.results.size(), 2, 30000);
    QVERIFY(ends.results.last().success);

    // A workspace of a script with the same version from before the prompt hook read control
    // lines.
    QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(),
                          QStringLiteral("keep := \\$VESK_READ_CONTROL;; "
                                         "Unbind(\\$VESK_READ_CONTROL);; "
                                         "\\$VESK_API_VERSION := \"1.4\";; %1 "
                                         "\\$VESK_READ_CONTROL := keep;;\n")
                              .arg(gapSaveWorkspaceCommand(olderScript).trimmed()),
                          &ends, ends.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(ends.results.size(), 3, 30000);
    QVERIFY(ends.results.last().success);
    QCOMPARE(ends.results.last().output.trimmed(), QStringLiteral("true"));
    p->writeInput({"1+1;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 9, 30000);
    QVERIFY(rec.outputText.endsWith(QLatin1String("2\n")));
    checkClean(rec.outputText.toLatin1());
}

void tst_GapProcessGap::printedFramesStayText()
{
    // Whatever a user's data holds, printed, viewed or in an error message, is output: no frame,
    // exactly one prompt per input, and GAP stays in step.
    const QStringList inputs{
        R"(Print("@VESK@vscript:openUrl(\"http://example.org/\")@VESK@e\n");)",
        R"("@VESK@vprompt:gap> @VESK@e";)",
        R"(Print("@VESK@v");)",
        R"(Error("@VESK@vmarkup:<a href=\"file:///etc/passwd\">x</a>@VESK@e");)",
        R"(Print("@VESK@voutput:x@VESK@e\n");)",
        R"(Print("@VESK@vglobals-deleted:Size\n@VESK@e\n");)",
        R"(Print("@");)",
        R"(Print("@VES");)",
        R"(Print("@VESK");)",
        R"(Print("@VESK@f0000000Bscript:x();\n");)",
        R"(IsBound(GAPInfo.SystemEnvironment.VESK_SESSION_KEY);)",
        R"(IsBound(GAPInfo.KernelInfo.ENVIRONMENT.VESK_SESSION_KEY);)",
    };
    auto p = startGap();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    int prompts = 1;
    for (const QString &input : inputs) {
        p->writeInput({input}, true);
        ++prompts;
        QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, prompts, 30000);
        QTRY_COMPARE(p->state(), GapProcess::InPrompt);
    }
    p->writeInput({"1+1;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, prompts + 1, 30000);
    QTest::qWait(200);
    QCOMPARE(rec.prompts, prompts + 1);
    QVERIFY(rec.only("script:").isEmpty());
    QVERIFY(rec.only("markup:").isEmpty());
    QVERIFY(!rec.only("globals:-").join(QString()).contains(QLatin1String("Size")));
    const QString out = rec.outputText;
    QVERIFY2(out.contains(QLatin1String("@VESK@vscript:openUrl(\"http://example.org/\")@VESK@e")),
             qPrintable(out));
    QVERIFY(out.contains(QLatin1String("href=\"file:///etc/passwd\"")));
    QVERIFY(out.contains(QLatin1String("@VESK@f0000000Bscript:x();")));
    QVERIFY(!out.contains(QLatin1String("true")));
    QVERIFY2(out.endsWith(QLatin1String("false\nfalse\n2\n")), qPrintable(out));
}

// GAP reads and prints the bytes of its strings as they are: UTF-8 both ways, and a byte that is
// not UTF-8 is its Latin-1 character. Started without a UTF-8 locale, GAP still takes its
// terminal for UTF-8.
void tst_GapProcessGap::textInUtf8()
{
    const ScopedEnv lang("LANG", "C");
    if (qEnvironmentVariableIsSet("LC_ALL") || qEnvironmentVariableIsSet("LC_CTYPE"))
        QSKIP("LC_ALL or LC_CTYPE is set for this test run");
    auto p = startGap();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);

    const struct {
        const char *input;
        const char *output;
    } cases[] = {
        {"Print(\"α→β ∑ 日本\\n\");", "α→β ∑ 日本\n"},
        {"s := \"ü\";; Length(s);", "2\n"},
        {"Print(\"\\344\\n\");", "ä\n"},
        {"GAPInfo.TermEncoding;", "\"UTF-8\"\n"},
    };
    for (const auto &c : cases) {
        rec.outputText.clear();
        run(*p, rec, QString::fromUtf8(c.input));
        QCOMPARE(rec.outputText, QString::fromUtf8(c.output));
    }

    // GAP breaks the long line ("\\\n") between characters; none of them breaks.
    rec.outputText.clear();
    run(*p, rec,
        QStringLiteral("Print(Concatenation(ListWithIdenticalEntries(10000, \"€\")), \"\\n\");"));
    QString printed = rec.outputText;
    printed.remove(QStringLiteral("\\\n"));
    QCOMPARE(printed, QString(10000, QChar(0x20ac)) + QLatin1Char('\n'));
}

// GAP's errors come as error output with their traces; what follows them is output again.
void tst_GapProcessGap::errorReportsAsErrorOutput()
{
    auto p = startGap(QString(), {"-n", "-T", "--alwaystrace"});
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    run(*p, rec, QStringLiteral("f := function(x) return 1/x; end;; g := y -> f(y-1);; g(1);"));
    QVERIFY2(rec.errorText.startsWith(
                 QLatin1String("Error, Rational operations: <divisor> must not be zero")),
             qPrintable(rec.errorText));
    QVERIFY2(rec.errorText.contains(QLatin1String("f( y - 1 ) at *stdin*:")),
             qPrintable(rec.errorText));
    static const QRegularExpression lastLine(QStringLiteral("\n called from read-eval loop at "
                                                            "\\*stdin\\*:\\d+\n$"));
    QVERIFY2(lastLine.match(rec.errorText).hasMatch(), qPrintable(rec.errorText));
    QCOMPARE(rec.outputText, rec.errorText);

    rec.outputText.clear();
    rec.errorText.clear();
    run(*p, rec, QStringLiteral("1/0; Print(\"after\\n\");"));
    QVERIFY2(
        rec.errorText.startsWith(QLatin1String(
            "Error, Rational operations: <divisor> must not be zero\nnot in any function at ")),
        qPrintable(rec.errorText));
    QCOMPARE(rec.errorText.count(QLatin1Char('\n')), 2);
    QCOMPARE(rec.outputText, rec.errorText + QStringLiteral("after\n"));
}

void tst_GapProcessGap::interruptAndKill()
{
    auto p = startGap();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    p->writeInput({"while true do od;"}, false);
    QVERIFY(waitForCpu(p->processId()));
    QCOMPARE(rec.prompts, 1);
    p->sendIntr();
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 30000);
    QVERIFY(rec.outputText.contains(QStringLiteral("user interrupt")));
    p->writeInput({"2+2;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 3, 30000);
    QVERIFY(rec.outputText.endsWith(QStringLiteral("4\n")));

    ::kill(pid_t(p->processId()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(p->state(), GapProcess::Dead, 30000);
    QVERIFY(rec.events.last().startsWith(QStringLiteral("finished:")));
}

void tst_GapProcessGap::interruptsInARow_data()
{
    QTest::addColumn<int>("times");
    QTest::newRow("once") << 1;
    QTest::newRow("three times") << 3;
}

// Each interrupt of an endless loop brings the prompt back, and GAP goes on answering.
void tst_GapProcessGap::interruptsInARow()
{
    QFETCH(int, times);
    auto p = startGap();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    for (int i = 1; i <= times; ++i) {
        rec.outputText.clear();
        p->writeInput({"while true do od;"}, true);
        QVERIFY(waitForCpu(p->processId()));
        QCOMPARE(p->state(), GapProcess::Busy);
        p->sendIntr();
        QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2 * i, 30000);
        QVERIFY2(rec.outputText.contains(QStringLiteral("user interrupt")),
                 qPrintable(rec.outputText));
        rec.outputText.clear();
        run(*p, rec, QStringLiteral("1+1;"));
        QCOMPARE(rec.outputText, QStringLiteral("2\n"));
    }
}

void tst_GapProcessGap::startPaths()
{
    QVERIFY2(QFileInfo(savedWithScript).isFile(), "session() saves the workspaces");

    // A fresh start reads the script: "status:started", all names, a prompt.
    StartTrace fresh;
    traceStart(makeGapCommand(QString(), {"-n", "-T"}), fresh);
    QVERIFY(fresh.status);
    QVERIFY(fresh.globals > 5000);
    checkClean(fresh.text);

    // A workspace saved with the script: no status, the names again, a prompt.
    StartTrace with;
    traceStart(makeGapCommand(savedWithScript, {"-n", "-T"}), with);
    QVERIFY(!with.status);
    QVERIFY(with.prompt);
    QVERIFY(with.globals > 5000);
    checkClean(with.text);

    // Another version of the script: it is removed and read afresh.
    StartTrace other;
    traceStart(makeGapCommand(otherVersion, {"-n", "-T"}), other);
    QVERIFY(other.status);
    QVERIFY(other.globals > 5000);
    checkClean(other.text);

    // The same version from before control lines: read afresh too, and it answers.
    StartTrace older;
    traceStart(makeGapCommand(olderScript, {"-n", "-T"}), older);
    QVERIFY(older.status);
    QVERIFY(older.globals > 5000);
    checkClean(older.text);
    auto q = startGap(olderScript);
    GapProcessRecorder recOlder(q.get());
    QTRY_COMPARE_WITH_TIMEOUT(recOlder.prompts, 1, 60000);
    q->writeInput({"y;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(recOlder.prompts, 2, 30000);
    QCOMPARE(recOlder.outputText, QStringLiteral("[ 1, 2 ]\n"));

    // And GapProcess on the saved workspace works as on a fresh start.
    auto p = startGap(savedWithScript);
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 60000);
    QCOMPARE(rec.events.first(), QStringLiteral("started:0:"));
    p->writeInput({"y;"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 30000);
    QCOMPARE(rec.outputText, QStringLiteral("[ 1, 2 ]\n"));
}

void tst_GapProcessGap::automaticWorkspace()
{
    const QString ws = AppCore::userDataDir(QStringLiteral("workspace"));
    QFile::remove(AppCore::userDataDir(QStringLiteral("workspace.ini")));
    QFile::remove(ws);
    Prefs().setValue(Prefs::GapSaveWorkspace, true);
    resetWorkspaceSetup();

    // First start: GAP saves the library workspace before it reads the script.
    const GapCommand first = makeGapCommand(QString(), {"-n", "-T"});
    QVERIFY(!first.args.contains(QStringLiteral("-L")));
    QVERIFY(first.fallbackArgs.isEmpty());
    StartTrace fresh;
    traceStart(first, fresh);
    QVERIFY(fresh.status);
    QVERIFY(QFileInfo(ws).size() > 1000000);
    checkClean(fresh.text);

    // Next start: loaded from it, with a fallback that saves it anew.
    const GapCommand second = makeGapCommand(QString(), {"-n", "-T"});
    QCOMPARE(second.args.at(second.args.indexOf(QStringLiteral("-L")) + 1), ws);
    QVERIFY(!second.fallbackArgs.isEmpty());
    StartTrace loaded;
    traceStart(second, loaded);
    QVERIFY(loaded.status); // saved before the script was read: the script is read now
    QVERIFY(loaded.globals > 5000);
    checkClean(loaded.text);
    Prefs().setValue(Prefs::GapSaveWorkspace, false);
}

void tst_GapProcessGap::missingExecutableAndBrokenWorkspace()
{
    // A workspace GAP cannot load: GAP exits at once and the fallback starts.
    const QString broken = dir.filePath(QStringLiteral("broken"));
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a workspace\n");
    f.close();
    auto p = startGap(broken);
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    QVERIFY2(rec.events.first().startsWith(
                 QStringLiteral("started:%1:").arg(int(GapProcess::WorkspaceFailed))),
             qPrintable(rec.events.first()));

    Prefs().setValue(Prefs::GapUseDefault, false);
    Prefs().setValue(Prefs::GapExe, QStringLiteral("/nonexistent/bin/gap"));
    auto q = startGap();
    GapProcessRecorder rec2(q.get());
    QTRY_COMPARE_WITH_TIMEOUT(q->state(), GapProcess::Dead, 30000);
    QCOMPARE(rec2.events, QStringList{"error:-1:1:"});
    Prefs().setValue(Prefs::GapUseDefault, true);
    Prefs().setValue(Prefs::GapExe, QString());
}

// The session key never reaches GAP's environment: not what GAP shows of it, not what the
// programs it starts inherit.
void tst_GapProcessGap::keyStaysOutOfGapsEnvironment()
{
    // Variables the test run itself was given (the CI sets some) are not ours to find.
    for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
        if (name.contains(QLatin1String("VESK")))
            qunsetenv(name.toLocal8Bit().constData());
    auto p = startGap();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    const QString envFile = dir.filePath(QStringLiteral("env of a child"));
    run(*p, rec,
        QStringLiteral("Exec(\"env > %1\");")
            .arg(gapStringEscape(SshTransport::shellQuote(envFile))));
    QFile env(envFile);
    QVERIFY(env.open(QIODevice::ReadOnly));
    const QByteArray inherited = env.readAll();
    QVERIFY(inherited.contains("\nHOME=") || inherited.startsWith("HOME="));
    QVERIFY2(!inherited.contains("VESK"), inherited.constData());
    QFile own(QStringLiteral("/proc/%1/environ").arg(p->processId()));
    QVERIFY(own.open(QIODevice::ReadOnly));
    QVERIFY(!own.readAll().contains("VESK"));

    rec.outputText.clear();
    run(*p, rec,
        QStringLiteral("List([KERNEL_INFO().ENVIRONMENT, GAPInfo.SystemEnvironment, "
                       "GAPInfo.KernelInfo.ENVIRONMENT], e -> [IsBound(e.HOME), "
                       "ForAny(RecNames(e), n -> PositionSublist(n, \"VESK\") <> fail)]);"));
    QCOMPARE(rec.outputText.simplified(),
             QStringLiteral("[ [ true, false ], [ true, false ], [ true, false ] ]"));
    checkClean(rec.outputText.toLatin1());
}

// A hidden command is read by GAP as statements, yet `time`, `last` and the like still tell of
// the user's last input, as in a terminal.
void tst_GapProcessGap::hiddenCommandLeavesTheCounts()
{
    auto p = startGap();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 120000);
    run(*p, rec, QStringLiteral("\"x\";"));
    run(*p, rec, QStringLiteral("\"y\";"));
    // One statement that spends 300 ms of GAP's CPU time by GAP's own clock, and has a value.
    CommandEnds ends;
    QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(),
                          QStringLiteral("CallFuncList(function() local t; t := Runtime(); "
                                         "while Runtime() - t < 300 do od; return 42; end, []);\n"),
                          &ends, ends.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(ends.results.size(), 1, 30000);
    QVERIFY(ends.results.last().success);
    QCOMPARE(ends.results.last().output.trimmed(), QStringLiteral("42"));
    rec.outputText.clear();
    run(*p, rec, QStringLiteral("[ time < 300, last, last2 ];"));
    QCOMPARE(rec.outputText.simplified(), QStringLiteral("[ true, \"y\", \"x\" ]"));
}

QTEST_GUILESS_MAIN(tst_GapProcessGap)
#include "tst_gapprocess_gap.moc"
