#include "gapprocessrecorder.h"
#include "sshdfixture.h"
#include "vesk/base/appcore.h"
#include "vesk/proc/gapconnection.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/proc/gaptransport.h"
#include "vesk/proc/sshtransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <csignal>

using namespace vesk;

namespace {

const QString key = QStringLiteral("00112233445566778899aabbccddeeff");

// One transport and everything it reported.
struct Run {
    std::unique_ptr<GapTransport> t;
    QByteArray out;
    bool started = false;
    QString failed;
    bool ended = false;
    int code = -2;
    QProcess::ExitStatus status = QProcess::NormalExit;
    QString reason;

    explicit Run(std::unique_ptr<GapTransport> transport) : t(std::move(transport))
    {
        QObject::connect(t.get(), &GapTransport::started, [this] { started = true; });
        QObject::connect(t.get(), &GapTransport::output, [this](const QByteArray &b) { out += b; });
        QObject::connect(t.get(), &GapTransport::failedToStart, [this](const QString &why) {
            failed = why;
            ended = true;
        });
        QObject::connect(t.get(), &GapTransport::finished,
                         [this](int c, QProcess::ExitStatus s, const QString &why) {
                             code = c;
                             status = s;
                             reason = why;
                             ended = true;
                         });
    }

    void start(const QString &mode)
    {
        t->start(QStringLiteral(FAKEGAP), {mode}, QString(),
                 {{QStringLiteral("VESK_SESSION_KEY"), key}});
    }

    int prompts() const { return int(out.count("@VESK" + key.toLatin1() + "@vprompt:")); }
};

bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The process id of the control master behind a transport's socket, or 0 when none answers.
qint64 masterPid(const SshTransport &ssh)
{
    QProcess check;
    check.start(QStringLiteral("ssh"), QStringList{"-O", "check"} + ssh.sshArguments(QString()));
    if (!check.waitForFinished(30000))
        return 0;
    const QString said = QString::fromLocal8Bit(check.readAllStandardError());
    const QRegularExpressionMatch m = QRegularExpression("pid=(\\d+)").match(said);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// A process's command line, its words joined by blanks; empty for a process gone.
QByteArray commandLine(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().replace('\0', ' ') : QByteArray();
}

// Processes of this computer whose command line holds `text`, this test's own left out.
QList<qint64> processesWith(const QByteArray &text)
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && pid != QCoreApplication::applicationPid() && commandLine(pid).contains(text))
            found << pid;
    }
    return found;
}

// Gone, or a zombie nobody waits for (an orphan's new parent may not reap it).
bool processEnded(qint64 pid)
{
    if (processGone(pid))
        return true;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = f.readAll();
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 || stat.mid(end + 2, 1) == "Z";
}

} // namespace

// The transports against the fake GAP: on this computer, and through ssh to a server of the
// test's own on 127.0.0.1.
class tst_GapTransport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void connectionPreference_data();
    void connectionPreference();
    void conversation_data();
    void conversation();
    void missingProgram_data();
    void missingProgram();
    void fileTransfer_data();
    void fileTransfer();
    void keyNeverOnACommandLine();
    void closingCleansUp();
    void interruptsWithAndWithoutTheirSession_data();
    void interruptsWithAndWithoutTheirSession();
    void connectionServesTheNextGap();
    void loginRefused_data();
    void loginRefused();
    void connectionLost_data();
    void connectionLost();
    void filesTravelBeforeTheStart();
    void gapEndsWithThisProgram_data();
    void gapEndsWithThisProgram();
    void remoteGapEndsWithItsSession();

private:
    std::unique_ptr<GapTransport> transport(bool ssh);
    void needSshd();

    SshdFixture sshd;
    QString sshdProblem;
};

void tst_GapTransport::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    sshdProblem = sshd.start();
    if (!sshdProblem.isEmpty())
        qWarning("ssh tests are skipped: %s", qPrintable(sshdProblem));
}

void tst_GapTransport::cleanupTestCase()
{
    AppCore::removeTopTempDir();
}

void tst_GapTransport::cleanup()
{
    // Closed connections clean up the remote side in the background: let them finish. Every
    // test starts with connections of its own.
    SshTransport::closeIdleConnections();
    QTRY_COMPARE_WITH_TIMEOUT(SshTransport::cleanupsRunning(), 0, 40000);
}

void tst_GapTransport::needSshd()
{
    if (!sshdProblem.isEmpty())
        QSKIP(qPrintable(sshdProblem));
}

std::unique_ptr<GapTransport> tst_GapTransport::transport(bool ssh)
{
    return makeTransport(ssh ? sshd.connection() : GapConnection());
}

void tst_GapTransport::connectionPreference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("local") << "local" << true << ""
                           << "" << 0;
    QTest::newRow("empty") << "" << true << ""
                           << "" << 0;
    QTest::newRow("host") << "ssh:gap.example.org" << true << ""
                          << "gap.example.org" << 0;
    QTest::newRow("all") << "ssh:me@host-1:2222" << true << "me"
                         << "host-1" << 2222;
    QTest::newRow("ipv6") << "ssh:[::1]:22" << true << ""
                          << "::1" << 22;
    QTest::newRow("option as host") << "ssh:-oProxyCommand=touch${IFS}x" << false << ""
                                    << "" << 0;
    QTest::newRow("option as user") << "ssh:-l@host" << false << ""
                                    << "" << 0;
    QTest::newRow("blank in host") << "ssh:a b" << false << ""
                                   << "" << 0;
    QTest::newRow("bad port") << "ssh:host:99999" << false << ""
                              << "" << 0;
    QTest::newRow("no host") << "ssh:" << false << ""
                             << "" << 0;
    QTest::newRow("other scheme") << "telnet:host" << false << ""
                                  << "" << 0;
}

void tst_GapTransport::connectionPreference()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const GapConnection c = GapConnection::fromPreference(text, QStringLiteral(" gap -m 1g "));
    QCOMPARE(c.error.isEmpty(), valid);
    if (!valid) {
        QVERIFY(c.error.contains(text));
        // A connection with an error never runs anything.
        Run run(makeTransport(c));
        run.start(QStringLiteral("normal"));
        QTRY_VERIFY(run.ended);
        QCOMPARE(run.failed, c.error);
        return;
    }
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QCOMPARE(c.user, user);
    QCOMPARE(c.host, host);
    QCOMPARE(c.port, port);
    QCOMPARE(c.remoteCommand, QStringLiteral("gap -m 1g"));
    // Written back, it reads the same.
    QCOMPARE(GapConnection::fromPreference(c.toPreference(), c.remoteCommand), c);
}

void tst_GapTransport::conversation_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::newRow("local") << false;
    QTest::newRow("ssh") << true;
}

void tst_GapTransport::conversation()
{
    QFETCH(bool, ssh);
    if (ssh)
        needSshd();
    Run run(transport(ssh));
    run.start(QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 1, 30000);
    QVERIFY(run.started);
    // GAP's output as it is: the banner, frames under the key from the environment.
    QVERIFY(run.out.startsWith(" GAP banner\n@VESK" + key.toLatin1() + "@vstatus:started"));
    QVERIFY(run.t->processId() > 0);

    run.t->write("hello\n");
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 2, 30000);
    QVERIFY(run.out.contains("echo: hello\n"));

    run.t->write("loop\n");
    QTest::qWait(200);
    QCOMPARE(run.prompts(), 2);
    run.t->interrupt();
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 3, 30000);
    QVERIFY(run.out.endsWith("Error, user interrupt\n@VESK" + key.toLatin1() + "@vprompt:brk> @VESK"
                             + key.toLatin1() + "@e\003"));

    run.t->write("exit 5\n");
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QCOMPARE(run.code, 5);
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.reason, QString()); // GAP ended on its own
    QVERIFY(run.failed.isEmpty());
}

void tst_GapTransport::missingProgram_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::newRow("local") << false;
    QTest::newRow("ssh") << true;
}

void tst_GapTransport::missingProgram()
{
    QFETCH(bool, ssh);
    if (ssh)
        needSshd();
    Run run(transport(ssh));
    run.t->start(QStringLiteral("/nonexistent/gap"), {QStringLiteral("-b")}, QString(), {});
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    if (!ssh) {
        QVERIFY(!run.started);
        QVERIFY(!run.failed.isEmpty());
        return;
    }
    // The remote shell runs, but not GAP: what it said is GAP's output, and the reason names
    // the command.
    QCOMPARE(run.code, 127);
    QVERIFY2(run.out.contains("/nonexistent/gap"), run.out.constData());
    QVERIFY2(run.reason.contains(QLatin1String("\"/nonexistent/gap\" was not found on ")),
             qPrintable(run.reason));
}

void tst_GapTransport::fileTransfer_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::newRow("local") << false;
    QTest::newRow("ssh") << true;
}

void tst_GapTransport::fileTransfer()
{
    QFETCH(bool, ssh);
    if (ssh)
        needSshd();
    Run run(transport(ssh));
    run.start(QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 1, 30000);

    QTemporaryDir local;
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i)
        bytes += char(i * 7 % 256);
    QFile f(local.filePath("sent"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    // A name a shell would take apart.
    const QString remote = run.t->remoteTempPath(QStringLiteral("it's a $(file) `x`"));
    QVERIFY(!remote.isEmpty());
    QVERIFY(run.t->remoteTempPath(QStringLiteral("../escape")).isEmpty());
    QString error;
    QVERIFY2(run.t->waitForTransfer(run.t->upload(f.fileName(), remote), &error),
             qPrintable(error));
    // GAP on the other side reads the file where the path says.
    run.t->write("cat " + remote.toLocal8Bit() + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 2, 30000);
    QVERIFY(run.out.contains(bytes));

    const QString back = local.filePath("received");
    QVERIFY2(run.t->waitForTransfer(run.t->download(remote, back), &error), qPrintable(error));
    QFile r(back);
    QVERIFY(r.open(QIODevice::ReadOnly));
    QCOMPARE(r.readAll(), bytes);

    // Failures say so and leave no file behind.
    const QString missing = local.filePath("missing");
    QVERIFY(!run.t->waitForTransfer(
        run.t->download(run.t->remoteTempPath(QStringLiteral("none")), missing), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(missing));
    QVERIFY(!run.t->waitForTransfer(run.t->upload(missing, remote), &error));
    QVERIFY(!error.isEmpty());
}

void tst_GapTransport::keyNeverOnACommandLine()
{
    needSshd();
    Run run(transport(true));
    auto *ssh = static_cast<SshTransport *>(run.t.get());
    run.start(QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 1, 30000);
    auto read = [](qint64 pid, const char *what) {
        QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The server is this computer: both ends can be looked at.
    const QByteArray client = read(ssh->sshProcessId(), "cmdline");
    const QByteArray remote = read(ssh->processId(), "cmdline");
    QVERIFY(client.contains("127.0.0.1"));
    QVERIFY(remote.contains("fakegap"));
    QVERIFY(!client.contains(key.toLatin1()));
    QVERIFY(!remote.contains(key.toLatin1()));
    // GAP has it in its environment all the same.
    QVERIFY(read(ssh->processId(), "environ").contains("VESK_SESSION_KEY=" + key.toLatin1()));
}

void tst_GapTransport::closingCleansUp()
{
    needSshd();
    Run run(transport(true));
    auto *ssh = static_cast<SshTransport *>(run.t.get());
    run.start(QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 1, 30000);
    run.t->write("loop\n");
    const qint64 pid = ssh->processId();
    const QString remoteDir = ssh->remoteTempDir();
    const QString controlDir = QFileInfo(ssh->controlPath()).absolutePath();
    const qint64 master = masterPid(*ssh);
    QVERIFY(master > 0);
    QVERIFY(QFileInfo(remoteDir + "/vesk.g").isFile());
    QVERIFY(QFileInfo(remoteDir + "/restore.g").isFile());
    QVERIFY(QFileInfo(controlDir).isDir());

    QElapsedTimer t;
    t.start();
    run.t.reset(); // the worksheet is closed while GAP computes
    QVERIFY(t.elapsed() < 1000);
    QVERIFY(!run.ended); // nothing is reported after close
    // GAP and its remote files go; the connection waits a while for the next GAP.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(remoteDir), 30000);
    QVERIFY(!processGone(master));
    // Ended, the connection and its local socket directory go too.
    SshTransport::closeIdleConnections();
    QTRY_VERIFY_WITH_TIMEOUT(processGone(master), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(controlDir), 30000);
}

void tst_GapTransport::interruptsWithAndWithoutTheirSession_data()
{
    QTest::addColumn<QString>("session");
    QTest::newRow("kept") << "kept";
    QTest::newRow("killed") << "killed";
    QTest::newRow("lost holding an interrupt") << "lost holding an interrupt";
}

// GAP through ssh is interrupted through a session kept open for that from its first input
// on, again and again; with that session gone, or lost before it passed an interrupt on, the
// interrupt still arrives. The session ends with GAP's.
void tst_GapTransport::interruptsWithAndWithoutTheirSession()
{
    QFETCH(QString, session);
    needSshd();
    Run run(transport(true));
    run.start(QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 1, 30000);
    run.t->write("hello\n");
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 2, 30000);
    // The server is this computer: both ends of the session can be seen, the local ssh and the
    // remote shell.
    const QByteArray loop = "kill -INT " + QByteArray::number(run.t->processId()) + ' ';
    QTRY_COMPARE_WITH_TIMEOUT(processesWith(loop).size(), 2, 30000);
    qint64 remoteShell = 0;
    for (qint64 pid : processesWith(loop)) {
        if (!commandLine(pid).startsWith("ssh "))
            remoteShell = pid;
    }
    QVERIFY(remoteShell > 0);
    if (session == QLatin1String("killed")) {
        for (qint64 pid : processesWith(loop))
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(processesWith(loop).isEmpty(), 30000);
    }
    for (int i = 0; i < 3; ++i) {
        run.t->write("loop\n");
        QTest::qWait(100);
        QCOMPARE(run.prompts(), 2 + i);
        if (i == 0 && session == QLatin1String("lost holding an interrupt")) {
            // The remote shell stops before it reads the interrupt, and is then killed.
            QCOMPARE(::kill(pid_t(remoteShell), SIGSTOP), 0);
            run.t->interrupt();
            QTest::qWait(200);
            QCOMPARE(run.prompts(), 2);
            QCOMPARE(::kill(pid_t(remoteShell), SIGKILL), 0);
        } else {
            run.t->interrupt();
        }
        QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 3 + i, 30000);
        QVERIFY(run.out.endsWith("Error, user interrupt\n@VESK" + key.toLatin1()
                                 + "@vprompt:brk> @VESK" + key.toLatin1() + "@e\003"));
    }
    run.t.reset();
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(loop).isEmpty(), 30000);
}

void tst_GapTransport::connectionServesTheNextGap()
{
    needSshd();
    auto startOne = [this] {
        auto run = std::make_unique<Run>(transport(true));
        run->start(QStringLiteral("normal"));
        return run;
    };
    auto first = startOne();
    QTRY_VERIFY_WITH_TIMEOUT(first->prompts() == 1, 30000);
    const qint64 master = masterPid(static_cast<SshTransport &>(*first->t));
    QVERIFY(master > 0);

    // While a GAP runs, another one has a connection of its own.
    auto other = startOne();
    QTRY_VERIFY_WITH_TIMEOUT(other->prompts() == 1, 30000);
    const qint64 otherMaster = masterPid(static_cast<SshTransport &>(*other->t));
    QVERIFY(otherMaster > 0 && otherMaster != master);
    other.reset();
    SshTransport::closeIdleConnections();

    // A restart: the next GAP uses the connection the first one left.
    first.reset();
    auto second = startOne();
    QTRY_VERIFY_WITH_TIMEOUT(second->prompts() == 1, 30000);
    QCOMPARE(masterPid(static_cast<SshTransport &>(*second->t)), master);

    // A connection that was lost is not used again: the next GAP logs in afresh.
    QVERIFY(::kill(pid_t(master), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(second->ended, 30000);
    second.reset();
    auto third = startOne();
    QTRY_VERIFY_WITH_TIMEOUT(third->prompts() == 1, 30000);
    const qint64 thirdMaster = masterPid(static_cast<SshTransport &>(*third->t));
    QVERIFY(thirdMaster > 0 && thirdMaster != master);
}

void tst_GapTransport::loginRefused_data()
{
    QTest::addColumn<bool>("unknownHost");
    QTest::addColumn<QString>("sshSaid");
    QTest::newRow("key refused") << false << "Permission denied";
    QTest::newRow("unknown host key") << true << "Host key verification failed";
}

void tst_GapTransport::loginRefused()
{
    needSshd();
    QFETCH(bool, unknownHost);
    QFETCH(QString, sshSaid);
    const GapConnection c = unknownHost ? sshd.unknownHostConnection() : sshd.refusedConnection();
    Run run(makeTransport(c));
    run.start(QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QVERIFY(!run.started);
    // Never a question: a message that says what to do in a terminal.
    QVERIFY2(run.failed.contains(sshSaid), qPrintable(run.failed));
    QVERIFY(run.failed.contains(QStringLiteral("set up key authentication")));
    QVERIFY2(run.failed.contains(QStringLiteral("\"ssh -p %1 %2@127.0.0.1\" works in a terminal")
                                     .arg(sshd.port)
                                     .arg(c.user)),
             qPrintable(run.failed));
}

void tst_GapTransport::connectionLost_data()
{
    QTest::addColumn<bool>("master");
    QTest::newRow("ssh client killed") << false;
    QTest::newRow("connection killed") << true;
}

void tst_GapTransport::connectionLost()
{
    needSshd();
    QFETCH(bool, master);
    Run run(transport(true));
    auto *ssh = static_cast<SshTransport *>(run.t.get());
    run.start(QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 1, 30000);
    run.t->write("loop\n");
    const qint64 pid = ssh->processId();

    const qint64 victim = master ? masterPid(*ssh) : ssh->sshProcessId();
    QVERIFY(victim > 0);
    QVERIFY(::kill(pid_t(victim), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QVERIFY(run.failed.isEmpty());
    QVERIFY2(run.reason.startsWith(QStringLiteral("The connection to %1@127.0.0.1:%2 was lost")
                                       .arg(sshd.connection().user)
                                       .arg(sshd.port)),
             qPrintable(run.reason));
    if (master) {
        // Nobody can reach GAP any more: it does not stay behind computing.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);
    } else {
        run.t.reset();
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 30000);
    }
}

void tst_GapTransport::filesTravelBeforeTheStart()
{
    needSshd();
    QTemporaryDir local;
    const QString file = local.filePath("my workspace");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("saved state");
    f.close();

    // What the command builder makes for a remote workspace, run by GapProcess.
    GapCommand cmd;
    cmd.connection = sshd.connection();
    cmd.args = QStringList{QStringLiteral(FAKEGAP), "normal", "-L", file, get_restore_g()};
    cmd.uploads = QStringList{file};
    GapProcess p(cmd);
    GapProcessRecorder rec(&p);
    p.start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 1, 30000);
    QVERIFY(p.transport());
    const QString dir = p.transport()->remoteTempPath(QStringLiteral("x")).chopped(2);

    // GAP is given the remote copies: the workspace, and the bootstrap naming the remote script.
    p.writeInput({"args"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 2, 30000);
    const QString expected =
        QStringLiteral("args:normal|-L|%1/u0-my_workspace|%1/restore.g\n").arg(dir);
    QCOMPARE(rec.outputText, expected);
    p.writeInput({"cat " + dir + "/u0-my_workspace"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 3, 30000);
    QVERIFY(rec.outputText.endsWith(QLatin1String("saved state\n")));
    p.writeInput({"cat " + dir + "/restore.g"}, false);
    QTRY_COMPARE_WITH_TIMEOUT(rec.prompts, 4, 30000);
    QVERIFY(rec.outputText.contains(QStringLiteral("Read(\"%1/vesk.g\");").arg(dir)));
    QFile script(dir + "/vesk.g");
    QVERIFY(script.open(QIODevice::ReadOnly));
    QCOMPARE(script.readAll(), supportScriptText());
}

void tst_GapTransport::gapEndsWithThisProgram_data()
{
    QTest::addColumn<bool>("ssh");
    QTest::newRow("local") << false;
    QTest::newRow("ssh") << true;
}

// Killed outright while its GAP computes, the program leaves no GAP behind: a local one ends
// with it, a remote one with its ssh session.
void tst_GapTransport::gapEndsWithThisProgram()
{
    QFETCH(bool, ssh);
    // GAP computes: nothing it reads tells it to end.
    QStringList args{QStringLiteral("loop")};
    if (ssh) {
        needSshd();
        const GapConnection c = sshd.connection();
        args << c.toPreference() << c.sshOptions;
    } else {
        args << QStringLiteral("local");
    }
    args << QStringLiteral("--") << QStringLiteral(FAKEGAP) << QStringLiteral("normal");
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(GAPCHILD_HELPER), args);
    // Its standard output also has the traffic log ("<-- " lines).
    qint64 pid = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (pid == 0 && helper.canReadLine()) {
                QByteArray line = helper.readLine().trimmed();
                while (line.startsWith("<-- "))
                    line.remove(0, 4);
                if (line.startsWith("gap "))
                    pid = line.mid(4).toLongLong();
            }
            return pid != 0 || helper.state() == QProcess::NotRunning;
        }(),
        30000);
    QVERIFY(pid > 1 && !processEnded(pid));
    QVERIFY(commandLine(pid).contains("fakegap"));

    QCOMPARE(::kill(pid_t(helper.processId()), SIGKILL), 0);
    QVERIFY(helper.waitForFinished(30000));
    // At once for a local GAP; a remote one as soon as the server sees the session end.
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), ssh ? 10000 : 1000);
}

// However the session through which GAP runs ends (the ssh client killed, the transport never
// told), the remote GAP ends with it instead of computing on out of everybody's reach.
void tst_GapTransport::remoteGapEndsWithItsSession()
{
    needSshd();
    Run run(transport(true));
    auto *ssh = static_cast<SshTransport *>(run.t.get());
    run.start(QStringLiteral("normal"));
    QTRY_VERIFY_WITH_TIMEOUT(run.prompts() == 1, 30000);
    run.t->write("loop\n");
    const qint64 pid = ssh->processId();
    QVERIFY(pid > 1 && !processEnded(pid));
    QCOMPARE(::kill(pid_t(ssh->sshProcessId()), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(run.ended, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 10000);
    // The connection itself is kept: only the session ended.
    QVERIFY(masterPid(*ssh) > 0);
}

QTEST_GUILESS_MAIN(tst_GapTransport)
#include "tst_gaptransport.moc"
