#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QLockFile;

namespace vesk {

class Worksheet;

// Recovery copies of modified worksheets, in a directory of the user's data: per worksheet its
// worksheet XML ("ID.xml"), what it was ("ID.ini": the file it came from, when it was written)
// and a lock its program holds while it runs ("ID.lock"). A copy whose lock nobody holds is left
// from a run that did not end normally. The directory is made 0700 and its files 0600; copies
// are written and offered only while it and the directories the program made above it are this
// user's and writable by no one else (otherwise a notice says why, once a run).
class RecoveryStore
{
public:
    struct Entry {
        QString id;
        QString original; // the worksheet's file; empty for an untitled one
        QString displayName;
        QDateTime written;
        QString xmlFile;
    };

    // The directory "recovery" in the user's data directory by default.
    explicit RecoveryStore(const QString &dir = QString());

    QString dir() const { return path; }
    // Why the directory is not believed to be this user's alone, or an empty string.
    QString whyNotPrivate() const;
    // Copies left from runs that did not end normally, the newest first.
    QList<Entry> orphans() const;
    // Removes a copy's files.
    // `withLock`: its lock file too (not while this program holds that lock).
    void discard(const QString &id, bool withLock = true) const;

private:
    QString path;
    QString top; // the highest directory the program made above it
};

// Keeps one worksheet's recovery copy: written every `seconds` while the worksheet is modified
// (atomically), removed once it is saved, and removed with this object (the worksheet closed,
// saved or not). A crash leaves it behind for the next start to offer.
class WorksheetRecovery : public QObject
{
    Q_OBJECT

public:
    WorksheetRecovery(Worksheet *worksheet, int seconds, const QString &dir = QString());
    ~WorksheetRecovery() override;

    QString id() const { return entryId; }
    // Seconds between writes from now on; 0 (or less): none. At most a day.
    void setInterval(int seconds);
    int interval() const { return timer.isActive() ? timer.interval() / 1000 : 0; }
    // Writes the copy now when the worksheet is modified; true when a copy was written.
    bool writeNow();
    // Removes the copy (the worksheet was saved).
    void remove();

private:
    bool claim();

    Worksheet *worksheet;
    RecoveryStore store;
    QString entryId;
    std::unique_ptr<QLockFile> lock;
    QTimer timer;
    bool written = false;
};

} // namespace vesk
