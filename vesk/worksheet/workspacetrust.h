#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace vesk {

// The GAP workspaces this user saved on this machine, remembered by the SHA-256 hash of the
// workspace member (never its contents) in the file "trusted-workspaces" of the user data
// directory, one hash a line, the newest last, at most maxEntries. Loading a workspace runs the
// GAP code saved in it: one that is not in the store is asked about first.
class WorkspaceTrust
{
public:
    explicit WorkspaceTrust(const QString &storeFile = defaultStoreFile());

    static QString defaultStoreFile();
    // The hash as 64 lowercase hex digits, or an empty array when the file cannot be read.
    static QByteArray hashFile(const QString &path, QString *error = nullptr);

    bool isTrusted(const QByteArray &hash) const;
    // Remembers `hash` as the newest entry, dropping the oldest beyond maxEntries; the store
    // file is replaced whole or not at all.
    bool add(const QByteArray &hash, QString *error = nullptr);

    QByteArrayList entries() const;

    static int maxEntries;

private:
    QString storeFile;
};

} // namespace vesk
