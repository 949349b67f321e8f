#include "vesk/base/appcore.h"

#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace vesk {

namespace {
std::unique_ptr<QSettings> g_settings[2];

QMutex &tempDirMutex()
{
    static QMutex m;
    return m;
}
QMutex &tempNameMutex()
{
    static QMutex m;
    return m;
}
QString g_topTempDir;
QHash<QString, int> g_tempNameCounters;

const char *settingsTypeName(int type)
{
    return type == SettingsPrefs ? "SettingsPrefs" : "SettingsState";
}
} // namespace

QSettings *AppCore::settings(SettingsType type)
{
    if (!(type >= 0 && type < 2)) {
        diag::assertionFailed(VESK_FUNC, "type >= 0 && type < 2");
        static QSettings fallback;
        return &fallback;
    }
    if (!g_settings[type])
        initSettings();
    return g_settings[type].get();
}

namespace {
// The settings are written whenever the event loop gets to it: made empty and owner-only now,
// the file keeps its mode through every later write.
void createPrivateFile(const QString &path)
{
    if (QFileInfo::exists(path) || !makePrivateDirectory(QFileInfo(path).absolutePath()))
        return;
    const platform::PrivateUmask ownerOnly;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.close();
}
} // namespace

void AppCore::initSettings()
{
    const QString org = QCoreApplication::organizationName();
    const char *files[2] = {"vesk", "vesk-state"};
    for (int t = 0; t < 2; ++t) {
        if (g_settings[t])
            continue;
        g_settings[t] = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, org,
                                                    QString::fromLatin1(files[t]));
        createPrivateFile(g_settings[t]->fileName());
        qDebug("%s '%s'", settingsTypeName(t), qPrintable(g_settings[t]->fileName()));
    }
}

void AppCore::releaseSettings()
{
    for (auto &s : g_settings)
        s.reset();
}

namespace {
// The directory goes on any normal end of the process too, not only with the application object:
// exit() and returning from main() without one run this.
void removeTopTempDirAtExit()
{
    AppCore::removeTopTempDir();
}

// A fresh directory `prefix-XXXXXXXX` under `base`, mode 0700. Its name comes from a random
// generator seeded by the system, so another user cannot guess and take the names beforehand;
// creation fails on any existing name or link, so nobody can hand us their directory either.
QString createPrivateDir(const QString &base, const QString &prefix)
{
    QTemporaryDir dir(QDir(base).absoluteFilePath(prefix + QStringLiteral("-XXXXXXXX")));
    if (!dir.isValid())
        return QString();
    dir.setAutoRemove(false);
    return dir.path();
}

const char ownerFile[] = "/.owner";

// "PID START\n": this process, as a later one that gets its id cannot pass for it.
void recordOwner(const QString &dir)
{
    const platform::ProcessStamp me = platform::currentProcess();
    QFile file(dir + QLatin1String(ownerFile));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || file.write(QByteArray::number(me.pid) + ' ' + QByteArray::number(me.started) + '\n') < 0)
        qWarning("could not record the owner of '%s': %s", qPrintable(dir),
                 qPrintable(file.errorString()));
}

bool readOwner(const QString &dir, platform::ProcessStamp &owner)
{
    QFile file(dir + QLatin1String(ownerFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.read(64).trimmed().split(' ');
    bool pidOk = false, startOk = false;
    if (fields.size() == 2) {
        owner.pid = fields.at(0).toLongLong(&pidOk);
        owner.started = fields.at(1).toULongLong(&startOk);
    }
    return pidOk && startOk && owner.pid > 0;
}

QString appNameOrDefault()
{
    const QString app = QCoreApplication::applicationName();
    return app.isEmpty() ? QStringLiteral("vesk") : app;
}

// A missing TMPDIR makes the toolkit answer with an empty path, which would put the directory
// into the working directory: only an existing absolute directory will do.
QString tempBase()
{
    const QString base = QDir::tempPath();
    const bool usable = !base.isEmpty() && QDir::isAbsolutePath(base) && QFileInfo(base).isDir();
    return usable ? base : QString();
}
} // namespace

QString AppCore::topTempDir()
{
    QMutexLocker lock(&tempDirMutex());
    if (!g_topTempDir.isEmpty())
        return g_topTempDir;

    const QString base = tempBase();
    const QString path = base.isEmpty() ? QString() : createPrivateDir(base, appNameOrDefault());
    if (path.isEmpty()) {
        VESK_OOPS();
        return QString();
    }
    recordOwner(path);
    g_topTempDir = path;
    static const bool atExitRegistered = std::atexit(removeTopTempDirAtExit) == 0;
    Q_UNUSED(atExitRegistered);
    qDebug("created temporary directory '%s'", qPrintable(path));
    return g_topTempDir;
}

int AppCore::removeStaleTempDirs()
{
    const QString base = tempBase();
    if (base.isEmpty())
        return 0;
    const QString app = appNameOrDefault();
    const QRegularExpression ours(
        QStringLiteral("^%1-[A-Za-z0-9]{8}$").arg(QRegularExpression::escape(app)));
    QString current;
    {
        QMutexLocker lock(&tempDirMutex());
        current = g_topTempDir;
    }
    const QDir dir(base);
    const QStringList names =
        dir.entryList({app + QStringLiteral("-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int removed = 0;
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        if (!ours.match(name).hasMatch() || path == current)
            continue;
        // Not followed: a link, or another user's directory, is never ours to remove.
        const platform::FileStatus st = platform::fileStatus(path, false);
        if (!st.isDir || st.owner != platform::currentUser())
            continue;
        platform::ProcessStamp owner;
        if (readOwner(path, owner) ? platform::isRunning(owner)
                                   : now - st.modified < OwnerlessTempDirSeconds)
            continue;
        qDebug("removing the temporary directory '%s' of a program that is gone", qPrintable(path));
        removeRecursively(path);
        removed += QFileInfo::exists(path) ? 0 : 1;
    }
    return removed;
}

QString AppCore::tempDir(const QString &name)
{
    const QString top = topTempDir();
    if (top.isEmpty())
        return QString();
    return name.isEmpty() ? top : top + QLatin1Char('/') + name;
}

QString AppCore::tempFileName(const QString &base)
{
    QString name;
    {
        QMutexLocker lock(&tempNameMutex());
        auto it = g_tempNameCounters.find(base);
        if (base.isEmpty()) {
            if (it == g_tempNameCounters.end())
                it = g_tempNameCounters.insert(base, 0);
            name = QString::number(++*it);
        } else if (it == g_tempNameCounters.end()) {
            g_tempNameCounters.insert(base, 0);
            name = base;
        } else {
            name = QStringLiteral("%1-%2").arg(++*it).arg(base);
        }
    }
    return tempDir(name);
}

bool AppCore::openTempFile(QFile &file, QString &error, const QString &name)
{
    if (file.isOpen()) {
        diag::assertionFailed(VESK_FUNC, "!file.isOpen()");
        return false;
    }
    const QString path = tempFileName(name);
    if (path.isEmpty()) {
        error = QCoreApplication::translate("vesk::App", "could not create temporary directory");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString AppCore::saveTempFile(const QString &text, QString &error, const QString &name)
{
    QFile file;
    if (!openTempFile(file, error, name))
        return QString();
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        error = file.errorString();
        file.close();
        file.remove();
        return QString();
    }
    file.close();
    return file.fileName();
}

QString AppCore::makeTempDir()
{
    const QString path = tempFileName(QString());
    if (path.isEmpty() || !makeDirectory(path))
        return QString();
    return path;
}

void AppCore::removeTopTempDir()
{
    QMutexLocker lock(&tempDirMutex());
    if (g_topTempDir.isEmpty())
        return;
    removeRecursively(g_topTempDir);
    g_topTempDir.clear();
}

QString AppCore::userDataDir(const QString &name)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return name.isEmpty() ? dir : dir + QLatin1Char('/') + name;
}

namespace {
// Directories of the program's that an earlier version made readable by everyone become the
// user's alone. Those others could write to stay as they are (what they hold is not believed,
// and stays so until the user looks), and so do those of another user, and links.
void restrictOwnDirectories(const QString &from, const QString &top)
{
    QString at = QDir::cleanPath(from);
    const QString last = QDir::cleanPath(top);
    if (at != last && !at.startsWith(last + QLatin1Char('/')))
        return;
    for (;;) {
        const platform::FileStatus st = platform::fileStatus(at, false);
        if (st.isDir && st.owner == platform::currentUser() && (st.mode & 077) && !(st.mode & 022))
            QFile::setPermissions(at, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (at == last)
            break;
        at = QFileInfo(at).absolutePath();
    }
}
} // namespace

bool AppCore::ensureUserDataDir(const QString &name)
{
    const QString path = userDataDir(name);
    if (makePrivateDirectory(path)) {
        restrictOwnDirectories(path, userDataTop());
        return true;
    }
    qCritical("could not create directory '%s'", qPrintable(path));
    return false;
}

QString AppCore::userDataTop()
{
    const QString dir = userDataDir();
    // Without an organisation the application's folder is the program's highest.
    return QCoreApplication::organizationName().isEmpty() ? dir : QFileInfo(dir).absolutePath();
}

QString AppCore::whyUserDataNotPrivate(const QString &name)
{
    return whyNotPrivate(userDataDir(name), userDataTop());
}

} // namespace vesk
