#include "vesk/worksheet/recovery.h"

#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/notices.h"
#include "vesk/base/platform.h"
#include "vesk/worksheet/worksheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QXmlStreamWriter>

#include <algorithm>

namespace vesk {

namespace {

QString newId()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    for (quint32 w : words)
        id += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return id;
}

// Ids are ours: hex digits only, so no name in the directory can lead outside it.
bool isEntryId(const QString &id)
{
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](QChar c) {
               return c.isDigit() || (c >= 'a' && c <= 'f');
           });
}

} // namespace

RecoveryStore::RecoveryStore(const QString &dir)
    : path(dir.isEmpty() ? AppCore::userDataDir(QStringLiteral("recovery")) : dir),
      top(dir.isEmpty() ? AppCore::userDataTop() : dir)
{}

QString RecoveryStore::whyNotPrivate() const
{
    return vesk::whyNotPrivate(path, top);
}

QList<RecoveryStore::Entry> RecoveryStore::orphans() const
{
    QList<Entry> found;
    if (!QFileInfo::exists(path))
        return found;
    // Copies someone else could have put there are not offered as the user's work.
    const QString why = whyNotPrivate();
    if (!why.isEmpty()) {
        Notices::post(QCoreApplication::translate("vesk::RecoveryStore",
                                                  "Recovery copies are not offered: %1")
                          .arg(why));
        return found;
    }
    const QDir d(path);
    for (const QString &name : d.entryList({QStringLiteral("*.ini")}, QDir::Files)) {
        const QString id = name.chopped(4);
        const QString xml = d.filePath(id + QStringLiteral(".xml"));
        if (!isEntryId(id) || !QFileInfo(xml).isFile())
            continue;
        // Free (or stale: its program is gone) means nobody keeps this copy any more.
        QLockFile lock(d.filePath(id + QStringLiteral(".lock")));
        if (!lock.tryLock(0))
            continue;
        lock.unlock();
        const QSettings info(d.filePath(name), QSettings::IniFormat);
        found.append({id, info.value(QStringLiteral("recovery/original")).toString(),
                      info.value(QStringLiteral("recovery/name")).toString(),
                      info.value(QStringLiteral("recovery/written")).toDateTime(), xml});
    }
    std::sort(found.begin(), found.end(),
              [](const Entry &a, const Entry &b) { return a.written > b.written; });
    return found;
}

void RecoveryStore::discard(const QString &id, bool withLock) const
{
    if (!isEntryId(id))
        return;
    const QDir d(path);
    for (const char *suffix : {".xml", ".ini", ".lock"}) {
        if (withLock || qstrcmp(suffix, ".lock") != 0)
            QFile::remove(d.filePath(id + QLatin1String(suffix)));
    }
}

WorksheetRecovery::WorksheetRecovery(Worksheet *worksheet, int seconds, const QString &dir)
    : QObject(worksheet), worksheet(worksheet), store(dir)
{
    connect(&timer, &QTimer::timeout, this, [this] { writeNow(); });
    connect(worksheet, &Worksheet::savingFinished, this, [this](bool ok) {
        if (ok)
            remove();
    });
    setInterval(seconds);
}

void WorksheetRecovery::setInterval(int seconds)
{
    // A preferences file may say anything: the milliseconds must fit the timer.
    constexpr int Day = 24 * 3600;
    if (seconds <= 0)
        timer.stop();
    else
        timer.start(std::min(seconds, Day) * 1000);
}

WorksheetRecovery::~WorksheetRecovery()
{
    remove();
}

// The entry's name and lock, taken once on the first write.
bool WorksheetRecovery::claim()
{
    if (lock)
        return true;
    if (!makePrivateDirectory(store.dir()))
        return false;
    // The worksheet's whole text is not written where others could read or change it.
    const QString why = store.whyNotPrivate();
    if (!why.isEmpty()) {
        Notices::post(tr("No recovery copies are written: %1").arg(why));
        return false;
    }
    const QString id = newId();
    auto l = std::make_unique<QLockFile>(QDir(store.dir()).filePath(id + QStringLiteral(".lock")));
    const platform::PrivateUmask ownerOnly;
    if (!l->tryLock(0))
        return false;
    entryId = id;
    lock = std::move(l);
    return true;
}

bool WorksheetRecovery::writeNow()
{
    if (!worksheet->isModified() || worksheet->docState() != Worksheet::Idle
        || worksheet->isLoading() || !claim())
        return false;
    QByteArray xml;
    {
        QXmlStreamWriter writer(&xml);
        worksheet->format(writer);
    }
    const QDir d(store.dir());
    QString error;
    if (!saveFileAtomically(d.filePath(entryId + QStringLiteral(".xml")), xml, &error,
                            SaveMode::Private)) {
        qWarning("%s: %s", qPrintable(VESK_FUNC), qPrintable(error));
        return false;
    }
    {
        // The settings class makes its file (and its lock) itself.
        const platform::PrivateUmask ownerOnly;
        QSettings info(d.filePath(entryId + QStringLiteral(".ini")), QSettings::IniFormat);
        info.setValue(QStringLiteral("recovery/original"), worksheet->filename());
        info.setValue(QStringLiteral("recovery/name"), worksheet->displayBasename());
        info.setValue(QStringLiteral("recovery/written"), QDateTime::currentDateTime());
        info.sync();
    }
    written = true;
    return true;
}

void WorksheetRecovery::remove()
{
    if (!lock)
        return;
    // The lock goes last and by its own hand: removed under it, QLockFile would warn.
    store.discard(entryId, false);
    lock.reset();
    entryId.clear();
    written = false;
}

} // namespace vesk
