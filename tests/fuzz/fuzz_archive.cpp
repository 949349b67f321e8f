// The ZIP reader on its own and the worksheet archive reader: whatever they write stays in its
// own temporary directory, and a refused archive leaves nothing behind.
#include "contrib/zip/unzip.h"
#include "fuzzcommon.h"
#include "vesk/base/appcore.h"
#include "vesk/base/fileutils.h"
#include "vesk/worksheet/vwsarchive.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {
// Returns bare names, not paths, in the top temporary directory, so the checks compare them with
// plain file names.
QStringList tempEntries()
{
    return QDir(vesk::AppCore::topTempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

// An archive that does not open returns before the target directory is made, so there is nothing
// to remove. Results of extractFile() are ignored: a member may fail, only where it writes
// matters.
void unzipAll(const QByteArray &bytes)
{
    auto *buffer = new QBuffer;
    buffer->setData(bytes);
    UnZip unzip;
    if (unzip.openArchive(buffer) != UnZip::UnzipOk)
        return;
    const QString out = vesk::AppCore::makeTempDir();
    FUZZ_CHECK(!out.isEmpty());
    const QString outName = QFileInfo(out).fileName();
    for (const QString &name : unzip.entries())
        unzip.extractFile(name, QDir(out));
    // Nothing beside the target directory.
    const QStringList entries = tempEntries();
    // input.vws is allowed because it stays from the run before; on the first run it does not
    // exist yet.
    for (const QString &e : entries)
        FUZZ_CHECK(e == outName || e == QLatin1String("input.vws"));
    vesk::removeRecursively(out);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureQuiet();
    // A static, so the path is made and the exit cleanup registered once for all inputs.
    static const QString input = [] {
        std::atexit(vesk::AppCore::removeTopTempDir);
        return vesk::AppCore::tempDir(QStringLiteral("input.vws"));
    }();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    unzipAll(bytes);

    QFile file(input);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    // Closing flushes what write() may only have buffered, before the reader opens the path.
    file.close();
    {
        // The inner scope destroys the reader before the directory is listed below.
        vesk::VwsReader reader(input);
        QString error;
        if (reader.unpack(error))
            FUZZ_CHECK(QFileInfo(reader.worksheetFilename()).isFile());
        else
            FUZZ_CHECK(!error.isEmpty());
    }
    FUZZ_CHECK(tempEntries() == QStringList{QStringLiteral("input.vws")});
    return 0;
}
