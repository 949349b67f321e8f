#pragma once

#include <QByteArray>
#include <QString>

namespace vesk {

QByteArray readFile(const QString &path, QString *error = nullptr);
QString readFileText(const QString &path, QString *error = nullptr);

// Writes `text` as UTF-8 to a sibling temporary file (the path followed by six random characters),
// flushes it to disk and renames it over `path`. The old file stays in place until the new one is
// complete, so a failure at any step leaves the user with the old file.
bool saveFileAtomically(const QString &path, const QString &text, QString *error = nullptr);
bool saveFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

bool makeDirectory(const QString &path);

// Removes a file, or a directory with everything below it; symbolic links are removed, never
// followed.
bool removeRecursively(const QString &path);

} // namespace vesk
