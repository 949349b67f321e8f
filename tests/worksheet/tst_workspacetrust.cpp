#include "tests/filemodes.h"
#include "vesk/base/appcore.h"
#include "vesk/base/notices.h"
#include "vesk/worksheet/workspacetrust.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using vesk::WorkspaceTrust;
using namespace filemodes;

namespace {
QByteArray hashOf(int n)
{
    return QByteArray::number(n).rightJustified(64, '0');
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

class tst_WorkspaceTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { WorkspaceTrust::maxEntries = 1000; }
    void storeLivesInTheUserDataDir();
    void hashes();
    void rememberedAcrossInstances();
    void boundedNewestKept();
    void oddStoreFiles_data();
    void oddStoreFiles();
    void unwritableStore();
    void storeOthersCouldChange_data();
    void storeOthersCouldChange();
    void distrustedStoreIsRewritten();
    void newStoreIsPrivate();

private:
    QString store() const { return dir.filePath("data/trusted-workspaces"); }
    QTemporaryDir dir;
};

void tst_WorkspaceTrust::init()
{
    QFile::remove(store());
}

void tst_WorkspaceTrust::storeLivesInTheUserDataDir()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    QCOMPARE(WorkspaceTrust::defaultStoreFile(),
             vesk::AppCore::userDataDir() + QStringLiteral("/trusted-workspaces"));
}

void tst_WorkspaceTrust::hashes()
{
    writeFile(dir.filePath("abc"), "abc");
    QCOMPARE(WorkspaceTrust::hashFile(dir.filePath("abc")),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    QString error;
    QCOMPARE(WorkspaceTrust::hashFile(dir.filePath("missing"), &error), QByteArray());
    QVERIFY(!error.isEmpty());
}

void tst_WorkspaceTrust::rememberedAcrossInstances()
{
    writeFile(dir.filePath("workspace"), "the saved state");
    const QByteArray mine = WorkspaceTrust::hashFile(dir.filePath("workspace"));
    QVERIFY(!WorkspaceTrust(store()).isTrusted(mine));
    QString error;
    QVERIFY2(WorkspaceTrust(store()).add(mine, &error), qPrintable(error));
    const WorkspaceTrust again(store());
    QVERIFY(again.isTrusted(mine));
    QVERIFY(!again.isTrusted(hashOf(1)));
    QVERIFY(!again.isTrusted(QByteArray()));
    // Hashes only, never what the workspace holds.
    QFile f(store());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(!text.contains("the saved state"));
    QVERIFY(text.endsWith(mine + '\n'));
}

void tst_WorkspaceTrust::boundedNewestKept()
{
    WorkspaceTrust::maxEntries = 3;
    WorkspaceTrust trust(store());
    for (int i = 1; i <= 4; ++i)
        QVERIFY(trust.add(hashOf(i)));
    QCOMPARE(trust.entries(), (QByteArrayList{hashOf(2), hashOf(3), hashOf(4)}));
    // Saving an older one again makes it the newest; the oldest goes.
    QVERIFY(trust.add(hashOf(2)));
    QVERIFY(trust.add(hashOf(5)));
    QCOMPARE(trust.entries(), (QByteArrayList{hashOf(4), hashOf(2), hashOf(5)}));
    QVERIFY(!trust.isTrusted(hashOf(3)));
}

void tst_WorkspaceTrust::oddStoreFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArrayList>("entries");
    const QByteArray a = hashOf(1), b = hashOf(2);
    QTest::newRow("empty") << QByteArray() << QByteArrayList();
    QTest::newRow("no final newline") << a + '\n' + b << QByteArrayList{a, b};
    QTest::newRow("twice") << a + '\n' + a + '\n' << QByteArrayList{a};
    QTest::newRow("capitals, short, long lines")
        << a.toUpper().replace('0', 'A') + '\n' + a.left(63) + '\n' + a + "0\n" + b + '\n'
        << QByteArrayList{b};
    QTest::newRow("binary junk") << QByteArray("\0\xff\n", 3) + a + '\n' << QByteArrayList{a};
    // Nothing past the size of a full store is read.
    QTest::newRow("huge") << QByteArray(200000, '#') + '\n' + a + '\n' << QByteArrayList();
}

void tst_WorkspaceTrust::oddStoreFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArrayList, entries);
    QDir().mkpath(QFileInfo(store()).absolutePath());
    writeFile(store(), contents);
    QCOMPARE(WorkspaceTrust(store()).entries(), entries);
    // Adding rewrites the store cleanly.
    QVERIFY(WorkspaceTrust(store()).add(hashOf(9)));
    QCOMPARE(WorkspaceTrust(store()).entries(), entries + QByteArrayList{hashOf(9)});
}

void tst_WorkspaceTrust::unwritableStore()
{
    // The store's directory cannot be made: a file is in its way.
    writeFile(dir.filePath("blocked"), "x");
    WorkspaceTrust trust(dir.filePath("blocked/trusted-workspaces"));
    QString error;
    QVERIFY(!trust.add(hashOf(1), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!trust.isTrusted(hashOf(1)));
}

// The store is believed only when no one else can have written it: the file and the directories
// the program made are this user's, writable by no one else, and no link. A store that is not
// believed counts as empty (a foreign workspace is asked about) and a notice says why, once.
void tst_WorkspaceTrust::storeOthersCouldChange_data()
{
    QTest::addColumn<QString>("what"); // store, dir (the application's), top (the
                                       // organisation's), above (not the program's)
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<QString>("why"); // under the scratch directory; empty: believed
    QTest::newRow("all private") << "store" << 0600 << false << "";
    QTest::newRow("store readable by all") << "store" << 0644 << false << "";
    QTest::newRow("store group-writable")
        << "store" << 0664 << false << "org/app/store can be changed by its group";
    QTest::newRow("store world-writable")
        << "store" << 0666 << false << "org/app/store can be changed by other users";
    QTest::newRow("store another user's")
        << "store" << 0644 << true << "org/app/store is owned by another user";
    QTest::newRow("store a link to a private file")
        << "link" << 0600 << false << "org/app/store is a symbolic link";
    QTest::newRow("directory readable by all") << "dir" << 0755 << false << "";
    QTest::newRow("directory group-writable")
        << "dir" << 0775 << false << "org/app can be changed by its group";
    QTest::newRow("directory world-writable")
        << "dir" << 0777 << false << "org/app can be changed by other users";
    QTest::newRow("directory world-writable, sticky")
        << "dir" << 01777 << false << "org/app can be changed by other users";
    QTest::newRow("directory another user's")
        << "dir" << 0700 << true << "org/app is owned by another user";
    QTest::newRow("organisation's directory world-writable")
        << "top" << 0777 << false << "org can be changed by other users";
    QTest::newRow("organisation's directory another user's")
        << "top" << 0755 << true << "org is owned by another user";
    // Above the directories the program makes (and outside the home directory) it is not asked.
    QTest::newRow("above the program's, world-writable") << "above" << 0777 << false << "";
}

void tst_WorkspaceTrust::storeOthersCouldChange()
{
    QFETCH(QString, what);
    QFETCH(int, mode);
    QFETCH(bool, otherUser);
    QFETCH(QString, why);
    if (otherUser && !isRoot())
        QSKIP("only root can give a file to another user");
    QTemporaryDir root;
    const QString top = root.filePath("org");
    const QString dir = top + "/app";
    const QString store = dir + "/store";
    QVERIFY(QDir().mkpath(dir));
    for (const QString &d : {top, dir})
        QVERIFY(setMode(d, 0700));
    const QByteArray mine = hashOf(7);
    QVERIFY(WorkspaceTrust(store, top).add(mine));
    QVERIFY(WorkspaceTrust(store, top).isTrusted(mine));

    if (what == "link") {
        QVERIFY(QFile::rename(store, root.filePath("elsewhere")));
        QVERIFY(QFile::link(root.filePath("elsewhere"), store));
    }
    const QString changed = what == "store"   ? store
                            : what == "dir"   ? dir
                            : what == "top"   ? top
                            : what == "above" ? root.path()
                                              : root.filePath("elsewhere");
    QVERIFY(setMode(changed, mode));
    if (otherUser)
        QVERIFY(giveToOtherUser(changed));

    vesk::Notices::forget();
    QSignalSpy notices(vesk::Notices::instance(), &vesk::Notices::posted);
    const WorkspaceTrust trust(store, top);
    QCOMPARE(trust.whyNotBelieved(), why.isEmpty() ? QString() : root.path() + '/' + why);
    QCOMPARE(trust.isTrusted(mine), why.isEmpty());
    QCOMPARE(trust.entries().isEmpty(), !why.isEmpty());
    // Said once, however often the store is asked.
    QCOMPARE(notices.size(), why.isEmpty() ? 0 : 1);
    if (!why.isEmpty())
        QCOMPARE(notices.first().first().toString(),
                 "Workspaces you saved are asked about: " + trust.whyNotBelieved());
    // Nothing is written where others could change it.
    if (what == "dir" || what == "top") {
        QString error;
        QCOMPARE(WorkspaceTrust(store, top).add(hashOf(8), &error), why.isEmpty());
        QCOMPARE(error, trust.whyNotBelieved());
    }
    setMode(changed, 0700);
}

// A store others could change is not believed, and the next save replaces it with one that is:
// what someone else added is gone.
void tst_WorkspaceTrust::distrustedStoreIsRewritten()
{
    QDir().mkpath(QFileInfo(store()).absolutePath());
    const QByteArray foreign = hashOf(666);
    writeFile(store(), foreign + '\n');
    QVERIFY(setMode(store(), 0666));
    QVERIFY(!WorkspaceTrust(store()).isTrusted(foreign));
    QVERIFY(WorkspaceTrust(store()).add(hashOf(1)));
    QCOMPARE(modeOf(store()), 0600);
    QCOMPARE(WorkspaceTrust(store()).entries(), QByteArrayList{hashOf(1)});
}

// Under umask 022 a new store and the directories made for it are the user's alone.
void tst_WorkspaceTrust::newStoreIsPrivate()
{
    const ScopedUmask mask(022);
    const QString fresh = dir.filePath("fresh/org/app/trusted-workspaces");
    QVERIFY(WorkspaceTrust(fresh, dir.filePath("fresh/org")).add(hashOf(1)));
    QCOMPARE(modeOf(fresh), 0600);
    for (const char *d : {"fresh", "fresh/org", "fresh/org/app"})
        QCOMPARE(modeOf(dir.filePath(d)), 0700);
}

QTEST_GUILESS_MAIN(tst_WorkspaceTrust)
#include "tst_workspacetrust.moc"
