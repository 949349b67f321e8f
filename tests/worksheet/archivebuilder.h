#pragma once

// Archives built by the tests: members deflated by zlib as they are generated (a bomb never
// exists uncompressed), headers and directory written by hand.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMetaType>

#include <zlib.h>

// One member: `head`, then `fill` `repeat` times, then `tail`.
struct Member {
    QByteArray name;
    QByteArray head;
    QByteArray fill;
    qint64 repeat = 0;
    QByteArray tail;
    int level = 9;
    bool zip64 = false;    // sizes and offset in ZIP64 fields; the archive gets ZIP64 end records
    qint64 announced = -1; // the uncompressed size both headers give, when not the true one
};
using Members = QList<Member>;
Q_DECLARE_METATYPE(Members)

namespace archivebuilder {

inline void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff)).append(char(v >> 8));
}

inline void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

inline void put64(QByteArray &out, quint64 v)
{
    put32(out, quint32(v));
    put32(out, quint32(v >> 32));
}

// The member's data deflated by zlib as it is generated, never all of it in memory.
inline QByteArray deflated(const Member &m, quint32 &crc, qint64 &size)
{
    z_stream z{};
    deflateInit2(&z, m.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out;
    crc = quint32(crc32(0, Z_NULL, 0));
    size = 0;
    char buffer[65536];
    auto feed = [&](const QByteArray &data, int flush) {
        crc = quint32(
            crc32(crc, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        size += data.size();
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        z.avail_in = uInt(data.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(m.head, Z_NO_FLUSH);
    for (qint64 i = 0; i < m.repeat; ++i)
        feed(m.fill, Z_NO_FLUSH);
    feed(m.tail, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A ZIP archive of deflated members, headers and directory written by hand.
inline void writeArchive(const QString &path, const Members &members)
{
    QByteArray archive, directory;
    bool zip64 = false;
    for (const Member &m : members) {
        quint32 crc = 0;
        qint64 size = 0;
        const QByteArray data = deflated(m, crc, size);
        if (m.announced >= 0)
            size = m.announced;
        zip64 = zip64 || m.zip64;
        const quint32 mark = 0xffffffffu;
        QByteArray fields; // version, flags, method, time, date, CRC, sizes, name and extra lengths
        put16(fields, m.zip64 ? 45 : 20);
        put16(fields, 0);
        put16(fields, 8);
        put16(fields, 0);
        put16(fields, 0x21);
        put32(fields, crc);
        put32(fields, m.zip64 ? mark : quint32(data.size()));
        put32(fields, m.zip64 ? mark : quint32(size));
        put16(fields, quint16(m.name.size()));
        QByteArray localExtra, centralExtra;
        if (m.zip64) {
            put16(localExtra, 1);
            put16(localExtra, 16);
            put64(localExtra, quint64(size));
            put64(localExtra, quint64(data.size()));
            put16(centralExtra, 1);
            put16(centralExtra, 24);
            put64(centralExtra, quint64(size));
            put64(centralExtra, quint64(data.size()));
            put64(centralExtra, quint64(archive.size()));
        }
        put32(directory, 0x02014b50);
        put16(directory, m.zip64 ? 45 : 20);
        directory += fields;
        put16(directory, quint16(centralExtra.size()));
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, m.zip64 ? mark : quint32(archive.size()));
        directory += m.name + centralExtra;
        put32(archive, 0x04034b50);
        put16(fields, quint16(localExtra.size()));
        archive += fields + m.name + localExtra + data;
    }
    const qint64 directoryOffset = archive.size();
    archive += directory;
    if (zip64) {
        const qint64 record = archive.size();
        put32(archive, 0x06064b50);
        put64(archive, 44);
        put16(archive, 45);
        put16(archive, 45);
        put64(archive, 0); // disks
        put64(archive, quint64(members.size()));
        put64(archive, quint64(members.size()));
        put64(archive, quint64(directory.size()));
        put64(archive, quint64(directoryOffset));
        put32(archive, 0x07064b50);
        put32(archive, 0);
        put64(archive, quint64(record));
        put32(archive, 1);
    }
    put32(archive, 0x06054b50);
    put32(archive, 0);
    put16(archive, quint16(members.size()));
    put16(archive, quint16(members.size()));
    put32(archive, quint32(directory.size()));
    put32(archive, quint32(directoryOffset));
    put16(archive, 0);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(archive) != archive.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace archivebuilder
