/*
 * Remembers which workspaces this user saved, as a list of SHA-256 hashes in a file in the user's
 * data directory. hashFile() makes the hash, add() stores it and isTrusted() looks it up. The file
 * is read again for each lookup or addition, and its content counts only while whyNotPrivate()
 * finds no objection to it; otherwise the list is taken as empty.
 */
#include "vesk/worksheet/workspacetrust.h"

#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/notices.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace vesk {

int WorkspaceTrust::maxEntries = 1000;

namespace {
// A SHA-256 digest is 32 bytes, written as two hex digits each.
constexpr int HashLength = 64;
const char header[] = "# VESK: workspaces saved by this user (SHA-256 of the workspace member)\n";

// Lower case only, as toHex() writes it; the header line fails here and so needs no special
// handling when the store is read.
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

WorkspaceTrust::WorkspaceTrust() : storeFile(defaultStoreFile()), top(AppCore::userDataTop()) {}

WorkspaceTrust::WorkspaceTrust(const QString &storeFile, const QString &top)
    : storeFile(storeFile), top(top.isEmpty() ? QFileInfo(storeFile).absolutePath() : top)
{}

QString WorkspaceTrust::defaultStoreFile()
{
    return AppCore::userDataDir(QStringLiteral("trusted-workspaces"));
}

QByteArray WorkspaceTrust::hashFile(const QString &path, QString *error)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A failed open or read gives an empty array, which isHash() refuses, so an unreadable
    // workspace never counts as trusted.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        if (error)
            *error = file.errorString();
        return QByteArray();
    }
    return hash.result().toHex();
}

QString WorkspaceTrust::whyNotBelieved() const
{
    return whyNotPrivate(storeFile, top);
}

QByteArrayList WorkspaceTrust::entries() const
{
    const QFileInfo info(storeFile);
    // exists() follows links and is false for a dangling one; the second test sends such a link on
    // to the privacy check instead of treating it as no store yet.
    if (!info.exists() && !info.isSymLink())
        return {};
    // Checked before it is opened: no one else can swap it for another file in between.
    const QString why = whyNotBelieved();
    if (!why.isEmpty()) {
        Notices::post(QCoreApplication::translate("vesk::WorkspaceTrust",
                                                  "Workspaces you saved are asked about: %1")
                          .arg(why));
        return {};
    }
    QFile file(storeFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // No more than a full store is read, whatever the file holds.
    const QByteArray data =
        file.read(qint64(sizeof header) + qint64(maxEntries) * (HashLength + 1));
    // The empty piece after the last newline and a line cut short by the read limit fail isHash()
    // and drop out.
    QByteArrayList list;
    for (const QByteArray &line : data.split('\n')) {
        if (isHash(line) && !list.contains(line))
            list << line;
    }
    // The file runs from oldest to newest, so the front is what goes.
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
    // Removing and appending moves a hash saved again to the newest place. With a limit of 3,
    // adding a to a, b, c gives b, c, a; adding d then drops b. If the old store was not believed,
    // the list starts empty and its hashes are not carried over.
    QByteArrayList list = entries();
    list.removeAll(hash);
    list << hash;
    while (list.size() > maxEntries)
        list.removeFirst();
    const QString dir = QFileInfo(storeFile).absolutePath();
    if (!makePrivateDirectory(dir)) {
        if (error)
            *error = QStringLiteral("could not create the directory of %1").arg(storeFile);
        return false;
    }
    // Not written where others could change it; a store file that was not believed is
    // replaced by one that is.
    const QString why = whyNotPrivate(dir, top);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    return saveFileAtomically(storeFile, QByteArray(header) + list.join('\n') + '\n', error,
                              SaveMode::Private);
}

} // namespace vesk
