/*
 * Tests the Zip writer and the UnZip reader against each other, against Info-ZIP and Python's
 * zipfile, and against damaged or contradictory archives. initTestCase() fills src with nine files
 * and packs them into ours; later tests read both, so they patch copies in memory or write to
 * other directories under tmp. The usual path is to build an archive, open it, extract a member,
 * and compare the error code and the bytes. The programs sh, zip, unzip and python3 have to be in
 * the search path.
 */
#include "contrib/zip/unzip.h"
#include "contrib/zip/zip.h"

#include <QBuffer>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates the parent directories first, so callers can name a file in a directory that does not
// exist yet, as with sub/nested.txt.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// The marker keeps a file that cannot be opened apart from an empty one. Comparing the result with
// QByteArray() therefore also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A fixed seed gives the same bytes in every run, so a failure can be repeated. Random bytes also
// hardly shrink, which keeps the deflated member large.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

// Runs a program to its end, for at most 60 seconds, and returns its standard output and error as
// one text. The exit code is reported through status alone; callers that pass none notice a
// failure by the checks on the files that the program should have made.
QString run(const QString &program, const QStringList &args, const QString &dir = QString(),
            const QByteArray &input = QByteArray(), int *status = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.start(program, args);
    p.write(input);
    // Closing the channel gives the program its end of input. One that reads standard input, as
    // zip -z does for the comment, would otherwise wait for more.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (status)
        *status = p.exitCode();
    return QString::fromLocal8Bit(p.readAll());
}

// name:method for every member, as Python's zipfile sees it.
QString pythonListing(const QString &archive)
{
    // testzip() reads the members and returns None if their checksums fit, so the listing of a
    // good archive starts with that word. The method numbers are those of the ZIP format, 0 for
    // stored and 8 for deflated.
    return run(QStringLiteral("python3"),
               {"-c",
                "import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1])\n"
                "print(z.testzip())\n"
                "for i in z.infolist(): print('%s:%d' % (i.filename, i.compress_type))",
                archive})
        .trimmed();
}

} // namespace

class tst_Zip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTripAndLevels();
    void othersReadOurs();
    void othersReadOurZip64();
    void weReadOthers_data();
    void weReadOthers();
    void unsafeNames_data();
    void unsafeNames();
    void symbolicLinksAreNotFollowed();
    void damagedArchives_data();
    void damagedArchives();
    void hostileZip64_data();
    void hostileZip64();
    void manyMembers_data();
    void manyMembers();
    void crcMismatchLeavesNothing();
    void deflateBombStops();
    void extractionLimit_data();
    void extractionLimit();
    void commentAndLyingLengths();
    void traditionalEncryption_data();
    void traditionalEncryption();
    void errorTexts();

private:
    // The directory goes away with the test object, together with whatever the tests wrote below
    // it.
    QTemporaryDir tmp;
    QString src;
    QString ours;
};

void tst_Zip::initTestCase()
{
    src = tmp.filePath("src");
    writeFile(src + "/empty", QByteArray());
    // 59 and 60 bytes lie on the two sides of the size at which LevelBySuffix starts to compress:
    // roundTripAndLevels() expects small59 stored and small60 deflated.
    writeFile(src + "/small59", QByteArray(59, 'a'));
    writeFile(src + "/small60", QByteArray(60, 'a'));
    writeFile(src + "/random.bin", randomBytes(700000, 1));
    // The line has 13 bytes, so the file has 13 * 20000 = 260000. hostileZip64_data() and
    // extractionLimit_data() count on this size.
    writeFile(src + "/text.xml", QByteArray("<p>hello</p>\n").repeated(20000));
    writeFile(src + "/image.png", QByteArray("png data ").repeated(100));
    // The suffix tests need this pair: tar.gz as a complete suffix is deflated, while GZ is
    // stored, whatever its case.
    writeFile(src + "/archive.tar.gz", QByteArray("tar gz ").repeated(100));
    writeFile(src + "/UPPER.GZ", QByteArray("upper ").repeated(100));
    writeFile(src + "/sub/nested.txt", QByteArray("nested ").repeated(50));
    ours = tmp.filePath("ours.zip");
    Zip zip;
    QCOMPARE(zip.create(new QFile(ours)), Zip::ZipOk);
    QCOMPARE(zip.addFolder(src, Zip::LevelBySuffix), Zip::ZipOk);
    QCOMPARE(zip.close(), Zip::ZipOk);
}

void tst_Zip::roundTripAndLevels()
{
    UnZip unzip;
    QCOMPARE(unzip.openArchive(ours), UnZip::UnzipOk);
    // Nine files give nine entries; the directory sub adds none of its own.
    QCOMPARE(unzip.entries().size(), 9);
    const QString out = tmp.filePath("roundtrip");
    QDir().mkpath(out);
    for (const QString &name : unzip.entries())
        QCOMPARE(unzip.extractFile(name, QDir(out)), UnZip::UnzipOk);
    // Walks the source files instead of the entries, so a file that the writer left out is
    // noticed. nested.txt lies in src/sub but is expected directly in out, which is why the file
    // name alone is compared and why names in src must differ across directories.
    QDirIterator it(src, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QCOMPARE(readFile(out + "/" + QFileInfo(path).fileName()), readFile(path));
    }
    // Level by size and complete suffix: 0 stored, 8 deflated.
    const QString listing = pythonListing(ours);
    for (const char *expected : {"empty:0", "small59:0", "small60:8", "random.bin:8", "text.xml:8",
                                 "image.png:0", "archive.tar.gz:8", "UPPER.GZ:0", "nested.txt:8"})
        QVERIFY2(listing.contains(QLatin1String(expected)), qPrintable(listing));
}

// Checks our archive with two independent readers. unzip -t and testzip() verify the checksums,
// and the two members unpacked afterwards, one random and one repetitive, are compared byte for
// byte.
void tst_Zip::othersReadOurs()
{
    int status = -1;
    const QString test = run(QStringLiteral("unzip"), {"-t", ours}, QString(), {}, &status);
    QCOMPARE(status, 0);
    QVERIFY2(test.contains(QLatin1String("No errors detected")), qPrintable(test));
    QVERIFY(pythonListing(ours).startsWith(QLatin1String("None")));
    const QString out = tmp.filePath("infozip-out");
    run(QStringLiteral("unzip"), {"-q", ours, "-d", out}, QString(), {}, &status);
    QCOMPARE(status, 0);
    QCOMPARE(readFile(out + "/random.bin"), readFile(src + "/random.bin"));
    QCOMPARE(readFile(out + "/text.xml"), readFile(src + "/text.xml"));
}

void tst_Zip::othersReadOurZip64()
{
    // Every member and the end with their ZIP64 records, though nothing needs them.
    const QString dir = tmp.filePath("ours64");
    QDir().mkpath(dir);
    const QString archive = dir + "/a.zip";
    {
        // The scope ends the life of the Zip before the archive is read back.
        Zip zip;
        zip.setForceZip64(true);
        QCOMPARE(zip.create(new QFile(archive)), Zip::ZipOk);
        QCOMPARE(zip.addFolder(src, Zip::LevelBySuffix), Zip::ZipOk);
        QCOMPARE(zip.close(), Zip::ZipOk);
    }
    const QByteArray bytes = readFile(archive);
    // These are the signatures of the ZIP64 end record and of its locator. Finding both shows that
    // setForceZip64() had an effect, since the archive is far too small to need them.
    QVERIFY(bytes.contains(QByteArray("PK\x06\x06", 4)));
    QVERIFY(bytes.contains(QByteArray("PK\x06\x07", 4)));
    int status = -1;
    QString test = run(QStringLiteral("unzip"), {"-t", archive}, QString(), {}, &status);
    QVERIFY2(status == 0 && test.contains(QLatin1String("No errors detected")), qPrintable(test));
    const QString listing = run(QStringLiteral("python3"),
                                {"-c",
                                 "import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "print(z.testzip())\n"
                                 "for i in z.infolist(): print(i.filename, i.extract_version)",
                                 archive});
    QVERIFY2(listing.startsWith(QLatin1String("None\n")), qPrintable(listing));
    // Version 4.5 of the format, written as 45, is the one that brought ZIP64, and all nine
    // members must ask for it. The output is not trimmed here, so the last line keeps the newline
    // that the pattern needs.
    QCOMPARE(listing.count(QLatin1String(" 45\n")), 9);

    // Info-ZIP's zip adds to it, and we read what it made.
    writeFile(dir + "/added.txt", "added by zip\n");
    // Runs in dir with relative names, so that the new member is called added.txt without a path.
    // The nine members and this one make the ten expected below.
    run(QStringLiteral("zip"), {"-q", "a.zip", "added.txt"}, dir, {}, &status);
    QCOMPARE(status, 0);
    test = run(QStringLiteral("unzip"), {"-t", archive}, QString(), {}, &status);
    QVERIFY2(status == 0, qPrintable(test));
    UnZip unzip;
    QCOMPARE(unzip.openArchive(archive), UnZip::UnzipOk);
    QCOMPARE(unzip.entries().size(), 10);
    const QString out = dir + "/out";
    QDir().mkpath(out);
    for (const QString &name : unzip.entries())
        QCOMPARE(unzip.extractFile(name, QDir(out)), UnZip::UnzipOk);
    QCOMPARE(readFile(out + "/added.txt"), QByteArray("added by zip\n"));
    QCOMPARE(readFile(out + "/random.bin"), readFile(src + "/random.bin"));
    QCOMPARE(readFile(out + "/nested.txt"), readFile(src + "/sub/nested.txt"));
    // readFile() returns its marker for a missing file, so this also shows that the empty member
    // was created.
    QCOMPARE(readFile(out + "/empty"), QByteArray());
}

// The kind selects the branch in weReadOthers() and names the directory of the row. stored,
// deflated, comment and zip64 share the last branch, where they differ in the arguments for zip.
void tst_Zip::weReadOthers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("info-zip stored") << "stored";
    QTest::newRow("info-zip deflated") << "deflated";
    QTest::newRow("info-zip with comment") << "comment";
    QTest::newRow("info-zip data descriptor from a pipe") << "pipe";
    QTest::newRow("python zipfile") << "python";
    QTest::newRow("python zipfile, ZIP64 forced") << "python64";
    QTest::newRow("python zipfile, ZIP64 forced, through a pipe") << "python64-pipe";
    QTest::newRow("info-zip, ZIP64 forced") << "zip64";
}

// Lets another program write an archive and records in expected what must come out. The common
// part at the end then opens it and compares each expected member.
void tst_Zip::weReadOthers()
{
    QFETCH(QString, kind);
    const QString dir = tmp.filePath("others-" + kind);
    QDir().mkpath(dir);
    const QString archive = dir + "/a.zip";
    QMap<QString, QByteArray> expected;
    if (kind == "pipe") {
        // The first dash sends the archive to standard output, the second reads the member from
        // standard input, and the member is then named "-". The option -fd forces a data
        // descriptor, so the sizes follow the data. The pipe and the redirection need a shell.
        run(QStringLiteral("sh"), {"-c", "printf x | zip -q -fd - - > a.zip"}, dir);
        expected.insert("-", "x");
    } else if (kind == "python") {
        // A ZipInfo built from a name defaults to stored, whatever the archive's own method. The
        // archive therefore holds one deflated and one stored member.
        run(QStringLiteral("python3"),
            {"-c", "import zipfile\n"
                   "with zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                   "    z.writestr('w.xml', '<x/>' * 1000)\n"
                   "    z.writestr(zipfile.ZipInfo('s.txt'), 'stored')\n"},
            dir);
        expected.insert("w.xml", QByteArray("<x/>").repeated(1000));
        expected.insert("s.txt", "stored");
    } else if (kind.startsWith("python64")) {
        // Through a pipe the sizes follow the data, 64-bit.
        const QString script =
            "import sys, zipfile\n"
            "out = sys.stdout.buffer if sys.argv[1] == 'pipe' else 'a.zip'\n"
            "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    with z.open('w.xml', 'w', force_zip64=True) as f: f.write(b'<x/>' * 1000)\n"
            "    with z.open(zipfile.ZipInfo('s.txt'), 'w', force_zip64=True) as f:\n"
            "        f.write(b'stored')\n";
        const bool pipe = kind.endsWith("pipe");
        int status = -1;
        // With sh -c, the argument after the command becomes $0. This passes the script on whole,
        // without quoting its own quotes and newlines for the shell. The word pipe or file arrives
        // in Python as sys.argv[1], and cat makes the output a real pipe, in which Python cannot
        // seek back to fill in sizes.
        run(QStringLiteral("sh"),
            {"-c", pipe ? "python3 -c \"$0\" pipe | cat > a.zip" : "python3 -c \"$0\" file",
             script},
            dir, {}, &status);
        QCOMPARE(status, 0);
        // Bytes 6 and 7 of a local header hold its flags, and bit 3, value 8, says that the sizes
        // follow the data. This makes sure that the two python64 rows really produce the two
        // layouts. The explicit length is needed because the literals contain null bytes.
        QCOMPARE(readFile(archive).mid(6, 2), QByteArray(pipe ? "\x08\x00" : "\x00\x00", 2));
        expected.insert("w.xml", QByteArray("<x/>").repeated(1000));
        expected.insert("s.txt", "stored");
    } else {
        // Copied next to the archive so that zip, started in dir, stores plain file names that
        // match the keys in expected.
        QFile::copy(src + "/text.xml", dir + "/text.xml");
        QFile::copy(src + "/small59", dir + "/small59");
        const QString level = kind == "stored" ? "-0" : "-6";
        QStringList args{"-q", level, "a.zip", "text.xml", "small59"};
        if (kind == "zip64")
            args << "-fz";
        run(QStringLiteral("zip"), args, dir);
        // The second call changes just the comment of the finished archive. zip reads it from the
        // input up to a line that holds a single dot.
        if (kind == "comment")
            run(QStringLiteral("zip"), {"-q", "-z", "a.zip"}, dir, "a comment\n.\n");
        expected.insert("text.xml", readFile(src + "/text.xml"));
        expected.insert("small59", readFile(src + "/small59"));
    }
    UnZip unzip;
    QCOMPARE(unzip.openArchive(archive), UnZip::UnzipOk);
    if (kind == "comment")
        QVERIFY(unzip.archiveComment().startsWith(QLatin1String("a comment")));
    const QString out = dir + "/out";
    QDir().mkpath(out);
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        QVERIFY2(unzip.hasEntry(it.key()), qPrintable(unzip.entries().join(',')));
        QCOMPARE(unzip.extractFile(it.key(), QDir(out)), UnZip::UnzipOk);
        QCOMPARE(readFile(out + "/" + it.key()), it.value());
    }
}

void tst_Zip::unsafeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../evil";
    QTest::newRow("deeper parent") << "a/../../evil";
    QTest::newRow("absolute") << "/tmp/evil-vesk-test";
    QTest::newRow("backslash") << "..\\evil";
}

// Has Python store a member under a name that leads out of the target directory. The archive must
// still open and list the name; the refusal comes from extractFile().
void tst_Zip::unsafeNames()
{
    QFETCH(QString, name);
    const QString dir = tmp.filePath("unsafe");
    QDir().mkpath(dir + "/target");
    const QString archive = dir + "/bad.zip";
    run(QStringLiteral("python3"), {"-c",
                                    "import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    z.writestr(sys.argv[2], 'evil')\n",
                                    archive, name});
    UnZip unzip;
    QCOMPARE(unzip.openArchive(archive), UnZip::UnzipOk);
    // Shows that Python stored the name unchanged, so the refusal below is really about this name.
    QVERIFY(unzip.hasEntry(name));
    QCOMPARE(unzip.extractFile(name, QDir(dir + "/target")), UnZip::UnzipInvalidArchive);
    // From target, both ../evil and a/../../evil would end up here. The next two checks look one
    // level higher and at the absolute path.
    QVERIFY(!QFileInfo::exists(dir + "/evil"));
    QVERIFY(!QFileInfo::exists(tmp.path() + "/evil"));
    QVERIFY(!QFileInfo::exists("/tmp/evil-vesk-test"));
}

// The target directory already holds two links that lead outside: sub to a directory and file to a
// path that does not exist yet. A member below the first must fail when its directory is prepared,
// and a member named like the second when its file is opened. Nothing may appear in outside.
void tst_Zip::symbolicLinksAreNotFollowed()
{
    const QString dir = tmp.filePath("links");
    QDir().mkpath(dir + "/target");
    QDir().mkpath(dir + "/outside");
    QVERIFY(QFile::link(dir + "/outside", dir + "/target/sub"));
    QVERIFY(QFile::link(dir + "/outside/file", dir + "/target/file"));
    const QString archive = dir + "/l.zip";
    run(QStringLiteral("python3"), {"-c",
                                    "import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    z.writestr('sub/x', 'evil')\n"
                                    "    z.writestr('file', 'evil')\n",
                                    archive});
    UnZip unzip;
    QCOMPARE(unzip.openArchive(archive), UnZip::UnzipOk);
    QCOMPARE(unzip.extractFile("sub/x", QDir(dir + "/target")), UnZip::UnzipCreateDirFailed);
    QCOMPARE(unzip.extractFile("file", QDir(dir + "/target")), UnZip::UnzipOpenFailed);
    QVERIFY(QDir(dir + "/outside").entryList(QDir::Files).isEmpty());
}

void tst_Zip::damagedArchives_data()
{
    QTest::addColumn<bool>("zip64");
    QTest::newRow("classic") << false;
    QTest::newRow("ZIP64 forced") << true;
}

void tst_Zip::damagedArchives()
{
    // A small archive cut at every byte and with flipped bits: an error code or a correct
    // file, never a crash and never a partial file.
    QFETCH(bool, zip64);
    const QString dir = tmp.filePath("damaged/") + QTest::currentDataTag();
    QDir().mkpath(dir);
    const QString good = dir + "/good.zip";
    {
        Zip zip;
        zip.setForceZip64(zip64);
        QCOMPARE(zip.create(new QFile(good)), Zip::ZipOk);
        QCOMPARE(zip.addFile(src + "/small60", 9), Zip::ZipOk);
        QCOMPARE(zip.addFile(src + "/image.png", 9), Zip::ZipOk);
        QCOMPARE(zip.close(), Zip::ZipOk);
    }
    const QByteArray bytes = readFile(good);
    // Hundreds of broken archives would flood the log, so messages are dropped while the loop
    // runs. The lambda captures nothing, which lets it serve as a plain function pointer.
    QtMessageHandler old =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QRandomGenerator rng(9);
    // The first bytes.size() rounds cut the archive to 0, 1, 2 and so on up to one byte less than
    // its length. The 400 rounds after them keep the length and flip bits; the fixed seed makes
    // them repeatable.
    for (int round = 0; round < bytes.size() + 400; ++round) {
        QByteArray damaged = bytes;
        if (round < bytes.size()) {
            damaged.truncate(round);
        } else {
            // Each pass flips one bit of one byte: bounded(8) gives a position from 0 to 7, so 1
            // << 3, for example, toggles the value 8.
            for (int k = 0; k < 3; ++k)
                damaged[int(rng.bounded(damaged.size()))] ^= char(1 << rng.bounded(8));
        }
        auto *buffer = new QBuffer;
        buffer->setData(damaged);
        UnZip unzip;
        // Refusing to open is a valid answer to damage; the checks below concern archives that
        // still open.
        if (unzip.openArchive(buffer) != UnZip::UnzipOk)
            continue;
        const QString out = dir + "/out";
        // Emptied in each round, so that a file from an earlier round cannot pass for a result of
        // this one.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        for (const QString &name : unzip.entries()) {
            // Flipped bits can change the names too. Names that lead elsewhere or contain a
            // directory are left out, because the checks below look for the file directly in out.
            if (!UnZip::isSafeName(name) || name.contains('/'))
                continue;
            const UnZip::ErrorCode ec = unzip.extractFile(name, QDir(out));
            const QString path = out + "/" + name;
            if (ec != UnZip::UnzipOk) {
                QVERIFY2(!QFileInfo::exists(path), qPrintable(name));
            } else if (name == "small60" || name == "image.png") {
                // A name altered by the damage has no source file to compare with, so the content
                // is checked for the two original names.
                QCOMPARE(readFile(path), readFile(src + "/" + name));
            }
        }
    }
    qInstallMessageHandler(old);
}

namespace {
// What hostileZip64 changes in a forced-ZIP64 archive of "small59" (stored, the first member of
// the directory) and "text.xml" (deflated).
enum Zip64Field {
    CentralUncompressed,
    CentralCompressed,
    CentralOffset,
    CentralFieldTag,
    CentralFieldLength,
    LocalUncompressed,
    BothUncompressed, // central and local alike, so that the headers agree
    BothCompressed,
    CompressedToDirectory, // both compressed sizes reach the central directory
    // For this field, as for CompressedToDirectory and DirectoryOverLimit, the value column is
    // ignored. The number depends on where the records of the finished archive lie, which is not
    // known when the rows are built.
    OffsetToDirectory,
    LocatorOffset,
    LocatorDisks,
    RecordSize,
    RecordCount,
    RecordDirectorySize,
    RecordDirectoryOffset,
    DirectoryOverLimit, // a well-formed directory of more than UnZip::MaxDirectorySize
};

// Overwrites eight bytes in place, lowest byte first as ZIP stores numbers, and leaves the length
// of b alone. The value 100 becomes 0x64 followed by seven zero bytes. The bytes at the position
// must already exist.
void poke64(QByteArray &b, qint64 at, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = char(v >> (8 * i));
}
void poke32(QByteArray &b, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}
void poke16(QByteArray &b, qint64 at, quint16 v)
{
    b[at] = char(v);
    b[at + 1] = char(v >> 8);
}
// The counterpart of the poke functions: reads up to eight bytes, lowest first, by starting at the
// highest one and shifting. The bytes 01 00 18 00 give 0x00180001. Without uchar, a byte from 0x80
// up would be negative where char is signed and would set the upper bits of v.
quint64 peek(const QByteArray &b, qint64 at, int bytes)
{
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uchar(b.at(at + i));
    return v;
}

// Where the records of our forced-ZIP64 archive are.
struct Zip64Layout {
    qint64 locator, record, directory;
    qint64 central;      // the member's central header
    qint64 centralField; // its ZIP64 field: tag, length, uncompressed, compressed, offset
    qint64 local;        // its local header
    qint64 localField;   // tag, length, uncompressed, compressed

    // Follows the same path as a reader: from the end of the archive to the locator, from there to
    // the ZIP64 end record, then to the central directory and the member. It expects an unchanged
    // archive without a comment that contains the member; the offsets are taken before any byte is
    // patched.
    Zip64Layout(const QByteArray &b, const QByteArray &member)
    {
        // The classic end record has 22 bytes when there is no comment, and the locator of 20
        // bytes stands right before it.
        locator = b.size() - 22 - 20;
        record = qint64(peek(b, locator + 8, 8));
        directory = qint64(peek(b, record + 48, 8));
        central = directory;
        // A central header has 46 fixed bytes, with the name length at 28 and the extra length at
        // 30. For small59, whose name has 7 bytes, a ZIP64 field of 28 bytes as the whole extra
        // data makes a step of 46 + 7 + 28 = 81. Member comments are not counted, so the walk
        // suits members that have none.
        while (b.mid(central + 46, peek(b, central + 28, 2)) != member)
            central += 46 + peek(b, central + 28, 2) + peek(b, central + 30, 2);
        centralField = central + 46 + member.size();
        // Tag and length take 4 bytes and the two sizes 16, which puts the offset of the local
        // header at 20.
        local = qint64(peek(b, centralField + 20, 8));
        // A local header has 30 fixed bytes before the name, and the ZIP64 field is expected first
        // in the extra data after it.
        localField = local + 30 + member.size();
    }
};
} // namespace

// Each row names a member, the field to change, the new value and the two expected results. Wrong
// values in the central directory or the end records mostly show when the archive is opened,
// whereas a disagreement with a local header or with the data shows at extraction. Where opening
// fails, the last column is a 0 that is never compared.
void tst_Zip::hostileZip64_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<int>("field");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("openResult");
    QTest::addColumn<int>("extractResult"); // when it opens

    // QTest wants the type of each value to match its column exactly, so the error codes are
    // turned into int here and the numbers below are written as quint64.
    const int ok = UnZip::UnzipOk, corrupted = UnZip::UnzipCorrupted,
              invalid = UnZip::UnzipInvalidArchive, mismatch = UnZip::UnzipHeaderMismatch;
    const quint64 max = ~quint64(0), sign = quint64(1) << 63;
    // Sizes: the data decides, and the limit holds for 64-bit sizes too.
    QTest::newRow("inflates to more than announced")
        << QByteArray("text.xml") << int(BothUncompressed) << quint64(100) << ok << corrupted;
    // 2^40 bytes are far above the default extraction limit, and both headers agree on them. The
    // refusal thus comes from the limit and not from a mismatch.
    QTest::newRow("announces more than the limit")
        << QByteArray("text.xml") << int(BothUncompressed) << (quint64(1) << 40) << ok
        << int(UnZip::UnzipTooLarge);
    // small59 holds 59 bytes, and for a stored member both sizes must be equal. This row announces
    // 60 uncompressed bytes; the next one claims 60 compressed bytes instead.
    QTest::newRow("stored, announces more than it holds")
        << QByteArray("small59") << int(BothUncompressed) << quint64(60) << ok << corrupted;
    QTest::newRow("stored, holds more than it announces")
        << QByteArray("small59") << int(BothCompressed) << quint64(60) << ok << corrupted;
    // 2^63 is the first value that turns negative in a signed 64-bit integer, and 2^64 - 1 turns
    // into -1. Either could slip below an upper bound if it were compared as signed.
    QTest::newRow("size of 2^63") << QByteArray("small59") << int(CentralUncompressed) << sign
                                  << corrupted << 0;
    QTest::newRow("size of 2^64 - 1")
        << QByteArray("small59") << int(CentralUncompressed) << max << corrupted << 0;
    // One more than the real 260000 bytes of text.xml. Just the local header changes, so opening
    // succeeds and the difference shows when the member is extracted.
    QTest::newRow("local size disagrees")
        << QByteArray("text.xml") << int(LocalUncompressed) << quint64(260001) << ok << mismatch;
    // Offsets and compressed sizes stay before the central directory.
    QTest::newRow("compressed size past the end")
        << QByteArray("small59") << int(CentralCompressed) << (quint64(1) << 40) << corrupted << 0;
    QTest::newRow("compressed size of 2^64 - 1")
        << QByteArray("small59") << int(CentralCompressed) << max << corrupted << 0;
    // A compressed size equal to the directory's offset would fit if the data began at 0. The
    // local header comes first, so the data would end beyond the start of the directory.
    QTest::newRow("data runs into the directory")
        << QByteArray("small59") << int(CompressedToDirectory) << quint64(0) << ok << mismatch;
    QTest::newRow("header offset at the directory")
        << QByteArray("small59") << int(OffsetToDirectory) << quint64(0) << corrupted << 0;
    QTest::newRow("header offset of 2^64 - 1")
        << QByteArray("small59") << int(CentralOffset) << max << corrupted << 0;
    // With a header of 30 bytes, a name of 7 and a field of 20, the data of small59 begin at 57.
    // Offset 70 therefore falls among its 59 bytes, where no local header stands.
    QTest::newRow("header offset inside other data")
        << QByteArray("text.xml") << int(CentralOffset) << quint64(70) << ok << mismatch;
    // The ZIP64 field itself.
    QTest::newRow("field missing")
        << QByteArray("small59") << int(CentralFieldTag) << quint64(0x5455) << corrupted << 0;
    // 16 bytes have room for two of the three 64-bit values that the central header leaves to this
    // field.
    QTest::newRow("field too short for the marked values")
        << QByteArray("small59") << int(CentralFieldLength) << quint64(16) << corrupted << 0;
    QTest::newRow("field longer than the extra data")
        << QByteArray("small59") << int(CentralFieldLength) << quint64(200) << corrupted << 0;
    // The end records.
    QTest::newRow("locator past the end")
        << QByteArray("small59") << int(LocatorOffset) << (quint64(1) << 40) << invalid << 0;
    QTest::newRow("locator at 2^64 - 1")
        << QByteArray("small59") << int(LocatorOffset) << max << invalid << 0;
    // Offset 0 is inside the archive but holds the header of the first member, so the signature of
    // the record is missing there.
    QTest::newRow("locator at a local header")
        << QByteArray("small59") << int(LocatorOffset) << quint64(0) << invalid << 0;
    QTest::newRow("two disks") << QByteArray("small59") << int(LocatorDisks) << quint64(2)
                               << invalid << 0;
    // The size field leaves out the record's first 12 bytes; the fixed fields after them need 44,
    // so 8 cannot hold them.
    QTest::newRow("record too short")
        << QByteArray("small59") << int(RecordSize) << quint64(8) << invalid << 0;
    QTest::newRow("record size of 2^64 - 1")
        << QByteArray("small59") << int(RecordSize) << max << invalid << 0;
    QTest::newRow("directory past the record")
        << QByteArray("small59") << int(RecordDirectoryOffset) << (quint64(1) << 40) << invalid
        << 0;
    QTest::newRow("directory at 2^64 - 1")
        << QByteArray("small59") << int(RecordDirectoryOffset) << max << invalid << 0;
    QTest::newRow("directory size past the record")
        << QByteArray("small59") << int(RecordDirectorySize) << (quint64(1) << 62) << invalid << 0;
    QTest::newRow("directory size of 2^64 - 1")
        << QByteArray("small59") << int(RecordDirectorySize) << max << invalid << 0;
    QTest::newRow("directory over the limit")
        << QByteArray("small59") << int(DirectoryOverLimit) << quint64(0) << invalid << 0;
    // A count only ends the walk of the directory; the members there are all there is.
    QTest::newRow("2^62 members announced")
        << QByteArray("text.xml") << int(RecordCount) << (quint64(1) << 62) << ok << ok;
    QTest::newRow("2^64 - 1 members announced")
        << QByteArray("small59") << int(RecordCount) << max << ok << ok;
}

void tst_Zip::hostileZip64()
{
    QFETCH(QByteArray, member);
    QFETCH(int, field);
    QFETCH(quint64, value);
    QFETCH(int, openResult);
    QFETCH(int, extractResult);
    // The row's directory lies below hostile64, so the mkpath() that follows also creates the
    // place for the shared archive.
    const QString dir = tmp.filePath("hostile64/") + QTest::currentDataTag();
    QDir().mkpath(dir + "/out");
    const QString good = tmp.filePath("hostile64/good.zip");
    // The first row to run builds the archive and later rows reuse it, each patching its own copy
    // in memory. small59 has to be added first: the expected order of entries and the row with
    // offset 70 depend on it.
    if (!QFileInfo::exists(good)) {
        Zip zip;
        zip.setForceZip64(true);
        QCOMPARE(zip.create(new QFile(good)), Zip::ZipOk);
        QCOMPARE(zip.addFile(src + "/small59", 9), Zip::ZipOk);
        QCOMPARE(zip.addFile(src + "/text.xml", 9), Zip::ZipOk);
        QCOMPARE(zip.close(), Zip::ZipOk);
    }
    QByteArray b = readFile(good);
    const Zip64Layout at(b, member);
    // Confirms that the layout was found correctly before anything is changed; otherwise a poke
    // could hit the wrong bytes and a row could pass for the wrong reason.
    QCOMPARE(peek(b, at.centralField, 4), quint64(0x00180001)); // tag 1, 24 bytes
    QCOMPARE(peek(b, at.localField, 4), quint64(0x00100001));   // tag 1, 16 bytes
    // The offsets follow the layouts of the format. In the member's field the values start at 4,
    // 12 and 20. In the locator the record's offset is at 8 and the number of disks at 16. In the
    // end record the size is at 4, the two counts at 24 and 32, and the directory's size and
    // offset at 40 and 48.
    switch (field) {
        case CentralUncompressed: poke64(b, at.centralField + 4, value); break;
        case CentralCompressed: poke64(b, at.centralField + 12, value); break;
        case CentralOffset: poke64(b, at.centralField + 20, value); break;
        case CentralFieldTag: poke16(b, at.centralField, quint16(value)); break;
        case CentralFieldLength: poke16(b, at.centralField + 2, quint16(value)); break;
        case LocalUncompressed: poke64(b, at.localField + 4, value); break;
        case BothUncompressed:
            poke64(b, at.centralField + 4, value);
            poke64(b, at.localField + 4, value);
            break;
        case BothCompressed:
            poke64(b, at.centralField + 12, value);
            poke64(b, at.localField + 12, value);
            break;
        case CompressedToDirectory:
            poke64(b, at.centralField + 12, quint64(at.directory));
            poke64(b, at.localField + 12, quint64(at.directory));
            break;
        case OffsetToDirectory: poke64(b, at.centralField + 20, quint64(at.directory)); break;
        case LocatorOffset: poke64(b, at.locator + 8, value); break;
        case LocatorDisks: poke32(b, at.locator + 16, quint32(value)); break;
        case RecordSize: poke64(b, at.record + 4, value); break;
        // The record counts the members on this disk and in total. Both get the same value, so
        // that they do not contradict each other.
        case RecordCount:
            poke64(b, at.record + 24, value);
            poke64(b, at.record + 32, value);
            break;
        case RecordDirectorySize: poke64(b, at.record + 40, value); break;
        case RecordDirectoryOffset: poke64(b, at.record + 48, value); break;
        case DirectoryOverLimit: {
            // Padding after the members makes the directory larger; it stays readable.
            const qint64 pad = UnZip::MaxDirectorySize;
            // Directory size and locator are corrected before the padding goes in, because
            // insert() moves the record and the locator and the offsets in at would no longer fit.
            // The directory's own offset stays valid, as the padding comes after its headers. The
            // new size is the old one plus MaxDirectorySize, hence over the limit.
            poke64(b, at.record + 40, peek(b, at.record + 40, 8) + pad);
            poke64(b, at.locator + 8, quint64(at.record + pad));
            b.insert(at.record, QByteArray(pad, '\0'));
            break;
        }
    }
    QtMessageHandler old =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // QCOMPARE returns from the function when it fails, and rows that expect no archive return
    // early. The guard puts the old handler back on each of these ways out.
    auto restore = qScopeGuard([old] { qInstallMessageHandler(old); });
    auto *buffer = new QBuffer;
    buffer->setData(b);
    UnZip unzip;
    QCOMPARE(int(unzip.openArchive(buffer)), openResult);
    if (openResult != UnZip::UnzipOk) {
        // An archive that failed to open must not offer any entries, not even those read before
        // the error.
        QVERIFY(unzip.entries().isEmpty());
        return;
    }
    QCOMPARE(unzip.entries(), (QStringList{"small59", "text.xml"}));
    QCOMPARE(int(unzip.extractFile(QString::fromLatin1(member), QDir(dir + "/out"))),
             extractResult);
    const QString out = dir + "/out/" + QString::fromLatin1(member);
    // The file has to exist exactly when the extraction succeeded, so a failure must not leave a
    // partial one.
    QCOMPARE(QFileInfo::exists(out), extractResult == UnZip::UnzipOk);
    if (extractResult == UnZip::UnzipOk)
        QCOMPARE(readFile(out), readFile(src + "/" + QString::fromLatin1(member)));
}

void tst_Zip::manyMembers_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("ours") << "ours";
    QTest::newRow("python zipfile") << "python";
}

void tst_Zip::manyMembers()
{
    // More members than the classic end record counts: the ZIP64 end record holds the count.
    QFETCH(QString, writer);
    // The classic end record has 16 bits for the count and so ends at 65535, the value that also
    // refers to the ZIP64 record. 70000 is clearly beyond it.
    const int count = 70000;
    const QString dir = tmp.filePath("many-") + writer;
    QDir().mkpath(dir + "/members");
    const QString archive = dir + "/many.zip";
    if (writer == "ours") {
        for (int i = 0; i < count; ++i) {
            // Five digits with leading zeros give m00000 to m69999. Each file contains its own
            // name, so a member mixed up with another is noticed when it is read.
            const QString name = QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0'));
            QFile f(dir + "/members/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(name.toLatin1());
        }
        Zip zip;
        QCOMPARE(zip.create(new QFile(archive)), Zip::ZipOk);
        QCOMPARE(zip.addFolder(dir + "/members", 9), Zip::ZipOk);
        QCOMPARE(zip.close(), Zip::ZipOk);
        QDir(dir + "/members").removeRecursively();
        // The classic record says "see the ZIP64 record".
        const QByteArray bytes = readFile(archive);
        // Bytes 8 to 11 of the classic record are its two 16-bit counts, and both must hold the
        // marker 0xffff. As there is no comment, the record is the last 22 bytes.
        QCOMPARE(bytes.right(22).mid(8, 4), QByteArray("\xff\xff\xff\xff", 4));
    } else {
        int status = -1;
        run(QStringLiteral("python3"),
            {"-c",
             "import sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
             "    for i in range(int(sys.argv[2])): z.writestr('m%05d' % i, 'm%05d' % i)\n",
             archive, QString::number(count)},
            QString(), {}, &status);
        QCOMPARE(status, 0);
    }
    int status = -1;
    const QString test = run(QStringLiteral("unzip"), {"-tq", archive}, QString(), {}, &status);
    QVERIFY2(status == 0 && test.contains(QLatin1String("No errors detected")), qPrintable(test));
    const QString python = run(QStringLiteral("python3"), {"-c",
                                                           "import sys, zipfile\n"
                                                           "z = zipfile.ZipFile(sys.argv[1])\n"
                                                           "print(z.testzip(), len(z.infolist()))",
                                                           archive});
    QCOMPARE(python.trimmed(), QStringLiteral("None %1").arg(count));
    UnZip unzip;
    QCOMPARE(unzip.openArchive(archive), UnZip::UnzipOk);
    QCOMPARE(unzip.entries().size(), count);
    // The first and the last member, and the two around the point where a 16-bit index would wrap
    // from 65535 to 0.
    for (const char *name : {"m00000", "m65535", "m65536", "m69999"}) {
        QCOMPARE(unzip.extractFile(name, QDir(dir)), UnZip::UnzipOk);
        QCOMPARE(readFile(dir + "/" + name), QByteArray(name));
    }
}

void tst_Zip::crcMismatchLeavesNothing()
{
    const QString dir = tmp.filePath("crc");
    QDir().mkpath(dir + "/out");
    QByteArray bytes = readFile(ours);
    // Change one byte of the stored member "small59" ("aaaa..."): the CRC no longer fits.
    const int at = int(bytes.indexOf(QByteArray(59, 'a')));
    QVERIFY(at > 0);
    bytes[at + 10] = 'b';
    writeFile(dir + "/bad.zip", bytes);
    UnZip unzip;
    QCOMPARE(unzip.openArchive(dir + "/bad.zip"), UnZip::UnzipOk);
    QCOMPARE(unzip.extractFile("small59", QDir(dir + "/out")), UnZip::UnzipCorrupted);
    QVERIFY(!QFileInfo::exists(dir + "/out/small59"));
    // The same UnZip must go on working after a failed member.
    QCOMPARE(unzip.extractFile("empty", QDir(dir + "/out")), UnZip::UnzipOk);
    QCOMPARE(QFileInfo(dir + "/out/empty").size(), 0);
}

void tst_Zip::deflateBombStops()
{
    // A member that inflates far beyond its announced size.
    const QString dir = tmp.filePath("bomb");
    QDir().mkpath(dir + "/out");
    // Offset 22 is the uncompressed size in the local header of the first and sole member, which
    // starts at 0, and 24 is its place in the central header. Both are set to 100 so that the
    // headers agree and the inflated data, 50 million bytes, is what gives the member away.
    run(QStringLiteral("python3"),
        {"-c", "import zipfile, struct\n"
               "with zipfile.ZipFile('bomb.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    z.writestr('big', b'\\0' * 50000000)\n"
               "data = bytearray(open('bomb.zip', 'rb').read())\n"
               "# announce 100 bytes in both headers\n"
               "data[22:26] = struct.pack('<I', 100)\n"
               "cd = data.rfind(b'PK\\x01\\x02')\n"
               "data[cd+24:cd+28] = struct.pack('<I', 100)\n"
               "open('bomb.zip', 'wb').write(data)\n"},
        dir);
    UnZip unzip;
    QCOMPARE(unzip.openArchive(dir + "/bomb.zip"), UnZip::UnzipOk);
    // The announced 100 bytes are far below the extraction limit, so the expected result is
    // UnzipCorrupted and not UnzipTooLarge.
    QCOMPARE(unzip.extractFile("big", QDir(dir + "/out")), UnZip::UnzipCorrupted);
    QVERIFY(!QFileInfo::exists(dir + "/out/big"));
}

void tst_Zip::extractionLimit_data()
{
    QTest::addColumn<qint64>("limit");        // 0: the default
    QTest::addColumn<QStringList>("members"); // extracted in this order
    QTest::addColumn<QList<int>>("results");

    const int ok = UnZip::UnzipOk, tooLarge = UnZip::UnzipTooLarge;
    QTest::newRow("default") << qint64(0) << QStringList{"random.bin", "text.xml"}
                             << QList<int>{ok, ok};
    // 700000 + 260000 = 960000 is over the limit, so text.xml is refused. small59 still fits with
    // 700059, which shows that a refused member does not use up the limit.
    QTest::newRow("the sum counts")
        << qint64(800000) << QStringList{"random.bin", "text.xml", "small59"}
        << QList<int>{ok, tooLarge, ok};
    // 59 + 60 + 0 = 119, so the limit itself is still allowed. With 118 in the next row small60 no
    // longer fits, but the empty member does.
    QTest::newRow("to the byte") << qint64(119) << QStringList{"small59", "small60", "empty"}
                                 << QList<int>{ok, ok, ok};
    QTest::newRow("one byte short") << qint64(118) << QStringList{"small59", "small60", "empty"}
                                    << QList<int>{ok, tooLarge, ok};
}

void tst_Zip::extractionLimit()
{
    QFETCH(qint64, limit);
    QFETCH(QStringList, members);
    QFETCH(QList<int>, results);
    const QString out = tmp.filePath("limit/") + QTest::currentDataTag();
    QDir().mkpath(out);
    UnZip unzip;
    QCOMPARE(unzip.openArchive(ours), UnZip::UnzipOk);
    // 32 times the archive's size, 64 MiB at least.
    QCOMPARE(unzip.extractionLimit(), qint64(64) << 20);
    QCOMPARE(UnZip::defaultExtractionLimit(10 << 20), qint64(320) << 20);
    if (limit > 0)
        unzip.setExtractionLimit(limit);
    for (int i = 0; i < members.size(); ++i) {
        // A refusal logs a debug message. It is announced just for the refused members, since an
        // announced message that does not come fails the test.
        if (results.at(i) == UnZip::UnzipTooLarge)
            QTest::ignoreMessage(QtDebugMsg,
                                 QRegularExpression("more than the archive may unpack$"));
        QCOMPARE(int(unzip.extractFile(members.at(i), QDir(out))), results.at(i));
        // A refused member leaves no file.
        QCOMPARE(QFileInfo::exists(out + "/" + members.at(i)), results.at(i) == UnZip::UnzipOk);
    }
}

void tst_Zip::commentAndLyingLengths()
{
    QByteArray bytes = readFile(ours);
    // A comment of 10 bytes behind the record.
    QByteArray commented = bytes;
    // The last two bytes of the end record are the length of the comment, lowest byte first. The
    // upper one stays 0, so this says 10, which matches the ten characters appended next.
    commented[commented.size() - 2] = 10;
    commented += "0123456789";
    auto *b1 = new QBuffer;
    b1->setData(commented);
    UnZip u1;
    QCOMPARE(u1.openArchive(b1), UnZip::UnzipOk);
    QCOMPARE(u1.archiveComment(), QStringLiteral("0123456789"));
    // A comment length that points past the end: no record is found.
    QByteArray lying = bytes;
    // The record now claims 200 bytes of comment while the archive ends right behind it.
    lying[lying.size() - 2] = char(200);
    auto *b2 = new QBuffer;
    b2->setData(lying);
    UnZip u2;
    QCOMPARE(u2.openArchive(b2), UnZip::UnzipInvalidArchive);
    // More entries announced than there are.
    QByteArray more = bytes;
    // Twelve bytes before the end is byte 10 of the 22-byte record, the low byte of the total
    // count. It changes from 9 to 200, yet the walk ends with the nine members in the directory.
    more[more.size() - 12] = char(200);
    auto *b3 = new QBuffer;
    b3->setData(more);
    UnZip u3;
    QCOMPARE(u3.openArchive(b3), UnZip::UnzipOk);
    QCOMPARE(u3.entries().size(), 9);
    auto *b4 = new QBuffer;
    // The signature alone, without the other 18 bytes of the record.
    b4->setData(QByteArray("PK\x05\x06", 4));
    UnZip u4;
    QCOMPARE(u4.openArchive(b4), UnZip::UnzipInvalidArchive);
}

void tst_Zip::traditionalEncryption_data()
{
    QTest::addColumn<QString>("writer"); // "ours", "ours64" (ZIP64 forced) or "info-zip"
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("readPassword");
    // Long data runs the key update through every value of its 16-bit stream word, the upper
    // half included, where the product of the two words no longer fits in an int.
    QTest::newRow("ours, stored") << "ours"
                                  << "small59"
                                  << "secret"
                                  << "secret";
    QTest::newRow("ours, deflated") << "ours"
                                    << "random.bin"
                                    << "p4ss w0rd!"
                                    << "p4ss w0rd!";
    // The sizes after the data are 64-bit.
    QTest::newRow("ours, deflated, ZIP64") << "ours64"
                                           << "random.bin"
                                           << "secret"
                                           << "secret";
    QTest::newRow("info-zip") << "info-zip"
                              << "random.bin"
                              << "secret"
                              << "secret";
    QTest::newRow("info-zip, wrong password") << "info-zip"
                                              << "text.xml"
                                              << "secret"
                                              << "guess";
}

// Covers both directions: archives that we encrypt are tested by unzip and then read by UnZip, and
// archives that zip encrypts are read by UnZip. Where the reading password differs, extraction
// must fail and leave no file.
void tst_Zip::traditionalEncryption()
{
    QFETCH(QString, writer);
    QFETCH(QString, member);
    QFETCH(QString, password);
    QFETCH(QString, readPassword);
    const QString dir = tmp.filePath("crypt/") + QTest::currentDataTag();
    QDir().mkpath(dir + "/out");
    const QString archive = dir + "/c.zip";
    if (writer.startsWith("ours")) {
        Zip zip;
        // The password and the ZIP64 switch are set before create() and addFile(), so they are in
        // place when the member is written.
        zip.setPassword(password);
        zip.setForceZip64(writer == "ours64");
        QCOMPARE(zip.create(new QFile(archive)), Zip::ZipOk);
        QCOMPARE(zip.addFile(src + "/" + member, 9), Zip::ZipOk);
        QCOMPARE(zip.close(), Zip::ZipOk);
        int status = -1;
        const QString test =
            run(QStringLiteral("unzip"), {"-t", "-P", password, archive}, QString(), {}, &status);
        QVERIFY2(status == 0, qPrintable(test));
    } else {
        // Copied so that zip, started in dir, stores the plain name under which the member is
        // extracted below.
        QVERIFY(QFile::copy(src + "/" + member, dir + "/" + member));
        run(QStringLiteral("zip"), {"-q", "-P", password, "c.zip", member}, dir);
    }
    UnZip unzip;
    unzip.setPassword(readPassword);
    QCOMPARE(unzip.openArchive(archive), UnZip::UnzipOk);
    if (readPassword != password) {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Unable to decrypt"));
        QCOMPARE(unzip.extractFile(member, QDir(dir + "/out")), UnZip::UnzipWrongPassword);
        QVERIFY(!QFileInfo::exists(dir + "/out/" + member));
        return;
    }
    QCOMPARE(unzip.extractFile(member, QDir(dir + "/out")), UnZip::UnzipOk);
    QCOMPARE(readFile(dir + "/out/" + member), readFile(src + "/" + member));
}

void tst_Zip::errorTexts()
{
    // Plain numbers tie the texts to the values of the codes, so renumbering the enumerators shows
    // up here. A number without a text of its own, such as 99, gives the general answer.
    QCOMPARE(Zip::errorText(0), QStringLiteral("ZIP operation completed successfully."));
    QCOMPARE(Zip::errorText(3), QStringLiteral("Unknown error."));
    QCOMPARE(Zip::errorText(9), QStringLiteral("File seek error."));
    QCOMPARE(UnZip::errorText(15),
             QStringLiteral("Inconsistent headers. Archive might be corrupted."));
    QCOMPARE(UnZip::errorText(UnZip::UnzipTooLarge),
             QStringLiteral("The archive unpacks to more than its size allows."));
    QCOMPARE(UnZip::errorText(99), QStringLiteral("Unknown error."));
    UnZip u;
    QCOMPARE(u.openArchive(tmp.filePath("none.zip")), UnZip::UnzipFileNotFound);
    // The failed openArchive() leaves the object without an archive, which extractFile() has to
    // report instead of looking for the member.
    QCOMPARE(u.extractFile("x", QDir(tmp.path())), UnZip::UnzipNoOpenArchive);
    Zip z;
    QCOMPARE(z.addFolder(src, 3), Zip::ZipNoOpenArchive);
}

// Nothing here uses windows, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(tst_Zip)
#include "tst_zip.moc"
