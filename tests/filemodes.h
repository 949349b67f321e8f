#pragma once

// Small helpers for tests of file permissions: reading a mode, a umask for a scope, a file's age,
// and handing a file to another user (only root can; other runs skip those cases).
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace filemodes {

// The permission bits of `path` (links not followed), or -1.
inline int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

inline uint ownerOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_uid) : uint(-1);
}

inline bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The user "nobody" on Debian: another user than the one running the tests.
constexpr uint OtherUser = 65534;

inline bool isRoot()
{
    return ::geteuid() == 0;
}

inline bool giveToOtherUser(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), OtherUser, OtherUser) == 0;
}

// Makes `path` (not followed) `seconds` old.
inline bool makeOld(const QString &path, qint64 seconds)
{
    struct timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= time_t(seconds);
    tv[1] = tv[0];
    return ::lutimes(QFile::encodeName(path).constData(), tv) == 0;
}

// The process's umask for a scope.
class ScopedUmask
{
public:
    explicit ScopedUmask(int mask) : saved(::umask(mode_t(mask))) {}
    ~ScopedUmask() { ::umask(saved); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t saved;
};

} // namespace filemodes
