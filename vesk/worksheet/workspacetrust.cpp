#include "vesk/worksheet/workspacetrust.h"

#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace vesk {

int WorkspaceTrust::maxEntries = 1000;

namespace {
constexpr int HashLength = 64;
const char header[] = "# VESK: workspaces saved by this user (SHA-256 of the workspace member)\n";

bool isHash(const QByteArray &line)
{
    if (line.size() != HashLength)
        return false;
    for (char c : line) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
} // namespace

WorkspaceTrust::WorkspaceTrust(const QString &storeFile) : storeFile(storeFile) {}

QString WorkspaceTrust::defaultStoreFile()
{
    return AppCore::userDataDir(QStringLiteral("trusted-workspaces"));
}

QByteArray WorkspaceTrust::hashFile(const QString &path, QString *error)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        if (error)
            *error = file.errorString();
        return QByteArray();
    }
    return hash.result().toHex();
}

QByteArrayList WorkspaceTrust::entries() const
{
    QFile file(storeFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // No more than a full store is read, whatever the file holds.
    const QByteArray data =
        file.read(qint64(sizeof header) + qint64(maxEntries) * (HashLength + 1));
    QByteArrayList list;
    for (const QByteArray &line : data.split('\n')) {
        if (isHash(line) && !list.contains(line))
            list << line;
    }
    while (list.size() > maxEntries)
        list.removeFirst();
    return list;
}

bool WorkspaceTrust::isTrusted(const QByteArray &hash) const
{
    return isHash(hash) && entries().contains(hash);
}

bool WorkspaceTrust::add(const QByteArray &hash, QString *error)
{
    if (!isHash(hash)) {
        diag::assertionFailed(VESK_FUNC, "isHash(hash)");
        return false;
    }
    QByteArrayList list = entries();
    list.removeAll(hash);
    list << hash;
    while (list.size() > maxEntries)
        list.removeFirst();
    if (!makeDirectory(QFileInfo(storeFile).absolutePath())) {
        if (error)
            *error = QStringLiteral("could not create the directory of %1").arg(storeFile);
        return false;
    }
    return saveFileAtomically(storeFile, QByteArray(header) + list.join('\n') + '\n', error);
}

} // namespace vesk
