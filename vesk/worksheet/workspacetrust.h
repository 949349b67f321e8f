#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace vesk {

// The GAP workspaces this user saved on this machine, remembered by the SHA-256 hash of the
// workspace member (never its contents) in the file "trusted-workspaces" of the user data
// directory, one hash a line, the newest last, at most maxEntries. Loading a workspace runs the
// GAP code saved in it: one that is not in the store is asked about first.
//
// The store is believed only while nobody else can have written it: the file and the
// directories the program made above it are this user's and writable by no one else (see
// whyNotPrivate()). Otherwise it counts as empty, every workspace is asked about, and a notice
// says why (once a run). The file is written 0600.
class WorkspaceTrust
{
public:
    // The user's store in the data directory.
    WorkspaceTrust();
    // A store elsewhere; `top` is the highest directory to check above it (by default the
    // store's own directory).
    explicit WorkspaceTrust(const QString &storeFile, const QString &top = QString());

    static QString defaultStoreFile();
    // Why the store is not believed now, or an empty string.
    QString whyNotBelieved() const;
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
    QString top;
};

} // namespace vesk
