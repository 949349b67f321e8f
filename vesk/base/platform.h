#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// The little the program needs from the operating system beyond Qt.
namespace vesk::platform {

// Renames `from` over `to` in one step, replacing an existing `to`.
bool replaceFile(const QString &from, const QString &to, QString *error);

// Flushes a file's data to the storage device; `error` gets the system's reason.
bool syncFile(int fd, QString *error = nullptr);

// Flushes a directory entry change (a rename) to the storage device; best effort.
void syncDirectory(const QString &dirPath);

// Permissions a newly created file gets from the process's umask (0666 & ~umask).
int defaultFileMode();

// The system's words for an error number ("No space left on device").
QString errorText(int errorNumber);

// What the program needs to know of a file or directory to decide whether to believe it.
struct FileStatus {
    bool exists = false;
    bool isDir = false;
    bool isFile = false; // a regular file
    bool isLink = false; // only when links are not followed
    uint owner = 0;
    uint group = 0;
    int mode = 0;        // the permission bits (07777)
    qint64 modified = 0; // seconds since the epoch
};
// Links are followed only when `followLinks` says so; a missing path gives exists == false.
FileStatus fileStatus(const QString &path, bool followLinks);
FileStatus fileStatus(int fd);
// The user this process acts for (its effective user id).
uint currentUser();

// Creates each missing directory of `path` with mode 0700 (owner only), from the start; existing
// ones stay as they are. True when `path` is a directory in the end.
bool makePrivatePath(const QString &path, QString *error = nullptr);

// Sets the process's file creation mask to owner-only (077) while it lives, for files the toolkit
// creates itself (settings and lock files), which then are 0600 from the start. The mask belongs
// to the whole process: used only on the GUI thread around such a call, where no other thread
// creates files or starts programs meanwhile.
class PrivateUmask
{
public:
    PrivateUmask();
    ~PrivateUmask();
    PrivateUmask(const PrivateUmask &) = delete;
    PrivateUmask &operator=(const PrivateUmask &) = delete;

private:
    unsigned saved;
};

// Creates `path`, which must not exist (nor be a link), with `mode`, open for reading and writing
// and locked exclusively (an advisory lock that goes with the process, however it ends). Returns
// the descriptor, or -1 with `errorNumber` set.
int createLockedFile(const QString &path, int mode, int *errorNumber);
// Whether a file is locked as createLockedFile() locks it, tried without waiting and without
// following a link. Unknown where the file system keeps no such locks.
enum class LockState { Free, Held, Unknown };
LockState probeLock(const QString &path);
bool setFileMode(int fd, int mode, QString *error = nullptr);
// Gives an open file an owner and group; false where the system does not allow it.
bool setFileOwner(int fd, uint owner, uint group);
bool closeFile(int fd, QString *error = nullptr);

// A process as it can be told from a later one that got the same id: its id and when it started
// (in the system's ticks since boot; 0 where that is not known).
struct ProcessStamp {
    qint64 pid = 0;
    quint64 started = 0;
};
ProcessStamp currentProcess();
ProcessStamp processStamp(qint64 pid);
// Whether that process still runs: its id is in use, by a process started at the same time.
bool isRunning(const ProcessStamp &process);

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
