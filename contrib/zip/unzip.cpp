/*
 * Reads ZIP archives, ZIP64 and traditionally encrypted ones included, and unpacks their members
 * to disk. Opening searches the end of the device for the end record, follows a ZIP64 locator if
 * there is one, and loads the central directory into a map from name to member; no member data is
 * touched yet. Extraction looks a name up in that map, checks the name and the target path,
 * compares the local header with the directory, holds the announced size against the limits and
 * then streams the data out, checking length and CRC. An archive must be open before anything is
 * extracted, and a password set before an encrypted member is. All members share two buffers and
 * one extraction budget, which starts anew with each successful opening.
 */
#include "contrib/zip/unzip.h"

#include "contrib/zip/zipentry_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStorageInfo>
#include <QtDebug>

#include <zlib.h>

#include <initializer_list>
#include <limits>
#include <memory>

using namespace zipformat;

namespace {
// Where the central directory is, as the end records give it.
struct Directory {
    // Counted from the start of the device, as are all positions here.
    qint64 offset = 0;
    qint64 size = 0;
    // Only what the archive claims; readDirectory is bounded by `size` as well.
    quint64 count = 0;
    qint64 end = 0; // the first end record: the directory ends before it
};

// The ZIP64 extra field among `extra`'s fields, or nullptr; `size` is its data's length.
const unsigned char *findZip64Field(const QByteArray &extra, int &size)
{
    // The result points into the bytes of `extra`, so it is valid only as long as they are.
    const auto *p = reinterpret_cast<const unsigned char *>(extra.constData());
    qsizetype pos = 0;
    // A field is a 2-byte tag, a 2-byte length and the data; fewer than 4 bytes at the end hold no
    // field and are ignored.
    while (extra.size() - pos >= 4) {
        const quint16 tag = get16(p + pos);
        const quint16 length = get16(p + pos + 2);
        // Checked before the tag, so a returned pointer has `size` readable bytes behind it.
        if (length > extra.size() - pos - 4)
            return nullptr;
        if (tag == Zip64ExtraTag) {
            size = length;
            return p + pos + 4;
        }
        // A field of length 5 at position 0 puts the next one at 9.
        pos += 4 + length;
    }
    return nullptr;
}

// Replaces each value that holds the 32-bit mark by the next 64-bit value of the ZIP64 field, in
// the order given (uncompressed size, compressed size, header offset); false when the field is
// missing or too short for them.
bool readZip64Values(const QByteArray &extra, std::initializer_list<quint64 *> values)
{
    int size = 0;
    const unsigned char *field = nullptr;
    int pos = 0;
    for (quint64 *v : values) {
        // A value without the mark takes no slot in the field: if only the header offset is
        // marked, it is the field's first 8 bytes.
        if (*v != Mark32)
            continue;
        // Looked up at the first marked value only, so a member without marks needs no ZIP64
        // field.
        if (!field && !(field = findZip64Field(extra, size)))
            return false;
        if (size - pos < 8)
            return false;
        *v = get64(field + pos);
        pos += 8;
    }
    return true;
}
} // namespace

// The state of one open archive and the parsing behind UnZip. The public class adds the file
// checks, the limits and the cleaning up after a failure.
class UnZipPrivate
{
public:
    ~UnZipPrivate() { closeArchive(); }

    UnZip::ErrorCode openArchive(std::unique_ptr<QIODevice> dev);
    UnZip::ErrorCode readEndRecord(Directory &dir);
    UnZip::ErrorCode readZip64EndRecord(qint64 locatorPos, Directory &dir);
    UnZip::ErrorCode readDirectory(const Directory &dir);
    UnZip::ErrorCode verifyLocalHeader(const QString &name, ZipMember &e);
    UnZip::ErrorCode extractData(const ZipMember &e, QFile &out);
    // The password stays, so it may be set before an archive is opened and serves the next one
    // too.
    void closeArchive()
    {
        device.reset();
        entries.clear();
        comment.clear();
    }
    // A short read counts as a failure, so callers never look at a partly filled buffer.
    bool readFully(char *data, qint64 len) { return device->read(data, len) == len; }
    bool readAt(qint64 pos, unsigned char *data, qint64 len)
    {
        return device->seek(pos) && readFully(reinterpret_cast<char *>(data), len);
    }

    // Null while no archive is open; extractFile tests this.
    std::unique_ptr<QIODevice> device;
    // Keyed by the Latin-1 reading of the stored name. When a name occurs twice in the directory,
    // the later member replaces the earlier.
    QMap<QString, ZipMember> entries;
    // Input as read from the device, decrypted in place; stored members are written straight from
    // it.
    std::unique_ptr<char[]> buffer1{new char[BufferSize]};
    // Output of inflate.
    std::unique_ptr<char[]> buffer2{new char[BufferSize]};
    // zlib's own CRC table, lent to PkwareKeys, whose key updates use the same CRC.
    const quint32 *crcTable = reinterpret_cast<const quint32 *>(get_crc_table());
    QString password;
    QString comment;
    qint64 cdOffset = 0; // members lie before it
    // Total for the whole archive, not for one member; set on opening.
    qint64 extractionLimit = 0;
    qint64 extracted = 0; // announced sizes of the members extracted so far
};

// Fills `dir` and the archive comment from the end record nearest the end of the device, then lets
// the ZIP64 record override the numbers. On success the directory lies whole before `dir.end` and
// is small enough to be read at once.
UnZip::ErrorCode UnZipPrivate::readEndRecord(Directory &dir)
{
    const qint64 size = device->size();
    if (size < EndRecordSize)
        return UnZip::UnzipInvalidArchive;
    // The record is within the last 22 + 65535 bytes: read them once and look backwards.
    const qint64 tailSize = std::min<qint64>(size, EndRecordSize + 65535);
    if (!device->seek(size - tailSize))
        return UnZip::UnzipSeekFailed;
    const QByteArray tail = device->read(tailSize);
    if (tail.size() != tailSize)
        return UnZip::UnzipReadFailed;
    const auto *t = reinterpret_cast<const unsigned char *>(tail.constData());
    // Starts at the last place where a whole record fits; an archive without a comment matches at
    // the first step.
    for (qint64 pos = tailSize - EndRecordSize; pos >= 0; --pos) {
        if (get32(t + pos) != EndRecordSig)
            continue;
        const quint16 commentLength = get16(t + pos + 20);
        // A comment that runs past the end is a lie: look further back.
        if (pos + EndRecordSize + commentLength > tailSize)
            continue;
        // Narrow values for now: 16 bits for the count, 32 for size and offset. readZip64EndRecord
        // overwrites them all.
        dir.count = get16(t + pos + 10);
        dir.size = get32(t + pos + 12);
        dir.offset = get32(t + pos + 16);
        // From a position in the tail to one on the device: with size 100000, tailSize 65557 and
        // pos 65535 this is 99978, 22 bytes before the end.
        dir.end = size - tailSize + pos;
        comment = QString::fromLatin1(tail.constData() + pos + EndRecordSize, commentLength);
        // A ZIP64 locator right before the record says where the 64-bit values are.
        unsigned char locator[Zip64LocatorSize];
        // The length test comes first, as a short archive would otherwise give a negative position
        // to seek to.
        if (dir.end >= Zip64LocatorSize
            && readAt(dir.end - Zip64LocatorSize, locator, Zip64LocatorSize)
            && get32(locator) == Zip64LocatorSig) {
            const UnZip::ErrorCode ec = readZip64EndRecord(dir.end - Zip64LocatorSize, dir);
            if (ec != UnZip::UnzipOk)
                return ec;
        }
        // The offset is tested first, so the subtraction cannot go below zero. After a ZIP64
        // record `dir.end` is that record's start, a tighter bound.
        if (dir.offset > dir.end || dir.size > dir.end - dir.offset)
            return UnZip::UnzipInvalidArchive;
        if (dir.size > UnZip::MaxDirectorySize) {
            qDebug("Central directory of %lld bytes, more than is read", dir.size);
            return UnZip::UnzipInvalidArchive;
        }
        return UnZip::UnzipOk;
    }
    return UnZip::UnzipInvalidArchive;
}

// The ZIP64 end record the locator at `locatorPos` points to: it must lie whole before the
// locator, on the one disk there is.
UnZip::ErrorCode UnZipPrivate::readZip64EndRecord(qint64 locatorPos, Directory &dir)
{
    unsigned char l[Zip64LocatorSize];
    if (!readAt(locatorPos, l, Zip64LocatorSize))
        return UnZip::UnzipReadFailed;
    // Comes from the archive and may be any 64-bit number, so it stays unsigned until it is
    // checked.
    const quint64 recordPos = get64(l + 8);
    // A total of 0 disks is accepted like 1. The test of locatorPos must come before the
    // subtraction: a negative difference cast to quint64 would be huge and let any recordPos
    // through.
    if (get32(l + 4) != 0 || get32(l + 16) > 1 || locatorPos < Zip64EndRecordSize
        || recordPos > quint64(locatorPos - Zip64EndRecordSize)) {
        qDebug("Invalid ZIP64 end locator");
        return UnZip::UnzipInvalidArchive;
    }
    unsigned char r[Zip64EndRecordSize];
    if (!readAt(qint64(recordPos), r, Zip64EndRecordSize))
        return UnZip::UnzipReadFailed;
    // The size leaves out the 12 bytes of the signature and of the size itself, hence the 12s
    // below: a 56-byte record says 44. The check above keeps locatorPos - recordPos from wrapping.
    const quint64 recordSize = get64(r + 4);
    if (get32(r) != Zip64EndRecordSig || recordSize < Zip64EndRecordSize - 12
        || recordSize > quint64(locatorPos) - recordPos - 12 || get32(r + 16) != 0
        || get32(r + 20) != 0) {
        qDebug("Invalid ZIP64 end record");
        return UnZip::UnzipInvalidArchive;
    }
    const quint64 count = get64(r + 32);
    const quint64 cdSize = get64(r + 40);
    const quint64 cdOffset = get64(r + 48);
    // Before the record (also keeps them far from overflowing).
    if (cdOffset > recordPos || cdSize > recordPos - cdOffset)
        return UnZip::UnzipInvalidArchive;
    // Written only after all checks, so a refused record leaves `dir` as it was. The casts lose
    // nothing: offset and size are at most recordPos, which lies before the locator.
    dir.count = count;
    dir.size = qint64(cdSize);
    dir.offset = qint64(cdOffset);
    dir.end = qint64(recordPos);
    return UnZip::UnzipOk;
}

// Takes the device over and reads the directory. On an error after that the device stays here
// until UnZip::openArchive closes it.
UnZip::ErrorCode UnZipPrivate::openArchive(std::unique_ptr<QIODevice> dev)
{
    // A null device is a programming error and ends the program; it is not reported as a code.
    if (!dev)
        qFatal("ASSERT: \"%s\" in file %s, line %d", "dev != 0", __FILE__, __LINE__);
    // The former archive goes first, so a device that cannot be opened leaves none open rather
    // than the old one.
    closeArchive();
    if (!dev->isOpen() && !dev->open(QIODevice::ReadOnly)) {
        qDebug("Unable to open device for reading");
        return UnZip::UnzipOpenFailed;
    }
    device = std::move(dev);
    Directory dir;
    const UnZip::ErrorCode ec = readEndRecord(dir);
    if (ec != UnZip::UnzipOk)
        return ec;
    // Kept after `dir` is gone: verifyLocalHeader holds every member's header and data against it.
    cdOffset = dir.offset;
    return readDirectory(dir);
}

// The members of the central directory, read whole (it is at most MaxDirectorySize) and walked
// within its size: the announced count only ends the walk earlier.
UnZip::ErrorCode UnZipPrivate::readDirectory(const Directory &dir)
{
    if (!device->seek(dir.offset))
        return UnZip::UnzipSeekFailed;
    const QByteArray cd = device->read(dir.size);
    if (cd.size() != dir.size)
        return UnZip::UnzipReadFailed;
    const auto *p = reinterpret_cast<const unsigned char *>(cd.constData());
    // The code tells whether members were already taken into the map when the damage was met;
    // UnZip::openArchive treats either as a failure.
    auto corrupted = [this] {
        if (!entries.isEmpty()) {
            qDebug("Corrupted zip archive. Some files might be extracted.");
            return UnZip::UnzipPartiallyCorrupted;
        }
        qDebug("Corrupted or invalid zip archive");
        return UnZip::UnzipCorrupted;
    };
    qint64 pos = 0;
    // Skipped members count towards `i` as well, since the announced count includes them.
    for (quint64 i = 0; i < dir.count && pos < dir.size; ++i) {
        if (dir.size - pos < 4)
            return corrupted();
        const unsigned char *h = p + pos;
        // Another record after the last member header ends the list without an error. A header
        // that is cut short is corruption instead.
        if (get32(h) != CentralHeaderSig)
            break;
        if (dir.size - pos < CentralHeaderSize)
            return corrupted();
        ZipMember e;
        const quint16 needed = get16(h + 6);
        e.flags = get16(h + 8);
        e.method = get16(h + 10);
        e.modTime = get16(h + 12);
        e.modDate = get16(h + 14);
        e.crc = get32(h + 16);
        // Kept in 64-bit fields although read as 32 bits, so that readZip64Values can put the
        // large values in their place.
        e.compressedSize = get32(h + 20);
        e.uncompressedSize = get32(h + 24);
        const quint16 nameLength = get16(h + 28);
        const quint16 extraLength = get16(h + 30);
        const quint16 commentLength = get16(h + 32);
        quint64 headerOffset = get32(h + 42);
        // The three 16-bit lengths add at most 196605, so this cannot overflow.
        const qint64 next = pos + CentralHeaderSize + nameLength + extraLength + commentLength;
        if (next > dir.size)
            return corrupted();
        // Moved on before the checks below, so that each `continue` goes to the next header and
        // not to this one again.
        pos = next;

        // Decided by what reading the member needs (its method, strong encryption), not by
        // which program wrote it.
        if (e.method != 0 && e.method != 8) {
            qDebug("Unsupported compression method. Skipping file.");
            continue;
        }
        // Only the low byte is the version number. Bit 6 marks strong encryption, which PkwareKeys
        // does not handle.
        if ((needed & 0xff) > Zip64Version || (e.flags & 0x0040)) {
            qDebug("Unsupported PKZip version. Skipping file.");
            continue;
        }
        if (nameLength == 0) {
            qDebug("Skipping file with no name.");
            continue;
        }
        const char *name = reinterpret_cast<const char *>(h + CentralHeaderSize);
        // No copy: `extra` points into `cd` and must not outlive it. The name is copied when it
        // goes into the map.
        const QByteArray extra = QByteArray::fromRawData(name + nameLength, extraLength);
        if (!readZip64Values(extra, {&e.uncompressedSize, &e.compressedSize, &headerOffset})) {
            qDebug("Missing or short ZIP64 field");
            return corrupted();
        }
        // Every size and offset stays far from overflowing: the data and the header lie before
        // the directory, and a size is below 2^63 (the extraction limit does the rest).
        if (e.uncompressedSize > quint64(std::numeric_limits<qint64>::max())
            || e.compressedSize > quint64(dir.offset) || headerOffset >= quint64(dir.offset)) {
            qDebug("Member sizes or offset beyond the archive");
            return corrupted();
        }
        e.headerOffset = qint64(headerOffset);
        // Latin-1 turns each byte into one character, so names in any encoding stay distinct and
        // compare exactly with the local header's.
        entries.insert(QString::fromLatin1(name, nameLength), e);
    }
    return UnZip::UnzipOk;
}

// Holds the local header against the directory's values, and only when all agree records where the
// data starts. extractFile calls it until it has succeeded once for a member; extractData relies
// on the offset it stores.
UnZip::ErrorCode UnZipPrivate::verifyLocalHeader(const QString &name, ZipMember &e)
{
    unsigned char h[LocalHeaderSize];
    if (e.headerOffset > cdOffset - LocalHeaderSize || !readAt(e.headerOffset, h, LocalHeaderSize)
        || get32(h) != LocalHeaderSig)
        return UnZip::UnzipHeaderMismatch;
    const quint16 nameLength = get16(h + 26);
    const quint16 extraLength = get16(h + 28);
    // readAt left the device just after the fixed part, where the name and then the extra fields
    // follow; the two reads must keep this order.
    const QByteArray localName = device->read(nameLength);
    // A name cut short by the end of the device differs as well and ends here.
    if (QString::fromLatin1(localName) != name) {
        qDebug("Filename in local header mismatches.");
        return UnZip::UnzipHeaderMismatch;
    }
    if (get16(h + 6) != e.flags || get16(h + 8) != e.method || get16(h + 10) != e.modTime
        || get16(h + 12) != e.modDate)
        return UnZip::UnzipHeaderMismatch;
    const QByteArray extra = device->read(extraLength);
    if (extra.size() != extraLength)
        return UnZip::UnzipHeaderMismatch;
    // The data lies whole before the central directory: no member reaches into another's
    // headers or past the end.
    const qint64 dataOffset = e.headerOffset + LocalHeaderSize + nameLength + extraLength;
    // The first test keeps cdOffset - dataOffset from being negative, which the unsigned cast
    // would turn into a huge allowance.
    if (dataOffset > cdOffset || e.compressedSize > quint64(cdOffset - dataOffset))
        return UnZip::UnzipHeaderMismatch;
    // With bit 3 set the writer did not know CRC and sizes when it wrote the header, so they are
    // taken from behind the data and the header's own fields are not compared.
    if (e.flags & 0x0008) {
        // The data descriptor after the data: with or without its signature, 32- or 64-bit
        // sizes.
        unsigned char dd[24];
        if (!device->seek(dataOffset + qint64(e.compressedSize)))
            return UnZip::UnzipHeaderMismatch;
        // 24 bytes is the longest form: signature 4, CRC 4 and two 8-byte sizes. Fewer are fine
        // for a shorter form; a failed read gives -1 and fails the test of `left`.
        const qint64 n = device->read(reinterpret_cast<char *>(dd), 24);
        const unsigned char *p = dd;
        qint64 left = n;
        if (n >= 4 && get32(dd) == DataDescriptorSig) {
            p += 4;
            left -= 4;
        }
        // After the signature the 32-bit form needs 4 + 4 + 4 = 12 bytes, the 64-bit form 4 + 8 +
        // 8 = 20.
        const bool ok = left >= 12 && get32(p) == e.crc
                        && ((get32(p + 4) == e.compressedSize && get32(p + 8) == e.uncompressedSize)
                            || (left >= 20 && get64(p + 4) == e.compressedSize
                                && get64(p + 12) == e.uncompressedSize));
        if (!ok)
            return UnZip::UnzipHeaderMismatch;
    } else {
        // A local ZIP64 field holds both sizes.
        quint64 uncompressed = get32(h + 22);
        quint64 compressed = get32(h + 18);
        int size = 0;
        const unsigned char *field = findZip64Field(extra, size);
        // In such a field the slots are fixed, even if only one size is marked: a marked
        // compressed size is read at 8, where readZip64Values would take it from 0. Shorter fields
        // go to readZip64Values.
        if (field && size >= 16 && (uncompressed == Mark32 || compressed == Mark32)) {
            uncompressed = uncompressed == Mark32 ? get64(field) : uncompressed;
            compressed = compressed == Mark32 ? get64(field + 8) : compressed;
        } else if (!readZip64Values(extra, {&uncompressed, &compressed})) {
            return UnZip::UnzipHeaderMismatch;
        }
        if (get32(h + 14) != e.crc || compressed != e.compressedSize
            || uncompressed != e.uncompressedSize)
            return UnZip::UnzipHeaderMismatch;
    }
    // Set only here, so a member that failed a check is checked again at the next attempt.
    e.dataOffset = dataOffset;
    e.headerVerified = true;
    return UnZip::UnzipOk;
}

// Decrypts, inflates and checks one member into `out`, which must be open. The member must have
// passed verifyLocalHeader. On an error `out` may hold part of the data; extractFile removes it.
UnZip::ErrorCode UnZipPrivate::extractData(const ZipMember &e, QFile &out)
{
    if (!device->seek(e.dataOffset))
        return UnZip::UnzipSeekFailed;
    // Compressed bytes not yet read; the 12-byte encryption header is part of them.
    quint64 left = e.compressedSize;
    std::unique_ptr<PkwareKeys> keys;
    if (e.flags & 0x0001) {
        unsigned char header[12];
        if (left < 12 || !readFully(reinterpret_cast<char *>(header), 12))
            return UnZip::UnzipCorrupted;
        left -= 12;
        keys.reset(new PkwareKeys(password.toLatin1(), crcTable));
        uchar last = 0;
        // Every byte must go through the keys in order, as each one changes them for the next;
        // only the last one is compared. The data then continues with the same keys.
        for (unsigned char c : header)
            last = keys->decrypt(c);
        // With a data descriptor the CRC was not known when this header was written, so the time's
        // high byte stands in: 0x6B2A gives 0x6B. Otherwise a CRC of 0x12345678 gives 0x12.
        const uchar check = (e.flags & 0x0008) ? uchar(e.modTime >> 8) : uchar(e.crc >> 24);
        // One byte cannot tell every wrong password: about 1 in 256 passes and shows up later as
        // corrupted data.
        if (last != check) {
            qDebug("Unable to decrypt %s", qPrintable(out.fileName()));
            return UnZip::UnzipWrongPassword;
        }
    }
    // There is no deflate stream to read here, so inflate would only report missing input.
    if (e.compressedSize == 0)
        return e.uncompressedSize == 0 ? UnZip::UnzipOk : UnZip::UnzipCorrupted;

    uLong crc = crc32(0L, Z_NULL, 0);
    quint64 written = 0;
    char *in = buffer1.get();
    char *outBuf = buffer2.get();
    // Reads the next piece into buffer1. False means an error or a device that ended early; `left`
    // is then unchanged.
    auto readChunk = [&](qint64 &n) {
        n = device->read(in, qint64(std::min<quint64>(BufferSize, left)));
        if (n <= 0)
            return false;
        left -= quint64(n);
        // The keys carry over from piece to piece, so the data can only be read front to back.
        if (keys) {
            for (qint64 i = 0; i < n; ++i)
                in[i] = char(keys->decrypt(uchar(in[i])));
        }
        return true;
    };
    // Every output byte passes here. With 100 bytes announced and 90 written, a piece of 20 is
    // refused whole and none of it reaches the file.
    auto emitData = [&](const char *data, qint64 n) {
        // Never more than the archive announced: a deflate bomb stops here.
        if (written + quint64(n) > e.uncompressedSize)
            return UnZip::UnzipCorrupted;
        if (out.write(data, n) != n)
            return UnZip::UnzipWriteFailed;
        // The CRC covers the unpacked bytes, so it is updated with what was written, not with what
        // was read.
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(n));
        written += quint64(n);
        return UnZip::UnzipOk;
    };

    if (e.method == 0) {
        while (left > 0) {
            qint64 n = 0;
            if (!readChunk(n))
                return UnZip::UnzipReadFailed;
            const UnZip::ErrorCode ec = emitData(in, n);
            if (ec != UnZip::UnzipOk)
                return ec;
        }
    } else {
        z_stream z;
        // Zeroed allocator fields make zlib use its own, and avail_in of 0 makes the first turn of
        // the loop read input.
        std::memset(&z, 0, sizeof z);
        // Negative window bits mean raw deflate data without a zlib header, as ZIP stores it, with
        // a window of 2^15 bytes.
        if (inflateInit2_(&z, -15, "1.2.2", int(sizeof z)) != Z_OK)
            return UnZip::UnzipZlibInit;
        int ret = Z_OK;
        // The end mark inside the deflate stream ends the loop, not the end of the compressed
        // bytes.
        while (ret != Z_STREAM_END) {
            // Only when the last piece is used up: reading earlier would overwrite input that
            // inflate has not seen.
            if (z.avail_in == 0) {
                qint64 n = 0;
                if (left == 0 || !readChunk(n)) {
                    inflateEnd(&z);
                    // With `left` at 0 nothing was read and the stream simply lacks its end;
                    // otherwise the device failed.
                    return left == 0 ? UnZip::UnzipCorrupted : UnZip::UnzipReadFailed;
                }
                z.next_in = reinterpret_cast<Bytef *>(in);
                z.avail_in = uInt(n);
            }
            // The whole buffer is free again, since emitData has written out the former turn's
            // output.
            z.next_out = reinterpret_cast<Bytef *>(outBuf);
            z.avail_out = uInt(BufferSize);
            ret = inflate(&z, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_STREAM_END) {
                inflateEnd(&z);
                return ret == Z_MEM_ERROR ? UnZip::UnzipZlibError : UnZip::UnzipCorrupted;
            }
            // What inflate left free is taken off, giving the bytes it produced; that may be 0,
            // which emitData accepts.
            const UnZip::ErrorCode ec = emitData(outBuf, BufferSize - z.avail_out);
            if (ec != UnZip::UnzipOk) {
                // zlib's state is not freed by leaving the scope, so each way out of the loop
                // calls inflateEnd itself.
                inflateEnd(&z);
                return ec;
            }
        }
        inflateEnd(&z);
    }
    // emitData stops only output that is too long; output that is too short is found here.
    if (written != e.uncompressedSize || quint32(crc) != e.crc)
        return UnZip::UnzipCorrupted;
    return UnZip::UnzipOk;
}

UnZip::UnZip() : d(std::make_unique<UnZipPrivate>()) {}

UnZip::~UnZip()
{
    close();
}

void UnZip::close()
{
    d->closeArchive();
}

// Used when an encrypted member is extracted, so it can be changed between two extractions.
void UnZip::setPassword(const QString &password)
{
    d->password = password;
}

// The separate test lets a missing file be told from one that cannot be opened.
UnZip::ErrorCode UnZip::openArchive(const QString &filename)
{
    if (!QFileInfo::exists(filename))
        return UnzipFileNotFound;
    auto file = std::make_unique<QFile>(filename);
    if (!file->open(QIODevice::ReadOnly))
        return UnzipOpenFailed;
    return openArchive(std::move(file));
}

// Takes ownership: the device is deleted on closing or when opening fails, so it must come from
// `new` and not be used by the caller afterwards.
UnZip::ErrorCode UnZip::openArchive(QIODevice *dev)
{
    return openArchive(std::unique_ptr<QIODevice>(dev));
}

UnZip::ErrorCode UnZip::openArchive(std::unique_ptr<QIODevice> dev)
{
    const ErrorCode ec = d->openArchive(std::move(dev));
    if (ec != UnzipOk) {
        // Drops the device and any members already read, so a later extractFile answers
        // UnzipNoOpenArchive.
        d->closeArchive();
        return ec;
    }
    // Each opening sets the default again, so a limit of the caller's own has to be set after it.
    d->extractionLimit = defaultExtractionLimit(d->device->size());
    d->extracted = 0;
    return ec;
}

// The announced size. An unknown name gives 0, like an empty member; hasEntry tells them apart.
qint64 UnZip::memberSize(const QString &name) const
{
    const auto it = d->entries.constFind(name);
    return it == d->entries.constEnd() ? 0 : qint64(it->uncompressedSize);
}

// Counts from the opening: what has been extracted already is taken off this number, not added to
// it.
void UnZip::setExtractionLimit(qint64 bytes)
{
    d->extractionLimit = bytes;
}

qint64 UnZip::extractionLimit() const
{
    return d->extractionLimit;
}

// Small archives get the fixed floor, larger ones a multiple of their own size; a negative size
// counts as 0.
qint64 UnZip::defaultExtractionLimit(qint64 archiveSize)
{
    return std::max(ExtractionFloor, ExtractionRatio * std::max<qint64>(archiveSize, 0));
}

bool UnZip::hasEntry(const QString &name) const
{
    return d->entries.contains(name);
}

// Sorted by name, as the map keeps them, not in the order of the archive.
QStringList UnZip::entries() const
{
    return d->entries.keys();
}

QString UnZip::archiveComment() const
{
    return d->comment;
}

// True for names that stay below the target directory when appended to it. Backslash and colon are
// refused on every platform, since Windows reads them as separator and drive mark.
bool UnZip::isSafeName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1Char(':')) || name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        // Whole parts are compared: "a/../b" is refused, "a..b" is not. Empty parts and "." pass;
        // makeDirBelow skips them.
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

namespace {
// Creates `rel` below `base`, refusing to pass through a symbolic link.
bool makeDirBelow(const QString &base, const QString &rel)
{
    QString path = base;
    for (const QString &part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        path += QLatin1Char('/') + part;
        const QFileInfo fi(path);
        // Asked before exists(), which follows links and would call a dangling one missing.
        if (fi.isSymLink())
            return false;
        // One level at a time: the parent was checked or made in the turn before, while `base`
        // itself must already exist.
        if (!fi.exists() && !QDir().mkdir(path))
            return false;
        // A new QFileInfo, as `fi` may still hold what it saw before mkdir. A plain file of that
        // name fails here.
        if (!QFileInfo(path).isDir())
            return false;
    }
    return true;
}
} // namespace

// Unpacks one member below `dir`. All checks of name, path, header and size come before the target
// is opened, because opening it truncates a file already there.
UnZip::ErrorCode UnZip::extractFile(const QString &name, const QDir &dir, int options)
{
    if (!d->device)
        return UnzipNoOpenArchive;
    auto it = d->entries.find(name);
    if (it == d->entries.end())
        return UnzipFileNotFound;
    if (!isSafeName(name)) {
        qDebug("Refusing to extract %s outside the target directory", qPrintable(name));
        return UnzipInvalidArchive;
    }
    const QString base = dir.absolutePath();
    // A trailing slash marks a directory member, which has no data. With DropPaths there is
    // nothing to make, and that counts as success.
    if (name.endsWith(QLatin1Char('/'))) {
        if (options & DropPaths)
            return UnzipOk;
        if (!makeDirBelow(base, name)) {
            qDebug("Unable to create directory: %s", qPrintable(name));
            return UnzipCreateDirFailed;
        }
        return UnzipOk;
    }
    // For "a/b/c.txt" this is 3: the target is a/b/c.txt with KeepPaths and c.txt without. With no
    // slash it is -1, and mid(slash + 1) below takes the whole name.
    const int slash = int(name.lastIndexOf(QLatin1Char('/')));
    QString targetDir = base;
    if ((options & KeepPaths) && slash > 0) {
        if (!makeDirBelow(base, name.left(slash))) {
            qDebug("Unable to create directory: %s", qPrintable(name.left(slash)));
            return UnzipCreateDirFailed;
        }
        // cleanPath turns "a//b/." into "a/b", the directory that makeDirBelow has just walked to.
        targetDir = base + QLatin1Char('/') + QDir::cleanPath(name.left(slash));
    }
    const QString target = targetDir + QLatin1Char('/') + name.mid(slash + 1);
    // Writing through a link would change a file elsewhere. An ordinary file is overwritten.
    if (QFileInfo(target).isSymLink() || QFileInfo(target).isDir()) {
        qDebug("Unable to open %s for writing", qPrintable(target));
        return UnzipOpenFailed;
    }

    // A reference into the map, so that the verified mark and the data offset last beyond this
    // call.
    ZipMember &e = it.value();
    if (!e.headerVerified) {
        const ErrorCode ec = d->verifyLocalHeader(name, e);
        if (ec != UnzipOk)
            return ec;
    }
    // The announced size is checked before anything is written; extraction never writes more.
    const qint64 size = qint64(e.uncompressedSize);
    // Subtracted, because extracted + size could overflow for a size near 2^63. With a limit of
    // 100 and 70 extracted, 30 bytes pass and 31 do not.
    if (size > d->extractionLimit - d->extracted) {
        qDebug("%s: %lld bytes, more than the archive may unpack", qPrintable(name), size);
        return UnzipTooLarge;
    }
    const QStorageInfo storage(targetDir);
    // With 600 MB free a member of up to 300 MB passes. Where the volume's free space is not
    // known, the test is left out.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && size > storage.bytesAvailable() / 2) {
        qDebug("%s: %lld bytes, more than half the free space", qPrintable(name), size);
        return UnzipNoSpace;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug("Unable to open %s for writing", qPrintable(target));
        return UnzipOpenFailed;
    }
    const ErrorCode ec = d->extractData(e, out);
    out.close();
    if (ec != UnzipOk) {
        // No partial file stays behind, but an older file of that name was already lost when the
        // target was opened.
        if (!out.remove())
            qDebug("Unable to remove corrupted file: %s", qPrintable(target));
        return ec;
    }
    // Failed members use up nothing; extracting the same member twice counts twice.
    d->extracted += size;
    return ec;
}

// The texts are only marked for translation in the switch and looked up at the end, so they follow
// the translator installed at the time of the call. The context "UnZip" must be the same in both
// places.
QString UnZip::errorText(int code)
{
    const char *text;
    switch (code) {
        case UnzipOk:
            text = QT_TRANSLATE_NOOP("UnZip", "ZIP operation completed successfully.");
            break;
        case UnzipZlibInit:
            text = QT_TRANSLATE_NOOP("UnZip", "Failed to initialize or load zlib library.");
            break;
        case UnzipZlibError: text = QT_TRANSLATE_NOOP("UnZip", "zlib library error."); break;
        case UnzipOpenFailed:
            text = QT_TRANSLATE_NOOP("UnZip", "Unable to create or open file.");
            break;
        case UnzipPartiallyCorrupted:
            text = QT_TRANSLATE_NOOP("UnZip",
                                     "Partially corrupted archive. Some files might be extracted.");
            break;
        case UnzipCorrupted: text = QT_TRANSLATE_NOOP("UnZip", "Corrupted archive."); break;
        case UnzipWrongPassword: text = QT_TRANSLATE_NOOP("UnZip", "Wrong password."); break;
        case UnzipNoOpenArchive:
            text = QT_TRANSLATE_NOOP("UnZip", "No archive has been created yet.");
            break;
        case UnzipFileNotFound:
            text = QT_TRANSLATE_NOOP("UnZip", "File or directory does not exist.");
            break;
        case UnzipReadFailed: text = QT_TRANSLATE_NOOP("UnZip", "File read error."); break;
        case UnzipWriteFailed: text = QT_TRANSLATE_NOOP("UnZip", "File write error."); break;
        case UnzipSeekFailed: text = QT_TRANSLATE_NOOP("UnZip", "File seek error."); break;
        case UnzipCreateDirFailed:
            text = QT_TRANSLATE_NOOP("UnZip", "Unable to create a directory.");
            break;
        case UnzipInvalidDevice: text = QT_TRANSLATE_NOOP("UnZip", "Invalid device."); break;
        case UnzipInvalidArchive:
            text = QT_TRANSLATE_NOOP("UnZip", "Invalid or incompatible zip archive.");
            break;
        case UnzipHeaderMismatch:
            text = QT_TRANSLATE_NOOP("UnZip", "Inconsistent headers. Archive might be corrupted.");
            break;
        case UnzipTooLarge:
            text = QT_TRANSLATE_NOOP("UnZip", "The archive unpacks to more than its size allows.");
            break;
        case UnzipNoSpace:
            text = QT_TRANSLATE_NOOP("UnZip", "Not enough free space to unpack the archive.");
            break;
        default: text = QT_TRANSLATE_NOOP("UnZip", "Unknown error."); break;
    }
    return QCoreApplication::translate("UnZip", text);
}
