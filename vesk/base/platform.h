#pragma once

#include <QString>

// The little the program needs from the operating system beyond Qt.
namespace vesk::platform {

// Renames `from` over `to` in one step, replacing an existing `to`.
bool replaceFile(const QString &from, const QString &to, QString *error);

// Flushes a file's data to the storage device.
bool syncFile(int fd);

// Flushes a directory entry change (a rename) to the storage device; best effort.
void syncDirectory(const QString &dirPath);

// Permissions a newly created file gets from the process's umask (0666 & ~umask).
int defaultFileMode();

} // namespace vesk::platform
