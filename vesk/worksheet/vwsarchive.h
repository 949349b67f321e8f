#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace vesk {

// How a worksheet is stored: an archive without or with GAP's workspace, or GAP source text.
enum FileFormat { WorksheetFile, WorkspaceFile, GapSourceFile };

// Tells an archive ("PK\3\4") from GAP text (no NUL anywhere, no non-space control character in
// the first 1024 bytes, at most gapsource::MaxFileSize bytes); anything else is a "bad file",
// and `why` (when given) says what gave it away; a file that cannot be read leaves `why` empty.
bool detectFormat(const QString &filename, FileFormat &format, QString &error,
                  QString *why = nullptr);

class VwsWriterPrivate;
class VwsReaderPrivate;

// Writes a worksheet archive: "info.ini", "worksheet.xml" and optionally "workspace".
class VwsWriter
{
public:
    explicit VwsWriter(const QString &filename);
    ~VwsWriter();
    VwsWriter(const VwsWriter &) = delete;
    VwsWriter &operator=(const VwsWriter &) = delete;

    bool open(QString &error);
    // Where GAP is to save the workspace that goes into the archive.
    QString workspaceFilename();
    bool addWorksheet(const QByteArray &xml, QString &error);
    // Replaces the target only with a complete archive.
    bool write(QString &error);

private:
    std::unique_ptr<VwsWriterPrivate> impl;
};

// Unpacks a worksheet archive into a fresh directory of the per-run temporary area, within
// UnZip's extraction limit (a multiple of the archive's size with a floor, and half the free
// space), and with a worksheet within maxWorksheetSize(). The directory goes with the reader
// unless keepFiles() was called; a failed unpack leaves nothing.
class VwsReader
{
public:
    // The worksheet XML ends up in memory, at about ten times its size: it may unpack to
    // UnZip::ExtractionRatio times the archive's size (real worksheets compress some 5 to 20
    // times), but always to 16 MiB (what a small hostile archive then costs stays near 200 MB)
    // and never to more than 64 MiB.
    static constexpr qint64 WorksheetFloor = qint64(16) << 20;
    static constexpr qint64 MaxWorksheetSize = qint64(64) << 20;
    static qint64 maxWorksheetSize(qint64 archiveSize);

    explicit VwsReader(const QString &filename);
    ~VwsReader();
    VwsReader(const VwsReader &) = delete;
    VwsReader &operator=(const VwsReader &) = delete;

    bool unpack(QString &error);
    QString worksheetFilename() const;
    QString workspaceFilename() const;
    // The unpacked files stay after the reader (GAP reads the workspace when it starts).
    void keepFiles();

private:
    std::unique_ptr<VwsReaderPrivate> impl;
};

} // namespace vesk
