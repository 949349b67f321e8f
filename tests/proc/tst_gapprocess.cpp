#include "gapprocessrecorder.h"
#include "scopedenv.h"
#include "tests/funcmessage.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/proc/gapprocesswrapper.h"
#include "vesk/proc/processreaper.h"

#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <csignal>

using vesk::GapCommand;
using vesk::GapProcess;

// GapProcess and its wrappers against a fake GAP that speaks the protocol from a script.
class tst_GapProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsAndEchoes();
    void oneLineForSeveralAndNamesAfterwards();
    void framesSplitAcrossReads();
    void printedFramesAreText();
    void flushCharactersCutOutput();
    void textDecodedAsUtf8_data();
    void textDecodedAsUtf8();
    void characterCutByFrameOrPrompt();
    void inputSentAsUtf8();
    void errorReportsComeAsErrorOutput_data();
    void errorReportsComeAsErrorOutput();
    void localeEnvironment_data();
    void localeEnvironment();
    void gapToldItsTerminalIsUtf8();
    void replyWithoutCommand();
    void hiddenCommand();
    void hiddenCommandInterruptedByPrompt();
    void hiddenCommandEnds_data();
    void hiddenCommandEnds();
    void lateReplyEndsTheWait();
    void answerGoesWithItsContext();
    void noStatusMessage();
    void fallback_data();
    void fallback();
    void fallbackFailsToo();
    void missingExecutable();
    void interrupt();
    void keyOnlyOnStandardInput();
    void inputWaitsForThePrompt();
    void widthToldAtPrompts();
    void finishedAfterStart();
    void misuse();
    void closingKillsWithoutBlocking();
    void abandonedChildrenReapedAtTheEnd();
    void batchHandsOutOneInputAtATime();
    void batchStopsAtAnError();
    void linesGoAsTyped_data();
    void linesGoAsTyped();

private:
    static GapCommand command(const QString &mode, const QString &fallbackMode = QString(),
                              const QStringList &options = {})
    {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), mode} + options;
        if (!fallbackMode.isEmpty())
            cmd.fallbackArgs = QStringList{QStringLiteral(FAKEGAP), fallbackMode};
        return cmd;
    }

    // Starts a fake GAP and waits for its first prompt.
    static std::unique_ptr<GapProcess> startUp(const QString &mode = QStringLiteral("normal"),
                                               const QStringList &options = {})
    {
        auto p = std::make_unique<GapProcess>(command(mode, QString(), options));
        p->start();
        return p;
    }
};

void tst_GapProcess::startsAndEchoes()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QCOMPARE(p->state(), GapProcess::Starting);
    QTRY_COMPARE(p->state(), GapProcess::InPrompt);
    // The banner before the first prompt is not output; the status never reaches anyone.
    QCOMPARE(rec.events, (QStringList{"started:0:", "globals:+:a\nb\n", "prompt:gap> :1"}));

    p->writeInput({"1+1;"}, false);
    QCOMPARE(p->state(), GapProcess::Busy);
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(rec.events.mid(3), (QStringList{"output:echo: 1+1;\n", "prompt:gap> :0"}));
    QCOMPARE(p->state(), GapProcess::InPrompt);
}

void tst_GapProcess::oneLineForSeveralAndNamesAfterwards()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"x := 1;", "y := 2;"}, true);
    QTRY_COMPARE(rec.only("globals:").size(), 2);
    // One line for GAP, one prompt for the statement, the names after it; no second prompt.
    QCOMPARE(rec.events.mid(3),
             (QStringList{"output:echo: x := 1; y := 2;\n", "prompt:gap> :0", "globals:+:x\n"}));
    QTest::qWait(100);
    QCOMPARE(rec.prompts, 2);
}

// A batch goes in one write; each input's output waits behind its prompt until it is taken.
void tst_GapProcess::batchHandsOutOneInputAtATime()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    QVERIFY(p->writeBatch({{"a;"}, {"b;", "c;"}, {"d;"}}, false));
    QVERIFY(!p->writeBatch({{"e;"}}, false));
    QCOMPARE(p->batchInputsLeft(), 2);
    QTRY_COMPARE(rec.prompts, 2);
    QTest::qWait(200);
    // GAP has answered all three: the rest waits until the next input is taken.
    QCOMPARE(rec.events.mid(3), (QStringList{"output:echo: a;\n", "prompt:gap> :0"}));
    QCOMPARE(p->state(), GapProcess::InPrompt);
    QVERIFY(p->takeBatchInput());
    QCOMPARE(p->state(), GapProcess::Busy);
    QTRY_COMPARE(rec.prompts, 3);
    QVERIFY(p->takeBatchInput());
    QTRY_COMPARE(rec.prompts, 4);
    QVERIFY(!p->takeBatchInput());
    QCOMPARE(rec.events.mid(5), (QStringList{"output:echo: b; c;\n", "prompt:gap> :0",
                                             "output:echo: d;\n", "prompt:gap> :0"}));
    QVERIFY(!p->batchStopped());
    // The last prompt reads control lines again: a plain input goes as ever.
    p->writeInput({"f;"}, false);
    QTRY_COMPARE(rec.prompts, 5);
}

// After an error GAP drops the rest of the batch and says so; the next prompt is a plain one.
void tst_GapProcess::batchStopsAtAnError()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    QVERIFY(p->writeBatch({{"a;"}, {"error"}, {"never;"}}, false));
    QTRY_COMPARE(rec.prompts, 2);
    QVERIFY(p->takeBatchInput());
    QTRY_COMPARE(rec.prompts, 3);
    QVERIFY(p->batchStopped());
    QCOMPARE(p->batchInputsLeft(), 0);
    QVERIFY(!p->takeBatchInput());
    p->writeInput({"g;"}, false);
    QTRY_COMPARE(rec.prompts, 4);
    QVERIFY(!rec.outputText.contains(QStringLiteral("never")));
    QVERIFY(rec.outputText.endsWith(QStringLiteral("echo: g;\n")));
}

void tst_GapProcess::framesSplitAcrossReads()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"split"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(rec.outputText, QStringLiteral("abc"));
}

void tst_GapProcess::printedFramesAreText()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"forge"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QTest::qWait(50);
    // Frames without this start's key are shown as the text they are, and the one real prompt
    // still ends the input.
    QVERIFY(rec.only("script:").isEmpty());
    QVERIFY(rec.only("markup:").isEmpty());
    QCOMPARE(rec.prompts, 2);
    QVERIFY(rec.outputText.startsWith(QLatin1String("@VESK@vscript:openUrl('http://x/')@VESK@e")));
    QVERIFY(rec.outputText.endsWith(QLatin1String("@VESK@v\n")));
    QCOMPARE(p->state(), GapProcess::InPrompt);

    // Every start draws a fresh 128-bit key.
    const QByteArray a = vesk::GapProcessWrapper::newSessionKey();
    const QByteArray b = vesk::GapProcessWrapper::newSessionKey();
    QCOMPARE(a.size(), 32);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                .match(QString::fromLatin1(a))
                .hasMatch());
    QVERIFY(a != b);
}

void tst_GapProcess::flushCharactersCutOutput()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"flush"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(rec.only("output:"), (QStringList{"output:ab", "output:cd\n"}));
}

void tst_GapProcess::textDecodedAsUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // 30,000 bytes in 4 KiB reads: 4096 is not a multiple of 3, so most reads end inside one.
    QTest::newRow("10,000 euro signs")
        << QByteArray("\xe2\x82\xac").repeated(10000) << QString(10000, QChar(0x20ac));
    QTest::newRow("several scripts") << QByteArray("\xce\xb1\xe2\x86\x92\xce\xb2 \xe2\x88\x91 "
                                                   "\xe6\x97\xa5\xe6\x9c\xac\n")
                                     << QStringLiteral("α→β ∑ 日本\n");
    QTest::newRow("a Latin-1 file")
        << QByteArray("M\xfcller \344\n") << QStringLiteral("Müller ä\n");
}

void tst_GapProcess::textDecodedAsUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("out")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({QStringLiteral("slowcat ") + file.fileName()}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 10000);
    QCOMPARE(rec.outputText, text);
}

void tst_GapProcess::characterCutByFrameOrPrompt()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    // The frame between the bytes of one character does not break it.
    p->writeInput({"cutframe"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(rec.outputText, QStringLiteral("€\n"));
    // A byte no character follows before the prompt is its Latin-1 character, shown before it.
    p->writeInput({"cutprompt"}, false);
    QTRY_COMPARE(rec.prompts, 3);
    QCOMPARE(rec.events.mid(rec.events.size() - 2), (QStringList{"output:ä", "prompt:gap> :0"}));
}

void tst_GapProcess::inputSentAsUtf8()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({QStringLiteral("s := \"α→β ü 日本\";")}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(rec.outputText, QStringLiteral("echo: s := \"α→β ü 日本\";\n"));
}

void tst_GapProcess::errorReportsComeAsErrorOutput_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("errorText");
    const QString first =
        QStringLiteral("Error, Rational operations: <divisor> must not be zero in\n");
    QTest::newRow("with tracebacks")
        << QStringList{QStringLiteral("--alwaystrace")}
        << first
               + "  1 / x at *stdin*:1 called from \n<function \"f\">( <arguments> )\n"
                 " called from read-eval loop at *stdin*:1\n";
    // Without them GAP prints the first line only.
    QTest::newRow("without") << QStringList() << first;
}

void tst_GapProcess::errorReportsComeAsErrorOutput()
{
    QFETCH(QStringList, options);
    QFETCH(QString, errorText);
    auto p = startUp(QStringLiteral("normal"), options);
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"error"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QVERIFY(rec.outputText.startsWith(QLatin1String("before\nError, ")));
    QVERIFY(rec.outputText.endsWith(QLatin1String("after\n")));
    QCOMPARE(rec.errorText, errorText);
}

void tst_GapProcess::localeEnvironment_data()
{
    QTest::addColumn<QStringList>("inherited");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("UTF-8 desktop") << QStringList{"LANG=de_DE.UTF-8"} << QStringList();
    QTest::newRow("utf8 spelt so") << QStringList{"LANG=C", "LC_CTYPE=en_US.utf8"} << QStringList();
    QTest::newRow("nothing set") << QStringList() << QStringList{"LC_CTYPE=C.UTF-8"};
    QTest::newRow("C locale") << QStringList{"LANG=C"} << QStringList{"LC_CTYPE=C.UTF-8"};
    QTest::newRow("Latin-1 character type")
        << QStringList{"LANG=de_DE.UTF-8", "LC_CTYPE=de_DE.ISO-8859-1"}
        << QStringList{"LC_CTYPE=C.UTF-8"};
    QTest::newRow("LC_ALL over the rest")
        << QStringList{"LANG=de_DE.UTF-8", "LC_ALL=C"} << QStringList{"LC_ALL=C.UTF-8"};
    // GAP takes a variable that is set but empty as it is.
    QTest::newRow("LC_ALL empty") << QStringList{"LANG=en_GB.UTF-8", "LC_ALL="}
                                  << QStringList{"LC_ALL=C.UTF-8"};
    QTest::newRow("LC_ALL UTF-8") << QStringList{"LC_ALL=C.UTF-8", "LANG=C"} << QStringList();
}

void tst_GapProcess::localeEnvironment()
{
    QFETCH(QStringList, inherited);
    QFETCH(QStringList, added);
    QProcessEnvironment env;
    for (const QString &v : inherited)
        env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
    QStringList got;
    const auto result = vesk::GapProcessWrapper::localeEnvironment(env);
    for (auto it = result.constBegin(); it != result.constEnd(); ++it)
        got << it.key() + QLatin1Char('=') + it.value();
    QCOMPARE(got, added);
}

// What GAP gets from a program started without a UTF-8 locale.
void tst_GapProcess::gapToldItsTerminalIsUtf8()
{
    const ScopedEnv lang("LANG", "C");
    if (qEnvironmentVariableIsSet("LC_ALL") || qEnvironmentVariableIsSet("LC_CTYPE"))
        QSKIP("LC_ALL or LC_CTYPE is set for this test run");
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"env LC_CTYPE"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(rec.outputText, QStringLiteral("LC_CTYPE=C.UTF-8\n"));
}

void tst_GapProcess::replyWithoutCommand()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    QTest::ignoreMessage(QtCriticalMsg,
                         funcMessage("vesk::GapProcessPrivate::doReply", "output: stray"));
    p->writeInput({"reply"}, false);
    QTRY_COMPARE(rec.prompts, 2);
}

void tst_GapProcess::hiddenCommand()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    CommandEnds ends;
    QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(),
                          QStringLiteral("SaveWorkspace(\"w\");\n"), &ends, ends.callback()));
    QTRY_COMPARE(ends.results.size(), 1);
    QVERIFY(ends.results.first().success);
    QCOMPARE(ends.results.first().output, QStringLiteral("result of SaveWorkspace(\"w\");"));
    // The reply is no output and the state is unchanged.
    QCOMPARE(rec.events.size(), 3);
    QCOMPARE(p->state(), GapProcess::InPrompt);

    p->writeInput({"markup"}, false);
    p->writeInput({"script"}, false);
    QTRY_COMPARE(rec.prompts, 3);
    QCOMPARE(rec.only("markup:"), QStringList{"markup:<b>bold</b>"});
    QCOMPARE(rec.only("script:"), QStringList{"script:openUrl('ghelp:Size')"});
}

void tst_GapProcess::hiddenCommandInterruptedByPrompt()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("doText.*: oops"));
    CommandEnds ends;
    QVERIFY(p->runCommand(QStringLiteral("frob"), QString(), QString(), &ends, ends.callback()));
    QTRY_COMPARE(ends.results.size(), 1);
    QVERIFY(!ends.results.first().success);
    QVERIFY(ends.results.first().output.isEmpty());
    // What interrupted the command is still delivered.
    QTRY_COMPARE(rec.prompts, 2);
}

void tst_GapProcess::hiddenCommandEnds_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("closeIt");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("stateAfter"); // -1: not looked at

    QTest::newRow("GAP answers") << "normal"
                                 << "1+1;" << false << true << "result of 1+1;"
                                 << "" << int(GapProcess::InPrompt);
    QTest::newRow("GAP silent: the time limit ends it")
        << "hush"
        << "1+1;" << false << false << ""
        << "GAP did not answer within 0.2 s" << int(GapProcess::Busy);
    QTest::newRow("GAP ends") << "normal"
                              << "exit 3" << false << false << ""
                              << "GAP ended" << int(GapProcess::Dead);
    QTest::newRow("closed") << "hush"
                            << "1+1;" << true << false << ""
                            << "GAP was closed" << -1;
}

// Every hidden command ends once, through its callback and never within the call that ends it.
void tst_GapProcess::hiddenCommandEnds()
{
    QFETCH(QString, mode);
    QFETCH(QString, input);
    QFETCH(bool, closeIt);
    const int limit = GapProcess::commandTimeout;
    const auto restore = qScopeGuard([limit] { GapProcess::commandTimeout = limit; });
    GapProcess::commandTimeout = 200;
    auto p = startUp(mode);
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    QVERIFY(p->canRunCommand());
    CommandEnds ends;
    if (QTest::currentDataTag() == QLatin1String("GAP silent: the time limit ends it"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GAP did not answer within 0.2 s"));
    QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(), input + "\n", &ends,
                          ends.callback()));
    QVERIFY(!p->canRunCommand());
    if (closeIt)
        p->close();
    QVERIFY(ends.results.isEmpty());
    QTRY_COMPARE(ends.results.size(), 1);
    QTest::qWait(300);
    QCOMPARE(ends.results.size(), 1);
    const GapProcess::CommandResult &end = ends.results.first();
    QTEST(end.success, "success");
    QTEST(end.output, "output");
    QTEST(end.error, "error");
    QFETCH(int, stateAfter);
    if (stateAfter >= 0)
        QCOMPARE(int(p->state()), stateAfter);
    // The reply is no output.
    QCOMPARE(rec.outputText, QString());
}

// GAP answers after the time limit: it counts as busy until then, and input waits for that.
void tst_GapProcess::lateReplyEndsTheWait()
{
    const int limit = GapProcess::commandTimeout;
    const auto restore = qScopeGuard([limit] { GapProcess::commandTimeout = limit; });
    GapProcess::commandTimeout = 100;
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    CommandEnds ends;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GAP did not answer within 0.1 s"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a reply too late: late answer"));
    QVERIFY(
        p->runCommand(QStringLiteral("run-command"), QString(), "late\n", &ends, ends.callback()));
    QTRY_COMPARE(ends.results.size(), 1);
    QVERIFY(ends.results.first().timedOut);
    QCOMPARE(p->state(), GapProcess::Busy);
    QVERIFY(!p->canRunCommand());
    p->writeInput({"after"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(rec.outputText, QStringLiteral("echo: after\n"));
    QCOMPARE(ends.results.size(), 1);
    QCOMPARE(p->state(), GapProcess::InPrompt);
    QVERIFY(p->canRunCommand());
}

// Whoever asked may go before GAP answers: nothing is called then, and GAP goes on.
void tst_GapProcess::answerGoesWithItsContext()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    int calls = 0;
    auto context = std::make_unique<QObject>();
    QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(), "late\n", context.get(),
                          [&calls](const GapProcess::CommandResult &) { ++calls; }));
    context.reset();
    QTRY_VERIFY(p->canRunCommand());
    QTest::qWait(50);
    QCOMPARE(calls, 0);
    p->writeInput({"still here"}, false);
    QTRY_COMPARE(rec.prompts, 2);
}

void tst_GapProcess::noStatusMessage()
{
    auto p = startUp(QStringLiteral("nostatus"));
    GapProcessRecorder rec(p.get());
    QTest::qWait(300);
    QCOMPARE(p->state(), GapProcess::Starting); // held back until the start-up timeout
    QTRY_COMPARE(rec.prompts, 1);
    QCOMPARE(rec.events, (QStringList{"started:0:", "prompt:gap> :1"}));
}

void tst_GapProcess::fallback_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("startTimeout");
    const int usual = vesk::GapProcessWrapper::startTimeout;
    QTest::newRow("saved workspace")
        << 0 << int(GapProcess::SavedWorkspaceFailed) << "die" << usual;
    QTest::newRow("explicit workspace")
        << int(GapCommand::ExplicitWorkspace) << int(GapProcess::WorkspaceFailed) << "die" << usual;
    // GAP fails to load the workspace only after the start-up timeout (a busy computer): it
    // had not said it was up, so the fallback still runs.
    QTest::newRow("saved workspace, slow to fail")
        << 0 << int(GapProcess::SavedWorkspaceFailed) << "dielate" << 1;
    QTest::newRow("explicit workspace, slow to fail")
        << int(GapCommand::ExplicitWorkspace) << int(GapProcess::WorkspaceFailed) << "dielate" << 1;
}

void tst_GapProcess::fallback()
{
    QFETCH(int, flags);
    QFETCH(int, result);
    QFETCH(QString, mode);
    QFETCH(int, startTimeout);
    const int usual = vesk::GapProcessWrapper::startTimeout;
    const auto restore = qScopeGuard([=] { vesk::GapProcessWrapper::startTimeout = usual; });
    vesk::GapProcessWrapper::startTimeout = startTimeout;
    GapCommand cmd = command(mode, QStringLiteral("normal"));
    cmd.flags = flags;
    GapProcess p(cmd);
    GapProcessRecorder rec(&p);
    p.start();
    QTRY_COMPARE(rec.prompts, 1);
    QCOMPARE(rec.events.first(), QStringLiteral("started:%1:cannot load workspace\n").arg(result));
}

void tst_GapProcess::fallbackFailsToo()
{
    GapProcess p(command(QStringLiteral("die"), QStringLiteral("die")));
    GapProcessRecorder rec(&p);
    p.start();
    QTRY_COMPARE(p.state(), GapProcess::Dead);
    QTest::qWait(200);
    QCOMPARE(rec.events, QStringList{"error:3:0:cannot load workspace\n"});
}

void tst_GapProcess::missingExecutable()
{
    GapCommand cmd;
    cmd.args = QStringList{QStringLiteral("/nonexistent/gap")};
    GapProcess p(cmd);
    GapProcessRecorder rec(&p);
    p.start();
    QTRY_COMPARE(rec.events.size(), 1);
    QCOMPARE(rec.events.first(), QStringLiteral("error:-1:1:"));
    QCOMPARE(p.state(), GapProcess::Dead);
}

void tst_GapProcess::interrupt()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->sendIntr(); // at a prompt: nothing happens
    p->writeInput({"loop"}, false);
    QTest::qWait(100);
    QCOMPARE(rec.prompts, 1);
    p->sendIntr();
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(rec.events.last(), QStringLiteral("prompt:brk> :0"));
}

// GAP learns its session key from its first input line, never from its environment, which
// every program it starts would inherit; the fallback gets a key of its own the same way.
void tst_GapProcess::keyOnlyOnStandardInput()
{
    for (const QString &fallback : {QString(), QStringLiteral("normal")}) {
        GapProcess p(fallback.isEmpty() ? command(QStringLiteral("normal"))
                                        : command(QStringLiteral("die"), fallback));
        GapProcessRecorder rec(&p);
        p.start();
        QTRY_COMPARE(rec.prompts, 1);
        p.writeInput({"env VESK_SESSION_KEY"}, false);
        QTRY_COMPARE(rec.prompts, 2);
        QCOMPARE(rec.outputText, QStringLiteral("VESK_SESSION_KEY unset\n"));
    }
}

void tst_GapProcess::inputWaitsForThePrompt()
{
    // GAP's prompt hook reads a control line before each input: input while GAP computes waits
    // for the next prompt.
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"loop"}, false);
    p->writeInput({"after the loop"}, false);
    QTest::qWait(200);
    p->sendIntr();
    QTRY_COMPARE(rec.prompts, 3);
    QVERIFY2(!rec.outputText.contains(QLatin1String("input while busy")),
             qPrintable(rec.outputText));
    QVERIFY(rec.outputText.endsWith(QLatin1String("echo: after the loop\n")));
    QCOMPARE(p->state(), GapProcess::InPrompt);
}

void tst_GapProcess::widthToldAtPrompts()
{
    GapProcess p(command(QStringLiteral("normal")), 120);
    GapProcessRecorder rec(&p);
    p.start();
    QTRY_COMPARE(rec.prompts, 1);
    const auto lastLine = [&] {
        const QStringList lines = rec.outputText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.last();
    };
    // At the start, and at the prompt at once; once for each new width.
    p.writeInput({"widths"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    QCOMPARE(lastLine(), QStringLiteral("widths:120"));
    p.setScreenWidth(100);
    p.setScreenWidth(100);
    p.writeInput({"widths"}, false);
    QTRY_COMPARE(rec.prompts, 3);
    QCOMPARE(lastLine(), QStringLiteral("widths:120,100"));

    // While GAP computes, the width waits for its prompt.
    p.writeInput({"loop"}, false);
    QTest::qWait(100);
    p.setScreenWidth(90);
    QTest::qWait(200);
    p.sendIntr();
    QTRY_COMPARE(rec.prompts, 4);
    QVERIFY2(!rec.outputText.contains(QLatin1String("input while busy")),
             qPrintable(rec.outputText));
    // GAP's own bounds; 0 leaves the width as it is.
    p.setScreenWidth(5);
    p.setScreenWidth(0);
    p.writeInput({"widths"}, false);
    QTRY_COMPARE(rec.prompts, 5);
    QCOMPARE(lastLine(), QStringLiteral("widths:120,100,90,20"));
}

void tst_GapProcess::finishedAfterStart()
{
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"exit 5"}, false);
    QTRY_COMPARE(p->state(), GapProcess::Dead);
    QCOMPARE(rec.events.last(), QStringLiteral("finished:5:0"));
}

void tst_GapProcess::misuse()
{
    GapProcess p(command(QStringLiteral("normal")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("writeChild.*assertion `proc' failed"));
    p.writeInput({"1;"}, false);
    p.start();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("start.*assertion `!proc' failed"));
    p.start();
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("writeInput.*assertion `!lines.isEmpty\\(\\)' failed"));
    p.writeInput({}, false);
    CommandEnds ends;
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::GapProcess::runCommand",
                                                    "assertion `!command.isEmpty()' failed"));
    QVERIFY(!p.runCommand(QString(), QString(), QString(), &ends, ends.callback()));
}

void tst_GapProcess::closingKillsWithoutBlocking()
{
    QTRY_COMPARE(vesk::ProcessReaper::liveCount(), 0);
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"loop"}, false);
    const qint64 pid = p->processId();
    QVERIFY(pid > 0);
    const int before = rec.events.size();
    p.reset(); // the worksheet is closed while GAP computes
    QCOMPARE(rec.events.size(), before);
    // The process object waits for the killed child, then goes away.
    QTRY_COMPARE(vesk::ProcessReaper::liveCount(), 0);
    // Killed and reaped: no zombie is left behind.
    QVERIFY(::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
}

// At the application's end no event loop reports a killed child's end: the process objects
// still waiting for theirs finish the job (the application object runs this as it goes), and
// those still in use are left to their owners.
void tst_GapProcess::abandonedChildrenReapedAtTheEnd()
{
    QTRY_COMPARE(vesk::ProcessReaper::liveCount(), 0);
    auto kept = startUp();
    auto closed = startUp();
    GapProcessRecorder keptRec(kept.get()), closedRec(closed.get());
    QTRY_COMPARE(keptRec.prompts, 1);
    QTRY_COMPARE(closedRec.prompts, 1);
    closed->writeInput({"loop"}, false);
    const qint64 pid = closed->processId();
    closed.reset();
    QCOMPARE(vesk::ProcessReaper::liveCount(), 2);
    vesk::ProcessReaper::reapAbandoned();
    QCOMPARE(vesk::ProcessReaper::liveCount(), 1);
    QVERIFY(::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
    QVERIFY(kept->processId() > 0);
    kept->writeInput({"still here"}, false);
    QTRY_COMPARE(keptRec.prompts, 2);
}

void tst_GapProcess::linesGoAsTyped_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("answer");

    QTest::newRow("comments and all")
        << QStringList{"x := 1; # one", "# two", ""} << "echo: x := 1; # one # two \n";
    // GAP's reader takes a line in pieces of 32766 bytes, its prompt hook running before each.
    const QString longLine(40000, QLatin1Char('a'));
    QTest::newRow("a line GAP reads in two pieces")
        << QStringList{longLine, "b"} << "echo: " + longLine + " b\n";
    const QString euros(10922, QChar(0x20ac)); // 32766 bytes and the line end: two pieces
    QTest::newRow("counted in bytes, not characters")
        << QStringList{euros, "c"} << "echo: " + euros + " c\n";
    QTest::newRow("a line break inside a line")
        << QStringList{"d := \"\"\"x\ny\"\"\";"} << "echo: d := \"\"\"x y\"\"\";\n";
}

// An input's lines go as they are, each a line of GAP's input; GAP answers the input once, and
// tells the number its first line gets. What the front end sends on its own (control lines, a
// hidden command) counts no line.
void tst_GapProcess::linesGoAsTyped()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, answer);
    auto p = startUp();
    GapProcessRecorder rec(p.get());
    QSignalSpy firstLines(p.get(), &GapProcess::inputLine);
    QTRY_COMPARE(rec.prompts, 1);
    p->writeInput({"a;"}, false);
    QTRY_COMPARE(rec.prompts, 2);
    CommandEnds ends;
    QVERIFY(p->runCommand(QStringLiteral("run-command"), QString(), QStringLiteral("1+1;\n"), &ends,
                          ends.callback()));
    QTRY_COMPARE(ends.results.size(), 1);
    rec.outputText.clear();
    p->writeInput(lines, false);
    QTRY_COMPARE(rec.prompts, 3);
    QCOMPARE(rec.outputText, answer);
    p->writeInput({"e;"}, false);
    QTRY_COMPARE(rec.prompts, 4);
    QTest::qWait(100);
    QCOMPARE(rec.prompts, 4);
    const int count = int(lines.join(QLatin1Char('\n')).count(QLatin1Char('\n'))) + 1;
    QCOMPARE(firstLines.size(), 3);
    QCOMPARE(firstLines.at(0).at(0).toInt(), 1);
    QCOMPARE(firstLines.at(1).at(0).toInt(), 2);
    QCOMPARE(firstLines.at(2).at(0).toInt(), 2 + count);
}

QTEST_GUILESS_MAIN(tst_GapProcess)
#include "tst_gapprocess.moc"
