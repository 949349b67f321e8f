/*
 * Tells a worksheet archive from GAP source text by its bytes, and writes and reads such archives,
 * which are ZIP files holding a worksheet's XML, an optional workspace and an info.ini that names
 * both. Writing collects the members in a temporary directory: open() makes it,
 * workspaceFilename() and addWorksheet() put members there and note their names, and write() adds
 * info.ini and zips the directory. Reading goes the other way: unpack() checks info.ini, extracts
 * the members it names into a temporary directory and turns their names into absolute paths.
 * Directory guards own both directories, so the files go with the writer or reader unless the
 * reader is told to keep them.
 */
#include "vesk/worksheet/vwsarchive.h"

#include "contrib/zip/unzip.h"
#include "contrib/zip/zip.h"
#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/platform.h"
#include "vesk/worksheet/gapsource.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>

#include <algorithm>
#include <cctype>

namespace vesk {

namespace {
// Messages from detectFormat() and VwsReaderPrivate share the reader's translation context, since
// neither has a tr() of its own.
QString tr(const char *text)
{
    return QCoreApplication::translate("VwsReader", text);
}

// A member named by info.ini must be a plain top-level name.
bool isPlainMemberName(const QString &name)
{
    return UnZip::isSafeName(name) && !name.contains(QLatin1Char('/'));
}
} // namespace

// On success `format` is set and `error` is left alone; on failure it is the other way round.
// `why` may be null and gets a longer reason when the content is refused, but nothing when reading
// fails.
bool detectFormat(const QString &filename, FileFormat &format, QString &error, QString *why)
{
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    char magic[4];
    const qint64 n = file.read(magic, 4);
    if (n < 0) {
        error = file.errorString();
        return false;
    }
    // A file shorter than four bytes can't match and is judged as text, so an empty file counts as
    // GAP source.
    if (n == 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0) {
        format = WorksheetFile;
        return true;
    }
    // The worksheet holds the text of a ".g" file in memory, many times its size.
    if (file.size() > gapsource::MaxFileSize) {
        error = tr("bad file");
        if (why)
            *why = tr("it is not a ZIP archive, and more GAP text than a worksheet opens: %1 MiB "
                      "at most")
                       .arg(gapsource::MaxFileSize >> 20);
        return false;
    }
    // The check for the signature moved the position, and the scan below counts its offsets from
    // the first byte.
    file.seek(0);
    // Control characters other than blanks in the head mark a binary file; a NUL anywhere does,
    // for GAP reads lines as C strings.
    const qint64 headSize = 1024;
    qint64 offset = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(65536);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
            error = file.errorString();
            return false;
        }
        // `offset` is the number of bytes in earlier chunks, and the message counts from 1: a NUL
        // at index 10 of the second chunk is reported as byte 65536 + 10 + 1 = 65547.
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            // The character tests below are undefined for negative values, which a plain char may
            // give for bytes from 0x80 up, as in UTF-8 text.
            const unsigned char u = static_cast<unsigned char>(chunk.at(i));
            if (u == 0 || (offset + i < headSize && std::iscntrl(u) && !std::isspace(u))) {
                error = tr("bad file");
                if (why)
                    *why = (u == 0 ? tr("it is not a ZIP archive, and byte %1 is a NUL, which GAP "
                                        "text never holds")
                                   : tr("it is neither a ZIP archive nor text: byte %1 is a "
                                        "control character"))
                               .arg(offset + i + 1);
                return false;
            }
        }
        // An empty read without an error ends the scan; otherwise the loop could spin on a file
        // that does not report its end.
        if (chunk.isEmpty())
            break;
        offset += chunk.size();
    }
    format = GapSourceFile;
    return true;
}

class VwsWriterPrivate
{
public:
    QString filename;
    DirectoryGuard dir; // the archive's members until written; empty while closed
    QString workspace;
    QString worksheet;
    bool closed = true;
};

VwsWriter::VwsWriter(const QString &filename) : impl(std::make_unique<VwsWriterPrivate>())
{
    impl->filename = filename;
}

VwsWriter::~VwsWriter() = default;

// A failed open leaves the writer closed, so it may be tried again. After a successful one a
// second call is refused.
bool VwsWriter::open(QString &error)
{
    if (!impl->closed) {
        diag::assertionFailed(VESK_FUNC, "impl->closed");
        return false;
    }
    const QString dir = AppCore::makeTempDir();
    if (dir.isEmpty()) {
        error = QCoreApplication::translate("VwsWriter", "could not create temporary directory");
        return false;
    }
    impl->dir.reset(dir);
    impl->closed = false;
    return true;
}

// Asking for the path also records the workspace as a member, and write() then names it in
// info.ini. Call it only when a workspace will be saved there before write(), because unpack()
// fails if it can't extract a workspace that is named.
QString VwsWriter::workspaceFilename()
{
    if (impl->closed) {
        diag::assertionFailed(VESK_FUNC, "!impl->closed");
        return QString();
    }
    impl->workspace = QStringLiteral("workspace");
    return impl->dir.path() + QLatin1Char('/') + impl->workspace;
}

bool VwsWriter::addWorksheet(const QByteArray &xml, QString &error)
{
    if (impl->closed) {
        diag::assertionFailed(VESK_FUNC, "!impl->closed");
        return false;
    }
    QFile file(impl->dir.path() + QStringLiteral("/worksheet.xml"));
    // Flushing here brings a failed write, such as a full disk, to light while it can still be
    // reported. The member's name is recorded only after that.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.flush()) {
        error = file.errorString();
        return false;
    }
    file.close();
    impl->worksheet = QStringLiteral("worksheet.xml");
    return true;
}

// Needs a successful addWorksheet() first: without it info.ini gets an empty worksheet name, which
// unpack() refuses.
bool VwsWriter::write(QString &error)
{
    if (impl->closed) {
        diag::assertionFailed(VESK_FUNC, "!impl->closed");
        return false;
    }
    {
        QSettings info(impl->dir.path() + QStringLiteral("/info.ini"), QSettings::IniFormat);
        info.setValue(QStringLiteral("vws/version"), QStringLiteral("1.0"));
        info.setValue(QStringLiteral("vws/worksheet"), impl->worksheet);
        info.setValue(QStringLiteral("vws/date-saved"),
                      QDateTime::currentDateTime().toString(Qt::ISODate));
        info.setValue(QStringLiteral("vws/vesk-version"), QStringLiteral(VESK_VERSION));
        if (!impl->workspace.isEmpty())
            info.setValue(QStringLiteral("vws/workspace"), impl->workspace);
        // info.ini must be complete on disk before the directory is zipped below, and the status
        // is meaningful only once the values have been written out.
        info.sync();
        if (info.status() != QSettings::NoError) {
            error = QCoreApplication::translate("VwsWriter", "could not write info.ini");
            return false;
        }
    }

    const QString members = impl->dir.path();
    // Each step runs only if the one before succeeded, so `ec` keeps the first failure. Closing
    // the archive counts as a step too, and its error fails the write.
    auto writeZip = [&members](QFileDevice &file, QString &zipError) {
        Zip zip;
        Zip::ErrorCode ec = zip.create(file);
        if (ec == Zip::ZipOk)
            ec = zip.addFolder(members, 3);
        if (ec == Zip::ZipOk)
            ec = zip.close();
        if (ec != Zip::ZipOk)
            zipError = Zip::errorText(ec);
        return ec == Zip::ZipOk;
    };
    return writeFileAtomically(impl->filename, writeZip, &error);
}

// `worksheet` and `workspace` hold bare member names while unpack() is working and absolute paths
// once it has succeeded.
class VwsReaderPrivate
{
public:
    bool extract(UnZip &unzip, const QString &name, const QString &dir, QString &error);
    bool readInfo(const QString &tmp, QString &error);

    QString filename;
    DirectoryGuard dir; // the unpacked files, released when they are to stay
    QString workspace;
    QString worksheet;
    bool keep = false;
};

bool VwsReaderPrivate::extract(UnZip &unzip, const QString &name, const QString &dir,
                               QString &error)
{
    const UnZip::ErrorCode ec = unzip.extractFile(name, QDir(dir), UnZip::KeepPaths);
    if (ec == UnZip::UnzipOk)
        return true;
    error = tr("extractFile failed for worksheet or workspace: %1").arg(UnZip::errorText(ec));
    return false;
}

// The limit grows with the archive's size between a floor and a fixed ceiling. A size of 0 or
// below makes the product 0, so the floor applies.
qint64 VwsReader::maxWorksheetSize(qint64 archiveSize)
{
    return std::min(
        MaxWorksheetSize,
        std::max(WorksheetFloor, UnZip::ExtractionRatio * std::max<qint64>(archiveSize, 0)));
}

VwsReader::VwsReader(const QString &filename) : impl(std::make_unique<VwsReaderPrivate>())
{
    impl->filename = filename;
}

VwsReader::~VwsReader()
{
    // Letting go of the directory here leaves the unpacked files on disk, and removing them is
    // then up to the caller.
    if (impl->keep)
        impl->dir.release();
}

void VwsReader::keepFiles()
{
    impl->keep = true;
}

QString VwsReader::worksheetFilename() const
{
    return impl->worksheet;
}

QString VwsReader::workspaceFilename() const
{
    return impl->workspace;
}

// The names info.ini gives for the worksheet and the workspace; only plain member names.
bool VwsReaderPrivate::readInfo(const QString &tmp, QString &error)
{
    QSettings info(tmp + QStringLiteral("/info.ini"), QSettings::IniFormat);
    const QString version = info.value(QStringLiteral("vws/version")).toString();
    // A missing version reads as an empty string and is refused here as well.
    if (version != QLatin1String("1.0")) {
        error = tr("invalid version '%1'").arg(version);
        return false;
    }
    worksheet = info.value(QStringLiteral("vws/worksheet")).toString();
    workspace = info.value(QStringLiteral("vws/workspace")).toString();
    // Empty names pass: a workspace is optional, and unpack() reports a missing worksheet itself.
    // info.ini is refused as a member name because it is the archive's own description.
    if ((!worksheet.isEmpty() && !isPlainMemberName(worksheet))
        || (!workspace.isEmpty() && !isPlainMemberName(workspace))
        || worksheet == QLatin1String("info.ini") || workspace == QLatin1String("info.ini")) {
        error = tr("Invalid file");
        return false;
    }
    return true;
}

bool VwsReader::unpack(QString &error)
{
    // Only a successful unpack fills `dir`, so a failed one may be repeated but a finished one may
    // not.
    if (!impl->dir.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "dir.isEmpty()");
        return false;
    }
    UnZip unzip;
    UnZip::ErrorCode ec = unzip.openArchive(impl->filename);
    if (ec != UnZip::UnzipOk) {
        error = tr("openArchive failed: %1").arg(UnZip::errorText(ec));
        return false;
    }
    if (!unzip.hasEntry(QStringLiteral("info.ini"))) {
        error = tr("Invalid file");
        return false;
    }
    DirectoryGuard unpacked(AppCore::makeTempDir());
    const QString tmp = unpacked.path();
    if (tmp.isEmpty()) {
        error = tr("extractFile failed: %1").arg(UnZip::errorText(UnZip::UnzipCreateDirFailed));
        return false;
    }
    // Whatever fails from here on leaves nothing behind.
    auto forgetNames = qScopeGuard([&] {
        impl->worksheet.clear();
        impl->workspace.clear();
    });
    ec = unzip.extractFile(QStringLiteral("info.ini"), QDir(tmp), UnZip::KeepPaths);
    if (ec != UnZip::UnzipOk) {
        error = tr("extractFile failed: %1").arg(UnZip::errorText(ec));
        return false;
    }
    if (!impl->readInfo(tmp, error))
        return false;
    const qint64 allowed = maxWorksheetSize(QFileInfo(impl->filename).size());
    // The size is compared before the worksheet is extracted, so an oversized one is not unpacked
    // to disk first.
    if (unzip.memberSize(impl->worksheet) > allowed) {
        // One decimal place: 1572864 bytes are shown as 1.5.
        auto mib = [](qint64 bytes) { return QString::number(double(bytes) / (1 << 20), 'f', 1); };
        error = tr("Invalid file: the worksheet unpacks to %1 MiB, more than the %2 MiB this "
                   "archive may hold")
                    .arg(mib(unzip.memberSize(impl->worksheet)), mib(allowed));
        return false;
    }
    if (impl->worksheet.isEmpty()) {
        error = tr("extractFile failed for worksheet or workspace: %1")
                    .arg(UnZip::errorText(UnZip::UnzipFileNotFound));
        return false;
    }
    if (!impl->extract(unzip, impl->worksheet, tmp, error)
        || (!impl->workspace.isEmpty() && !impl->extract(unzip, impl->workspace, tmp, error)))
        return false;
    // From here nothing can fail. The local guard must release the directory before impl->dir
    // takes it over, or it would delete the files on return.
    forgetNames.dismiss();
    unpacked.release();
    const QString abs = QDir(tmp).absolutePath();
    if (!impl->workspace.isEmpty())
        impl->workspace = abs + QLatin1Char('/') + impl->workspace;
    // The paths are built only now because extraction needs the bare member names: "worksheet.xml"
    // becomes the temporary directory's path followed by "/worksheet.xml".
    impl->worksheet = abs + QLatin1Char('/') + impl->worksheet;
    impl->dir.reset(abs);
    return true;
}

} // namespace vesk
