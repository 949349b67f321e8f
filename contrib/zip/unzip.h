#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;
class UnZipPrivate;

// Reads ZIP archives, ZIP64 included: the central directory, and single members extracted into a
// directory, streamed through fixed buffers. Member names come from outside: nothing is ever
// written outside the target directory, nothing beyond the extraction limit or half the free
// space there, and a member that fails leaves no file. Sizes and offsets, 32- or 64-bit, must
// point within the archive before its central directory, and no member unpacks to more than it
// announces.
class UnZip
{
public:
    enum ErrorCode {
        UnzipOk = 0,
        UnzipZlibInit = 1,
        UnzipZlibError = 2,
        UnzipOpenFailed = 3,
        UnzipPartiallyCorrupted = 4,
        UnzipCorrupted = 5,
        UnzipWrongPassword = 6,
        UnzipNoOpenArchive = 7,
        UnzipFileNotFound = 8,
        UnzipReadFailed = 9,
        UnzipWriteFailed = 10,
        UnzipSeekFailed = 11,
        UnzipCreateDirFailed = 12,
        UnzipInvalidDevice = 13,
        UnzipInvalidArchive = 14,
        UnzipHeaderMismatch = 15,
        UnzipTooLarge = 16,
        UnzipNoSpace = 17,
    };
    enum ExtractOption { KeepPaths = 1, DropPaths = 2 };

    UnZip();
    ~UnZip();
    UnZip(const UnZip &) = delete;
    UnZip &operator=(const UnZip &) = delete;

    ErrorCode openArchive(const QString &filename);
    // Reads the archive on `dev`, which the reader owns from now on (also when this fails).
    ErrorCode openArchive(std::unique_ptr<QIODevice> dev);
    ErrorCode openArchive(QIODevice *dev);
    void close();
    bool hasEntry(const QString &name) const;
    QStringList entries() const;
    QString archiveComment() const;
    ErrorCode extractFile(const QString &name, const QDir &dir, int options = KeepPaths);
    void setPassword(const QString &password);
    // The uncompressed size the archive announces for a member (0 for none).
    qint64 memberSize(const QString &name) const;

    // Extraction writes no more than this many bytes in all: a member that would pass it is
    // refused before anything is written (UnzipTooLarge). Opening an archive sets the default.
    void setExtractionLimit(qint64 bytes);
    qint64 extractionLimit() const;
    // The default: what real archives need, while a small one cannot fill the disk. Deflate
    // reaches 1000:1, real data a few to some tens to one; so 32 times the archive's size, and
    // 64 MiB for any archive.
    static qint64 defaultExtractionLimit(qint64 archiveSize);
    static constexpr qint64 ExtractionRatio = 32;
    static constexpr qint64 ExtractionFloor = qint64(64) << 20;
    // The central directory is read whole: an archive with a larger one is refused. Over a
    // million members of short names fit.
    static constexpr qint64 MaxDirectorySize = qint64(64) << 20;

    // Whether a member name can be written below a directory: relative, no "..", no
    // backslash.
    static bool isSafeName(const QString &name);

    static QString errorText(int code);

private:
    std::unique_ptr<UnZipPrivate> d;
};
