#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <utility>

class QFileDevice;

namespace vesk {

QByteArray readFile(const QString &path, QString *error = nullptr);
QString readFileText(const QString &path, QString *error = nullptr);

// Fills the open temporary file; on failure returns false with `error` set.
using FileContentWriter = std::function<bool(QFileDevice &file, QString &error)>;

// Has `writeContent` write a sibling temporary file (the path followed by six random characters),
// flushes it, syncs it to disk, renames it over `path` and syncs the directory. The old file
// stays in place until the new one is complete, so a failure at any step leaves the user with the
// old file, and no temporary file. A replaced file keeps its permissions.
bool writeFileAtomically(const QString &path, const FileContentWriter &writeContent,
                         QString *error = nullptr);

// writeFileAtomically() with `text` as UTF-8, or `bytes`.
bool saveFileAtomically(const QString &path, const QString &text, QString *error = nullptr);
bool saveFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

bool makeDirectory(const QString &path);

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
