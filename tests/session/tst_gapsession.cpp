#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapglobals.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/gapvariables.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace vesk;

// The GAP session against a stand-in GAP that speaks the protocol from a script.
class tst_GapSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void submissions_data();
    void submissions();
    void namesAndVariables();
    void stopAndRestart();
    void deletedWhileRunning();
    void jobQueue_data();
    void jobQueue();
    void interruptDropsTheQueue();
    void unansweredInterrupt_data();
    void unansweredInterrupt();
    void breakLoopHoldsTheQueue();
    void linesOfJobs();
    void remoteHelpPage_data();
    void remoteHelpPage();
    void helpAndSaveAnswerLater_data();
    void helpAndSaveAnswerLater();
    void oneRequestAtATime();
    void deletedWhileGapSaves();

private:
    // A fresh stand-in GAP in `mode`, waiting at its prompt.
    bool restartIn(const QString &mode);

    std::unique_ptr<GapSession> session;
    QStringList outputs;
    int prompts = 0;
};

void tst_GapSession::init()
{
    outputs.clear();
    prompts = 0;
    session = std::make_unique<GapSession>();
    session->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), QStringLiteral("normal")};
        return cmd;
    });
    connect(session.get(), &GapSession::output, this,
            [this](QString text, GapProcess::OutputType) { outputs << text; });
    connect(session.get(), &GapSession::prompt, this, [this](QString, bool) { ++prompts; });
    session->start();
    QTRY_COMPARE(session->state(), GapProcess::InPrompt);
}

void tst_GapSession::cleanup()
{
    session.reset();
}

void tst_GapSession::submissions_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("submission");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("errorLine");

    QTest::newRow("complete") << QStringList{"1+1;"} << int(GapSession::Sent) << "1+1;"
                              << "echo: 1+1;\n"
                              << -1;
    QTest::newRow("two lines, one line for GAP")
        << QStringList{"x := [ 1,", "2 ];"} << int(GapSession::Sent) << "x := [ 1,\n2 ];"
        << "echo: x := [ 1, 2 ];\n"
        << -1;
    QTest::newRow("comments go too")
        << QStringList{"x := 1; # one", "# two"} << int(GapSession::Sent) << "x := 1; \n"
        << "echo: x := 1; # one # two\n"
        << -1;
    QTest::newRow("comments alone are an input")
        << QStringList{"# a note"} << int(GapSession::Sent) << "# a note"
        << "echo: # a note\n"
        << -1;
    QTest::newRow("help, as a call of the support script")
        << QStringList{"?Size"} << int(GapSession::HelpSent) << "?Size"
        << "echo: \\$VESK_HELP(\"Size\");\n"
        << -1;
    QTest::newRow("incomplete") << QStringList{"for i in [1..2] do"} << int(GapSession::Incomplete)
                                << ""
                                << "" << -1;
    QTest::newRow("syntax error, nothing sent")
        << QStringList{"x := 1;", "1+;"} << int(GapSession::SyntaxErrors) << ""
        << "" << 1;
}

void tst_GapSession::submissions()
{
    QFETCH(QStringList, lines);
    QFETCH(int, submission);
    QFETCH(QString, history);
    QFETCH(QString, sent);
    QFETCH(int, errorLine);

    QList<ParseError> errors;
    QString historyText;
    QCOMPARE(int(session->submit(lines, &errors, &historyText)), submission);
    QCOMPARE(historyText, history);
    QCOMPARE(errors.isEmpty(), errorLine < 0);
    if (errorLine >= 0)
        QCOMPARE(errors.first().line, errorLine);
    if (submission == GapSession::Sent || submission == GapSession::HelpSent) {
        QCOMPARE(session->state(), GapProcess::Busy);
        // Busy: the next block waits.
        QCOMPARE(session->submit({"2;"}, nullptr, nullptr), GapSession::NotReady);
        QTRY_COMPARE(prompts, 2);
    }
    QCOMPARE(outputs.join(QString()), sent);
}

void tst_GapSession::namesAndVariables()
{
    // The first report holds GAP's names; input brings the changes and the new variables.
    QCOMPARE(session->globals()->names(), (QStringList{"a", "b"}));
    QCOMPARE(session->submit({"x := 1;"}, nullptr, nullptr), GapSession::Sent);
    QTRY_VERIFY(session->globals()->contains(QStringLiteral("x")));
    QTRY_COMPARE(session->variables()->description(QStringLiteral("x")),
                 QStringLiteral("integer: 1"));
    session->globals()->remove({QStringLiteral("x")});
    QCOMPARE(session->variables()->rowCount(), 0);
}

void tst_GapSession::stopAndRestart()
{
    QSignalSpy exited(session.get(), &GapSession::exited);
    session->restart();
    QCOMPARE(exited.size(), 1);
    QVERIFY(session->isRunning());
    QCOMPARE(session->state(), GapProcess::Starting);
    QTRY_COMPARE(session->state(), GapProcess::InPrompt);
    QCOMPARE(session->globals()->names(), (QStringList{"a", "b"})); // not doubled
    session->stop();
    QCOMPARE(exited.size(), 2);
    QCOMPARE(session->state(), GapProcess::Dead);
    QCOMPARE(session->submit({"1;"}, nullptr, nullptr), GapSession::NotReady);

    // GAP ending by itself is reported the same way.
    session->start();
    QTRY_COMPARE(session->state(), GapProcess::InPrompt);
    session->writeInput({"exit 4"}, false);
    QTRY_COMPARE(exited.size(), 3);
    QCOMPARE(exited.last().at(0).toInt(), 4);
    QVERIFY(!session->isRunning());
}

void tst_GapSession::deletedWhileRunning()
{
    QSignalSpy exited(session.get(), &GapSession::exited);
    session->writeInput({"loop"}, false);
    QCOMPARE(session->state(), GapProcess::Busy);
    // Deleting a session whose GAP computes emits nothing into its clients.
    int after = 0;
    connect(session.get(), &GapSession::stateChanged, this, [&after] { ++after; });
    session.reset();
    QCOMPARE(after, 0);
}

namespace {
// What became of a session's jobs: "S:text" when one starts, "F:text:status" when it ends.
struct JobLog {
    // A job may start before its id is known (at once, when GAP waits): texts are looked up last.
    QList<std::tuple<char, quint64, int>> events;
    QHash<quint64, QString> texts;
    explicit JobLog(GapSession *s)
    {
        QObject::connect(s, &GapSession::jobStarted, s, [this](quint64 id) {
            events.append({'S', id, 0});
        });
        QObject::connect(s, &GapSession::jobFinished, s, [this](quint64 id, int status) {
            events.append({'F', id, status});
        });
    }
    QString joined() const
    {
        QStringList out;
        for (const auto &[kind, id, status] : events) {
            out << (kind == 'S' ? QStringLiteral("S:%1").arg(texts.value(id))
                                : QStringLiteral("F:%1:%2").arg(texts.value(id)).arg(status));
        }
        return out.join(QLatin1Char('|'));
    }
};
} // namespace

void tst_GapSession::jobQueue_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<int>("run"); // 0: typed one by one; 1: a run; 2: a run that stops at errors
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("sent");

    // Statuses: 2 done, 3 failed, 5 dropped.
    QTest::newRow("typed ahead, in order")
        << QStringList{"nap;", "a;", "b;"} << 0 << "S:nap;|F:nap;:2|S:a;|F:a;:2|S:b;|F:b;:2"
        << "slept\necho: a;\necho: b;\n";
    QTest::newRow("an error stops no input typed ahead")
        << QStringList{"fail;", "a;"} << 0 << "S:fail;|F:fail;:3|S:a;|F:a;:2"
        << "Error, failed\necho: a;\n";
    QTest::newRow("printed text is no error")
        << QStringList{"Error;", "a;"} << 2 << "S:Error;|F:Error;:2|S:a;|F:a;:2"
        << "echo: Error;\necho: a;\n";
    QTest::newRow("a run stops where GAP reports an error")
        << QStringList{"a;", "fail;", "b;", "c;"} << 2
        << "S:a;|F:a;:2|S:fail;|F:fail;:3|F:b;:5|F:c;:5"
        << "echo: a;\nError, failed\n";
    QTest::newRow("a run goes past errors")
        << QStringList{"a;", "fail;", "b;", "c;"} << 1
        << "S:a;|F:a;:2|S:fail;|F:fail;:3|S:b;|F:b;:2|S:c;|F:c;:2"
        << "echo: a;\nError, failed\necho: b;\necho: c;\n";
    QTest::newRow("help goes alone in a run")
        << QStringList{"a;", "?Size", "b;", "c;"} << 2
        << "S:a;|F:a;:2|S:?Size|F:?Size:2|S:b;|F:b;:2|S:c;|F:c;:2"
        << "echo: a;\necho: \\$VESK_HELP(\"Size\");\necho: b;\necho: c;\n";
}

// Jobs run in order whether typed one by one while GAP computes or sent as a run in one write;
// GAP, never the printed text, says which failed, and a run that stops at errors drops the rest.
void tst_GapSession::jobQueue()
{
    QFETCH(QStringList, inputs);
    QFETCH(int, run);
    QFETCH(QString, expected);
    QFETCH(QString, sent);

    JobLog log(session.get());
    const quint64 runId = run == 0 ? 0 : session->startRun(run == 2);
    {
        const auto hold = run == 0 ? nullptr : session->holdJobs();
        for (const QString &input : inputs) {
            quint64 id = 0;
            const GapSession::Submission s =
                session->enqueue({input}, nullptr, nullptr, &id, runId);
            QVERIFY2(s == GapSession::Sent || s == GapSession::HelpSent || s == GapSession::Queued,
                     qPrintable(input));
            log.texts.insert(id, input);
        }
        QCOMPARE(session->queuedJobs(), run == 0 ? int(inputs.size()) - 1 : int(inputs.size()));
    }
    // The first prompt was GAP's start; the next ends the last job.
    QTRY_COMPARE(prompts, 2);
    QCOMPARE(log.joined(), expected);
    QCOMPARE(outputs.join(QString()), sent);
    QCOMPARE(session->queuedJobs(), 0);
    QCOMPARE(session->runningJob(), quint64(0));
    QCOMPARE(session->state(), GapProcess::InPrompt);
}

// Interrupt ends the running input; what waits after it never runs.
void tst_GapSession::unansweredInterrupt_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("then");
    // Answered: GAP never counts as not responding (the limit the program has).
    QTest::newRow("answered") << "spin;" << false << GapSession::interruptAnswerTimeout << "";
    // Never looks at an interrupt: only a restart helps.
    QTest::newRow("deaf") << "deaf;" << false << 300 << "restart";
    // Stopped (SIGSTOP) while it computes: it answers once it goes on.
    QTest::newRow("stopped") << "spin;" << true << 300 << "go on";
    // The interrupt was lost: now a second one may go, and is answered.
    QTest::newRow("lost") << "numb;" << false << 300 << "interrupt again";
}

// An interrupt GAP does not answer with its prompt in time makes it not responding, until a
// prompt comes after all or GAP is restarted.
void tst_GapSession::unansweredInterrupt()
{
    QFETCH(QString, input);
    QFETCH(bool, stopped);
    QFETCH(int, limit);
    QFETCH(QString, then);
    const int programLimit = GapSession::interruptAnswerTimeout;
    const auto restore = qScopeGuard([=] { GapSession::interruptAnswerTimeout = programLimit; });
    GapSession::interruptAnswerTimeout = limit;
    QSignalSpy changes(session.get(), &GapSession::respondingChanged);
    QSignalSpy finished(session.get(), &GapSession::jobFinished);
    QCOMPARE(session->enqueue({input}, nullptr, nullptr), GapSession::Sent);
    QCOMPARE(session->state(), GapProcess::Busy);
    if (stopped)
        QCOMPARE(::kill(pid_t(session->processId()), SIGSTOP), 0);
    session->interrupt();
    if (then.isEmpty()) {
        QTRY_COMPARE(prompts, 2);
        QVERIFY(session->isResponding());
        QVERIFY(changes.isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!session->isResponding(), 30000);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toBool(), false);
    QCOMPARE(session->state(), GapProcess::Busy);
    QCOMPARE(prompts, 1);
    if (then == QLatin1String("restart")) {
        session->restart();
        QTRY_COMPARE(session->state(), GapProcess::InPrompt);
    } else {
        if (stopped)
            QCOMPARE(::kill(pid_t(session->processId()), SIGCONT), 0);
        else
            session->interrupt();
        QTRY_COMPARE(prompts, 2);
        QCOMPARE(finished.last().at(1).toInt(), int(GapJob::Interrupted));
    }
    QVERIFY(session->isResponding());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().first().toBool(), true);
    QCOMPARE(session->submit({"1+1;"}, nullptr, nullptr), GapSession::Sent);
    QTRY_VERIFY(outputs.endsWith(QStringLiteral("echo: 1+1;\n")));
}

void tst_GapSession::interruptDropsTheQueue()
{
    JobLog log(session.get());
    for (const QString &input :
         {QStringLiteral("spin;"), QStringLiteral("a;"), QStringLiteral("b;")}) {
        quint64 id = 0;
        session->enqueue({input}, nullptr, nullptr, &id);
        log.texts.insert(id, input);
    }
    QTest::qWait(100);
    session->interrupt();
    QTRY_COMPARE(prompts, 2);
    QCOMPARE(log.joined(), QStringLiteral("S:spin;|F:a;:5|F:b;:5|F:spin;:4"));
    QCOMPARE(session->queuedJobs(), 0);
    QCOMPARE(session->submit({"c;"}, nullptr, nullptr), GapSession::Sent);
    QTRY_COMPARE(prompts, 3);
}

// In GAP's break loop inputs entered there run at once; those queued before wait until GAP is
// back at its top level.
void tst_GapSession::breakLoopHoldsTheQueue()
{
    JobLog log(session.get());
    const auto add = [&](const QString &input) {
        quint64 id = 0;
        session->enqueue({input}, nullptr, nullptr, &id);
        log.texts.insert(id, input);
    };
    add(QStringLiteral("brk;"));
    add(QStringLiteral("later;"));
    QTRY_COMPARE(prompts, 2);
    QVERIFY(session->inBreakLoop());
    QCOMPARE(log.joined(), QStringLiteral("S:brk;|F:brk;:3"));
    QCOMPARE(session->queuedJobs(), 1);
    add(QStringLiteral("quit;"));
    QTRY_COMPARE(prompts, 3);
    QVERIFY(!session->inBreakLoop());
    QCOMPARE(log.joined(), QStringLiteral("S:brk;|F:brk;:3|S:quit;|F:quit;:2|S:later;|F:later;:2"));
}

// Each job knows the lines of GAP's standard input it took, as GAP numbers them: the inputs of a
// batch one after the other, none for those of the break loop, afresh after a restart.
void tst_GapSession::linesOfJobs()
{
    QList<quint64> ids;
    const auto add = [&](const QStringList &lines, quint64 run = 0) {
        quint64 id = 0;
        session->enqueue(lines, nullptr, nullptr, &id, run);
        ids << id;
    };
    const quint64 run = session->startRun(false);
    {
        const auto hold = session->holdJobs();
        add({"a;"}, run);
        add({"b;", "# c"}, run);
        add({"d;"}, run);
    }
    QTRY_COMPARE(prompts, 2);
    add({"e;", "f;"});
    QTRY_COMPARE(prompts, 3);
    add({"brk;"});
    QTRY_COMPARE(prompts, 4);
    add({"quit;"});
    QTRY_COMPARE(prompts, 5);
    add({"g;"});
    QTRY_COMPARE(prompts, 6);
    // Line by line: the job of each, 0 past the last.
    const QList<quint64> expected{ids[0], ids[1], ids[1], ids[2], ids[3],
                                  ids[3], ids[4], ids[6], 0};
    for (int line = 1; line <= expected.size(); ++line)
        QCOMPARE(session->jobAtLine(line), expected.at(line - 1));
    QCOMPARE(session->jobAtLine(0), quint64(0));

    session->restart();
    QTRY_COMPARE(session->state(), GapProcess::InPrompt);
    QCOMPARE(session->jobAtLine(1), quint64(0));
    add({"h;"});
    QTRY_COMPARE(session->state(), GapProcess::InPrompt);
    QTRY_COMPARE(session->jobAtLine(1), ids.last());
}

void tst_GapSession::remoteHelpPage_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("opened");

    // A page of this computer's manuals, as a remote GAP of the same version names it.
    const QString here =
        QDir(GapOptions::rootDir()).filePath(QStringLiteral("doc/ref/chap30.html"));
    const QString version = installedGapVersion(GapOptions::rootDir());
    if (version.isEmpty() || !QFileInfo(here).isFile())
        QSKIP("GAP's manuals are not installed here");
    QTest::newRow("same version, page here") << version << here + "#X858ADA3B7A684421" << true;
    QTest::newRow("another version") << "4.11.0" << here << false;
    QTest::newRow("page only there")
        << version << QStringLiteral("/nowhere/doc/chap1.html") << false;
    QTest::newRow("unknown version") << QString() << here << false;
}

void tst_GapSession::remoteHelpPage()
{
    QFETCH(QString, version);
    QFETCH(QString, page);
    QFETCH(bool, opened);

    QSignalSpy help(session.get(), &GapSession::helpPage);
    session->writeInput(
        {QStringLiteral("helppage %1 gfile:%2").arg(version.isEmpty() ? "-" : version, page)},
        false);
    QTRY_COMPARE(prompts, 2);
    QCOMPARE(help.size(), 1);
    QCOMPARE(help.first().at(0).toString(), opened ? "gfile:" + page : QString());
    // The entry's text always comes along, decoded as UTF-8.
    QCOMPARE(help.first().at(1).toString(), QStringLiteral("  30.4-6 Size \u2023\n"));
    QVERIFY(outputs.isEmpty());
}

bool tst_GapSession::restartIn(const QString &mode)
{
    session->stop();
    session->setCommandFactory([mode](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), mode};
        return cmd;
    });
    session->start();
    return QTest::qWaitFor([this] { return session->state() == GapProcess::InPrompt; });
}

void tst_GapSession::helpAndSaveAnswerLater_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("save");
    QTest::addColumn<int>("found"); // help: the lookup's result; save: 1 saved, 0 not
    QTest::addColumn<QString>("error");

    QTest::newRow("help found") << "normal" << false << int(GapSession::HelpFound) << "";
    QTest::newRow("help, GAP silent")
        << "hush" << false << int(GapSession::HelpFailed) << "GAP did not answer within 0.2 s";
    QTest::newRow("save") << "workspaces" << true << 1 << "";
    QTest::newRow("save, GAP silent") << "hush" << true << 0 << "GAP did not answer within 0.2 s";
    QTest::newRow("save, GAP's answer not true")
        << "normal" << true << 0 << "unknown output: 'result of SaveWorkspace(\"";
}

// Help and saves go to GAP as hidden commands; their answer comes later, from the event loop.
void tst_GapSession::helpAndSaveAnswerLater()
{
    QFETCH(QString, mode);
    QFETCH(bool, save);
    QFETCH(int, found);
    QFETCH(QString, error);
    const int limit = GapProcess::commandTimeout;
    const auto restore = qScopeGuard([limit] { GapProcess::commandTimeout = limit; });
    // Short where GAP is silent: the stand-in saves in 300 ms.
    if (mode == QLatin1String("hush")) {
        GapProcess::commandTimeout = 200;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GAP did not answer"));
    }
    QVERIFY(restartIn(mode));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ws"));
    int calls = 0;
    int result = -1;
    QString said;
    QList<HelpEntry> entries;
    if (save) {
        session->saveWorkspace(path, [&](bool ok, const QString &why) {
            ++calls;
            result = ok ? 1 : 0;
            said = why;
        });
    } else {
        session->lookUpHelp(
            QStringLiteral("Size"),
            [&](GapSession::HelpLookup f, const QList<HelpEntry> &e, const QString &why) {
                ++calls;
                result = int(f);
                entries = e;
                said = why;
            });
    }
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
    QCOMPARE(result, found);
    QVERIFY2(error.isEmpty() ? said.isEmpty() : said.startsWith(error), qPrintable(said));
    if (result == int(GapSession::HelpFound) && !save) {
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().title, QStringLiteral("ref: Size"));
    }
    if (save)
        QCOMPARE(QFileInfo::exists(path), result == 1);
    QTest::qWait(300);
    QCOMPARE(calls, 1);
    QCOMPARE(outputs, QStringList());
}

// While one request waits for GAP, another is not ready; once it is done, the next one goes.
void tst_GapSession::oneRequestAtATime()
{
    QVERIFY(restartIn(QStringLiteral("workspaces")));
    QTemporaryDir dir;
    QList<int> ends;
    session->saveWorkspace(dir.filePath("ws"), [&](bool ok, const QString &) { ends << ok; });
    const auto help = [&](GapSession::HelpLookup f, const QList<HelpEntry> &, const QString &) {
        ends << 10 + int(f);
    };
    session->lookUpHelp(QStringLiteral("Size"), help);
    QCOMPARE(ends, QList<int>());
    QTRY_COMPARE(ends.size(), 2);
    QCOMPARE(ends, (QList<int>{10 + int(GapSession::HelpNotReady), 1}));
    session->lookUpHelp(QStringLiteral("Size"), help);
    QTRY_COMPARE(ends.size(), 3);
    QCOMPARE(ends.last(), 10 + int(GapSession::HelpFound));
    // GAP computing is not ready either.
    session->writeInput({QStringLiteral("loop")}, false);
    session->lookUpHelp(QStringLiteral("Size"), help);
    QTRY_COMPARE(ends.size(), 4);
    QCOMPARE(ends.last(), 10 + int(GapSession::HelpNotReady));
    session->interrupt();
}

// The window goes while GAP saves: nothing is called, nothing is left running.
void tst_GapSession::deletedWhileGapSaves()
{
    QVERIFY(restartIn(QStringLiteral("workspaces")));
    QTemporaryDir dir;
    int calls = 0;
    session->saveWorkspace(dir.filePath("ws"), [&](bool, const QString &) { ++calls; });
    session.reset();
    QTest::qWait(500);
    QCOMPARE(calls, 0);
}

QTEST_GUILESS_MAIN(tst_GapSession)
#include "tst_gapsession.moc"
