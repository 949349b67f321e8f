#pragma once

#include <QIODevice>
#include <QString>

#include <memory>

class ZipPrivate;

// Writes ZIP archives (stored and deflated members) to a seekable device, streaming each member
// through fixed buffers. ZIP64 records are written only where a size, an offset or the member
// count needs them (or when forced): an archive that needs none is the classic format.
class Zip
{
public:
    enum ErrorCode {
        ZipOk = 0,
        ZipZlibInit = 1,
        ZipZlibError = 2,
        ZipOpenFailed = 4,
        ZipNoOpenArchive = 5,
        ZipFileNotFound = 6,
        ZipReadFailed = 7,
        ZipWriteFailed = 8,
        ZipSeekFailed = 9,
    };
    enum CompressionLevel { Store = 0, LevelFast = 10, LevelBySuffix = 11, LevelBySuffixAll = 12 };
    enum AddOption { FileNamesOnly = 4 };

    Zip();
    ~Zip();
    Zip(const Zip &) = delete;
    Zip &operator=(const Zip &) = delete;

    // Starts an archive on `dev`, which the archive owns from now on (also when this fails).
    ErrorCode create(std::unique_ptr<QIODevice> dev);
    ErrorCode create(QIODevice *dev) { return create(std::unique_ptr<QIODevice>(dev)); }
    // Starts an archive on a seekable device that stays the caller's, and open after close().
    ErrorCode create(QIODevice &dev);
    ErrorCode addFile(const QString &path, int level);
    ErrorCode addFolder(const QString &path, int level);
    ErrorCode close();
    void setPassword(const QString &password);
    // ZIP64 fields for every member and the ZIP64 end records, whatever the sizes (as other
    // programs' "force ZIP64"); for checking readers on small archives.
    void setForceZip64(bool force);

    static QString errorText(int code);

private:
    std::unique_ptr<ZipPrivate> d;
};
