#include "contrib/zip/unzip.h"
#include "vesk/base/appcore.h"
#include "vesk/worksheet/vwsarchive.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk;

namespace {
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    QCOMPARE(unzip.entries(), (QStringList{"info.ini", "worksheet.xml"}));

    VwsReader r(file);
    QVERIFY2(r.unpack(error), qPrintable(error));
    QVERIFY(r.workspaceFilename().isEmpty());
    QCOMPARE(readAll(r.worksheetFilename()), QByteArray("<vesk-worksheet version=\"2.1\"/>"));
    QSettings info(QFileInfo(r.worksheetFilename()).absolutePath() + "/info.ini",
                   QSettings::IniFormat);
    QVERIFY(!info.contains("vws/workspace"));
    QCOMPARE(info.value("vws/vesk-version").toString(), QStringLiteral("1.9.6"));
    QVERIFY(QDateTime::fromString(info.value("vws/date-saved").toString(), Qt::ISODate).isValid());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("assertion `dir.isEmpty\\(\\)' failed"));
    QVERIFY(!r.unpack(error));
}

void tst_VwsArchive::withWorkspaceAndReplacing()
{
    const QString file = dir.filePath("sheet.vwp");
    writeFile(file, "an older archive");
    VwsWriter w(file);
    QString error;
    QVERIFY(w.open(error));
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
    QVERIFY(bad.open(error));
    QVERIFY(bad.addWorksheet("<x/>", error));
    error.clear();
    QVERIFY(!bad.write(error));
    QVERIFY(!error.isEmpty());
}

void tst_VwsArchive::refusedArchives_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("no info.ini") << "z.writestr('worksheet.xml', '<x/>')" << "Invalid file";
    QTest::newRow("other version")
        << "z.writestr('info.ini', '[vws]\\nversion=2.0\\nworksheet=worksheet.xml\\n')"
        << "invalid version '2.0'";
    QTest::newRow("no version") << "z.writestr('info.ini', '[vws]\\nworksheet=w\\n')"
                                << "invalid version ''";
    QTest::newRow("worksheet outside")
        << "z.writestr('info.ini', '[vws]\\nversion=1.0\\nworksheet=../../x\\n')\n"
           "z.writestr('../../x', 'evil')"
        << "Invalid file";
    QTest::newRow("workspace absolute")
        << "z.writestr('info.ini', '[vws]\\nversion=1.0\\nworksheet=w\\nworkspace=/etc/passwd\\n')\n"
           "z.writestr('w', '<x/>')"
        << "Invalid file";
    QTest::newRow("worksheet missing")
        << "z.writestr('info.ini', '[vws]\\nversion=1.0\\nworksheet=gone.xml\\n')"
        << "extractFile failed for worksheet or workspace: File or directory does not exist.";
}

void tst_VwsArchive::refusedArchives()
{
    QFETCH(QString, code);
    QFETCH(QString, error);
    const QString file = dir.filePath("refused.zip");
    QFile::remove(file);
    python(dir.path(), "import zipfile\nwith zipfile.ZipFile('refused.zip', 'w') as z:\n    " +
                           QString(code).replace("\n", "\n    ") + "\n");
    VwsReader r(file);
    QString message;
    QVERIFY(!r.unpack(message));
    QCOMPARE(message, error);

    VwsReader missing(dir.filePath("absent.vws"));
    QVERIFY(!missing.unpack(message));
    QCOMPARE(message, QStringLiteral("openArchive failed: File or directory does not exist."));
}

void tst_VwsArchive::detection_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("format"); // -1: bad file
    QTest::newRow("zip") << QByteArray("PK\x03\x04rest", 8) << int(WorksheetFile);
    QTest::newRow("almost zip") << QByteArray("PK and some text\n") << int(GapSourceFile);
    QTest::newRow("gap text") << QByteArray("x := 1;\n\tPrint(x);\r\n") << int(GapSourceFile);
    QTest::newRow("empty") << QByteArray() << int(GapSourceFile);
    QTest::newRow("nul early") << QByteArray("x\0y", 3) << -1;
    QTest::newRow("control char") << QByteArray("x\x01y") << -1;
    QTest::newRow("nul after the first KiB") << QByteArray(1024, 'x') + QByteArray("\0", 1) << -1;
    QTest::newRow("nul after a MiB")
        << QByteArray("x := 1;\n").repeated(140000) + QByteArray("\0;\n", 3) << -1;
    // Other control characters only matter in the head; later the syntax check finds them.
    QTest::newRow("control char late") << QByteArray(1024, 'x') + "\x01;" << int(GapSourceFile);
}

void tst_VwsArchive::detection()
{
    QFETCH(QByteArray, content);
    QFETCH(int, format);
    const QString file = dir.filePath("detect");
    writeFile(file, content);
    FileFormat f = WorkspaceFile;
    QString error;
    QCOMPARE(detectFormat(file, f, error), format >= 0);
    if (format >= 0)
        QCOMPARE(int(f), format);
    else
        QCOMPARE(error, QStringLiteral("bad file"));
    QVERIFY(!detectFormat(dir.filePath("none"), f, error));
}

void tst_VwsArchive::misuse()
{
    VwsWriter w(dir.filePath("m.vws"));
    QString error;
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("write.*assertion `!impl->closed' failed"));
    QVERIFY(!w.write(error));
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression("workspaceFilename.*assertion `!impl->closed' failed"));
    QVERIFY(w.workspaceFilename().isEmpty());
    QVERIFY(w.open(error));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("open.*assertion `impl->closed' failed"));
    QVERIFY(!w.open(error));
}

QTEST_GUILESS_MAIN(tst_VwsArchive)
#include "tst_vwsarchive.moc"
