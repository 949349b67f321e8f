// Our ZIP writer and reader against Info-ZIP on a real GAP workspace saved in this run.
#include "contrib/zip/unzip.h"
#include "contrib/zip/zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Works on its own copy, so the caller's rounds keep their order. With three rounds the index is 3
// / 2 = 1, the middle value; the vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The clock starts before the process does, so launching the program is part of the time. Relative
// names in `args`, such as info.zip, are looked up in `dir`.
double runMs(const QString &program, const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(600000);
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString members = dir.filePath("members");
    QDir().mkpath(members);
    {
        QProcess gap;
        gap.start(QStandardPaths::findExecutable("gap"), {"-b", "-q", "-n", "-T"});
        gap.write(
            QStringLiteral("SaveWorkspace(\"%1/workspace\");;\nQUIT;\n").arg(members).toUtf8());
        gap.closeWriteChannel();
        gap.waitForFinished(300000);
    }
    QFile xml(members + "/worksheet.xml");
    xml.open(QIODevice::WriteOnly);
    for (int i = 0; i < 2000; ++i)
        xml.write("  <input id=\"1\"><p>G := SymmetricGroup(5);</p></input>\n");
    xml.close();
    // QFileInfo gives size 0 for a file that does not exist, so a GAP that never started ends here
    // too.
    if (QFileInfo(members + "/workspace").size() < 1000000) {
        std::fprintf(stderr, "GAP saved no workspace\n");
        return 1;
    }

    std::vector<double> ourZip, infoZip, ourUnzip, infoUnzip;
    for (int round = 0; round < 3; ++round) {
        const QString ours = dir.filePath("ours.zip");
        QFile::remove(ours);
        QElapsedTimer t;
        t.start();
        Zip zip;
        zip.create(new QFile(ours));
        zip.addFolder(members, 3);
        zip.close();
        ourZip.push_back(double(t.nsecsElapsed()) / 1e6);

        // Info-ZIP updates an archive it finds; without this, later rounds would measure an update
        // and not a fresh write.
        QFile::remove(dir.filePath("info.zip"));
        infoZip.push_back(runMs(
            "zip",
            {"-q", "-3", "-j", "info.zip", members + "/workspace", members + "/worksheet.xml"},
            dir.path()));

        const QString out1 = dir.filePath("out1"), out2 = dir.filePath("out2");
        QDir(out1).removeRecursively();
        QDir(out2).removeRecursively();
        QDir().mkpath(out1);
        QDir().mkpath(out2);
        // Restarted only after the output directories are emptied and made again, so that this is
        // not counted.
        t.start();
        UnZip unzip;
        // Both readers unpack the archive that Info-ZIP wrote, so they have the same compressed
        // data to work through.
        unzip.openArchive(dir.filePath("info.zip"));
        for (const QString &name : unzip.entries())
            unzip.extractFile(name, QDir(out1));
        ourUnzip.push_back(double(t.nsecsElapsed()) / 1e6);
        infoUnzip.push_back(
            runMs("unzip", {"-q", "-o", dir.filePath("info.zip"), "-d", out2}, dir.path()));
    }
    std::fprintf(stderr,
                 "(zip: ours %.0f ms, Info-ZIP %.0f ms; unzip: ours %.0f ms, Info-ZIP %.0f ms)\n",
                 median(ourZip), median(infoZip), median(ourUnzip), median(infoUnzip));
    // Ours over Info-ZIP's: 20 ms against 40 ms prints 0.50, so below 1 ours is the faster.
    std::printf("zip_write_vs_infozip_ratio: %.2f\n", median(ourZip) / median(infoZip));
    std::printf("unzip_vs_infozip_ratio: %.2f\n", median(ourUnzip) / median(infoUnzip));
    return 0;
}
