/*
 * Reads files, replaces them atomically, judges whether directories are private and removes trees.
 * A save runs in a fixed order: clear stale partial files, create a locked one beside the target,
 * fill, flush and sync it, set owner and mode, rename it over the target, and only then close the
 * descriptor that holds the lock. That lock is what a concurrent cleanup looks at to tell a live
 * save from an abandoned one. Failures come back as a return value plus a message, never as
 * exceptions.
 */
#include "vesk/base/fileutils.h"

#include "vesk/base/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>

namespace vesk {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("vesk::FileUtils", text);
}
} // namespace

QByteArray readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return QByteArray();
    }
    QByteArray bytes = file.readAll();
    // An empty file gives no bytes either, so the device's error state tells the two apart.
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError && error)
        *error = file.errorString();
    return bytes;
}

QString readFileText(const QString &path, QString *error)
{
    return QString::fromUtf8(readFile(path, error));
}

bool saveFileAtomically(const QString &path, const QString &text, QString *error, SaveMode mode)
{
    return saveFileAtomically(path, text.toUtf8(), error, mode);
}

bool saveFileAtomically(const QString &path, const QByteArray &bytes, QString *error, SaveMode mode)
{
    return writeFileAtomically(
        path,
        [&bytes](QFileDevice &file, QString &message) {
            // After a short write the next one fails with the system's reason.
            for (qint64 done = 0; done < bytes.size();) {
                const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
                // Zero counts as failure too: without progress the loop would never end.
                if (n <= 0) {
                    message = file.errorString();
                    return false;
                }
                done += n;
            }
            return true;
        },
        error, mode);
}

bool isReadOnlyFile(const QString &path)
{
    // Links are followed, so the target's bits count: 0444 is read-only, 0644 is not. A missing
    // file is not read-only.
    const platform::FileStatus st = platform::fileStatus(path, true);
    return st.isFile && (st.mode & 0222) == 0;
}

// ---------------------------------------------------------------------------------------------
// Partial files

namespace {
const char partialTag[] = ".vesk-partial-";
constexpr int PartialSuffixLength = 6;
constexpr int MaxFileNameBytes = 255;

QString randomSuffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    // The array's size includes the closing NUL: 63 - 1 = 62, and bounded() excludes its limit, so
    // the index stays within 0 to 61.
    for (int i = 0; i < PartialSuffixLength; ++i)
        s += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return s;
}

// A partial file made for a save: its path and its open, locked descriptor.
struct PartialFile {
    QString path;
    int fd = -1;
};

bool createPartialFile(const QString &dir, const QString &name, PartialFile &partial,
                       QString &cause)
{
    // Starting at EEXIST lets the loop begin. Only a taken name or a held lock is worth another
    // random suffix; other errors, such as a full disk, end it at once.
    int errorNumber = EEXIST;
    for (int attempt = 0; attempt < 100 && (errorNumber == EEXIST || errorNumber == EWOULDBLOCK);
         ++attempt) {
        const QString path = dir + QLatin1Char('/') + partialFileName(name, randomSuffix());
        const int fd = platform::createLockedFile(path, 0600, &errorNumber);
        if (fd >= 0) {
            partial = {path, fd};
            return true;
        }
    }
    cause = platform::errorText(errorNumber);
    return false;
}

// "No space left on device; the previous k9.vwp is intact"
QString failureText(QString cause, const QString &path, bool oldFileExists)
{
    // The cause continues into "; the previous ...", so its closing full stops go first.
    while (cause.endsWith(QLatin1Char('.')))
        cause.chop(1);
    if (cause.isEmpty())
        cause = tr("unknown error");
    if (!oldFileExists)
        return cause;
    return tr("%1; the previous %2 is intact").arg(cause, QFileInfo(path).fileName());
}
} // namespace

QString partialFileName(const QString &fileName, const QString &suffix)
{
    const QString tag = QLatin1String(partialTag) + suffix;
    QString base = fileName;
    // The limit is in encoded bytes, not characters. The leading dot, the 14-byte tag and a
    // six-letter suffix take 21, so a name of up to 234 bytes stays whole.
    while (!base.isEmpty()
           && QFile::encodeName(QLatin1Char('.') + base + tag).size() > MaxFileNameBytes) {
        base.chop(1);
        // The cut may have taken the low half of a surrogate pair; a high half left alone has no
        // valid encoding.
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return QLatin1Char('.') + base + tag;
}

bool isPartialFileName(const QString &name)
{
    // File names may contain line breaks, which the dot matches only with this option.
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+\\.vesk-partial-[A-Za-z0-9]{%1}$").arg(PartialSuffixLength),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(name).hasMatch();
}

int removeStalePartialFiles(const QString &dir)
{
    const QDir d(dir);
    const QStringList names =
        d.entryList({QStringLiteral("*") + QLatin1String(partialTag) + QStringLiteral("*")},
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int removed = 0;
    for (const QString &name : names) {
        if (!isPartialFileName(name))
            continue;
        const QString path = d.filePath(name);
        const platform::FileStatus st = platform::fileStatus(path, false);
        if (!st.isFile || st.owner != platform::currentUser())
            continue;
        // An unlocked file 30 seconds old stays and one of 90 goes; with the lock state unknown,
        // 90 seconds is still too young. A held lock protects at any age, and a modification time
        // in the future gives a negative age, which is never stale.
        const qint64 age = now - st.modified;
        const platform::LockState lock = platform::probeLock(path);
        const bool stale =
            (lock == platform::LockState::Free && age >= PartialFileGraceSeconds)
            || (lock == platform::LockState::Unknown && age >= PartialFileMaxAgeSeconds);
        if (stale && QFile::remove(path))
            ++removed;
    }
    return removed;
}

bool writeFileAtomically(const QString &path, const FileContentWriter &writeContent, QString *error,
                         SaveMode mode)
{
    const QString dir = QFileInfo(path).absolutePath();
    removeStalePartialFiles(dir);
    // Taken before anything is written: it decides the wording of errors and later the owner and
    // mode to restore.
    const platform::FileStatus old = platform::fileStatus(path, true);
    PartialFile partial;
    QString cause;
    if (!createPartialFile(dir, QFileInfo(path).fileName(), partial, cause)) {
        if (error)
            *error = failureText(cause, path, old.exists);
        return false;
    }
    // Every failure after creation must leave through here. The name goes while the lock is still
    // held, then the descriptor is closed.
    auto fail = [&](const QString &why) {
        QFile::remove(partial.path);
        platform::closeFile(partial.fd);
        if (error)
            *error = failureText(why, path, old.exists);
        return false;
    };

    QFile file;
    // The descriptor must outlive QFile's close(): syncing, owner and mode still need it, and so
    // does the lock.
    if (!file.open(partial.fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(file.errorString());
    QString contentError;
    // The device's own error, when it has one, names the system's reason.
    if (!writeContent(file, contentError))
        return fail(file.error() != QFileDevice::NoError ? file.errorString() : contentError);
    // Empties QFile's own buffer into the descriptor; syncFile() below works on the descriptor and
    // would miss bytes still held there.
    if (!file.flush())
        return fail(file.errorString());
    file.close();
    if (!platform::syncFile(partial.fd, &cause))
        return fail(cause);
    // The partial file is the owner's alone until it is complete; then it takes the mode of the
    // file it replaces (its permission bits, not what access() says: root may write anything),
    // or a new file's.
    if (mode == SaveMode::KeepOrUmask) {
        int bits = platform::defaultFileMode();
        if (old.isFile) {
            bits = old.mode & 0777;
            const platform::FileStatus mine = platform::fileStatus(partial.fd);
            // Owner and group come before the mode, so the old group bits are not granted to the
            // wrong group meanwhile. A refused change does not fail the save.
            if (mine.owner != old.owner || mine.group != old.group)
                platform::setFileOwner(partial.fd, old.owner, old.group);
        }
        if (!platform::setFileMode(partial.fd, bits, &cause))
            return fail(cause);
    }
    if (!platform::replaceFile(partial.path, path, &cause))
        return fail(cause);
    platform::closeFile(partial.fd);
    // The new file is already in place, so the outcome here no longer changes the result.
    platform::syncDirectory(dir);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Private directories

namespace {
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a"; "/a" and "/" both give "/", so climbing always ends at the root.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isInside(const QString &path, const QString &dir)
{
    // The added slash keeps "/home/ann2" out of "/home/ann". The root is a case of its own, as
    // "//" would match nothing.
    return path == dir || dir == QLatin1String("/") || path.startsWith(dir + QLatin1Char('/'));
}

// Why one file or directory is not to be believed; rootMayOwn for those above the program's own.
QString judge(const platform::FileStatus &st, const QString &path, bool rootMayOwn)
{
    // The order picks the message: mode 0777 is reported for others, 0770 for the group, and 0750
    // passes.
    const QString name = QDir::toNativeSeparators(path);
    if (st.isLink)
        return tr("%1 is a symbolic link").arg(name);
    if (st.owner != platform::currentUser() && !(rootMayOwn && st.owner == 0))
        return tr("%1 is owned by another user").arg(name);
    if (st.mode & 002)
        return tr("%1 can be changed by other users").arg(name);
    if (st.mode & 020)
        return tr("%1 can be changed by its group").arg(name);
    return QString();
}
} // namespace

QString whyNotPrivate(const QString &path, const QString &top)
{
    // parentOf() and isInside() compare text only, so the path must be absolute and free of "..".
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString last = top.isEmpty() ? file : QDir::cleanPath(QFileInfo(top).absoluteFilePath());
    if (!isInside(file, last))
        last = file;
    const QString home = QDir::cleanPath(QDir::homePath());
    // The program's own, from `path` up to `top`: this user's and never a link.
    QString at = file;
    for (;;) {
        const platform::FileStatus st = platform::fileStatus(at, false);
        // What does not exist yet is skipped, and the directories above it are still judged.
        if (st.exists) {
            const QString why = judge(st, at, false);
            if (!why.isEmpty())
                return why;
        }
        if (at == last || at == QLatin1String("/"))
            break;
        at = parentOf(at);
    }
    // Above it up to the home directory: this user's or root's, links followed. A home of "/"
    // is no home: nothing above is asked then.
    if (last == home || home == QLatin1String("/") || !isInside(last, home))
        return QString();
    // With `top` at /home/ann/data/org, the first loop ended at org; this one judges data and then
    // /home/ann itself.
    do {
        at = parentOf(at);
        const platform::FileStatus st = platform::fileStatus(at, true);
        if (st.exists) {
            const QString why = judge(st, at, true);
            if (!why.isEmpty())
                return why;
        }
    } while (at != home && at != QLatin1String("/"));
    return QString();
}

bool makeDirectory(const QString &path)
{
    return QDir().mkpath(path);
}

bool makePrivateDirectory(const QString &path, QString *error)
{
    return platform::makePrivatePath(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), error);
}

// ---------------------------------------------------------------------------------------------

void DirectoryGuard::reset(QString path)
{
    // The destructor comes through here with an empty path, so a released guard removes nothing.
    if (!dirPath.isEmpty())
        removeRecursively(dirPath);
    dirPath = std::move(path);
}

bool removeRecursively(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so a link to a directory must be excluded, or its target would be
    // emptied.
    if (info.isDir() && !info.isSymLink()) {
        bool ok = true;
        const QDir dir(path);
        // Hidden entries and broken links must be listed too, since rmdir() only takes an empty
        // directory.
        const auto entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The call stands left of `&&`, so the remaining entries are still removed after one
        // fails.
        for (const QString &entry : entries)
            ok = removeRecursively(dir.filePath(entry)) && ok;
        return QDir().rmdir(path) && ok;
    }
    return QFile::remove(path);
}

} // namespace vesk
