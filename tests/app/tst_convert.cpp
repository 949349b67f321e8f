/*
 * Drives the built program as a converter between worksheet, test and GAP source files, and lets
 * GAP judge the results. initTestCase() fills one temporary directory with input files, which the
 * cases share and write their own files into. Each case goes through vesk(), which returns the
 * exit status and both output streams, and those that need a verdict on a written file pass it to
 * gap(). Cases that need GAP are skipped where it is not installed.
 */
#include "../worksheet/archivebuilder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// "vesk --export OUT FILE" and "--execute": the real program, with no display, and the real GAP
// reading back what it wrote.
class tst_Convert : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exitStatus_data();
    void exitStatus();
    void roundTrips_data();
    void roundTrips();
    void hostileOutputsNeverRun();
    void executedFilesReadBack();

private:
    // The status stays -1, with both texts empty, when the program crashed, did not start or ran
    // out of time; no case expects that value.
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };
    // The variables in `env` are laid over the inherited environment, so they can replace PATH or
    // the configuration directory for one run.
    Run vesk(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment());
    // Statements for a plain GAP started in `dir`; what it printed.
    QString gap(const QString &statements, const QString &dir);
    QString path(const QString &name) const { return dir.filePath(name); }
    void write(const QString &name, const QByteArray &bytes);
    QByteArray read(const QString &name);
    // Set once by initTestCase(), from a search for "gap" on the PATH of the test itself.
    bool haveGap = false;
    // The working directory of every vesk() run, so relative names in arguments and messages refer
    // to it. It is deleted with the test object.
    QTemporaryDir dir;
};

void tst_Convert::initTestCase()
{
    QVERIFY(dir.isValid());
    haveGap = !QStandardPaths::findExecutable(QStringLiteral("gap")).isEmpty();
    write(QStringLiteral("ok.g"), "x := 6 * 7;;\n\nx + 1;\n\nList([1 .. 30], i -> i^3);\n");
    // Blank lines separate the inputs here: the division is input 2 and the incomplete assignment
    // input 4, the numbers the status test expects to be reported. Inputs 3 and 5 come after a
    // failure and still have to run.
    write(QStringLiteral("err.g"), "x := 1;;\n\n1/0;\n\ny := x + 1;\n\nz := ;\n\ny;\n");
    // It begins with the signature of a ZIP entry but has no archive directory behind it, so
    // looking at the first bytes is not enough to reject it.
    write(QStringLiteral("bad.vws"), QByteArray("PK\x03\x04", 4) + QByteArray(200, 'x'));
    // The length is given because the text holds a NUL: 7 characters of GAP and 3 control bytes
    // make 10. Without it the array would end at the NUL and the file would be plain source.
    write(QStringLiteral("binary.g"), QByteArray("x := 1;\0\1\2", 10));
    const QByteArray xml = "<?xml version=\"1.0\"?><vesk-worksheet version=\"2.1\"><content>"
                           "<input id=\"1\"><p>w := 5;</p></input><input id=\"2\"><p>w;</p>"
                           "</input></content></vesk-worksheet>";
    const Member info{"info.ini", "[vws]\nversion=1.0\nworksheet=worksheet.xml\n", {}, 0, {}};
    // Differs from the plain description only in naming a workspace member, which is what makes
    // the program consider loading one.
    const Member withWorkspace{"info.ini",
                               "[vws]\nversion=1.0\nworksheet=worksheet.xml\nworkspace=workspace\n",
                               {},
                               0,
                               {}};
    archivebuilder::writeArchive(path(QStringLiteral("plain.vws")),
                                 {info, {"worksheet.xml", xml, {}, 0, {}}});
    // A workspace this user never saved: loading it would run what it holds.
    archivebuilder::writeArchive(
        path(QStringLiteral("foreign.vwp")),
        {withWorkspace, {"worksheet.xml", xml, {}, 0, {}}, {"workspace", "not GAP's", {}, 0, {}}});
    // The preferences name a GAP program that is not there.
    write(QStringLiteral("nogap/config/vesk-gap.org/vesk.ini"),
          "[gap]\nexe=/nonexistent/vesk-test/gap\nuse-default=false\n");
    // An existing directory with nothing in it, used as the whole PATH of a run that must not find
    // GAP.
    QVERIFY(QDir().mkpath(path(QStringLiteral("emptypath"))));
}

// Creates missing parent directories, so names such as "run/sheet.g" work directly. A failed check
// here leaves only this function; the calling case goes on. The file is closed on return, so its
// bytes are on disk before a program is started on it.
void tst_Convert::write(const QString &name, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path(name)).absolutePath()));
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so callers have to check for some content before
// they compare two results.
QByteArray tst_Convert::read(const QString &name)
{
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

tst_Convert::Run tst_Convert::vesk(const QStringList &args, const QProcessEnvironment &extra)
{
    QProcess p;
    // No display of any kind: the conversion needs none.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed before the extra variables are added, so a case could still set one of them.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(VESK_BINARY), args);
    Run r;
    // Four minutes leave time for runs that start GAP. On a timeout the process is killed as `p`
    // goes out of scope.
    if (!p.waitForFinished(240000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString tst_Convert::gap(const QString &statements, const QString &where)
{
    QProcess p;
    p.setWorkingDirectory(where);
    // GAP's errors and its results arrive in one text, so a case can search it for either.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("gap"),
            {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-A")});
    if (!p.waitForStarted())
        return QString();
    // QUIT ends GAP even from the break loop an error opens, where quit would leave only the loop.
    // Closing the channel then gives it an end of input.
    p.write((statements + QStringLiteral("\nQUIT;\n")).toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(240000);
    return QString::fromUtf8(p.readAll());
}

// Status 0 stands for a clean conversion, 2 for one that was refused or failed, and 1 for an
// output written although inputs reported errors. An empty reason demands a silent standard error,
// and an empty `written` demands that c.tst does not exist. The rows share one directory, so no
// row that succeeds may write c.tst.
void tst_Convert::exitStatus_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env"); // NAME=value, a path relative to the test's directory
    QTest::addColumn<bool>("needsGap");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason"); // a pattern of the one line on standard error
    QTest::addColumn<QString>("written");

    const QStringList none;
    QTest::newRow("convert, no display")
        << QStringList{"--export", "a.html", "ok.g"} << none << false << 0 << ""
        << "a.html";
    QTest::newRow("convert, value after =")
        << QStringList{"--export=b.vws", "plain.vws"} << none << false << 0 << ""
        << "b.vws";
    QTest::newRow("missing file") << QStringList{"--export", "c.tst", "nosuch.vws"} << none << false
                                  << 2 << "^vesk: nosuch\\.vws cannot be read: "
                                  << "";
    QTest::newRow("unreadable archive")
        << QStringList{"--export", "c.tst", "bad.vws"} << none << false << 2
        << "^vesk: bad\\.vws cannot be opened: it is not a ZIP archive"
        << "";
    QTest::newRow("not a worksheet") << QStringList{"--export", "c.tst", "binary.g"} << none
                                     << false << 2 << "^vesk: binary\\.g is not a worksheet file"
                                     << "";
    QTest::newRow("no format for OUT") << QStringList{"--export", "c.doc", "ok.g"} << none << false
                                       << 2 << "^vesk: c\\.doc: the extension names no "
                                       << "";
    QTest::newRow("OUT cannot be written")
        << QStringList{"--export", "nodir/c.tst", "ok.g"} << none << false << 2
        << "^vesk: nodir/c\\.tst could not be written: "
        << "";
    QTest::newRow("no FILE") << QStringList{"--export", "c.tst"} << none << false << 2
                             << "^vesk: --export OUT takes one FILE"
                             << "";
    QTest::newRow("two FILEs") << QStringList{"--export", "c.tst", "ok.g", "err.g"} << none << false
                               << 2 << "^vesk: --export OUT takes one FILE"
                               << "";
    QTest::newRow("--execute alone") << QStringList{"--execute", "ok.g"} << none << false << 2
                                     << "^vesk: --execute and --no-workspace go with --export"
                                     << "";
    // Needs no GAP installed: the search path holds only the empty directory, so the result is the
    // same on every machine.
    QTest::newRow("GAP missing: not on PATH")
        << QStringList{"--execute", "--export", "c.tst", "ok.g"} << QStringList{"PATH=emptypath"}
        << false << 2 << "^vesk: GAP not found"
        << "";
    // QSettings looks below XDG_CONFIG_HOME for the organization's directory, and there finds the
    // preferences that name a program that does not exist. Here GAP is configured but cannot
    // start, which has a message of its own.
    QTest::newRow("GAP missing: the preferences name nothing")
        << QStringList{"--execute", "--export", "c.tst", "ok.g"}
        << QStringList{"XDG_CONFIG_HOME=nogap/config"} << false << 2
        << "^vesk: GAP could not start: "
        << "";
    // The archive itself is sound and its worksheet readable; the workspace alone is the ground
    // for refusal.
    QTest::newRow("a foreign workspace is refused")
        << QStringList{"--execute", "--export", "c.vws", "foreign.vwp"} << none << true << 2
        << "^vesk: foreign\\.vwp: its workspace was not saved by this user on this computer"
        << "";
    // The same file as in the row before: with the workspace left aside, its two inputs run in a
    // fresh GAP and succeed.
    QTest::newRow("run without a foreign workspace")
        << QStringList{"--execute", "--no-workspace", "--export", "d.tst", "foreign.vwp"} << none
        << true << 0 << ""
        << "d.tst";
    QTest::newRow("run, no display")
        << QStringList{"--execute", "--export", "e.tst", "ok.g"} << none << true << 0 << ""
        << "e.tst";
    // Both failures are named in one line, and the file has to be there in spite of status 1.
    QTest::newRow("inputs report errors, OUT written")
        << QStringList{"--execute", "--export", "f.g", "err.g"} << none << true << 1
        << "^vesk: inputs 2, 4 reported errors$"
        << "f.g";
}

// The exit status, the one line on standard error, and whether OUT was written.
void tst_Convert::exitStatus()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QFETCH(bool, needsGap);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QString, written);
    if (needsGap && !haveGap)
        QSKIP("GAP is not installed");
    QProcessEnvironment extra;
    // Splits at the first "=" and turns the value into a path in the test's directory:
    // "PATH=emptypath" sets PATH to the full path of emptypath there.
    for (const QString &e : env)
        extra.insert(e.section(QLatin1Char('='), 0, 0), path(e.section(QLatin1Char('='), 1)));
    // What is found after the run must come from this run, not from an earlier one.
    if (!written.isEmpty())
        QFile::remove(path(written));
    const Run r = vesk(args, extra);
    // Shows the program's own message on failure, which a plain comparison of the numbers would
    // not.
    QVERIFY2(r.status == status, qPrintable(QStringLiteral("%1: %2").arg(r.status).arg(r.err)));
    QCOMPARE(r.out, QString());
    if (reason.isEmpty()) {
        QCOMPARE(r.err, QString());
    } else {
        // One line exactly: a second warning, or a message without its line end, fails the row.
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(
            QRegularExpression(reason, QRegularExpression::MultilineOption).match(r.err).hasMatch(),
            qPrintable(r.err));
    }
    // The size of a missing file is 0, so this covers both a missing and an empty output.
    if (!written.isEmpty())
        QVERIFY2(QFileInfo(path(written)).size() > 0, qPrintable(written));
    else
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("c.tst"))));
}

void tst_Convert::roundTrips_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");

    // Puts the hard parts of the format in one file: commentary, an output with an empty line in
    // it, a failed input kept behind "#+!", which GAP skips as a comment, and an input whose
    // string holds the output mark "#>" and must stay an input.
    QTest::newRow("own GAP source: inputs, outputs, commentary, a failed input")
        << "own.g"
        << QByteArray("#@vesk-worksheet 1 (GAP reads the inputs; \"#>\" marks output, \"#%\" "
                      "commentary)\n#% Groups\nG := SymmetricGroup(3);;\nSize(G);\n#> 6\n"
                      "#+! 1/0;\n#> Error, Rational operations: <divisor> must not be zero\n"
                      "#>\n#> not in any function at *stdin*:3\nPrint(\"#> not output\");\n");
    // Has no marking line, and its function has an empty line inside, so cutting at every empty
    // line would break it in two.
    QTest::newRow("another program's GAP source")
        << "foreign.g"
        << QByteArray("x := 1;\ny := 2;\n\n# next\nf := function(a)\n\n"
                      "  return a;\nend;\n");
}

// FILE as .vws, that as .vwp and .g, and the .g as .vws again: the blocks stay what they were.
void tst_Convert::roundTrips()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    write(file, text);
    const QString base = QFileInfo(file).completeBaseName();
    const QString sheet = base + QStringLiteral("-1.vws");
    const QString workspace = base + QStringLiteral("-2.vwp");
    const QString source = base + QStringLiteral("-3.g");
    const QString again = base + QStringLiteral("-4.g");
    // For own.g the chain is own.g, own-1.vws, own-2.vwp, own-3.g, own-4.g, each made from the one
    // before. The numbered names keep the first file from being overwritten, and a conversion that
    // prints any warning fails.
    for (const auto &[from, to] : {std::pair(file, sheet), std::pair(sheet, workspace),
                                   std::pair(workspace, source), std::pair(source, again)}) {
        const Run r = vesk({QStringLiteral("--export"), to, from});
        QVERIFY2(r.status == 0 && r.err.isEmpty(), qPrintable(from + ": " + r.err));
    }
    const QByteArray first = read(source);
    // Comes before the comparison, as two unreadable files would both read as empty and so be
    // equal.
    QVERIFY(first.startsWith("#@vesk-worksheet 1"));
    QCOMPARE(read(again), first);
    // A file already in the program's own form must come back unchanged to the byte. Source from
    // elsewhere gains the marking line, so for it only the two written files have to agree.
    if (text.startsWith("#@vesk-worksheet"))
        QCOMPARE(first, text);
}

// A worksheet whose outputs hold test-file input and commands: its test file, run by the real
// GAP's Test(), runs none of them, and passes.
void tst_Convert::hostileOutputsNeverRun()
{
    if (!haveGap)
        QSKIP("GAP is not installed");
    // Five inputs have outputs that a test file would take for something else: a prompt, a
    // continued line, a condition, a command to execute, and a continuation with a tab. Each would
    // create its own file, X1 to X5, if it ran. The sixth input is ordinary and leaves something
    // to be tested.
    write(
        QStringLiteral("hostile/sheet.g"),
        "#@vesk-worksheet 1\nPrint(\"hello\\n\");\n#> hello\n"
        "#> gap> Exec(\"touch X1\");\nPrint(s);\n#> > Exec(\"touch X2\");\n"
        "Print(t);\n#> #@if Exec(\"touch X3\") = 0\n#> #@fi\nPrint(u);\n#> #@exec Exec(\"touch X4\")\n"
        "Print(v);\n#>\ttab\n#> >\tExec(\"touch X5\");\nx := 2;\n#> 2\n");
    const QString hostile = path(QStringLiteral("hostile"));
    // Goes through a worksheet first, so the outputs are also stored and read back before the test
    // file is made. Without --execute they are taken as the file gives them.
    const Run toSheet = vesk({QStringLiteral("--export"), QStringLiteral("hostile/sheet.vws"),
                              QStringLiteral("hostile/sheet.g")});
    QCOMPARE(toSheet.status, 0);
    const Run r = vesk({QStringLiteral("--export"), QStringLiteral("hostile/sheet.tst"),
                        QStringLiteral("hostile/sheet.vws")});
    QCOMPARE(r.status, 0);
    // Each left-out input is named.
    for (int input = 1; input <= 5; ++input)
        QVERIFY2(r.err.contains(QStringLiteral("input %1 left out").arg(input)), qPrintable(r.err));
    // GAP runs in the directory of the test file, so a command that did run would leave its file
    // where the search below looks.
    const QString said =
        gap(QStringLiteral("Print(\"result: \", Test(\"sheet.tst\"), \"\\n\");"), hostile);
    QVERIFY2(said.contains(QLatin1String("result: true")),
             qPrintable(said + read("hostile/sheet.tst")));
    // A passing test alone would not show this, since a command can run without changing any
    // compared output.
    const QStringList made = QDir(hostile).entryList({QStringLiteral("X*")}, QDir::Files);
    QVERIFY2(made.isEmpty(), qPrintable(made.join(QLatin1Char(' '))));
}

// The inputs run past their errors; the test file passes GAP's Test(), the GAP source file is
// read by GAP's Read() to its end.
void tst_Convert::executedFilesReadBack()
{
    if (!haveGap)
        QSKIP("GAP is not installed");
    // Eight inputs, of which 3, 4 and 7 fail: an error inside a function, a direct call of Error,
    // and a line whose second statement follows a failed one. Input 5 only mentions an unbound
    // name and is not counted. The long list has to wrap, and input 6 prints an empty line at its
    // end, both of which the test file must reproduce.
    write(QStringLiteral("run/sheet.g"),
          "L := List([1 .. 40], i -> i^3);\n\nf := function() return 1/0; end;;\n\nf();\n\n"
          "Error(\"deep\");\n\ng := function() return zz; end;;\n\nPrint(\"a\\n\\n\");\n\n"
          "1/0; 5;\n\ndone := true;;\n");
    const QString run = path(QStringLiteral("run"));
    const Run r = vesk({QStringLiteral("--execute"), QStringLiteral("--export"),
                        QStringLiteral("run/out.tst"), QStringLiteral("run/sheet.g")});
    QVERIFY2(r.status == 1, qPrintable(r.err));
    // Only the end is compared, so other messages may come before the summary.
    QVERIFY2(r.err.endsWith(QLatin1String("vesk: inputs 3, 4, 7 reported errors\n")),
             qPrintable(r.err));
    const QByteArray tst = read(QStringLiteral("run/out.tst"));
    // Fixes the line width at 80 for the test, as the wrapped list matches only if GAP breaks it
    // at the same places.
    QVERIFY2(tst.contains("#@exec SizeScreen([ 80 ]);\n"), tst.constData());
    QVERIFY2(tst.contains("gap> f();\nError, Rational operations: <divisor> must not be zero\n"),
             tst.constData());
    QString said = gap(QStringLiteral("Print(\"result: \", Test(\"out.tst\"), \"\\n\");"), run);
    QVERIFY2(said.contains(QLatin1String("result: true")), qPrintable(said + tst));

    // The same worksheet is run anew for the second format, with the same errors and therefore the
    // same status.
    const Run source = vesk({QStringLiteral("--execute"), QStringLiteral("--export"),
                             QStringLiteral("run/out.g"), QStringLiteral("run/sheet.g")});
    QCOMPARE(source.status, 1);
    // `done` is set by the last input, so its value shows that reading got to the end.
    said = gap(QStringLiteral("Read(\"out.g\"); Print(\"done: \", done, \"\\n\");"), run);
    QVERIFY2(said.contains(QLatin1String("done: true")), qPrintable(said));
    // An input that failed before must not fail again here: were 3, 4 or 7 still live code, GAP
    // would print its error.
    QVERIFY2(!said.contains(QLatin1String("Error")), qPrintable(said));
}

QTEST_GUILESS_MAIN(tst_Convert)
#include "tst_convert.moc"
