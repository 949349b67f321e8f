/*
 * Writes a ZIP archive to a device, one member after another, and ends it with the central
 * directory. Starting an archive sets the device. Each added file then writes a local header, its
 * name and its stored or deflated data, encrypted if a password is set, and seeks back to fill in
 * CRC and sizes, so the device must be seekable. What the directory needs about a member is kept
 * in a map until closing, which writes the directory and the end records. Closing is thus what
 * makes the archive readable, and destroying the writer closes an archive still open.
 */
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

#include <algorithm>
#include <memory>

using namespace zipformat;

class ZipPrivate
{
public:
    ~ZipPrivate() { closeDevice(); }

    Zip::ErrorCode addFile(const QString &path, const QString &name, int level);
    Zip::ErrorCode writeCentralDirectory();
    // Drops the archive without writing anything, so the central directory has to be out before.
    // An owned device is destroyed here; a caller's device is just forgotten and stays open.
    // Password, comment and the ZIP64 switch carry over to the next archive.
    void closeDevice()
    {
        device = nullptr;
        ownedDevice.reset();
        entries.clear();
    }
    // A short write is followed by another, which then fails with the device's reason.
    bool writeAll(const char *data, qint64 len)
    {
        // A length of zero succeeds without touching the device; callers rely on this for empty
        // names, comments and extra fields. A result of zero counts as failure, or the loop could
        // run forever.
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

    // Null means that no archive is open, which the public methods test first.
    QIODevice *device = nullptr; // the device written, ownedDevice or the caller's
    std::unique_ptr<QIODevice> ownedDevice;
    // Members completely written so far, keyed and later listed by name, not by their order in the
    // archive.
    QMap<QString, ZipMember> entries;
    // Input data goes through buffer1, deflate output through buffer2. Both are shared by all
    // members, so members can only be written one at a time.
    std::unique_ptr<char[]> buffer1{new char[BufferSize]};
    std::unique_ptr<char[]> buffer2{new char[BufferSize]};
    const quint32 *crcTable = reinterpret_cast<const quint32 *>(get_crc_table());
    QString password;
    QString comment;
    bool forceZip64 = false;
};

namespace {

// Turns the requested level into a zlib level from 0 to 9, where 0 means the member is stored.
// Files under 60 bytes are stored whatever was asked for. The named levels have to be handled
// before the final clamp, which would take them for plain numbers.
int levelForFile(const QFileInfo &fi, int level)
{
    if (fi.size() < 60)
        return 0;
    if (level == Zip::LevelFast)
        return 5;
    if (level == Zip::LevelBySuffix || level == Zip::LevelBySuffixAll) {
        // Formats that are already compressed gain next to nothing from deflate, so they are
        // stored.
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

namespace {
// Whether a member read from `size` bytes may need 64-bit sizes: deflate adds a few bytes per
// stored block of at most 64 KiB to data it cannot compress, encryption 12 bytes, and the file
// may grow a little while it is read.
bool mayNeedZip64(qint64 size)
{
    // Errs towards true, since the field cannot be added once data follows the header. For
    // 4,290,000,000 bytes the sum is 4,294,254,989, just below the mark of 4,294,967,295; for
    // 4,291,000,000 it is 4,295,255,965, and the field is reserved.
    return quint64(size) + quint64(size) / 1024 + 65536 >= Mark32;
}

// The DOS date and time of the local and central headers.
void setModified(ZipMember &e, const QDateTime &t)
{
    const QDate date = t.date();
    const QTime time = t.time();
    // Seven bits of years since 1980, four of month, five of day: 2024-03-15 gives 44 << 9 | 3 <<
    // 5 | 15 = 22639.
    e.modDate = quint16(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    // Seconds are halved to fit five bits, so odd ones are lost: 13:45:31 gives 13 << 11 | 45 << 5
    // | 15 = 28079.
    e.modTime = quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
}
} // namespace

// Writes one member at the device's current position and leaves the device just behind it. On
// failure the bytes already written stay in the device, but the member is not entered in the map,
// so the central directory will not list it.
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
    setModified(e, fi.lastModified());
    const bool encrypt = !password.isEmpty();
    // Bit 0 marks the member as encrypted, bit 3 announces a data descriptor behind the data. With
    // bit 3 set, readers check the password against the time instead of the CRC.
    e.flags = encrypt ? 0x0009 : 0;
    // Provisional: the bytes really read replace it below.
    e.uncompressedSize = quint64(fi.size());
    e.headerOffset = device->pos();
    // The local header is written before the sizes are known: the ZIP64 field is reserved for
    // any member that might need it, and only then.
    e.zip64 = forceZip64 || mayNeedZip64(fi.size());

    // The central directory converts the name in the same way, so both copies match.
    const QByteArray nameBytes = name.toLatin1();
    // Room for the header and the ZIP64 field, built in one buffer but written separately because
    // the name goes between them.
    unsigned char h[LocalHeaderSize + 20];
    put32(h, LocalHeaderSig);
    put16(h + 4, e.zip64 ? Zip64Version : 20);
    put16(h + 6, e.flags);
    put16(h + 8, e.method);
    put16(h + 10, e.modTime);
    put16(h + 12, e.modDate);
    // The CRC at offset 14 and the sizes at 18 and 22 are placeholders, overwritten once the data
    // is out. With ZIP64 the two sizes keep the mark, which sends readers to the extra field.
    put32(h + 14, 0);
    put32(h + 18, e.zip64 ? Mark32 : (encrypt ? 12 : 0));
    put32(h + 22, e.zip64 ? Mark32 : quint32(e.uncompressedSize));
    put16(h + 26, quint16(nameBytes.size()));
    put16(h + 28, e.zip64 ? 20 : 0);
    // The ZIP64 field of a local header holds both sizes.
    unsigned char *x = h + LocalHeaderSize;
    put16(x, Zip64ExtraTag);
    put16(x + 2, 16);
    put64(x + 4, e.uncompressedSize);
    put64(x + 12, encrypt ? 12 : 0);
    if (!writeAll(reinterpret_cast<const char *>(h), LocalHeaderSize)
        || !writeAll(nameBytes.constData(), nameBytes.size())
        || (e.zip64 && !writeAll(reinterpret_cast<const char *>(x), 20))) {
        qDebug("Error while writing %s", qPrintable(path));
        return Zip::ZipWriteFailed;
    }

    // Null for a member without encryption. The key state changes with each byte, so the 12 header
    // bytes must be encrypted first and the data after them in file order.
    std::unique_ptr<PkwareKeys> keys;
    quint64 written = 0;
    quint64 read = 0;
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
        // The encryption header counts as part of the compressed size.
        written = 12;
    }
    // Encrypts in place, so the buffer no longer holds the plain data afterwards. All member data
    // passes through here, which keeps the compressed size right.
    auto emitChunk = [&](char *data, qint64 len) {
        if (keys) {
            for (qint64 i = 0; i < len; ++i)
                data[i] = char(keys->encrypt(uchar(data[i])));
        }
        written += quint64(len);
        return writeAll(data, len);
    };

    // The member streams through two fixed buffers, whatever its size.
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
            read += quint64(n);
            // The CRC covers the plain data and must be taken before emitChunk may encrypt the
            // buffer.
            crc = crc32(crc, reinterpret_cast<const Bytef *>(in), uInt(n));
            if (!emitChunk(in, n)) {
                qDebug("Error while writing %s", qPrintable(path));
                return Zip::ZipWriteFailed;
            }
        }
    } else {
        z_stream z;
        // Zeroed allocator fields make zlib use its default memory functions.
        std::memset(&z, 0, sizeof z);
        const int strategy =
            fi.completeSuffix().toLower() == QLatin1String("png") ? Z_RLE : Z_DEFAULT_STRATEGY;
        // Negative window bits give a raw deflate stream without zlib header and checksum, as ZIP
        // requires; 15 is the full 32 KiB window.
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
            read += quint64(n);
            crc = crc32(crc, reinterpret_cast<const Bytef *>(in), uInt(n));
            // The last chunk must be passed with Z_FINISH, or the stream stays incomplete. An
            // empty read also finishes it, so an empty or shrunken file ends the loop.
            flush = file.atEnd() || n == 0 ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = reinterpret_cast<Bytef *>(in);
            z.avail_in = uInt(n);
            // A completely filled output buffer means deflate may hold more, so it is called
            // again. Space left over means that all input of this chunk has been consumed.
            do {
                z.next_out = reinterpret_cast<Bytef *>(out);
                z.avail_out = uInt(BufferSize);
                // If the output ended exactly at the buffer's end, the next call may report
                // Z_BUF_ERROR with nothing produced. That is harmless, which is why just
                // Z_STREAM_ERROR is tested.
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
    // What was read counts, should the file have changed since its size was taken.
    e.uncompressedSize = read;
    // Without the reserved field a 64-bit size has no place in the local header, so the member is
    // given up rather than written with truncated sizes.
    if (!e.zip64 && (e.compressedSize >= Mark32 || e.uncompressedSize >= Mark32)) {
        qDebug("%s grew past 4 GiB while it was read", qPrintable(path));
        return Zip::ZipReadFailed;
    }
    // Remembered because the header is patched by seeking back.
    const qint64 end = device->pos();
    unsigned char tail[12];
    put32(tail, e.crc);
    put32(tail + 4, quint32(e.compressedSize));
    put32(tail + 8, quint32(e.uncompressedSize));
    unsigned char sizes[16];
    put64(sizes, e.uncompressedSize);
    put64(sizes + 8, e.compressedSize);
    if (!device->seek(e.headerOffset + 14))
        return Zip::ZipSeekFailed;
    // With ZIP64 just the CRC is patched, so that the marks in the two size fields survive.
    if (!writeAll(reinterpret_cast<const char *>(tail), e.zip64 ? 4 : 12))
        return Zip::ZipWriteFailed;
    // Skips header, name and the field's tag and length: for a header at 1000 and the name "a.txt"
    // the sizes go to 1000 + 30 + 5 + 4 = 1039.
    if (e.zip64
        && (!device->seek(e.headerOffset + LocalHeaderSize + nameBytes.size() + 4)
            || !writeAll(reinterpret_cast<const char *>(sizes), 16)))
        return Zip::ZipWriteFailed;
    // Without this the descriptor or the next member would overwrite the data.
    if (!device->seek(end))
        return Zip::ZipSeekFailed;
    if (e.flags & 0x0008) {
        // With 64-bit sizes where the local header has its ZIP64 field.
        unsigned char dd[24];
        put32(dd, DataDescriptorSig);
        put32(dd + 4, e.crc);
        // The compressed size comes first here, the reverse of the ZIP64 field.
        if (e.zip64) {
            put64(dd + 8, e.compressedSize);
            put64(dd + 16, e.uncompressedSize);
        } else {
            put32(dd + 8, quint32(e.compressedSize));
            put32(dd + 12, quint32(e.uncompressedSize));
        }
        if (!writeAll(reinterpret_cast<const char *>(dd), e.zip64 ? 24 : 16))
            return Zip::ZipWriteFailed;
    }
    // Entered last, when everything is on the device. A later member with the same name replaces
    // the entry, and the directory then lists that one.
    entries.insert(name, e);
    return Zip::ZipOk;
}

// Writes one header per map entry, then the end records. Their offsets are taken from the device
// position, so nothing may be written between the last member and this call.
Zip::ErrorCode ZipPrivate::writeCentralDirectory()
{
    const qint64 start = device->pos();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const ZipMember &e = it.value();
        const QByteArray name = it.key().toLatin1();
        // The ZIP64 field holds, in this order, the values that do not fit their 32 bits.
        unsigned char x[4 + 24];
        int xSize = 4;
        // Returns the value for the 32-bit header field, or stores it in the extra field and
        // returns the mark. With sizes of 5 GiB and 1 GiB and offset 100, just the first moves:
        // xSize becomes 12 and the field announces 8 bytes.
        auto field32 = [&](quint64 v) {
            if (v < Mark32 && !forceZip64)
                return quint32(v);
            put64(x + xSize, v);
            xSize += 8;
            return Mark32;
        };
        // Three separate statements, because the order of the calls sets the order of the values
        // in the extra field.
        const quint32 uncompressed = field32(e.uncompressedSize);
        const quint32 compressed = field32(e.compressedSize);
        const quint32 offset = field32(quint64(e.headerOffset));
        put16(x, Zip64ExtraTag);
        put16(x + 2, quint16(xSize - 4));
        // A member whose local header has the field needs the ZIP64 version even if its final
        // values fit 32 bits.
        const bool zip64 = e.zip64 || xSize > 4;
        // A field without values is left out altogether.
        const int extraSize = xSize > 4 ? xSize : 0;
        unsigned char h[CentralHeaderSize];
        put32(h, CentralHeaderSig);
        put16(h + 4, zip64 ? Zip64Version : 0);
        put16(h + 6, zip64 ? Zip64Version : 20);
        put16(h + 8, e.flags);
        put16(h + 10, e.method);
        put16(h + 12, e.modTime);
        put16(h + 14, e.modDate);
        put32(h + 16, e.crc);
        put32(h + 20, compressed);
        put32(h + 24, uncompressed);
        put16(h + 28, quint16(name.size()));
        put16(h + 30, quint16(extraSize));
        // No member comment, first disk, no file attributes.
        put16(h + 32, 0);
        put16(h + 34, 0);
        put16(h + 36, 0);
        put32(h + 38, 0);
        put32(h + 42, offset);
        if (!writeAll(reinterpret_cast<const char *>(h), CentralHeaderSize)
            || !writeAll(name.constData(), name.size())
            || !writeAll(reinterpret_cast<const char *>(x), extraSize))
            return Zip::ZipWriteFailed;
    }
    // End of the directory, and also where the ZIP64 end record starts if there is one; the
    // locator below points here.
    const qint64 end = device->pos();
    const quint64 size = quint64(end - start);
    const quint64 count = quint64(entries.size());
    // The ZIP64 end record and its locator only where a count, size or offset needs them.
    if (forceZip64 || count >= Mark16 || size >= Mark32 || quint64(start) >= Mark32) {
        unsigned char r[Zip64EndRecordSize + Zip64LocatorSize];
        put32(r, Zip64EndRecordSig);
        // The record's own size does not count its signature and this size field, 12 bytes
        // together.
        put64(r + 4, Zip64EndRecordSize - 12);
        put16(r + 12, Zip64Version);
        put16(r + 14, Zip64Version);
        put32(r + 16, 0);
        put32(r + 20, 0);
        put64(r + 24, count);
        put64(r + 32, count);
        put64(r + 40, size);
        put64(r + 48, quint64(start));
        unsigned char *l = r + Zip64EndRecordSize;
        put32(l, Zip64LocatorSig);
        put32(l + 4, 0);
        put64(l + 8, quint64(end));
        put32(l + 16, 1);
        if (!writeAll(reinterpret_cast<const char *>(r), sizeof r))
            return Zip::ZipWriteFailed;
    }
    const QByteArray c = comment.toLatin1();
    unsigned char r[EndRecordSize];
    put32(r, EndRecordSig);
    put16(r + 4, 0);
    put16(r + 6, 0);
    // Values too large are capped at the mark, which sends readers to the ZIP64 record: 70,000
    // members are given as 65,535. A true count of 65,535 looks the same, so it gets the ZIP64
    // record too.
    put16(r + 8, quint16(std::min<quint64>(count, Mark16)));
    put16(r + 10, quint16(std::min<quint64>(count, Mark16)));
    put32(r + 12, quint32(std::min<quint64>(size, Mark32)));
    put32(r + 16, quint32(std::min<quint64>(quint64(start), Mark32)));
    put16(r + 20, quint16(c.size()));
    if (!writeAll(reinterpret_cast<const char *>(r), EndRecordSize)
        || !writeAll(c.constData(), c.size()))
        return Zip::ZipWriteFailed;
    return Zip::ZipOk;
}

Zip::Zip() : d(std::make_unique<ZipPrivate>()) {}

// Finishes an open archive but drops the result; call close() to learn of a failure. A device
// passed by reference must still exist at this point.
Zip::~Zip()
{
    close();
}

// Applies to members added from now on, so one archive can mix encrypted and plain ones. An empty
// password turns encryption off.
void Zip::setPassword(const QString &password)
{
    d->password = password;
}

// Read for each added member and again when the directory is written, so it should stay the same
// for a whole archive.
void Zip::setForceZip64(bool force)
{
    d->forceZip64 = force;
}

// A device already open is used as it is, from its current position. On failure no device is set,
// and later calls report that no archive is open.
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
    // An archive still open is completed first; its result is dropped.
    if (d->device)
        close();
    const ErrorCode ec = d->start(*dev);
    // Ownership moves after a successful start. Otherwise `dev` is destroyed on return, with no
    // pointer to it kept.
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
    // Tested apart from opening, so a missing file and an unreadable one give different errors.
    if (!QFileInfo::exists(path))
        return ZipFileNotFound;
    return d->addFile(path, QFileInfo(path).fileName(), level);
}

// Adds the files of a folder and its subfolders under their bare names, without any path. The
// first failure ends it, while members added before stay in the archive. Symbolic links are
// skipped, so a link back to a parent cannot cause endless recursion.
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
    // Must come before closeDevice(), which clears both the device and the entries. The device is
    // released even if this fails, so closing cannot be retried.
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
    // The texts above are just marked for translation; the lookup happens here, at each call,
    // under the same context "Zip".
    return QCoreApplication::translate("Zip", text);
}
