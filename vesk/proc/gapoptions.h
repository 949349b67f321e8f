#pragma once

#include "vesk/proc/gapconnection.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

namespace vesk {

// How to start GAP: the first command line, the fallback tried when it fails before GAP is up,
// the working directory, and where GAP runs. On a remote host the program is the remote GAP
// command, and the local files in `uploads` travel there before GAP starts: each argument
// naming one of them (or the support script's restore.g) is given GAP as the remote copy.
struct GapCommand {
    enum Flag { ExplicitWorkspace = 0x1 };

    int flags = 0;
    QStringList args;
    QStringList fallbackArgs;
    QString workingDir;
    GapConnection connection;
    QStringList uploads;
};

// Where GAP is: the executable, its root directory, the manuals, the user's extra arguments.
class GapOptions
{
public:
    // A GAP installed beside the program ("gap4r4" next to it); on POSIX otherwise the "gap"
    // found on PATH.
    static QString defaultExe();
    // The root of the default installation: the directory holding lib/init.g.
    static QString defaultRootDir();
    static QString exe();
    static QString rootDir();
    static QString docDir();
    static QString args();

    // The root for an executable: its directory must be "bin" and its parent must hold "grp",
    // "pkg" and "lib". Empty otherwise.
    static QString rootForExe(const QString &exe);
    // The first of the usual installation roots that holds lib/init.g.
    static QString standardRootDir();
};

// The settings a saved start-up workspace depends on.
struct WorkspaceSetup {
    QString exe;
    QString root;
    QStringList extraRoots;
    QString args;

    bool operator==(const WorkspaceSetup &o) const
    {
        return exe == o.exe && root == o.root && extraRoots == o.extraRoots && args == o.args;
    }
    bool operator!=(const WorkspaceSetup &o) const { return !(*this == o); }
};

// What a GAP command line is made of, read from the preferences by the caller.
struct GapStartSettings {
    QString exe;
    QString root;
    QStringList extraRoots;
    QString args; // the user's argument string, as splitGapArgs() reads it
    bool saveWorkspace = false;
    GapConnection connection;

    static GapStartSettings fromPrefs();
};

// Looks a program up: a bare name in the program search path, anything else as given. The search
// path is read once per process; resetProgramLookup() reads it again on the next lookup.
QString findProgram(const QString &name);
void resetProgramLookup();

// Splits the user's GAP argument string: blanks separate, double quotes group, three double
// quotes in a row make one literal double quote.
QStringList splitGapArgs(const QString &text);

// GAP's arguments for a worksheet's session, on every start: no line editing, no break loop
// (an error returns to the prompt), and an error's traceback all the same.
QStringList sessionGapArgs();

// The command lines for a start with the given settings: `extraArgs` after the user's arguments,
// GAP's own workspace `workspace` when not empty (else the automatic one when the settings save
// one), the support script last. A remote GAP gets the remote command, `extraArgs` and the
// workspace only: the local installation's settings mean nothing there.
GapCommand makeGapCommand(const GapStartSettings &settings, const QString &workspace,
                          const QStringList &extraArgs);
GapCommand make_command_line(const GapStartSettings &settings, const QString &exe,
                             const QStringList &args, const QString &workspace);
// The same with the settings from the preferences.
GapCommand makeGapCommand(const QString &workspace, const QStringList &extraArgs);
GapCommand make_command_line(const QString &exe, const QStringList &args, const QString &workspace);
QString filenameToCommandLine(const QString &path);
QString save_workspace_init_file(const QString &workspace);

// Whether the automatically saved workspace may be loaded; renews "workspace.ini" when not.
bool checkSavedWorkspace(const WorkspaceSetup &setup, QString &workspaceFile);
// The files whose change makes the saved workspace stale, with their modification times.
QMap<QString, QDateTime> watchedFiles(const WorkspaceSetup &setup);
// Forgets the setup remembered for this run.
void resetWorkspaceSetup();

QString gapExecCommand(const QString &name, const QString &args);
QString gapHelpCommand(const QString &topic);
// The same for a GAP on another computer: its single matches come back as "help-page:" frames
// with the entry's text.
QString gapRemoteHelpCommand(const QString &topic);
// The hidden command that prints the entries "?topic" would show, one line each.
QString gapHelpLinksCommand(const QString &topic);
// The version of the GAP installed under `root` ("4.12.1"), from its sysinfo.gap; empty when
// there is none.
QString installedGapVersion(const QString &root);
QString gapSaveWorkspaceCommand(const QString &path);
QString gapStringEscape(const QString &s);

// The bootstrap file GAP reads last; creates it and the support script on the first call.
QString get_restore_g();
// The support script, and the bootstrap text that loads it from `scriptPath`: for copies made
// elsewhere (a remote host).
QByteArray supportScriptText();
QString restoreScriptText(const QString &scriptPath);

} // namespace vesk
