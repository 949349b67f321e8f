#include "vesk/base/appcore.h"

#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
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

void AppCore::initSettings()
{
    const QString org = QCoreApplication::organizationName();
    const char *files[2] = {"vesk", "vesk-state"};
    for (int t = 0; t < 2; ++t) {
        if (g_settings[t])
            continue;
        g_settings[t] = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, org,
                                                    QString::fromLatin1(files[t]));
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
} // namespace

QString AppCore::topTempDir()
{
    QMutexLocker lock(&tempDirMutex());
    if (!g_topTempDir.isEmpty())
        return g_topTempDir;

    const QString base = QDir::tempPath();
    const QString app = QCoreApplication::applicationName().isEmpty()
                            ? QStringLiteral("vesk")
                            : QCoreApplication::applicationName();
    // A missing TMPDIR makes the toolkit answer with an empty path, which would put the
    // directory into the working directory: only an existing absolute directory will do.
    const bool usable = !base.isEmpty() && QDir::isAbsolutePath(base) && QFileInfo(base).isDir();
    const QString path = usable ? createPrivateDir(base, app) : QString();
    if (path.isEmpty()) {
        VESK_OOPS();
        return QString();
    }
    g_topTempDir = path;
    static const bool atExitRegistered = std::atexit(removeTopTempDirAtExit) == 0;
    Q_UNUSED(atExitRegistered);
    qDebug("created temporary directory '%s'", qPrintable(path));
    return g_topTempDir;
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

bool AppCore::ensureUserDataDir(const QString &name)
{
    const QString path = userDataDir(name);
    if (makeDirectory(path))
        return true;
    qCritical("could not create directory '%s'", qPrintable(path));
    return false;
}

} // namespace vesk
