#include "vesk/base/fileutils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace vesk;

class tst_FileUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saveCreatesAndReplaces();
    void replacedFileKeepsItsPermissions();
    void failedSaveLeavesTargetAndNoLitter();
    void readReportsErrors();
    void removeRecursivelyDoesNotFollowLinks();

private:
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
    QCOMPARE(readFile(path), QByteArray("x := \xc3\xa9;\n"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("y;\n"), &error));
    QCOMPARE(readFileText(path), QStringLiteral("y;\n"));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("ws.g")});

    // A new file gets what the umask allows, not a temporary file's owner-only mode.
    const mode_t mask = ::umask(022);
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    QVERIFY(saveFileAtomically(fresh, QStringLiteral("a"), &error));
    ::umask(mask);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0644);
}

void tst_FileUtils::replacedFileKeepsItsPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("private"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("old")));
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
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("target")});

    // A directory that does not exist: the temporary file cannot even be created.
    error.clear();
    QVERIFY(!saveFileAtomically(dir.filePath(QStringLiteral("no/such/file")), QStringLiteral("x"),
                                &error));
    QVERIFY(!error.isEmpty());
}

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
    dir.setAutoRemove(false);
    const QString tree = dir.filePath(QStringLiteral("a/b"));
    QVERIFY(QDir().mkpath(tree));
    QVERIFY(saveFileAtomically(tree + QStringLiteral("/f"), QStringLiteral("x")));
    QVERIFY(QFile::link(outside.path(), tree + QStringLiteral("/dirlink")));
    QVERIFY(QFile::link(precious, dir.filePath(QStringLiteral("filelink"))));

    QVERIFY(removeRecursively(dir.path()));
    QVERIFY(!QFileInfo::exists(dir.path()));
    QCOMPARE(readFile(precious), QByteArray("keep me"));
}

QTEST_GUILESS_MAIN(tst_FileUtils)
#include "tst_fileutils.moc"
