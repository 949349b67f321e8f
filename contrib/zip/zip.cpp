#include "contrib/zip/zip.h"

#include "contrib/zip/zipentry_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QtDebug>

#include <zlib.h>

#include <memory>

using namespace zipformat;

class ZipPrivate
{
public:
    ~ZipPrivate() { closeDevice(); }

    Zip::ErrorCode addFile(const QString &path, const QString &name, int level);
    Zip::ErrorCode writeCentralDirectory();
    void closeDevice()
    {
        device = nullptr;
        ownedDevice.reset();
        entries.clear();
    }
    // A short write is followed by another, which then fails with the device's reason.
    bool writeAll(const char *data, qint64 len)
    {
        while (len > 0) {
            const qint64 n = device->write(data, len);
            if (n <= 0)
                return false;
            data += n;
            len -= n;
        }
        return true;
    }

    Zip::ErrorCode start(QIODevice &dev);

    QIODevice *device = nullptr; // the device written, ownedDevice or the caller's
    std::unique_ptr<QIODevice> ownedDevice;
    QMap<QString, ZipMember> entries;
    std::unique_ptr<char[]> buffer1{new char[BufferSize]};
    std::unique_ptr<char[]> buffer2{new char[BufferSize]};
    const quint32 *crcTable = reinterpret_cast<const quint32 *>(get_crc_table());
    QString password;
    QString comment;
};

namespace {

int levelForFile(const QFileInfo &fi, int level)
{
    if (fi.size() < 60)
        return 0;
    if (level == Zip::LevelFast)
        return 5;
    if (level == Zip::LevelBySuffix || level == Zip::LevelBySuffixAll) {
        static const char *const stored[] = {"png", "jpg", "jpeg", "mp3", "ogg", "ogm",
                                             "avi", "mov", "rm",   "ra",  "zip", "rar",
                                             "bz2", "gz",  "7z",   "z",   "jar"};
        static const char *const fast[] = {"exe", "bin", "rpm", "deb"};
        const QString suffix = fi.completeSuffix().toLower();
        for (const char *s : stored) {
            if (suffix == QLatin1String(s))
                return 0;
        }
        for (const char *s : fast) {
            if (suffix == QLatin1String(s))
                return 2;
        }
        return 9;
    }
    return qBound(0, level, 9);
}

} // namespace

Zip::ErrorCode ZipPrivate::addFile(const QString &path, const QString &name, int requested)
{
    QFile file(path);
    const QFileInfo fi(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug("An error occurred while opening %s", qPrintable(path));
        return Zip::ZipOpenFailed;
    }
    const int level = levelForFile(fi, requested);
    ZipMember e;
    e.method = level == 0 ? 0 : 8;
    const QDateTime t = fi.lastModified();
    const QDate date = t.date();
    const QTime time = t.time();
    e.modDate = quint16(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    e.modTime = quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    const bool encrypt = !password.isEmpty();
    e.flags = encrypt ? 0x0009 : 0;
    e.uncompressedSize = quint32(fi.size());
    e.headerOffset = quint32(device->pos());

    const QByteArray nameBytes = name.toLatin1();
    unsigned char h[30];
    put32(h, 0x04034b50);
    put16(h + 4, 20);
    put16(h + 6, e.flags);
    put16(h + 8, e.method);
    put16(h + 10, e.modTime);
    put16(h + 12, e.modDate);
    put32(h + 14, 0);
    put32(h + 18, encrypt ? 12 : 0);
    put32(h + 22, e.uncompressedSize);
    put16(h + 26, quint16(nameBytes.size()));
    put16(h + 28, 0);
    if (!writeAll(reinterpret_cast<const char *>(h), 30)
        || !writeAll(nameBytes.constData(), nameBytes.size())) {
        qDebug("Error while writing %s", qPrintable(path));
        return Zip::ZipWriteFailed;
    }

    std::unique_ptr<PkwareKeys> keys;
    quint32 written = 0;
    if (encrypt) {
        keys.reset(new PkwareKeys(password.toLatin1(), crcTable));
        // The encryption header: random bytes, the last one the high byte of the time (the
        // CRC is not known yet when data descriptors are used).
        unsigned char header[12];
        for (int i = 0; i < 11; ++i)
            header[i] = uchar(QRandomGenerator::global()->bounded(256));
        header[11] = uchar(e.modTime >> 8);
        for (unsigned char &c : header)
            c = keys->encrypt(c);
        if (!writeAll(reinterpret_cast<const char *>(header), 12))
            return Zip::ZipWriteFailed;
        written = 12;
    }
    auto emitChunk = [&](char *data, qint64 len) {
        if (keys) {
            for (qint64 i = 0; i < len; ++i)
                data[i] = char(keys->encrypt(uchar(data[i])));
        }
        written += quint32(len);
        return writeAll(data, len);
    };

    uLong crc = crc32(0L, Z_NULL, 0);
    char *in = buffer1.get();
    char *out = buffer2.get();
    if (e.method == 0) {
        for (;;) {
            const qint64 n = file.read(in, BufferSize);
            if (n < 0) {
                qDebug("Error while reading %s", qPrintable(path));
                return Zip::ZipReadFailed;
            }
            if (n == 0)
                break;
            crc = crc32(crc, reinterpret_cast<const Bytef *>(in), uInt(n));
            if (!emitChunk(in, n)) {
                qDebug("Error while writing %s", qPrintable(path));
                return Zip::ZipWriteFailed;
            }
        }
    } else {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        const int strategy =
            fi.completeSuffix().toLower() == QLatin1String("png") ? Z_RLE : Z_DEFAULT_STRATEGY;
        if (deflateInit2_(&z, level, Z_DEFLATED, -15, 8, strategy, "1.2.2", int(sizeof z))
            != Z_OK) {
            qDebug("Could not initialize zlib for compression");
            return Zip::ZipZlibError;
        }
        int flush = Z_NO_FLUSH;
        do {
            const qint64 n = file.read(in, BufferSize);
            if (n < 0) {
                deflateEnd(&z);
                qDebug("Error while reading %s", qPrintable(path));
                return Zip::ZipReadFailed;
            }
            crc = crc32(crc, reinterpret_cast<const Bytef *>(in), uInt(n));
            flush = file.atEnd() || n == 0 ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = reinterpret_cast<Bytef *>(in);
            z.avail_in = uInt(n);
            do {
                z.next_out = reinterpret_cast<Bytef *>(out);
                z.avail_out = uInt(BufferSize);
                const int ret = deflate(&z, flush);
                if (ret == Z_STREAM_ERROR)
                    qFatal("ASSERT: \"%s\" in file %s, line %d", "zret != Z_STREAM_ERROR", __FILE__,
                           __LINE__);
                const qint64 have = BufferSize - z.avail_out;
                if (have > 0 && !emitChunk(out, have)) {
                    deflateEnd(&z);
                    qDebug("Error while writing %s", qPrintable(path));
                    return Zip::ZipWriteFailed;
                }
            } while (z.avail_out == 0);
        } while (flush != Z_FINISH);
        deflateEnd(&z);
    }

    e.crc = quint32(crc);
    e.compressedSize = written;
    const qint64 end = device->pos();
    unsigned char tail[8];
    put32(tail, e.crc);
    put32(tail + 4, e.compressedSize);
    if (!device->seek(e.headerOffset + 14))
        return Zip::ZipSeekFailed;
    if (!writeAll(reinterpret_cast<const char *>(tail), 8))
        return Zip::ZipWriteFailed;
    if (!device->seek(end))
        return Zip::ZipSeekFailed;
    if (e.flags & 0x0008) {
        unsigned char dd[16];
        put32(dd, 0x08074b50);
        put32(dd + 4, e.crc);
        put32(dd + 8, e.compressedSize);
        put32(dd + 12, e.uncompressedSize);
        if (!writeAll(reinterpret_cast<const char *>(dd), 16))
            return Zip::ZipWriteFailed;
    }
    entries.insert(name, e);
    return Zip::ZipOk;
}

Zip::ErrorCode ZipPrivate::writeCentralDirectory()
{
    const quint32 start = quint32(device->pos());
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const ZipMember &e = it.value();
        const QByteArray name = it.key().toLatin1();
        unsigned char h[46];
        put32(h, 0x02014b50);
        put16(h + 4, 0);
        put16(h + 6, 20);
        put16(h + 8, e.flags);
        put16(h + 10, e.method);
        put16(h + 12, e.modTime);
        put16(h + 14, e.modDate);
        put32(h + 16, e.crc);
        put32(h + 20, e.compressedSize);
        put32(h + 24, e.uncompressedSize);
        put16(h + 28, quint16(name.size()));
        put16(h + 30, 0);
        put16(h + 32, 0);
        put16(h + 34, 0);
        put16(h + 36, 0);
        put32(h + 38, 0);
        put32(h + 42, e.headerOffset);
        if (!writeAll(reinterpret_cast<const char *>(h), 46)
            || !writeAll(name.constData(), name.size()))
            return Zip::ZipWriteFailed;
    }
    const quint32 size = quint32(device->pos()) - start;
    const QByteArray c = comment.toLatin1();
    unsigned char r[22];
    put32(r, 0x06054b50);
    put16(r + 4, 0);
    put16(r + 6, 0);
    put16(r + 8, quint16(entries.size()));
    put16(r + 10, quint16(entries.size()));
    put32(r + 12, size);
    put32(r + 16, start);
    put16(r + 20, quint16(c.size()));
    if (!writeAll(reinterpret_cast<const char *>(r), 22) || !writeAll(c.constData(), c.size()))
        return Zip::ZipWriteFailed;
    return Zip::ZipOk;
}

Zip::Zip() : d(std::make_unique<ZipPrivate>()) {}

Zip::~Zip()
{
    close();
}

void Zip::setPassword(const QString &password)
{
    d->password = password;
}

Zip::ErrorCode ZipPrivate::start(QIODevice &dev)
{
    if (!dev.isOpen() && !dev.open(QIODevice::WriteOnly)) {
        qDebug("Unable to open device for writing.");
        return Zip::ZipOpenFailed;
    }
    device = &dev;
    return Zip::ZipOk;
}

Zip::ErrorCode Zip::create(std::unique_ptr<QIODevice> dev)
{
    if (!dev)
        qFatal("ASSERT: \"%s\" in file %s, line %d", "dev != 0", __FILE__, __LINE__);
    if (d->device)
        close();
    const ErrorCode ec = d->start(*dev);
    if (ec == ZipOk)
        d->ownedDevice = std::move(dev);
    return ec;
}

Zip::ErrorCode Zip::create(QIODevice &dev)
{
    if (d->device)
        close();
    return d->start(dev);
}

Zip::ErrorCode Zip::addFile(const QString &path, int level)
{
    if (!d->device)
        return ZipNoOpenArchive;
    if (!QFileInfo::exists(path))
        return ZipFileNotFound;
    return d->addFile(path, QFileInfo(path).fileName(), level);
}

Zip::ErrorCode Zip::addFolder(const QString &path, int level)
{
    if (!d->device)
        return ZipNoOpenArchive;
    const QFileInfo info(path);
    if (!info.exists())
        return ZipFileNotFound;
    const QDir dir(path);
    // By name: the same files give the same archive, and a worksheet archive's first member is
    // its "info.ini", which file type detection looks for.
    const QFileInfoList list = dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &fi : list) {
        const ErrorCode ec = fi.isDir() ? addFolder(fi.absoluteFilePath(), level)
                                        : d->addFile(fi.absoluteFilePath(), fi.fileName(), level);
        if (ec != ZipOk)
            return ec;
    }
    return ZipOk;
}

Zip::ErrorCode Zip::close()
{
    if (!d->device)
        return ZipNoOpenArchive;
    const ErrorCode ec = d->writeCentralDirectory();
    d->closeDevice();
    return ec;
}

QString Zip::errorText(int code)
{
    const char *text = "Unknown error.";
    switch (code) {
        case ZipOk: text = QT_TRANSLATE_NOOP("Zip", "ZIP operation completed successfully."); break;
        case ZipZlibInit:
            text = QT_TRANSLATE_NOOP("Zip", "Failed to initialize or load zlib library.");
            break;
        case ZipZlibError: text = QT_TRANSLATE_NOOP("Zip", "zlib library error."); break;
        case ZipOpenFailed:
            text = QT_TRANSLATE_NOOP("Zip", "Unable to create or open file.");
            break;
        case ZipNoOpenArchive:
            text = QT_TRANSLATE_NOOP("Zip", "No archive has been created yet.");
            break;
        case ZipFileNotFound:
            text = QT_TRANSLATE_NOOP("Zip", "File or directory does not exist.");
            break;
        case ZipReadFailed: text = QT_TRANSLATE_NOOP("Zip", "File read error."); break;
        case ZipWriteFailed: text = QT_TRANSLATE_NOOP("Zip", "File write error."); break;
        case ZipSeekFailed: text = QT_TRANSLATE_NOOP("Zip", "File seek error."); break;
        default: text = QT_TRANSLATE_NOOP("Zip", "Unknown error."); break;
    }
    return QCoreApplication::translate("Zip", text);
}
