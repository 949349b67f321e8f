#include "vesk/base/platform.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace vesk::platform {

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool syncFile(int fd)
{
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

void syncDirectory(const QString &dirPath)
{
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    syncFile(fd);
    ::close(fd);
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
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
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

void applyDefaultMode(int fd)
{
    ::fchmod(fd, mode_t(defaultFileMode()));
}

int defaultFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~int(mask);
}

} // namespace vesk::platform
