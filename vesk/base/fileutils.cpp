#include "vesk/base/fileutils.h"

#include "vesk/base/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace vesk {

QByteArray readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return QByteArray();
    }
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError && error)
        *error = file.errorString();
    return bytes;
}

QString readFileText(const QString &path, QString *error)
{
    return QString::fromUtf8(readFile(path, error));
}

bool saveFileAtomically(const QString &path, const QString &text, QString *error)
{
    return saveFileAtomically(path, text.toUtf8(), error);
}

bool saveFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeFileAtomically(
        path,
        [&bytes](QFileDevice &file, QString &message) {
            if (file.write(bytes) == bytes.size())
                return true;
            message = file.errorString();
            return false;
        },
        error);
}

bool writeFileAtomically(const QString &path, const FileContentWriter &writeContent, QString *error)
{
    QTemporaryFile tmp(path + QLatin1String("XXXXXX"));
    tmp.setAutoRemove(false);
    if (!tmp.open()) {
        if (error)
            *error = tmp.errorString();
        return false;
    }
    const QString tmpName = tmp.fileName();
    auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        tmp.close();
        QFile::remove(tmpName);
        return false;
    };

    // A replaced file keeps its permissions; a new one gets what the umask allows, not the
    // owner-only mode of a temporary file.
    const QFileInfo old(path);
    if (old.exists())
        tmp.setPermissions(old.permissions());
    else
        platform::applyDefaultMode(tmp.handle());

    QString contentError;
    if (!writeContent(tmp, contentError))
        return fail(contentError);
    if (!tmp.flush())
        return fail(tmp.errorString());
    if (!platform::syncFile(tmp.handle()))
        return fail(QStringLiteral("could not write %1 to disk").arg(tmpName));
    tmp.close();
    if (tmp.error() != QFileDevice::NoError)
        return fail(tmp.errorString());

    QString renameError;
    if (!platform::replaceFile(tmpName, path, &renameError))
        return fail(renameError);
    platform::syncDirectory(QFileInfo(path).absolutePath());
    return true;
}

void DirectoryGuard::reset(QString path)
{
    if (!dirPath.isEmpty())
        removeRecursively(dirPath);
    dirPath = std::move(path);
}

bool makeDirectory(const QString &path)
{
    return QDir().mkpath(path);
}

bool removeRecursively(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        bool ok = true;
        const QDir dir(path);
        const auto entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries)
            ok = removeRecursively(dir.filePath(entry)) && ok;
        return QDir().rmdir(path) && ok;
    }
    return QFile::remove(path);
}

} // namespace vesk
