#include "vesk/base/platform.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace vesk::platform {

namespace {
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

template <typename Call>
int retryOnInterrupt(Call call)
{
    int r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

bool failWith(QString *error, int errorNumber)
{
    if (error)
        *error = errorText(errorNumber);
    return false;
}

FileStatus statusOf(const struct stat &st)
{
    FileStatus s;
    s.exists = true;
    s.isDir = S_ISDIR(st.st_mode);
    s.isFile = S_ISREG(st.st_mode);
    s.isLink = S_ISLNK(st.st_mode);
    s.owner = st.st_uid;
    s.group = st.st_gid;
    s.mode = int(st.st_mode & 07777);
    s.modified = qint64(st.st_mtime);
    return s;
}

// The bytes of a small file of the system (/proc), read at once.
QByteArray readSmallFile(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray bytes(4096, '\0');
    const ssize_t n = retryOnInterrupt([&] { return int(::read(fd, bytes.data(), bytes.size())); });
    ::close(fd);
    bytes.resize(n > 0 ? int(n) : 0);
    return bytes;
}
} // namespace

QString errorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    if (std::rename(encoded(from).constData(), encoded(to).constData()) == 0)
        return true;
    return failWith(error, errno);
}

bool syncFile(int fd, QString *error)
{
    if (retryOnInterrupt([fd] { return ::fsync(fd); }) == 0)
        return true;
    return failWith(error, errno);
}

void syncDirectory(const QString &dirPath)
{
    const int fd = ::open(encoded(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    syncFile(fd);
    ::close(fd);
}

int defaultFileMode()
{
    // Linux tells the mask without changing it, which another thread could see meanwhile.
    const QByteArray status = readSmallFile("/proc/self/status");
    const int at = status.indexOf("\nUmask:");
    if (at >= 0) {
        bool ok = false;
        const int mask =
            status.mid(at + 7, status.indexOf('\n', at + 1) - at - 7).trimmed().toInt(&ok, 8);
        if (ok)
            return 0666 & ~mask;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~int(mask);
}

FileStatus fileStatus(const QString &path, bool followLinks)
{
    struct stat st;
    const QByteArray name = encoded(path);
    const int r = followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    return r == 0 ? statusOf(st) : FileStatus();
}

FileStatus fileStatus(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? statusOf(st) : FileStatus();
}

uint currentUser()
{
    return uint(::geteuid());
}

bool makePrivatePath(const QString &path, QString *error)
{
    const QByteArray name = encoded(path);
    if (name.isEmpty())
        return failWith(error, ENOENT);
    // Each prefix ending before a "/", then the whole path.
    struct stat st;
    for (int i = 1; i <= name.size(); ++i) {
        if (i < name.size() && name.at(i) != '/')
            continue;
        const QByteArray prefix = name.left(i);
        if (::stat(prefix.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return failWith(error, errno);
    }
    if (::stat(name.constData(), &st) != 0)
        return failWith(error, errno);
    return S_ISDIR(st.st_mode) || failWith(error, ENOTDIR);
}

PrivateUmask::PrivateUmask() : saved(::umask(077)) {}

PrivateUmask::~PrivateUmask()
{
    ::umask(mode_t(saved));
}

int createLockedFile(const QString &path, int mode, int *errorNumber)
{
    const int fd = retryOnInterrupt([&] {
        return ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode_t(mode));
    });
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return -1;
    }
    // A file system without such locks still gets the file: its staleness then goes by age.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        if (errorNumber)
            *errorNumber = errno;
        ::close(fd);
        ::unlink(encoded(path).constData());
        return -1;
    }
    return fd;
}

LockState probeLock(const QString &path)
{
    const int fd = retryOnInterrupt([&] {
        return ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    });
    if (fd < 0)
        return LockState::Unknown;
    LockState state = LockState::Free;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        state = errno == EWOULDBLOCK ? LockState::Held : LockState::Unknown;
    ::close(fd);
    return state;
}

bool setFileMode(int fd, int mode, QString *error)
{
    if (::fchmod(fd, mode_t(mode)) == 0)
        return true;
    return failWith(error, errno);
}

bool setFileOwner(int fd, uint owner, uint group)
{
    return ::fchown(fd, uid_t(owner), gid_t(group)) == 0;
}

bool closeFile(int fd, QString *error)
{
    // After EINTR the descriptor is gone on Linux: closing again could hit another file.
    if (::close(fd) == 0 || errno == EINTR)
        return true;
    return failWith(error, errno);
}

namespace {
// The fields of /proc/PID/stat from the third on (the state, ...); empty where there is none.
// The process's name before them, in parentheses, may hold spaces and parentheses itself, so
// they are counted after the last ')'.
QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid).toLatin1());
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 1).simplified().split(' ');
}
constexpr int StateField = 3 - 3;
constexpr int StartTimeField = 22 - 3;
} // namespace

ProcessStamp processStamp(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return {pid, fields.size() > StartTimeField ? fields.at(StartTimeField).toULongLong() : 0};
}

ProcessStamp currentProcess()
{
    return processStamp(qint64(::getpid()));
}

bool isRunning(const ProcessStamp &process)
{
    if (process.pid <= 0 || process.pid != qint64(pid_t(process.pid)))
        return false;
    if (::kill(pid_t(process.pid), 0) != 0 && errno != EPERM)
        return false;
    // The id is in use: by the same process unless its start time differs. A zombie has ended.
    const QList<QByteArray> fields = statFields(process.pid);
    if (fields.size() <= StartTimeField)
        return true;
    if (fields.at(StateField) == "Z")
        return false;
    return process.started == 0 || fields.at(StartTimeField).toULongLong() == process.started;
}

QString shortPathName(const QString &nativePath)
{
    return nativePath;
}

QStringList programSearchPath()
{
    QStringList dirs;
    const QString path = qEnvironmentVariable("PATH");
    for (const QString &entry : path.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dirs.append(entry);
    return dirs;
}

QStringList programExtensions()
{
    return QStringList();
}

bool interruptProcess(qint64 pid, QString *error)
{
    if (pid <= 0) {
        if (error)
            *error = QStringLiteral("no process");
        return false;
    }
    if (::kill(pid_t(pid), SIGINT) == 0)
        return true;
    return failWith(error, errno);
}

void endWithThisProgram(QProcess &process)
{
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: system calls only.
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the request took effect: nobody would kill us then.
        if (::getppid() != parent)
            ::_exit(127);
    });
#else
    Q_UNUSED(process);
#endif
}

} // namespace vesk::platform
