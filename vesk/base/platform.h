#pragma once

#include <QString>
#include <QStringList>

class QProcess;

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
// Gives an open file the permissions a new file gets from the umask.
void applyDefaultMode(int fd);

// The short (8.3) form of a path where the system has one; on POSIX the path itself. Returns a
// null string when the conversion fails.
QString shortPathName(const QString &nativePath);

// Directories searched for programs, in order: on POSIX the entries of PATH (split at ":").
QStringList programSearchPath();

// Extensions tried when looking up a program by a name without one (none on POSIX).
QStringList programExtensions();

// Interrupts a running child the way Ctrl-C in a terminal would (SIGINT on POSIX).
bool interruptProcess(qint64 pid, QString *error);

// Makes the children `process` starts from now on end when this program ends, however it ends
// (SIGKILL included): on Linux the kernel kills the child when its parent goes. Call before
// start(), from the thread that lives as long as the program (the child goes with that thread).
void endWithThisProgram(QProcess &process);

} // namespace vesk::platform
