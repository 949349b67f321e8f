#pragma once

#include <QString>
#include <QtGlobal>

#include <cstring>

// One member as the central directory describes it. Sizes and offsets are 64-bit (ZIP64); the
// reader keeps them below 2^63 and within the archive.
struct ZipMember {
    qint64 headerOffset = 0;
    qint64 dataOffset = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 modTime = 0;
    quint16 modDate = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
    bool zip64 = false; // written: the local header carries the ZIP64 extra field
    bool headerVerified = false;
};

namespace zipformat {
constexpr qint64 BufferSize = 262144;

// Signatures and the ZIP64 marks of the APPNOTE.
constexpr quint32 LocalHeaderSig = 0x04034b50;
constexpr quint32 CentralHeaderSig = 0x02014b50;
constexpr quint32 DataDescriptorSig = 0x08074b50;
constexpr quint32 EndRecordSig = 0x06054b50;
constexpr quint32 Zip64EndRecordSig = 0x06064b50;
constexpr quint32 Zip64LocatorSig = 0x07064b50;
constexpr quint16 Zip64ExtraTag = 0x0001;
constexpr quint16 Zip64Version = 45;
// A 32-bit field with this value, or a 16-bit count of 0xffff, is found in the ZIP64 records.
constexpr quint32 Mark32 = 0xffffffffu;
constexpr quint16 Mark16 = 0xffffu;
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndRecordSize = 22;
constexpr int Zip64EndRecordSize = 56;
constexpr int Zip64LocatorSize = 20;

inline quint16 get16(const unsigned char *p)
{
    return quint16(p[0] | (p[1] << 8));
}
inline quint32 get32(const unsigned char *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
inline quint64 get64(const unsigned char *p)
{
    return quint64(get32(p)) | (quint64(get32(p + 4)) << 32);
}
inline void put16(unsigned char *p, quint16 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
}
inline void put32(unsigned char *p, quint32 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}
inline void put64(unsigned char *p, quint64 v)
{
    put32(p, quint32(v));
    put32(p + 4, quint32(v >> 32));
}

// The traditional PKWARE stream cipher of the APPNOTE.
class PkwareKeys
{
public:
    explicit PkwareKeys(const QByteArray &password, const quint32 *crcTable) : table(crcTable)
    {
        for (char c : password)
            update(uchar(c));
    }
    uchar decrypt(uchar c)
    {
        c ^= streamByte();
        update(c);
        return c;
    }
    uchar encrypt(uchar c)
    {
        const uchar t = streamByte();
        update(c);
        return c ^ t;
    }

private:
    quint32 crc32(quint32 crc, uchar c) const { return table[(crc ^ c) & 0xff] ^ (crc >> 8); }
    uchar streamByte() const
    {
        // In unsigned arithmetic: the 16-bit operands would be promoted to int, whose product
        // overflows.
        const quint32 t = (keys[2] | 2u) & 0xffffu;
        return uchar((t * (t ^ 1u)) >> 8);
    }
    void update(uchar c)
    {
        keys[0] = crc32(keys[0], c);
        keys[1] = (keys[1] + (keys[0] & 0xff)) * 134775813u + 1;
        keys[2] = crc32(keys[2], uchar(keys[1] >> 24));
    }
    quint32 keys[3] = {305419896u, 591751049u, 878082192u};
    const quint32 *table;
};
} // namespace zipformat
