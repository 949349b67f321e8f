#pragma once

#include <QString>

class QFile;
class QSettings;

namespace vesk {

enum SettingsType { SettingsPrefs = 0, SettingsState = 1 };

// The application's process-wide services that need no GUI: the two settings files, the per-run
// temporary directory and the per-user data directory. `vesk::App` inherits these, so they are
// reached as App::tempFileName() and so on; libraries without widgets call them through AppCore.
class AppCore
{
public:
    static QSettings *settings(SettingsType type);

    // Opens the preferences ("vesk") and state ("vesk-state") INI files of the organisation.
    static void initSettings();
    static void releaseSettings();

    // This run's temporary directory, created on first use under TMPDIR (or /tmp) as
    // "<application name>-" and eight random letters, mode 0700; empty when it could not be
    // created. It is removed with the application object and at the latest when the process
    // ends normally.
    static QString topTempDir();
    // A path inside the temporary directory, or a null string when there is none.
    static QString tempDir(const QString &name = QString());
    // A name inside the temporary directory not handed out before in this run (x, 1-x, 2-x...;
    // 1, 2, 3... for an empty base), or a null string when there is no temporary directory.
    static QString tempFileName(const QString &base);
    static bool openTempFile(QFile &file, QString &error, const QString &name);
    static QString saveTempFile(const QString &text, QString &error, const QString &name);
    static QString makeTempDir();
    // Removes this run's temporary directory, never following symbolic links.
    static void removeTopTempDir();

    static QString userDataDir(const QString &name = QString());
    static bool ensureUserDataDir(const QString &name = QString());
};

} // namespace vesk
