// A GAP workspace over 4 GiB in a worksheet archive: written by us and read by Info-ZIP's unzip,
// Python's zipfile and us; written by Python's zipfile and read by us; and a member after the
// 4 GiB mark. The workspace is a sparse file; members stream, so memory stays small throughout.
#include "contrib/zip/unzip.h"
#include "contrib/zip/zip.h"
#include "vesk/base/appcore.h"
#include "vesk/worksheet/vwsarchive.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <zlib.h>

using namespace vesk;

namespace {
constexpr qint64 WorkspaceSize = qint64(5) << 30;
// The archive, the unpacked workspace and UnZip's rule of half the free space.
constexpr qint64 NeededFree = qint64(12) * 1000 * 1000 * 1000;
// Far below the workspace: a member held in memory whole would pass it.
constexpr qint64 MaxPeakMemory = qint64(1) << 30;

struct Digest {
    qint64 size = -1;
    quint32 crc = 0;
};

// The size and CRC-32 of a file, read in 1 MiB pieces.
Digest digest(const QString &path)
{
    QFile f(path);
    Digest d;
    if (!f.open(QIODevice::ReadOnly))
        return d;
    d.size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = f.read(buffer.data(), buffer.size())) > 0;) {
        crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer.constData()), uInt(n));
        d.size += n;
    }
    d.crc = quint32(crc);
    return d;
}

QString run(const QString &program, const QStringList &args, int *status)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(20 * 60 * 1000);
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// Size, CRC and the version needed to extract, as Python's zipfile reads the directory.
QString pythonInfo(const QString &archive, const QString &member)
{
    int status = -1;
    return run(QStringLiteral("python3"),
               {"-c",
                "import sys, zipfile\n"
                "i = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
                "print(i.file_size, i.CRC, i.extract_version, i.header_offset)",
                archive, member},
               &status)
        .trimmed();
}

qint64 peakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}
} // namespace

class tst_ZipLarge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ourWorksheetArchive();
    void pythonWorksheetArchive();
    void memberPast4GiB();

private:
    void unpackAndCompare(const QString &archive);

    QTemporaryDir tmp;
    QString workspace;
    Digest expected;
};

void tst_ZipLarge::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vesk-large"));
    QVERIFY(tmp.isValid());
    const QStorageInfo storage(tmp.path());
    if (storage.bytesAvailable() < NeededFree)
        QSKIP(qPrintable(QStringLiteral("%1 GB free in %2; the 5 GiB round trips need 12 GB")
                             .arg(double(storage.bytesAvailable()) / 1e9, 0, 'f', 1)
                             .arg(tmp.path())));
    // 1 MiB of random bytes every 16 MiB and holes between: the archive is some 16 times
    // smaller, within the extraction limit as a real workspace (some 3:1) is.
    workspace = tmp.filePath("workspace");
    QFile f(workspace);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(WorkspaceSize));
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(64);
    for (qint64 at = 0; at < WorkspaceSize; at += qint64(16) << 20) {
        rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QVERIFY(f.seek(at) && f.write(block) == block.size());
    }
    f.close();
    expected = digest(workspace);
    QCOMPARE(expected.size, WorkspaceSize);
}

void tst_ZipLarge::cleanupTestCase()
{
    AppCore::removeTopTempDir();
}

// The worksheet archive opens: the workspace unpacks whole and unchanged.
void tst_ZipLarge::unpackAndCompare(const QString &archive)
{
    VwsReader reader(archive);
    QString error;
    QVERIFY2(reader.unpack(error), qPrintable(error));
    const Digest d = digest(reader.workspaceFilename());
    QCOMPARE(d.size, expected.size);
    QCOMPARE(d.crc, expected.crc);
    QVERIFY2(peakMemory() < MaxPeakMemory, qPrintable(QString::number(peakMemory())));
}

void tst_ZipLarge::ourWorksheetArchive()
{
    const QString archive = tmp.filePath("ours.vwp");
    {
        VwsWriter writer(archive);
        QString error;
        QVERIFY(writer.open(error));
        // Where GAP would save it; the copy keeps the holes.
        int status = -1;
        run(QStringLiteral("cp"), {"--sparse=always", workspace, writer.workspaceFilename()},
            &status);
        QCOMPARE(status, 0);
        QVERIFY(writer.addWorksheet("<vesk-worksheet version=\"2.1\"/>", error));
        QVERIFY2(writer.write(error), qPrintable(error));
    }
    QVERIFY2(peakMemory() < MaxPeakMemory, qPrintable(QString::number(peakMemory())));
    QCOMPARE(pythonInfo(archive, "workspace").section(' ', 0, 2),
             QStringLiteral("%1 %2 45").arg(expected.size).arg(expected.crc));
    int status = -1;
    const QString test = run(QStringLiteral("unzip"), {"-t", archive}, &status);
    QVERIFY2(status == 0 && test.contains(QLatin1String("No errors detected")), qPrintable(test));
    unpackAndCompare(archive);
    QFile::remove(archive);
}

void tst_ZipLarge::pythonWorksheetArchive()
{
    const QString archive = tmp.filePath("python.vwp");
    int status = -1;
    const QString output =
        run(QStringLiteral("python3"),
            {"-c",
             "import shutil, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
             "    z.writestr('info.ini', '[vws]\\nversion=1.0\\nworksheet=worksheet.xml\\n'\n"
             "                           'workspace=workspace\\n')\n"
             "    z.writestr('worksheet.xml', '<vesk-worksheet version=\"2.1\"/>')\n"
             "    with open(sys.argv[2], 'rb') as src, \\\n"
             "            z.open('workspace', 'w', force_zip64=True) as dst:\n"
             "        shutil.copyfileobj(src, dst, 1 << 20)\n",
             archive, workspace},
            &status);
    QVERIFY2(status == 0, qPrintable(output));
    unpackAndCompare(archive);
    QFile::remove(archive);
}

// A stored workspace puts the next member's header, and the directory, past 4 GiB.
void tst_ZipLarge::memberPast4GiB()
{
    const QString archive = tmp.filePath("stored.zip");
    const QString after = tmp.filePath("zz-after.txt");
    {
        QFile f(after);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("past 4 GiB\n");
    }
    {
        Zip zip;
        QCOMPARE(zip.create(new QFile(archive)), Zip::ZipOk);
        QCOMPARE(zip.addFile(workspace, Zip::Store), Zip::ZipOk);
        QCOMPARE(zip.addFile(after, 9), Zip::ZipOk);
        QCOMPARE(zip.close(), Zip::ZipOk);
    }
    QVERIFY2(peakMemory() < MaxPeakMemory, qPrintable(QString::number(peakMemory())));
    const QStringList info = pythonInfo(archive, "zz-after.txt").split(' ');
    QCOMPARE(info.size(), 4);
    QVERIFY2(info.at(3).toLongLong() > WorkspaceSize, qPrintable(info.join(' ')));
    int status = -1;
    const QString test = run(QStringLiteral("unzip"), {"-t", archive}, &status);
    QVERIFY2(status == 0 && test.contains(QLatin1String("No errors detected")), qPrintable(test));

    UnZip unzip;
    QCOMPARE(unzip.openArchive(archive), UnZip::UnzipOk);
    QCOMPARE(unzip.memberSize("workspace"), WorkspaceSize);
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    QCOMPARE(unzip.extractFile("zz-after.txt", QDir(out)), UnZip::UnzipOk);
    QFile f(out + "/zz-after.txt");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("past 4 GiB\n"));
    QFile::remove(archive);
}

QTEST_GUILESS_MAIN(tst_ZipLarge)
#include "tst_zip_large.moc"
