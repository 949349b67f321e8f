#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>

class QFileDevice;

namespace vesk {

QByteArray readFile(const QString &path, QString *error = nullptr);
QString readFileText(const QString &path, QString *error = nullptr);

// Fills the open partial file; on failure returns false with `error` set.
using FileContentWriter = std::function<bool(QFileDevice &file, QString &error)>;

// The permissions of a saved file.
enum class SaveMode {
    // A replaced file keeps its permission bits (and, where the system allows, its owner and
    // group); a new file gets what the umask allows.
    KeepOrUmask,
    // Owner only (0600) from the start, whatever the file was: the program's own data.
    Private,
};

// Has `writeContent` write a partial file beside `path` (see partialFileName(), created 0600 and
// locked while it is written), flushes it, syncs it to disk, gives it its permissions, renames it
// over `path` and syncs the directory. The old file stays in place until the new one is
// complete, so a failure at any step leaves the user with the old file and no partial file; the
// error then names the system's reason ("No space left on device") and says that the previous
// file is intact. Partial files of earlier saves in the directory whose writer is gone are
// removed first (removeStalePartialFiles()).
bool writeFileAtomically(const QString &path, const FileContentWriter &writeContent,
                         QString *error = nullptr, SaveMode mode = SaveMode::KeepOrUmask);

// writeFileAtomically() with `text` as UTF-8, or `bytes`.
bool saveFileAtomically(const QString &path, const QString &text, QString *error = nullptr,
                        SaveMode mode = SaveMode::KeepOrUmask);
bool saveFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                        SaveMode mode = SaveMode::KeepOrUmask);

// Whether `path` is an existing file without any write permission bit. Asked of the bits, not of
// access(): root may write any file, but one its owner made read-only is still read-only.
bool isReadOnlyFile(const QString &path);

// The name of the partial file a save of `fileName` writes: ".NAME.vesk-partial-" and `suffix`
// (six random letters and digits), NAME shortened where the whole would pass the 255 bytes a
// file name may have. Hidden, so that a partial file left by a killed program does not show in
// file dialogs, and recognisable, so that a later save can remove it.
QString partialFileName(const QString &fileName, const QString &suffix);
bool isPartialFileName(const QString &name);
// A partial file whose lock is free is stale once it is this old: its writer locks it right
// after creating it, so only one that has just been created can still be unlocked and alive.
constexpr qint64 PartialFileGraceSeconds = 60;
// Where the file system keeps no locks, a partial file is stale once unchanged this long: a
// save writes its partial file from start to end without pause.
constexpr qint64 PartialFileMaxAgeSeconds = 24 * 3600;
// Removes the partial files in `dir` that this user's saves left (regular files owned by this
// user, never a link) whose writer is gone: unlocked and older than PartialFileGraceSeconds, or
// older than PartialFileMaxAgeSeconds where locks cannot be known. Returns how many went.
int removeStalePartialFiles(const QString &dir);

// Why what `path` holds cannot be believed to be this user's own, or an empty string when it
// can: `path` (when it exists) and each directory above it up to `top` must be owned by this user
// and writable neither by their group nor by others, and none may be a symbolic link (as
// OpenSSH's StrictModes asks of ~/.ssh). Above `top`, up to the home directory when `top` is
// inside it, directories may also be root's, but may not be writable by group or others. An
// empty `top` (or one that is not above `path`) checks `path` alone.
QString whyNotPrivate(const QString &path, const QString &top = QString());

// A directory and its missing parents; makePrivateDirectory() creates each missing one with
// mode 0700 from the start.
bool makeDirectory(const QString &path);
bool makePrivateDirectory(const QString &path, QString *error = nullptr);

// Removes a file, or a directory with everything below it; symbolic links are removed, never
// followed.
bool removeRecursively(const QString &path);

// Owns a directory made by hand: removes it with everything below it when the guard goes,
// unless released first. An empty path owns nothing.
class DirectoryGuard
{
public:
    DirectoryGuard() = default;
    explicit DirectoryGuard(QString path) : dirPath(std::move(path)) {}
    ~DirectoryGuard() { reset(); }
    DirectoryGuard(const DirectoryGuard &) = delete;
    DirectoryGuard &operator=(const DirectoryGuard &) = delete;

    const QString &path() const { return dirPath; }
    bool isEmpty() const { return dirPath.isEmpty(); }
    // Removes the directory owned so far, and owns `path` instead.
    void reset(QString path = QString());
    // Gives the directory up: it stays.
    QString release() { return std::exchange(dirPath, QString()); }

private:
    QString dirPath;
};

} // namespace vesk
