/*
 * Checks how a GAP executable and its root are found, how the command line and its fallback are
 * put together, when a saved library workspace may be loaded, and how text is quoted in statements
 * for GAP. A fake installation of empty files in a temporary directory takes the place of a real
 * one. init() clears the preferences and the remembered workspace setup before each test, so a
 * test sets just what it needs. Files are not reset between tests: the workspace tests delete what
 * they must not find and set modification times ahead of the clock to fix which file is newer.
 */
#include "tests/funcmessage.h"
#include "vesk/base/appcore.h"
#include "vesk/base/notices.h"
#include "vesk/parser/parser.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace vesk;

namespace {
// Creates the file and its missing parent directories. Append mode leaves the contents of an
// existing file alone, and without a time its modification time stays as it was too. A failed
// check returns from this helper only; the calling test runs on, although it is marked as failed.
void touch(const QString &path, const QDateTime &when = QDateTime())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.close();
    if (when.isValid()) {
        // setFileTime() works on an open file only, hence the second open.
        QVERIFY(f.open(QIODevice::Append));
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
        f.close();
    }
}
} // namespace

// Finding GAP, the command lines, the automatic start-up workspace and the statements sent.
class tst_GapOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void splitArguments_data();
    void splitArguments();
    void commandLineWithoutWorkspace();
    void rootArgumentOnlyForTheCygwinExecutable_data();
    void rootArgumentOnlyForTheCygwinExecutable();
    void explicitWorkspaceHasAFallback();
    void settingsComeFromTheCaller_data();
    void settingsComeFromTheCaller();
    void sessionArgumentsOnEveryStart_data();
    void sessionArgumentsOnEveryStart();
    void defaultInstallation();
    void rootFromBinDirectory();
    void savedWorkspaceStaleness();
    void workspaceInitFileIsSafe();
    void savedWorkspaceIsPrivate();
    void statements_data();
    void statements();
    void escapedTextStaysOneString_data();
    void escapedTextStaysOneString();
    void bootstrapFiles();

private:
    // Made together with the test object, so the path is valid in initTestCase(), and removed with
    // it after the last test.
    QTemporaryDir fakeRoot;
    // Values set here reach GapOptions and makeGapCommand() without being passed to them, by way
    // of the stored preferences that init() clears.
    Prefs prefs;
};

void tst_GapOptions::initTestCase()
{
    // Qt derives the places of settings and user data from these names, so they are set before
    // initSettings().
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    AppCore::initSettings();
    // A fake GAP installation: bin/gap, lib/init.g, grp, and two packages.
    const QString r = fakeRoot.path();
    touch(r + "/bin/gap");
    // This takes the write permission away, so the file has to be created first.
    QFile::setPermissions(r + "/bin/gap", QFile::ReadOwner | QFile::ExeOwner);
    touch(r + "/lib/init.g");
    QDir().mkpath(r + "/grp");
    touch(r + "/pkg/alpha/init.g");
    touch(r + "/pkg/alpha/read.g");
    touch(r + "/pkg/alpha/PackageInfo.g");
    touch(r + "/pkg/beta/PackageInfo.g");
}

void tst_GapOptions::init()
{
    // Runs before each test and each table row. Without it a GapArgs or GapRootDir left by one
    // test would show up in the next command line.
    AppCore::settings(SettingsPrefs)->clear();
    // The last setup is remembered for the whole run, and a different one invalidates the saved
    // workspace. Left in place, the setup of one test could count as a change in the next.
    resetWorkspaceSetup();
}

void tst_GapOptions::splitArguments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("args");
    // Three quotes in a row stand for one literal quote, so x"""y becomes x"y. Two in a row merely
    // open and close an empty quoted part and vanish, as the row with a""b shows.
    QTest::newRow("quotes") << R"(-o 1g "a b" x"""y)" << QStringList{"-o", "1g", "a b", "x\"y"};
    QTest::newRow("blanks") << "  -m   64m\t-A " << QStringList{"-m", "64m", "-A"};
    QTest::newRow("two quotes") << R"(a""b)" << QStringList{"ab"};
    // A closing quote does not end the argument; the semicolon right after it still belongs to the
    // path.
    QTest::newRow("quoted blank joins")
        << R"(-l "/opt/my gap";)" << QStringList{"-l", "/opt/my gap;"};
    QTest::newRow("empty") << "" << QStringList();
}

void tst_GapOptions::splitArguments()
{
    QFETCH(QString, text);
    QFETCH(QStringList, args);
    QCOMPARE(splitGapArgs(text), args);
}

void tst_GapOptions::commandLineWithoutWorkspace()
{
    // Switched off so that neither loading nor saving the automatic workspace adds arguments to
    // the count below.
    prefs.setValue(Prefs::GapSaveWorkspace, false);
    prefs.setValue(Prefs::GapUseDefault, false);
    prefs.setValue(Prefs::GapExe, fakeRoot.path() + "/bin/gap");
    prefs.setValue(Prefs::GapArgs, QStringLiteral("-m 100m"));
    prefs.setValue(Prefs::GapExtraRoots, QStringList{"/opt/extra"});
    const GapCommand cmd = makeGapCommand(QString(), {"-n", "-T"});
    // The order is the program, the user's arguments, the session's arguments and then the extra
    // roots. The semicolon added to "/opt/extra" makes GAP put that directory in front of its own
    // roots instead of replacing them.
    QCOMPARE(cmd.args.mid(0, 7), (QStringList{fakeRoot.path() + "/bin/gap", "-m", "100m", "-n",
                                              "-T", "-l", "/opt/extra;"}));
    // Seven arguments are checked above and restore.g is the eighth, so nothing else can have
    // slipped in between.
    QCOMPARE(cmd.args.size(), 8);
    QVERIFY(cmd.args.last().endsWith(QLatin1String("/restore.g")));
    QVERIFY(cmd.fallbackArgs.isEmpty());
    QCOMPARE(cmd.flags, 0);
    QVERIFY(cmd.workingDir.isEmpty());
}

void tst_GapOptions::rootArgumentOnlyForTheCygwinExecutable_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<bool>("rootGiven");
    // The match ignores case and the directory in front of the file name.
    QTest::newRow("upper case") << "C:/GAP4R4/BIN/GAPW95.EXE" << true;
    QTest::newRow("batch file") << "gap.bat" << false;
    QTest::newRow("plain gap") << "/usr/bin/gap" << false;
}

void tst_GapOptions::rootArgumentOnlyForTheCygwinExecutable()
{
    QFETCH(QString, exe);
    QFETCH(bool, rootGiven);
    prefs.setValue(Prefs::GapSaveWorkspace, false);
    prefs.setValue(Prefs::GapUseDefault, false);
    prefs.setValue(Prefs::GapRootDir, fakeRoot.path());
    const GapCommand cmd = make_command_line(exe, {}, QString());
    // Extra roots would also add "-l". None are set, since init() cleared the preferences, so an
    // "-l" here can only come from the root directory.
    QCOMPARE(cmd.args.contains(QStringLiteral("-l")), rootGiven);
    if (rootGiven)
        QCOMPARE(cmd.args.at(cmd.args.indexOf(QStringLiteral("-l")) + 1), fakeRoot.path());
}

void tst_GapOptions::explicitWorkspaceHasAFallback()
{
    prefs.setValue(Prefs::GapUseDefault, false);
    prefs.setValue(Prefs::GapExe, fakeRoot.path() + "/bin/gap");
    const GapCommand cmd = makeGapCommand(QStringLiteral("/tmp/sheet/workspace"), {});
    QCOMPARE(cmd.flags, int(GapCommand::ExplicitWorkspace));
    // The workspace follows the program directly because no GAP arguments are set in this test.
    QCOMPARE(cmd.args.mid(1, 2), (QStringList{"-L", "/tmp/sheet/workspace"}));
    QCOMPARE(cmd.fallbackArgs.size(), 2); // GAP without any workspace, then restore.g
    QCOMPARE(cmd.fallbackArgs.last(), cmd.args.last());
}

void tst_GapOptions::settingsComeFromTheCaller_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QStringList>("head");
    QTest::addColumn<QStringList>("uploads");
    QTest::addColumn<int>("fallbackSize");
    // The expected arguments up to restore.g, which the test checks separately because its path is
    // known only at run time.
    const QStringList local{"/opt/gap/bin/gap", "-m", "1g", "-n", "-l", "/opt/extra;"};
    QTest::newRow("local") << "local"
                           << "" << local << QStringList() << 0;
    // The fallback is the same command without "-L" and its file: six arguments from the local
    // list and restore.g make 7. For ssh it is the remote command, "-n" and restore.g, which makes
    // 3.
    QTest::newRow("local workspace")
        << "local"
        << "/w/ws" << (local + QStringList{"-L", "/w/ws"}) << QStringList() << 7;
    // The remote GAP: its own command, none of the local installation's settings, no
    // automatic workspace; a workspace travels.
    QTest::newRow("ssh") << "ssh:me@far:2222"
                         << "" << QStringList{"gap -o 2g", "-n"} << QStringList() << 0;
    // The remote command stays one argument, blanks included, and is not split like the local
    // arguments. The workspace is listed for upload because the file lies on this computer; the
    // local rows upload nothing.
    QTest::newRow("ssh workspace")
        << "ssh:far"
        << "/w/ws" << QStringList{"gap -o 2g", "-n", "-L", "/w/ws"} << QStringList{"/w/ws"} << 3;
}

void tst_GapOptions::settingsComeFromTheCaller()
{
    QFETCH(QString, connection);
    QFETCH(QString, workspace);
    QFETCH(QStringList, head);
    QFETCH(QStringList, uploads);
    QFETCH(int, fallbackSize);
    // The preferences say otherwise: only the settings passed in count.
    prefs.setValue(Prefs::GapUseDefault, false);
    prefs.setValue(Prefs::GapExe, fakeRoot.path() + "/bin/gap");
    prefs.setValue(Prefs::GapArgs, QStringLiteral("-x 80"));
    GapStartSettings s;
    s.exe = QStringLiteral("/opt/gap/bin/gap");
    s.args = QStringLiteral("-m 1g");
    s.extraRoots = QStringList{"/opt/extra"};
    s.saveWorkspace = false;
    s.connection = GapConnection::fromPreference(connection, QStringLiteral("gap -o 2g"));
    const GapCommand cmd = makeGapCommand(s, workspace, {"-n"});
    QCOMPARE(cmd.args.mid(0, head.size()), head);
    // Exactly one argument follows the expected ones, and the next check shows that it is
    // restore.g.
    QCOMPARE(cmd.args.size(), head.size() + 1);
    // Comparing paths works because get_restore_g() returns the same path on each call, which
    // bootstrapFiles() checks.
    QCOMPARE(cmd.args.last(), get_restore_g());
    QCOMPARE(cmd.uploads, uploads);
    QCOMPARE(cmd.fallbackArgs.size(), fallbackSize);
    QCOMPARE(cmd.connection, s.connection);
    QCOMPARE(cmd.flags, workspace.isEmpty() ? 0 : int(GapCommand::ExplicitWorkspace));

    // A remote GAP never gets the automatic workspace, which lies on this computer.
    s.saveWorkspace = true;
    if (!s.connection.isLocal())
        QVERIFY(!makeGapCommand(s, QString(), {}).args.contains(QStringLiteral("-L")));
}

void tst_GapOptions::sessionArgumentsOnEveryStart_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<bool>("saveWorkspace");
    QTest::newRow("fresh") << "local"
                           << "" << false;
    QTest::newRow("automatic workspace") << "local"
                                         << "" << true;
    QTest::newRow("workspace archive") << "local"
                                       << "/w/ws" << false;
    QTest::newRow("ssh") << "ssh:far"
                         << "" << false;
    // Both a named workspace and the automatic one are asked for here, on a remote GAP.
    QTest::newRow("ssh workspace") << "ssh:far"
                                   << "/w/ws" << true;
}

void tst_GapOptions::sessionArgumentsOnEveryStart()
{
    QFETCH(QString, connection);
    QFETCH(QString, workspace);
    QFETCH(bool, saveWorkspace);
    GapStartSettings s;
    s.exe = QStringLiteral("/opt/gap/bin/gap");
    s.root = fakeRoot.path();
    s.saveWorkspace = saveWorkspace;
    s.connection = GapConnection::fromPreference(connection, QStringLiteral("gap"));
    // The first attempt and its fallback alike: the break loop off, the traceback on.
    const GapCommand cmd = makeGapCommand(s, workspace, sessionGapArgs());
    // A session that falls back must behave like one whose first attempt worked, so both argument
    // lists are checked. An empty fallback means there is no second attempt.
    for (const QStringList &args : {cmd.args, cmd.fallbackArgs}) {
        if (args.isEmpty())
            continue;
        QVERIFY2(args.contains(QStringLiteral("-T")), qPrintable(args.join(' ')));
        QVERIFY2(args.contains(QStringLiteral("--alwaystrace")), qPrintable(args.join(' ')));
    }
    // In these rows a fallback exists exactly when a workspace was named.
    QCOMPARE(cmd.fallbackArgs.isEmpty(), workspace.isEmpty());
}

void tst_GapOptions::defaultInstallation()
{
    // On this platform the default is the GAP on PATH, with the root found without starting it.
    const QByteArray oldPath = qgetenv("PATH");
    // PATH holds nothing but the fake bin directory, so a GAP installed on the test machine cannot
    // be found instead.
    qputenv("PATH", QFile::encodeName(fakeRoot.path() + "/bin"));
    QCOMPARE(GapOptions::defaultExe(), fakeRoot.path() + "/bin/gap");
    // No preference is set, so exe() has to arrive at the default.
    QCOMPARE(GapOptions::exe(), fakeRoot.path() + "/bin/gap");
    qputenv("PATH", oldPath);
    QCOMPARE(findProgram(QStringLiteral("no-such-program-here")), QString());
    // An absolute path is not searched for on PATH. It comes back as given, even for this file,
    // which was created without execute permission.
    QCOMPARE(findProgram(fakeRoot.path() + "/lib/init.g"), fakeRoot.path() + "/lib/init.g");
}

void tst_GapOptions::rootFromBinDirectory()
{
    QCOMPARE(GapOptions::rootForExe(fakeRoot.path() + "/bin/gap"), fakeRoot.path());
    // A file that does not lie in a bin directory yields no root.
    QCOMPARE(GapOptions::rootForExe(fakeRoot.path() + "/lib/init.g"), QString());
    // A relative path is refused with a logged message and an empty result, since its meaning
    // would depend on the current directory.
    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::GapOptions::rootForExe",
                                                    "assertion `fi.isAbsolute()' failed"));
    QCOMPARE(GapOptions::rootForExe(QStringLiteral("bin/gap")), QString());

    QTemporaryDir links;
    // The link lies in a directory with no GAP around it, so the root can be found only by
    // following the link to its target.
    QVERIFY(QFile::link(fakeRoot.path() + "/bin/gap", links.filePath("gap")));
    QCOMPARE(GapOptions::rootForExe(links.filePath("gap")), fakeRoot.path());

    prefs.setValue(Prefs::GapUseDefault, false);
    prefs.setValue(Prefs::GapExe, fakeRoot.path() + "/bin/gap");
    QCOMPARE(GapOptions::rootDir(), fakeRoot.path());
    // A root set by the user wins over the one derived from the program, and it is taken as given,
    // whether or not the directory exists.
    prefs.setValue(Prefs::GapRootDir, QStringLiteral("/somewhere"));
    QCOMPARE(GapOptions::rootDir(), QStringLiteral("/somewhere"));
}

// The steps build on one another: each starts from the ini file and the modification times that
// the one before left behind, so they cannot be reordered.
void tst_GapOptions::savedWorkspaceStaleness()
{
    const QString ini = AppCore::userDataDir("workspace.ini");
    const QString ws = AppCore::userDataDir("workspace");
    // Leftovers from an earlier test or run would make the first check find an ini file.
    QFile::remove(ini);
    QFile::remove(ws);
    QFile::remove(ws + ".gz");
    WorkspaceSetup setup{fakeRoot.path() + "/bin/gap", fakeRoot.path(), {}, QString()};
    QString file;

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ini file '.*' does not exist$"));
    // Even when the answer is no, the check fills in where the workspace belongs and writes the
    // ini file that the next check compares with.
    QVERIFY(!checkSavedWorkspace(setup, file));
    QCOMPARE(file, ws);
    // Opened after the check, so it reads what was written to disk.
    QSettings written(ini, QSettings::IniFormat);
    QCOMPARE(written.value("Workspace/version").toString(), QStringLiteral("1.0"));
    // Six is also the number of files initTestCase() created: gap, lib/init.g, three files in
    // alpha and one in beta.
    QCOMPARE(written.value("Workspace/files").toStringList().size(), 6);

    // The ini file now matches, so what is missing this time is the workspace itself.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^workspace file .* does not exist$"));
    QVERIFY(!checkSavedWorkspace(setup, file));

    // GAP saved the workspace: now it is used.
    touch(ws, QDateTime::currentDateTime().addSecs(10));
    QVERIFY(checkSavedWorkspace(setup, file));
    QCOMPARE(file, ws);

    // Only a compressed copy: still found, named without ".gz".
    QVERIFY(QFile::rename(ws, ws + ".gz"));
    QVERIFY(checkSavedWorkspace(setup, file));
    QCOMPARE(file, ws);
    QVERIFY(QFile::rename(ws + ".gz", ws));

    // A package's read.g changed after the workspace was saved.
    touch(fakeRoot.path() + "/pkg/alpha/read.g", QDateTime::currentDateTime().addSecs(20));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("read.g\" is newer than \""));
    QVERIFY(!checkSavedWorkspace(setup, file));
    touch(ws, QDateTime::currentDateTime().addSecs(30));
    QVERIFY(checkSavedWorkspace(setup, file));

    // A new package.
    touch(fakeRoot.path() + "/pkg/gamma/init.g", QDateTime::currentDateTime().addSecs(-100));
    QTest::ignoreMessage(QtDebugMsg, "list of filenames changed");
    QVERIFY(!checkSavedWorkspace(setup, file));
    // The failed check stored the new list, so the same files pass now although the workspace was
    // not touched.
    QVERIFY(checkSavedWorkspace(setup, file));

    // A changed setup in this run invalidates it once.
    WorkspaceSetup other = setup;
    other.args = QStringLiteral("-m 1g");
    QVERIFY(!checkSavedWorkspace(other, file));
    QVERIFY(checkSavedWorkspace(other, file));
    // Removed so that later tests find the list of packages that initTestCase() set up.
    QVERIFY(QFile::remove(fakeRoot.path() + "/pkg/gamma/init.g"));
}

// The library workspace GAP saves in the data directory is the user's alone from the start, and
// one others could have changed is not loaded (nor a new one saved there).
void tst_GapOptions::savedWorkspaceIsPrivate()
{
    const QString ini = AppCore::userDataDir("workspace.ini");
    const QString ws = AppCore::userDataDir("workspace");
    for (const QString &f : {ini, ws, ws + ".gz"})
        QFile::remove(f);
    GapStartSettings s;
    s.exe = fakeRoot.path() + "/bin/gap";
    s.root = fakeRoot.path();
    s.saveWorkspace = true;
    // With this mask a file created in the ordinary way gets 0666 less 022, that is 0644. The 0600
    // expected below can then come only from the code setting the mode itself.
    const mode_t mask = ::umask(022);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^ini file '.*' does not exist$"));
    const GapCommand saving = makeGapCommand(s, QString(), {});
    ::umask(mask);
    QVERIFY(!saving.args.contains(QStringLiteral("-L")));
    // With nothing to load, the command carries the script that saves a workspace instead of "-L".
    QVERIFY(saving.args.filter(QStringLiteral("save-workspace.g")).size() == 1);
    // GAP saves into an existing file without changing its mode.
    QCOMPARE(QFileInfo(ws).size(), 0);
    for (const QString &f : {ini, ws}) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(f).constData(), &st), 0);
        // The mask removes the file type bits from st_mode and leaves the permissions.
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }
    // GAP saved it: loaded from now on (later than the files the tests above made newer).
    touch(ws, QDateTime::currentDateTime().addSecs(60));
    QVERIFY(makeGapCommand(s, QString(), {}).args.contains(QStringLiteral("-L")));

    const QString dir = AppCore::userDataDir();
    // Whoever may write to the directory can replace the files in it, whatever their own modes
    // are, so 0600 on the workspace is not enough.
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    Notices::forget();
    QSignalSpy notices(Notices::instance(), &Notices::posted);
    const GapCommand refused = makeGapCommand(s, QString(), {});
    // Put back before the checks, because a failing check returns at once and would leave the
    // directory open to others.
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
    QVERIFY2(!refused.args.contains(QStringLiteral("-L")), qPrintable(refused.args.join(' ')));
    // GAP starts without the workspace and saves none either, so the command needs no fallback.
    QVERIFY(refused.args.filter(QStringLiteral("save-workspace.g")).isEmpty());
    QVERIFY(refused.fallbackArgs.isEmpty());
    // The user is told once why the start takes the slower way, and the text names the directory.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), "GAP starts without the saved library workspace: "
                                                     + dir + " can be changed by other users");
}

void tst_GapOptions::workspaceInitFileIsSafe()
{
    // The path holds a blank, quotes, a backslash and shell syntax, the characters that could end
    // the string early or mean something to a shell.
    const QString nasty = QStringLiteral("/tmp/a \"b\" $(touch x) \\c/workspace");
    const QString path = save_workspace_init_file(nasty);
    QVERIFY(!path.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Quotes and backslashes gain a backslash each. The "$(" stays as it is, because a GAP string
    // does not expand it.
    QVERIFY(text.startsWith(
        QStringLiteral("SaveWorkspace(\"/tmp/a \\\"b\\\" $(touch x) \\\\c/workspace\");\n")));
    // The script must not go through a shell, where "$(touch x)" would run.
    QVERIFY(!text.contains(QLatin1String("Exec")));
    ParseResult result;
    QList<ParseError> errors;
    // The parser takes one list entry per line. Complete means that no string or bracket is left
    // open.
    QCOMPARE(int(parse(text.split('\n'), result, errors)), int(Complete));

    QTest::ignoreMessage(QtCriticalMsg, funcMessage("vesk::save_workspace_init_file",
                                                    "assertion `!workspace.isEmpty()' failed"));
    // An empty path is refused with a logged message, and the empty result tells the caller that
    // there is no script.
    QVERIFY(save_workspace_init_file(QString()).isEmpty());
}

void tst_GapOptions::statements_data()
{
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("expected");
    // Without arguments the comma after the command name is left out as well. The backslash lets
    // GAP read "$" as part of an identifier.
    QTest::newRow("get-globals") << gapExecCommand("get-globals", QString())
                                 << "\\$VESK_EXEC_COMMAND(\"get-globals\");\n";
    QTest::newRow("with args") << gapExecCommand("run-command", "1, 2")
                               << "\\$VESK_EXEC_COMMAND(\"run-command\", 1, 2);\n";
    QTest::newRow("help") << gapHelpCommand("ref:Size") << "\\$VESK_HELP(\"ref:Size\");";
    QTest::newRow("save") << gapSaveWorkspaceCommand("/tmp/w s/ws")
                          << "SaveWorkspace(\"/tmp/w s/ws\");\n";
    // The backslash has to be escaped before the quote. The other way round, the backslash added
    // for the quote would be doubled too, and the bare quote behind it would end the string.
    QTest::newRow("escape order") << gapStringEscape("a\\\"b") << "a\\\\\\\"b";
    QTest::newRow("controls") << gapStringEscape(QStringLiteral("\b\f\t\r\n")) << "\\b\\f\\t\\r\\n";
}

void tst_GapOptions::statements()
{
    QFETCH(QString, got);
    QFETCH(QString, expected);
    QCOMPARE(got, expected);
}

void tst_GapOptions::escapedTextStaysOneString_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << "\"); Exec(\"rm -rf ~\"); Print(\"";
    // If quotes were escaped but backslashes were not, the text's own backslash would pair with
    // the added one and the quote would close the string.
    QTest::newRow("backslash before quote") << "\\\"); QUIT; #";
    QTest::newRow("newline") << "a\nQUIT;\n";
    QTest::newRow("blanks and tabs") << "Size \t of group";
}

// Whatever a file name or help topic holds, the statement stays one call with one string.
void tst_GapOptions::escapedTextStaysOneString()
{
    QFETCH(QString, text);
    const QString stmt = gapHelpCommand(text);
    // A raw newline would break the string literal, so it has to arrive as the two characters \n.
    // This also requires that the help statement itself ends without a newline.
    QVERIFY(!stmt.contains(QLatin1Char('\n')));
    ParseResult result;
    QList<ParseError> errors;
    QCOMPARE(int(parse({stmt}, result, errors)), int(Complete));
    // Exactly one statement: the text between the outer quotes is a single string literal.
    QVERIFY(stmt.endsWith(QLatin1String("\");")));
    // Semicolons inside the text are taken off the count. The "quotes" row has two and its
    // statement three, which leaves the one that ends the call.
    QCOMPARE(stmt.count(QLatin1Char(';')) - text.count(QLatin1Char(';')), 1);
}

void tst_GapOptions::bootstrapFiles()
{
    const QString restore = get_restore_g();
    QVERIFY(restore.endsWith(QLatin1String("/restore.g")));
    // A second call returns the same path, so command lines built at different times name the same
    // file.
    QCOMPARE(get_restore_g(), restore);
    const QString script = QFileInfo(restore).absolutePath() + QStringLiteral("/vesk.g");
    QVERIFY(QFileInfo(script).isFile());
    // Masked down to the bits for other users, the permissions must be empty: they may neither
    // read nor write the script.
    QCOMPARE(QFileInfo(script).permissions() & (QFile::ReadOther | QFile::WriteOther),
             QFileDevice::Permissions());
    QFile f(restore);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY(text.contains(QStringLiteral("= \"1.10\" then")));
    // The path of vesk.g stands inside a GAP string, so the expected statement is built with the
    // same escaping that file names get elsewhere.
    QCOMPARE(text.count(QStringLiteral("Read(\"%1\");").arg(gapStringEscape(script))), 2);
    ParseResult result;
    QList<ParseError> errors;
    // Parsing the whole file catches an unclosed string or block, which GAP would otherwise meet
    // only at start-up.
    QCOMPARE(int(parse(text.split('\n'), result, errors)), int(Complete));
}

QTEST_GUILESS_MAIN(tst_GapOptions)
#include "tst_gapoptions.moc"
