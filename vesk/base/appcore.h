#pragma once

#include <QString>
#include <QtGlobal>

class QFile;
class QSettings;

namespace vesk {

// With a fixed underlying type any int is a value, so the range checks on it stay well defined.
enum SettingsType : int { SettingsPrefs = 0, SettingsState = 1 };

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
    // ends normally. Its file ".owner" names this process (its id and start time), so that a
    // later start can tell a directory whose program was killed.
    static QString topTempDir();
    // Removes the temporary directories that this user's runs of the program left under TMPDIR
    // (names as topTempDir() makes them, owned by this user, never a link) whose owner process
    // is gone; one without an owner record only once it has not changed for a day (it may have
    // just been made). Returns how many went.
    static int removeStaleTempDirs();
    static constexpr qint64 OwnerlessTempDirSeconds = 24 * 3600;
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

    // The per-user data directory (the organisation's folder, then the application's, under
    // XDG_DATA_HOME), or a path inside it. Everything the program keeps there is the user's
    // alone: directories are created 0700 and files 0600.
    static QString userDataDir(const QString &name = QString());
    // Creates the data directory, or one inside it, each missing directory 0700.
    static bool ensureUserDataDir(const QString &name = QString());
    // The highest directory the program makes for its data: the organisation's folder.
    static QString userDataTop();
    // Why what the data directory (or `name` inside it) holds cannot be believed to be this
    // user's own (see whyNotPrivate()); empty when it can.
    static QString whyUserDataNotPrivate(const QString &name = QString());
};

} // namespace vesk
