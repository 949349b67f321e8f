/*
 * Tests writing and reading the worksheet archive, a ZIP file with an info.ini that names the
 * worksheet and, if there is one, the workspace. The writer is taken through open(),
 * addWorksheet() and write(), and the reader unpacks the result into a temporary directory that
 * goes away with it. Archives the writer would not make come from Python's zipfile or from
 * archivebuilder; they check that bad names and excessive sizes are refused with the right message
 * and leave no files. Format detection and calls in the wrong order have tests of their own.
 */
#include "archivebuilder.h"
#include "contrib/zip/unzip.h"
#include "vesk/base/appcore.h"
#include "vesk/worksheet/gapsource.h"
#include "vesk/worksheet/vwsarchive.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace vesk;

namespace {
// The file is closed when f goes out of scope, so the data can be read as soon as this returns.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty, so a comparison with real content fails without a
// check of its own.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names now present in the program's temporary directory; compared before and after a test,
// they show whether something was left behind.
QStringList tempEntries()
{
    return QDir(AppCore::topTempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// Runs the code in the given directory, so it can use bare file names. A missing python3 or an
// exception in the code fails the test, the latter through the exit code.
void python(const QString &dir, const QString &code)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("python3"), {"-c", code});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
}
} // namespace

class tst_VwsArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { AppCore::removeTopTempDir(); }
    void withoutWorkspace();
    void withWorkspaceAndReplacing();
    void refusedArchives_data();
    void refusedArchives();
    void boundedArchives_data();
    void boundedArchives();
    void filesGoWithTheReader();
    void detection_data();
    void detection();
    void misuse();

private:
    QTemporaryDir dir;
};

void tst_VwsArchive::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
}

void tst_VwsArchive::withoutWorkspace()
{
    const QString file = dir.filePath("sheet.vws");
    VwsWriter w(file);
    QString error;
    QVERIFY(w.open(error));
    QVERIFY(w.addWorksheet("<vesk-worksheet version=\"2.1\"/>", error));
    QVERIFY2(w.write(error), qPrintable(error));
    UnZip unzip;
    QCOMPARE(unzip.openArchive(file), UnZip::UnzipOk);
    // info.ini comes first, and no workspace is listed, because its file name was never asked for
    // from the writer.
    QCOMPARE(unzip.entries(), (QStringList{"info.ini", "worksheet.xml"}));
    // The desktop's file type detection reads the first member's name after its local header.
    QCOMPARE(readAll(file).mid(30, 8), QByteArray("info.ini"));

    VwsReader r(file);
    QVERIFY2(r.unpack(error), qPrintable(error));
    QVERIFY(r.workspaceFilename().isEmpty());
    QCOMPARE(readAll(r.worksheetFilename()), QByteArray("<vesk-worksheet version=\"2.1\"/>"));
    // info.ini is unpacked beside the worksheet, which is how the test finds it without a method
    // of the reader for it.
    QSettings info(QFileInfo(r.worksheetFilename()).absolutePath() + "/info.ini",
                   QSettings::IniFormat);
    QVERIFY(!info.contains("vws/workspace"));
    // A fixed text, so it has to be changed here whenever the writer records another version.
    QCOMPARE(info.value("vws/vesk-version").toString(), QStringLiteral("1.9.6"));
    QVERIFY(QDateTime::fromString(info.value("vws/date-saved").toString(), Qt::ISODate).isValid());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("assertion `dir.isEmpty\\(\\)' failed"));
    // A reader unpacks once: the second call stops at the assertion and returns false. The
    // expected message must be announced before the call, and the test also fails if it does not
    // come.
    QVERIFY(!r.unpack(error));
}

void tst_VwsArchive::withWorkspaceAndReplacing()
{
    const QString file = dir.filePath("sheet.vwp");
    // The target exists already, and with other content, so write() has to replace it.
    writeFile(file, "an older archive");
    VwsWriter w(file);
    QString error;
    QVERIFY(w.open(error));
    // Gives the path where GAP is to save its workspace; write() later packs the file found there.
    const QString ws = w.workspaceFilename();
    writeFile(ws, QByteArray(100000, 'w')); // as GAP would
    QVERIFY(w.addWorksheet("<x/>", error));
    QVERIFY2(w.write(error), qPrintable(error));
    // Replaced, and nothing left beside it.
    QCOMPARE(QDir(dir.path()).entryList({"sheet.vwp*"}, QDir::Files), QStringList{"sheet.vwp"});
    VwsReader r(file);
    QVERIFY2(r.unpack(error), qPrintable(error));
    QCOMPARE(readAll(r.workspaceFilename()), QByteArray(100000, 'w'));
    QVERIFY(r.workspaceFilename().startsWith(AppCore::topTempDir()));

    // A failed write (the target's directory is gone) leaves nothing and reports why.
    VwsWriter bad(dir.filePath("no/such/dir/x.vws"));
    // open() and addWorksheet() succeed although the target's directory is missing; the failure
    // shows in write().
    QVERIFY(bad.open(error));
    QVERIFY(bad.addWorksheet("<x/>", error));
    // Emptied so that the check below sees a message from write() and not an older one.
    error.clear();
    QVERIFY(!bad.write(error));
    QVERIFY(!error.isEmpty());
}

// Each row is Python code that fills the open archive z, and the exact message its reader must
// give.
void tst_VwsArchive::refusedArchives_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("no info.ini") << "z.writestr('worksheet.xml', '<x/>')"
                                 << "Invalid file";
    // This is the version of the archive's info.ini, not the one in the worksheet's XML, which is
    // 2.1 in other tests.
    QTest::newRow("other version")
        << "z.writestr('info.ini', '[vws]\\nversion=2.0\\nworksheet=worksheet.xml\\n')"
        << "invalid version '2.0'";
    QTest::newRow("no version") << "z.writestr('info.ini', '[vws]\\nworksheet=w\\n')"
                                << "invalid version ''";
    // The archive does hold a member of this name, so the refusal comes from the name itself. Were
    // the name looked up first, the file could be written outside the temporary directory.
    QTest::newRow("worksheet outside")
        << "z.writestr('info.ini', '[vws]\\nversion=1.0\\nworksheet=../../x\\n')\n"
           "z.writestr('../../x', 'evil')"
        << "Invalid file";
    QTest::newRow("workspace absolute")
        << "z.writestr('info.ini', '[vws]\\nversion=1.0\\nworksheet=w\\nworkspace=/etc/passwd\\n')\n"
           "z.writestr('w', '<x/>')"
        << "Invalid file";
    // An acceptable name without a member: it passes the check of names and fails at extraction,
    // hence the different message.
    QTest::newRow("worksheet missing")
        << "z.writestr('info.ini', '[vws]\\nversion=1.0\\nworksheet=gone.xml\\n')"
        << "extractFile failed for worksheet or workspace: File or directory does not exist.";
}

void tst_VwsArchive::refusedArchives()
{
    QFETCH(QString, code);
    QFETCH(QString, error);
    const QString file = dir.filePath("refused.zip");
    // Without this, a failed Python run could leave the archive of the row before to be tested
    // again.
    QFile::remove(file);
    // Each further line of the code is indented by four blanks to stay inside the "with" block.
    // The "\\n" in the rows are a backslash and an n, which are left for Python to read. replace()
    // changes its string, so it works on a copy.
    python(dir.path(), "import zipfile\nwith zipfile.ZipFile('refused.zip', 'w') as z:\n    "
                           + QString(code).replace("\n", "\n    ") + "\n");
    VwsReader r(file);
    QString message;
    QVERIFY(!r.unpack(message));
    QCOMPARE(message, error);

    VwsReader missing(dir.filePath("absent.vws"));
    QVERIFY(!missing.unpack(message));
    QCOMPARE(message, QStringLiteral("openArchive failed: File or directory does not exist."));
}

// A member is a name, a head, a fill repeated a number of times, and a tail, so an archive of a
// GiB can be described without holding it in memory.
void tst_VwsArchive::boundedArchives_data()
{
    QTest::addColumn<Members>("members");
    QTest::addColumn<QString>("error"); // empty: the archive unpacks

    const Member info{"info.ini",
                      "[vws]\nversion=1.0\nworksheet=worksheet.xml\nworkspace=workspace\n",
                      {},
                      0,
                      {}};
    const Member sheet{"worksheet.xml", "<vesk-worksheet version=\"2.1\"/>", {}, 0, {}};
    const QByteArray mib(1 << 20, '\0');
    auto workspace = [](const QByteArray &fill, qint64 repeat) {
        return Member{"workspace", {}, fill, repeat, {}};
    };
    auto xml = [](const QByteArray &fill, qint64 repeat) {
        return Member{"worksheet.xml", "<vesk-worksheet version=\"2.1\"><content><output>", fill,
                      repeat, "</output></content></vesk-worksheet>"};
    };
    // A workspace of two-bit bytes compresses about 3:1, like a real one.
    QByteArray dense(12 << 20, Qt::Uninitialized);
    // The seed is fixed so that each run builds the same archives. Every byte of dense is set in
    // the loop, so it need not be initialized before.
    QRandomGenerator rng(5);
    for (char &c : dense)
        c = char(rng.bounded(4));

    const QString tooLarge = QStringLiteral("extractFile failed for worksheet or workspace: The "
                                            "archive unpacks to more than its size allows.");
    // 1024 times 1 MiB of zeros: the archive is small, but its workspace is far past what that
    // size allows.
    QTest::newRow("1 GiB workspace in a 1 MB archive")
        << Members{info, sheet, workspace(mib, 1024)} << tooLarge;
    QTest::newRow("256 MB of XML in a 255 KB archive")
        << Members{info, xml(QByteArray(1 << 20, ' '), 256), workspace("w", 1)}
        << "Invalid file: the worksheet unpacks to 256.0 MiB, more than the 16.0 MiB this archive may hold";
    // 12 MiB and 60 MiB are each allowed, together they are not: the worksheet goes again.
    QTest::newRow("members over the limit together")
        << Members{info, xml(QByteArray(1 << 20, ' '), 12), workspace(mib, 60)} << tooLarge;
    Member denseWorkspace = workspace(dense, 1);
    denseWorkspace.level = 1;
    QTest::newRow("12 MiB workspace at 3:1") << Members{info, sheet, denseWorkspace} << QString();
    // A high ratio alone is no reason to refuse; the 12 MiB are within what even a small archive
    // may hold.
    QTest::newRow("12 MiB workspace at 1000:1")
        << Members{info, sheet, workspace(mib, 12)} << QString();
    // GAP's output, lines of numbers: about 3:1.
    QByteArray output;
    // Adds whole lines until there is at least 1 MiB, which is then repeated 30 times. The result
    // is over the 16 MiB of a small archive but allowed, since this archive is itself much larger.
    while (output.size() < (1 << 20)) {
        output += "<p>[ ";
        for (int i = 0; i < 12; ++i)
            output += QByteArray::number(rng.bounded(100000)) + ", ";
        output += "0 ]</p>\n";
    }
    Member bigSheet = xml(output, 30);
    bigSheet.level = 1;
    QTest::newRow("30 MiB of worksheet at 3:1")
        << Members{info, bigSheet, workspace("w", 1)} << QString();
    // 15 MiB of blanks and a few tags, which stays below the limit of 16 MiB.
    QTest::newRow("16 MiB of worksheet in a small archive")
        << Members{info, xml(QByteArray(1 << 20, ' '), 15), workspace("w", 1)} << QString();
    // ZIP64 sizes are held to the same limits.
    auto zip64 = [](Members members, qint64 announced = -1) {
        for (Member &m : members)
            m.zip64 = true;
        // The last member is the workspace in each row that uses this, so a false size is
        // announced for the workspace alone.
        members.last().announced = announced;
        return members;
    };
    QTest::newRow("1 GiB workspace in a 1 MB ZIP64 archive")
        << zip64({info, sheet, workspace(mib, 1024)}) << tooLarge;
    // 1 MiB is announced and 60 MiB come out. The announced size passes the limit, so extraction
    // itself has to stop when the data goes past it, and the message speaks of corruption instead
    // of size.
    QTest::newRow("ZIP64 workspace inflating past what it announces")
        << zip64({info, sheet, workspace(mib, 60)}, 1 << 20)
        << "extractFile failed for worksheet or workspace: Corrupted archive.";
    // The largest qint64: adding another member's size to it would overflow, so the limit must be
    // tested without such a sum.
    QTest::newRow("ZIP64 workspace announcing 2^63 - 1 bytes")
        << zip64({info, sheet, workspace(mib, 1)}, std::numeric_limits<qint64>::max()) << tooLarge;
    QTest::newRow("ZIP64 worksheet over its limit")
        << zip64({info, xml(QByteArray(1 << 20, ' '), 256), workspace("w", 1)})
        << "Invalid file: the worksheet unpacks to 256.0 MiB, more than the 16.0 MiB this archive may hold";
    QTest::newRow("12 MiB workspace at 3:1, ZIP64")
        << zip64({info, sheet, denseWorkspace}) << QString();
    // The line has 20 bytes, and 1,500,000 of them are 30,000,000 bytes, or 28.6 MiB as the
    // message counts.
    QTest::newRow("30 MB of worksheet in a small archive")
        << Members{info, xml("<p>gap&gt; 1+1;</p>\n", 1500000), workspace("w", 1)}
        << "Invalid file: the worksheet unpacks to 28.6 MiB, more than the 16.0 MiB this archive may "
           "hold";
}

void tst_VwsArchive::boundedArchives()
{
    QFETCH(Members, members);
    QFETCH(QString, error);
    const QString file = dir.filePath("bounded.vwp");
    archivebuilder::writeArchive(file, members);
    // Listed before the reader exists, for the comparison after its scope has ended.
    const QStringList before = tempEntries();
    QString message;
    {
        VwsReader r(file);
        // Success and an empty message must go together, so one column serves for both.
        QCOMPARE(r.unpack(message), error.isEmpty());
        QCOMPARE(message, error);
        if (error.isEmpty()) {
            const Member &last = members.last();
            // The workspace is the last member of each row; its size is computed from the
            // description, 12 times 1 MiB for example, and shows that nothing was cut off.
            QCOMPARE(QFileInfo(r.workspaceFilename()).size(),
                     last.head.size() + last.fill.size() * last.repeat + last.tail.size());
            // A reader adds one entry to the temporary directory, however many members it unpacks.
            QCOMPARE(tempEntries().size(), before.size() + 1);
        } else {
            // After a refusal no file name may be offered, even if the worksheet had been unpacked
            // before the workspace failed.
            QVERIFY(r.worksheetFilename().isEmpty());
        }
    }
    // Nothing left behind, refused or not.
    QCOMPARE(tempEntries(), before);
}

// The paths are copied out of the reader, because they are looked at after it is gone.
void tst_VwsArchive::filesGoWithTheReader()
{
    const QString file = dir.filePath("kept.vwp");
    archivebuilder::writeArchive(
        file, {{"info.ini", "[vws]\nversion=1.0\nworksheet=w.xml\nworkspace=ws\n", {}, 0, {}},
               {"w.xml", "<x/>", {}, 0, {}},
               {"ws", "state", {}, 0, {}}});
    QString error, workspace;
    {
        VwsReader r(file);
        QVERIFY2(r.unpack(error), qPrintable(error));
        workspace = r.workspaceFilename();
    }
    QVERIFY(!QFileInfo::exists(workspace));
    {
        VwsReader r(file);
        QVERIFY2(r.unpack(error), qPrintable(error));
        workspace = r.workspaceFilename();
        // From here on the files are the caller's to delete; in this test they go when
        // cleanupTestCase() removes the temporary directory.
        r.keepFiles();
    }
    QCOMPARE(readAll(workspace), QByteArray("state"));
}

void tst_VwsArchive::detection_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("format"); // -1: bad file
    QTest::newRow("zip") << QByteArray("PK\x03\x04rest", 8) << int(WorksheetFile);
    // The two letters alone do not make an archive; the two bytes after them count as well.
    QTest::newRow("almost zip") << QByteArray("PK and some text\n") << int(GapSourceFile);
    QTest::newRow("gap text") << QByteArray("x := 1;\n\tPrint(x);\r\n") << int(GapSourceFile);
    QTest::newRow("empty") << QByteArray() << int(GapSourceFile);
    // The length is given because the text would otherwise end at the nul.
    QTest::newRow("nul early") << QByteArray("x\0y", 3) << -1;
    QTest::newRow("control char") << QByteArray("x\x01y") << -1;
    // The nul is the first byte after the KiB, so the search for it has to go beyond the head of
    // the file.
    QTest::newRow("nul after the first KiB") << QByteArray(1024, 'x') + QByteArray("\0", 1) << -1;
    // 140,000 lines of 8 bytes are 1,120,000 bytes, more than a MiB, so the nul is found even past
    // that.
    QTest::newRow("nul after a MiB")
        << QByteArray("x := 1;\n").repeated(140000) + QByteArray("\0;\n", 3) << -1;
    // Other control characters only matter in the head; later the syntax check finds them.
    QTest::newRow("control char late") << QByteArray(1024, 'x') + "\x01;" << int(GapSourceFile);
    // The worksheet holds GAP text in memory many times over.
    QTest::newRow("text of the largest size")
        << QByteArray("x;\n").repeated(gapsource::MaxFileSize / 3)
               + QByteArray(gapsource::MaxFileSize % 3, ' ')
        << int(GapSourceFile);
    // The lines fill the limit down to a multiple of 3 and the blanks add the rest, here one more
    // than in the row before: exactly MaxFileSize + 1.
    QTest::newRow("text one byte larger") << QByteArray("x;\n").repeated(gapsource::MaxFileSize / 3)
                                                 + QByteArray(gapsource::MaxFileSize % 3 + 1, ' ')
                                          << -1;
}

void tst_VwsArchive::detection()
{
    QFETCH(QByteArray, content);
    QFETCH(int, format);
    const QString file = dir.filePath("detect");
    writeFile(file, content);
    // Starts with a format that no row expects, so a call that succeeds without setting it is
    // noticed.
    FileFormat f = WorkspaceFile;
    QString error;
    QCOMPARE(detectFormat(file, f, error), format >= 0);
    if (format >= 0)
        QCOMPARE(int(f), format);
    else
        QCOMPARE(error, QStringLiteral("bad file"));
    QVERIFY(!detectFormat(dir.filePath("none"), f, error));
}

// A writer counts as closed until open(). Before that, write() and workspaceFilename() stop at an
// assertion and return false or an empty name; after it, a second open() is refused.
void tst_VwsArchive::misuse()
{
    VwsWriter w(dir.filePath("m.vws"));
    QString error;
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("write.*assertion `!impl->closed' failed"));
    QVERIFY(!w.write(error));
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("workspaceFilename.*assertion `!impl->closed' failed"));
    QVERIFY(w.workspaceFilename().isEmpty());
    QVERIFY(w.open(error));
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("open.*assertion `impl->closed' failed"));
    QVERIFY(!w.open(error));
}

QTEST_GUILESS_MAIN(tst_VwsArchive)
#include "tst_vwsarchive.moc"
