/*
 * Exercises atomic saving, reading, recursive removal, private directories and the clearing of
 * leftover partial files, all on real files in temporary directories. Modes, owners and directory
 * listings are read back from the system, so a wrong permission or a stray file shows up even when
 * a save reports success. A function ending in _data supplies rows, and the test of the same name
 * runs once for each. The umask, the file size limit and the signal handler belong to the whole
 * process, so tests that change them keep the earlier value and set it again.
 */
#include "tests/filemodes.h"
#include "tests/proc/scopedenv.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vesk;
using namespace filemodes;

class tst_FileUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saveCreatesAndReplaces();
    void replacedFileKeepsItsPermissions();
    void failedSaveLeavesTargetAndNoLitter();
    void readReportsErrors();
    void removeRecursivelyDoesNotFollowLinks();
    void replacedFileKeepsItsMode_data();
    void replacedFileKeepsItsMode();
    void replacedFileKeepsItsOwner();
    void privateFilesAndDirectories();
    void readOnlyFiles_data();
    void readOnlyFiles();
    void partialFileNames_data();
    void partialFileNames();
    void partialFileWhileWriting();
    void stalePartialFiles_data();
    void stalePartialFiles();
    void partialFileOfAKilledSave();
    void writeErrorsNameTheirCause_data();
    void writeErrorsNameTheirCause();
    void privateUpToTheHomeDirectory_data();
    void privateUpToTheHomeDirectory();

private:
    // Hidden is needed because partial files start with a dot, and System because a dangling link
    // is not listed without it. Comparing the whole list with the expected names is how the tests
    // find litter.
    static QStringList entries(const QString &dir)
    {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                   | QDir::NoDotAndDotDot);
    }
};

void tst_FileUtils::saveCreatesAndReplaces()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ws.g"));
    QString error;
    QVERIFY(saveFileAtomically(path, QStringLiteral("x := \u00e9;\n"), &error));
    // The one character U+00E9 becomes the two bytes C3 A9, so text is written as UTF-8 whatever
    // the locale.
    QCOMPARE(readFile(path), QByteArray("x := \xc3\xa9;\n"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("y;\n"), &error));
    QCOMPARE(readFileText(path), QStringLiteral("y;\n"));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("ws.g")});

    // A new file gets what the umask allows, not a temporary file's owner-only mode.
    const mode_t mask = ::umask(022);
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    QVERIFY(saveFileAtomically(fresh, QStringLiteral("a"), &error));
    ::umask(mask);
    // The umask is already back here: a failing check returns from the function at once and would
    // otherwise leave it changed for later tests.
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    // 0666 less the 022 of the umask is 0644.
    QCOMPARE(int(st.st_mode & 0777), 0644);
}

void tst_FileUtils::replacedFileKeepsItsPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("private"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("old")));
    // Narrower than what a usual umask gives a new file, so a save that merely created a fresh
    // file in its place would be noticed.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    QVERIFY(saveFileAtomically(path, QStringLiteral("new")));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
}

void tst_FileUtils::failedSaveLeavesTargetAndNoLitter()
{
    QTemporaryDir dir;
    // The target is a directory holding a file: the rename fails, nothing may be lost.
    const QString target = dir.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkdir(target));
    QFile inner(target + QStringLiteral("/keep"));
    QVERIFY(inner.open(QIODevice::WriteOnly));
    inner.write("data");
    inner.close();

    QString error;
    QVERIFY(!saveFileAtomically(target, QStringLiteral("text"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readFile(target + QStringLiteral("/keep")), QByteArray("data"));
    // By the time the rename fails the partial file already exists beside the target, so the
    // failing save has to delete it itself.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("target")});

    // A directory that does not exist: the temporary file cannot even be created.
    error.clear();
    // The message was cleared first, so the check below cannot be satisfied by the one from the
    // save before.
    QVERIFY(!saveFileAtomically(dir.filePath(QStringLiteral("no/such/file")), QStringLiteral("x"),
                                &error));
    QVERIFY(!error.isEmpty());
}

// An empty result alone is ambiguous: a missing file and an empty file both give no bytes. Only
// the error string tells them apart, so it must be set for the first and stay untouched for the
// second.
void tst_FileUtils::readReportsErrors()
{
    QString error;
    QVERIFY(readFile(QStringLiteral("/nonexistent/file"), &error).isEmpty());
    QVERIFY(!error.isEmpty());

    QTemporaryDir dir;
    error.clear();
    const QString empty = dir.filePath(QStringLiteral("empty"));
    QVERIFY(saveFileAtomically(empty, QString()));
    QVERIFY(readFile(empty, &error).isEmpty());
    QVERIFY(error.isEmpty());
}

void tst_FileUtils::removeRecursivelyDoesNotFollowLinks()
{
    QTemporaryDir outside;
    const QString precious = outside.filePath(QStringLiteral("precious"));
    QVERIFY(saveFileAtomically(precious, QStringLiteral("keep me")));

    QTemporaryDir dir;
    // The test removes the directory itself, so the destructor has nothing left to do.
    dir.setAutoRemove(false);
    const QString tree = dir.filePath(QStringLiteral("a/b"));
    QVERIFY(QDir().mkpath(tree));
    QVERIFY(saveFileAtomically(tree + QStringLiteral("/f"), QStringLiteral("x")));
    // One link to a directory, deep in the tree, and one to a file at its top: the removal meets
    // both kinds, and must delete the links while leaving what they point to.
    QVERIFY(QFile::link(outside.path(), tree + QStringLiteral("/dirlink")));
    QVERIFY(QFile::link(precious, dir.filePath(QStringLiteral("filelink"))));

    QVERIFY(removeRecursively(dir.path()));
    QVERIFY(!QFileInfo::exists(dir.path()));
    QCOMPARE(readFile(precious), QByteArray("keep me"));
}

// Permission bits decide, not access(): root may write anything, yet a file its owner made
// read-only stays so, and every other mode is kept too.
void tst_FileUtils::replacedFileKeepsItsMode_data()
{
    QTest::addColumn<int>("mode");
    // Each row is named by its mode in four octal digits: 0444 gives \"444\", padded to \"0444\",
    // and 0 gives \"0000\".
    for (int mode : {0444, 0400, 0600, 0640, 0664, 0755, 0000})
        QTest::newRow(qPrintable(QString::number(mode, 8).rightJustified(4, '0'))) << mode;
}

void tst_FileUtils::replacedFileKeepsItsMode()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.vws"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("old")));
    QVERIFY(setMode(path, mode));
    // This umask would turn 0664 into 0644 if the mode were only passed when the new file is
    // created, so it has to be set explicitly afterwards.
    const ScopedUmask mask(022);
    QString error;
    // Saving works even over a 0444 or 0000 file, because a rename needs write permission on the
    // directory and not on the file it replaces.
    QVERIFY2(saveFileAtomically(path, QStringLiteral("new"), &error), qPrintable(error));
    QCOMPARE(modeOf(path), mode);
    // With a mode such as 0000 the owner could not read the file back, so it is opened up once the
    // kept mode has been checked.
    QVERIFY(setMode(path, 0600));
    QCOMPARE(readFile(path), QByteArray("new"));
}

void tst_FileUtils::replacedFileKeepsItsOwner()
{
    if (!isRoot())
        QSKIP("only root can give a file to another user");
    // Root saving a user's file leaves it the user's, not root's.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theirs.g"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("old")));
    QVERIFY(giveToOtherUser(path));
    QVERIFY(setMode(path, 0640));
    QVERIFY(saveFileAtomically(path, QStringLiteral("new")));
    // The replacement is a new file made by root, so it would belong to user 0 unless the save
    // handed it over.
    QCOMPARE(ownerOf(path), OtherUser);
    QCOMPARE(modeOf(path), 0640);
}

// The program's own files and directories are the user's alone from the start, whatever the
// umask lets others have.
void tst_FileUtils::privateFilesAndDirectories()
{
    QTemporaryDir dir;
    // With 022 a plain mkdir gives 0755, as the next lines confirm, so any 0700 further down must
    // come from makePrivateDirectory.
    const ScopedUmask mask(022);
    QVERIFY(QDir().mkdir(dir.filePath("existing")));
    QCOMPARE(modeOf(dir.filePath("existing")), 0755);
    QString error;
    const QString deep = dir.filePath("existing/a/b/c");
    QVERIFY2(makePrivateDirectory(deep, &error), qPrintable(error));
    // All three levels were missing, and each is checked: a private last directory under open
    // parents would not be enough.
    for (const char *sub : {"existing/a", "existing/a/b", "existing/a/b/c"})
        QCOMPARE(modeOf(dir.filePath(sub)), 0700);
    QCOMPARE(modeOf(dir.filePath("existing")), 0755); // not the program's to change
    QVERIFY(makePrivateDirectory(deep));              // already there

    const QString store = deep + QStringLiteral("/store");
    QVERIFY(saveFileAtomically(store, QStringLiteral("1"), &error, SaveMode::Private));
    QCOMPARE(modeOf(store), 0600);
    // A file that was readable by all becomes the owner's alone when rewritten.
    QVERIFY(setMode(store, 0666));
    // The default save mode keeps the mode of the file it replaces, but Private must not: 0666
    // goes back to 0600.
    QVERIFY(saveFileAtomically(store, QStringLiteral("2"), &error, SaveMode::Private));
    QCOMPARE(modeOf(store), 0600);

    // A file in the way: no directory, and a reason.
    QVERIFY(!makePrivateDirectory(store + QStringLiteral("/below"), &error));
    // The path runs through a regular file, so the system answers ENOTDIR, and the message must be
    // exactly its text.
    QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

// A file counts as read-only when it is a regular file with no write bit for anyone. 0555 & 0222
// is 0, so it is; 0464 & 0222 is 0020, so the group's bit alone makes it writable. A directory or
// a missing path is not a read-only file, whatever its mode.
void tst_FileUtils::readOnlyFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("0444") << "file" << 0444 << true;
    QTest::newRow("0555") << "file" << 0555 << true;
    QTest::newRow("0400") << "file" << 0400 << true;
    QTest::newRow("0644") << "file" << 0644 << false;
    QTest::newRow("0200: writable, not readable") << "file" << 0200 << false;
    QTest::newRow("0464: the group may write") << "file" << 0464 << false;
    // The mode is that of the link's target, since chmod follows links; the question has to follow
    // the link as well.
    QTest::newRow("link to a read-only file") << "link" << 0444 << true;
    QTest::newRow("missing") << "missing" << 0 << false;
    QTest::newRow("directory") << "dir" << 0555 << false;
}

void tst_FileUtils::readOnlyFiles()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(bool, readOnly);
    QTemporaryDir dir;
    const QString file = dir.filePath("file");
    // The mode is set on file and the question asked about path; the two differ only in the link
    // case.
    const QString path = kind == "link" ? dir.filePath("link") : file;
    if (kind == "dir")
        QVERIFY(QDir().mkdir(file));
    else if (kind != "missing")
        QVERIFY(saveFileAtomically(file, QStringLiteral("x")));
    if (kind == "link")
        QVERIFY(QFile::link(file, path));
    if (kind != "missing")
        QVERIFY(setMode(file, mode));
    QCOMPARE(isReadOnlyFile(path), readOnly);
    // Gives the owner full access again before the temporary directory is cleaned up. The result
    // is ignored, as in the missing case there is nothing to change.
    setMode(file, 0700);
}

void tst_FileUtils::partialFileNames_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("partial");
    QTest::newRow("workspace") << "k9.vwp"
                               << ".k9.vwp.vesk-partial-Ab3dE9";
    // The leading dot is added even when the target already has one, hence two dots.
    QTest::newRow("hidden target") << ".hidden"
                                   << "..hidden.vesk-partial-Ab3dE9";
    // 255 bytes at most: the name is cut, never a character in half.
    QTest::newRow("long") << QString(300, 'n') << "." + QString(234, 'n') + ".vesk-partial-Ab3dE9";
    // The leading dot and the 20-byte ending leave 234 of the 255 bytes for the target's name,
    // which 117 characters of two bytes fill exactly.
    QTest::newRow("long, two bytes a character")
        << QString(200, QChar(0xe4)) << "." + QString(117, QChar(0xe4)) + ".vesk-partial-Ab3dE9";
    const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e"); // one character, two QChars
    // 58 characters of four bytes take 232 bytes and a 59th would need 236, so the name stops at
    // 253 bytes in all. The cut must also not separate the two QChars of one character.
    QTest::newRow("long, four bytes a character")
        << clef.repeated(120) << "." + clef.repeated(58) + ".vesk-partial-Ab3dE9";
}

void tst_FileUtils::partialFileNames()
{
    QFETCH(QString, target);
    QFETCH(QString, partial);
    const QString name = partialFileName(target, QStringLiteral("Ab3dE9"));
    QCOMPARE(name, partial);
    // The limit holds for the encoded bytes; counting QChars would let the two-byte and four-byte
    // names grow too long.
    QVERIFY(QFile::encodeName(name).size() <= 255);
    // Making and recognising a name must agree, also for a name that was cut.
    QVERIFY(isPartialFileName(name));
    // What other programs and older saves leave is not taken for one.
    for (const char *other :
         {"k9.vwpGcwxzt", "k9.vwp.vesk-partial-Ab3dE9", ".k9.vwp.vesk-partial-Ab3",
          ".k9.vwp.vesk-partial-Ab3dE9~", ".k9.vwp.partial-Ab3dE9"})
        QVERIFY2(!isPartialFileName(QLatin1String(other)), other);
}

// While a save writes, its partial file is beside the target under its recognisable name, the
// owner's alone, and locked; afterwards it is gone.
void tst_FileUtils::partialFileWhileWriting()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("k9.vwp"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("old")));
    QVERIFY(setMode(path, 0644));
    const ScopedUmask mask(022);
    // The callback runs after the partial file is made and before the rename, the one moment when
    // it can be observed. QtTest's checks return without a value and so cannot be used in a
    // callback that returns bool; what it sees is stored and checked after the save.
    QStringList seen;
    int modeWhileWriting = -1;
    platform::LockState lock = platform::LockState::Unknown;
    QString error;
    const bool ok = writeFileAtomically(
        path,
        [&](QFileDevice &file, QString &) {
            seen = entries(dir.path());
            seen.removeAll(QStringLiteral("k9.vwp"));
            // first() needs a list that is not empty. With any other count the stored values keep
            // their initial state and the size check after the save fails.
            if (seen.size() == 1) {
                modeWhileWriting = modeOf(dir.filePath(seen.first()));
                lock = platform::probeLock(dir.filePath(seen.first()));
            }
            return file.write("new") == 3;
        },
        &error);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen.first().startsWith(".k9.vwp.vesk-partial-") && isPartialFileName(seen.first()),
             qPrintable(seen.first()));
    // Neither the target's 0644 nor the umask decides the mode during the write; 0644 appears only
    // on the finished file, checked at the end.
    QCOMPARE(modeWhileWriting, 0600);
    // The probe ran in the very process that holds the lock and must still report it as held.
    QCOMPARE(lock, platform::LockState::Held);
    QCOMPARE(entries(dir.path()), QStringList{"k9.vwp"});
    QCOMPARE(readFile(path), QByteArray("new"));
    QCOMPARE(modeOf(path), 0644);
}

// A partial file goes only if its writer's lock is gone, it is past the grace time, it has a
// recognised name, and it is a regular file of the same user. The first row meets all of these,
// and every other row breaks just one.
void tst_FileUtils::stalePartialFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("removed");
    // A minute past the grace time, so that in the rows using it the age is never what keeps the
    // file.
    const int old = int(PartialFileGraceSeconds) + 60;
    QTest::newRow("writer gone") << "unlocked" << old << true;
    QTest::newRow("writer gone, just made") << "unlocked" << 0 << false;
    QTest::newRow("writer alive") << "locked" << old << false;
    QTest::newRow("writer alive, a week old") << "locked" << 7 * 24 * 3600 << false;
    QTest::newRow("not named as ours") << "other name" << old << false;
    QTest::newRow("symbolic link") << "link" << old << false;
    QTest::newRow("directory") << "dir" << old << false;
    QTest::newRow("another user's") << "other user" << old << false;
}

// The next save in a directory removes the partial files of saves whose writer is gone, and
// only those.
void tst_FileUtils::stalePartialFiles()
{
    QFETCH(QString, kind);
    QFETCH(int, age);
    QFETCH(bool, removed);
    if (kind == "other user" && !isRoot())
        QSKIP("only root can give a file to another user");
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString precious = outside.filePath("precious");
    QVERIFY(saveFileAtomically(precious, QStringLiteral("keep me")));
    const QString name =
        kind == "other name" ? ".k9.vwp.other-Ab3dE9" : partialFileName("k9.vwp", "Ab3dE9");
    const QString stale = dir.filePath(name);
    int held = -1;
    if (kind == "locked") {
        // The descriptor stays open across the save below, because closing it would give up the
        // lock that marks the writer as alive.
        held = platform::createLockedFile(stale, 0600, nullptr);
        QVERIFY(held >= 0);
    } else if (kind == "link") {
        QVERIFY(QFile::link(precious, stale));
    } else if (kind == "dir") {
        QVERIFY(QDir().mkdir(stale));
    } else {
        // A finished save under the partial name gives a regular file that no writer holds any
        // more.
        QVERIFY(saveFileAtomically(stale, QStringLiteral("half a workspace")));
    }
    if (kind == "other user")
        QVERIFY(giveToOtherUser(stale));
    // The age is set last, since creating or writing the file gives it the current time.
    QVERIFY(makeOld(stale, age));

    QVERIFY(saveFileAtomically(dir.filePath("k9.vwp"), QStringLiteral("saved")));
    // exists() follows links, so a link whose target had vanished would look removed; isSymLink()
    // asks about the link itself.
    QCOMPARE(!QFileInfo(stale).exists() && !QFileInfo(stale).isSymLink(), removed);
    QCOMPARE(readFile(precious), QByteArray("keep me"));
    QCOMPARE(readFile(dir.filePath("k9.vwp")), QByteArray("saved"));
    if (held >= 0)
        ::close(held);
}

// A save killed half way leaves its partial file and the old file intact; the next save there
// leaves the partial file while its writer lives, and removes it once the writer is gone.
void tst_FileUtils::partialFileOfAKilledSave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("k9.vwp"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("intact")));
    QProcess writer;
    // A separate process is needed, as the writer has to be killed in the middle of its save.
    writer.start(QStringLiteral(PARTIAL_HELPER), {path});
    QVERIFY(writer.waitForStarted());
    QByteArray said;
    // The expression is evaluated again and again until it holds. Output is therefore gathered in
    // said, which also finds the word when it arrives in two reads.
    QTRY_VERIFY((said += writer.readAllStandardOutput()).contains("writing"));
    QStringList partials = entries(dir.path());
    partials.removeAll(QStringLiteral("k9.vwp"));
    QCOMPARE(partials.size(), 1);
    const QString partial = dir.filePath(partials.first());
    // Past the grace time, so in the next check only the living writer's lock protects the file.
    QVERIFY(makeOld(partial, PartialFileGraceSeconds + 60));
    QCOMPARE(removeStalePartialFiles(dir.path()), 0);
    QVERIFY(QFileInfo::exists(partial));

    writer.kill();
    // SIGKILL lets the writer clean up nothing, but the system closes its descriptors. Waiting for
    // its end makes sure the lock is gone before the next save looks.
    QVERIFY(writer.waitForFinished());
    QCOMPARE(readFile(path), QByteArray("intact"));
    // So much had already reached the partial file, which shows the kill came during the write and
    // not before it.
    QVERIFY(QFileInfo(partial).size() >= 100000);
    QVERIFY(saveFileAtomically(path, QStringLiteral("saved again")));
    QCOMPARE(entries(dir.path()), QStringList{"k9.vwp"});
    QCOMPARE(readFile(path), QByteArray("saved again"));
}

void tst_FileUtils::writeErrorsNameTheirCause_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("cause");
    // The expected text is taken from strerror too, so the comparison holds in any locale.
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    QTest::newRow("disk full, over a file") << "full" << true << full;
    QTest::newRow("disk full, a new file") << "full" << false << full;
    QTest::newRow("file size limit, over a file") << "limit" << true << tooLarge;
}

// The error says what the system said, and that the previous file is still there.
void tst_FileUtils::writeErrorsNameTheirCause()
{
    QFETCH(QString, how);
    QFETCH(bool, existing);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("k9.vwp"));
    if (existing)
        QVERIFY(saveFileAtomically(path, QStringLiteral("intact")));
    const QByteArray big(1 << 20, 'w');
    QString error;
    bool ok = true;
    if (how == "full") {
        // The partial file's descriptor is pointed at /dev/full: the real write error a full
        // disk gives, for any user.
        ok = writeFileAtomically(
            path,
            [&big](QFileDevice &file, QString &) {
                // dup2 puts /dev/full under the descriptor number the QFileDevice already uses, so
                // its later writes fail with ENOSPC without it knowing of the change.
                const int full = ::open("/dev/full", O_WRONLY);
                if (full < 0 || ::dup2(full, file.handle()) < 0)
                    return false;
                ::close(full);
                // The flush matters because a buffered write may report success before the system
                // has seen the bytes.
                return file.write(big) == big.size() && file.flush();
            },
            &error);
    } else {
        // Root too is bound by the file size limit.
        struct rlimit saved;
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
        // without privileges.
        small.rlim_cur = 4096;
        // SIGXFSZ would end the process by default. Ignored, it lets the write return EFBIG
        // instead, so this must come before the limit is lowered.
        auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        // One MiB against a limit of 4096 bytes. The result is only stored here and checked once
        // limit and handler are restored.
        ok = saveFileAtomically(path, big, &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    QVERIFY(!ok);
    QVERIFY2(error.startsWith(cause), qPrintable(error));
    // The remark about the previous file may appear only when there was one.
    QCOMPARE(error.contains("the previous k9.vwp is intact"), existing);
    QCOMPARE(entries(dir.path()), existing ? QStringList{"k9.vwp"} : QStringList());
    if (existing)
        QCOMPARE(readFile(path), QByteArray("intact"));
}

void tst_FileUtils::privateUpToTheHomeDirectory_data()
{
    QTest::addColumn<QString>("changed"); // below the scratch directory
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why"); // empty: believed
    QTest::newRow("all as usual") << "home/.local" << 0755 << "";
    QTest::newRow("~/.local world-writable")
        << "home/.local" << 0777 << "home/.local can be changed by other users";
    // 0775 has only the group's write bit, while 0777 above has the others' as well; when both are
    // set, the other users are named.
    QTest::newRow("~/.local/share group-writable")
        << "home/.local/share" << 0775 << "home/.local/share can be changed by its group";
    QTest::newRow("home group-writable") << "home" << 0770 << "home can be changed by its group";
    QTest::newRow("above home world-writable") << "" << 0777 << "";
    QTest::newRow("~/.local/share a link to a private directory") << "link" << 0700 << "";
}

// Above the program's own directories, up to the home directory, no one else may write either
// (root may own them); a link there is followed, and nothing above the home directory is asked.
void tst_FileUtils::privateUpToTheHomeDirectory()
{
    QFETCH(QString, changed);
    QFETCH(int, mode);
    QFETCH(QString, why);
    QTemporaryDir scratch;
    const QString home = scratch.filePath("home");
    // Makes the scratch home the place where the upward check ends, so the modes of the real home
    // directory have no influence.
    const ScopedEnv homeEnv("HOME", QFile::encodeName(home));
    const QString top = home + "/.local/share/org";
    if (changed == "link") {
        QVERIFY(makePrivateDirectory(scratch.filePath("elsewhere/org")));
        QVERIFY(makePrivateDirectory(home + "/.local"));
        // The link must stand before the directories below are made, so that top/app is created
        // through it, under elsewhere.
        QVERIFY(QFile::link(scratch.filePath("elsewhere"), home + "/.local/share"));
    }
    QVERIFY(makePrivateDirectory(top + "/app"));
    // Done after the directories exist, because makePrivateDirectory creates them as 0700 and the
    // row's mode would have nothing to apply to.
    if (changed != "link")
        QVERIFY(setMode(scratch.filePath(changed), mode));
    const QString store = top + "/app/store";
    QVERIFY(saveFileAtomically(store, QStringLiteral("x"), nullptr, SaveMode::Private));
    // The reason begins with the full path of the offending directory, so the scratch path is put
    // before the row's text; an empty string means no objection.
    QCOMPARE(whyNotPrivate(store, top), why.isEmpty() ? QString() : scratch.filePath(why));
    if (changed != "link")
        setMode(scratch.filePath(changed), 0700);
}

QTEST_GUILESS_MAIN(tst_FileUtils)
#include "tst_fileutils.moc"
