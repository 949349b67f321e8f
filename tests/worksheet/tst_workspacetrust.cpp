#include "vesk/base/appcore.h"
#include "vesk/worksheet/workspacetrust.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using vesk::WorkspaceTrust;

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

QTEST_GUILESS_MAIN(tst_WorkspaceTrust)
#include "tst_workspacetrust.moc"
