#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

class QIODevice;
class UnZipPrivate;

// Reads ZIP archives: the central directory, and single members extracted into a directory.
// Member names come from outside: nothing is ever written outside the target directory.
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
    };
    enum ExtractOption { KeepPaths = 1, DropPaths = 2 };

    UnZip();
    ~UnZip();
    UnZip(const UnZip &) = delete;
    UnZip &operator=(const UnZip &) = delete;

    ErrorCode openArchive(const QString &filename);
    ErrorCode openArchive(QIODevice *dev);
    void close();
    bool hasEntry(const QString &name) const;
    QStringList entries() const;
    QString archiveComment() const;
    ErrorCode extractFile(const QString &name, const QDir &dir, int options = KeepPaths);
    void setPassword(const QString &password);

    // Whether a member name can be written below a directory: relative, no "..", no
    // backslash.
    static bool isSafeName(const QString &name);

    static QString errorText(int code);

private:
    UnZipPrivate *d;
};
