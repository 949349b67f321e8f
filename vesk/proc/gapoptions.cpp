/*
 * Finds the GAP program and its root directory and builds the command line that starts GAP.
 * Preferences are gathered in GapStartSettings, makeGapCommand() picks the program and its
 * arguments, and make_command_line() adds root directories, workspace and the restore file. For a
 * local start with workspace saving on, checkSavedWorkspace() decides whether the saved workspace
 * is loaded or written anew. The program search path and the last checked setup are kept for the
 * process behind mutexes until their reset functions clear them. The functions at the end produce
 * GAP input as text.
 */
#include "vesk/proc/gapoptions.h"

#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/notices.h"
#include "vesk/base/platform.h"
#include "vesk/prefs/prefs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QtDebug>

#include <algorithm>
#include <optional>

namespace vesk {

namespace {

// Qt knows the application directory only once an application object exists; without one the
// result is empty and callers skip the bundled GAP.
QString appDir()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

#ifdef Q_OS_WIN
const char *const bundledExe = "/gap4r4/bin/gapw95.exe";
#else
const char *const bundledExe = "/gap4r4/bin/gap";
#endif

bool isProgramFile(const QFileInfo &fi)
{
#ifdef Q_OS_WIN
    return fi.isFile();
#else
    return fi.isFile() && fi.isExecutable();
#endif
}

// Guards g_searchDirs. An unset value means the path was not asked for yet, so an empty search
// path is remembered like any other.
QMutex g_searchMutex;
std::optional<QStringList> g_searchDirs;

// A bare name such as "gap" is looked up in the search path and must be a program file there. A
// name with a "/" or an absolute path is not searched for: it only has to exist, and a relative
// one counts from the current directory. Returns an absolute path, or an empty string when nothing
// is found.
QString locateFile(const QString &name)
{
    if (QDir::isRelativePath(name) && !name.contains(QLatin1Char('/'))) {
        QStringList searchDirs;
        {
            QMutexLocker lock(&g_searchMutex);
            if (!g_searchDirs)
                g_searchDirs = platform::programSearchPath();
            // Copied so that the lock is not held during the disk checks below, while another
            // thread may reset the list.
            searchDirs = *g_searchDirs;
        }
        for (const QString &dir : searchDirs) {
            const QFileInfo fi(dir + QLatin1Char('/') + name);
            if (isProgramFile(fi))
                return fi.absoluteFilePath();
        }
        return QString();
    }
    const QFileInfo fi(name);
    return fi.exists() ? fi.absoluteFilePath() : QString();
}

QStringList extensions()
{
    // Kept for the life of the process; resetProgramLookup() does not clear this list.
    static QMutex mutex;
    static std::optional<QStringList> list;
    QMutexLocker lock(&mutex);
    if (!list)
        list = platform::programExtensions();
    return *list;
}

} // namespace

// Makes the next lookup of a bare name ask the platform for the search path again.
void resetProgramLookup()
{
    QMutexLocker lock(&g_searchMutex);
    g_searchDirs.reset();
}

// Where programs have extensions, a name that already ends in one is looked up as it is; otherwise
// each extension is tried in list order and the first hit wins. With ".com" and ".exe" in the
// list, "gap" is tried as "gap.com", then as "gap.exe". The bare name itself is not tried in that
// case.
QString findProgram(const QString &name)
{
    const QStringList exts = extensions();
    if (exts.isEmpty())
        return locateFile(name);
    for (const QString &ext : exts) {
        if (name.endsWith(ext))
            return locateFile(name);
    }
    for (const QString &ext : exts) {
        const QString found = locateFile(name + ext);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

// The copy of GAP next to the application comes before one in the search path. On Windows there is
// no search, so the result is empty without the bundled copy.
QString GapOptions::defaultExe()
{
    const QString dir = appDir();
    if (!dir.isEmpty()) {
        const QString bundled = dir + QLatin1String(bundledExe);
        if (QFileInfo(bundled).isFile())
            return bundled;
    }
#ifdef Q_OS_WIN
    return QString();
#else
    return findProgram(QStringLiteral("gap"));
#endif
}

QString GapOptions::defaultRootDir()
{
    const QString dir = appDir();
    if (!dir.isEmpty() && QFileInfo(dir + QLatin1String("/gap4r4")).isDir())
        return dir + QLatin1String("/gap4r4");
#ifdef Q_OS_WIN
    return QString();
#else
    // Prefer the root that belongs to the program found, so that kernel and library match; the
    // standard places are the last resort.
    const QString exe = defaultExe();
    const QString root = exe.isEmpty() ? QString() : rootForExe(exe);
    return root.isEmpty() ? standardRootDir() : root;
#endif
}

// The "use default" preference is no guarantee: when no default program is found, the path set in
// the preferences is used, and after that a last search. The result may be empty.
QString GapOptions::exe()
{
    Prefs prefs;
    if (prefs.value(Prefs::GapUseDefault)) {
        const QString exe = defaultExe();
        if (!exe.isEmpty())
            return exe;
    }
    const QString exe = prefs.value(Prefs::GapExe);
    if (!exe.isEmpty())
        return exe;
#ifdef Q_OS_WIN
    return findProgram(QStringLiteral("c:/gap4r4/bin/gapw95.exe"));
#else
    return findProgram(QStringLiteral("gap"));
#endif
}

// Derives the root from the layout of an installation: "/opt/gap/bin/gap" gives "/opt/gap" if that
// directory holds "grp", "pkg" and "lib". Any other layout gives an empty string, which callers
// take as "not known". The path must be absolute.
QString GapOptions::rootForExe(const QString &exe)
{
    QFileInfo fi(exe);
    if (!fi.isAbsolute()) {
        diag::assertionFailed(VESK_FUNC, "fi.isAbsolute()");
        return QString();
    }
    // A link such as "/usr/local/bin/gap" lies outside the installation, so its target is what
    // tells the root.
    if (fi.isSymLink()) {
        const QString target = fi.symLinkTarget();
        if (target.isEmpty() || QDir::isRelativePath(target))
            return QString();
        fi = QFileInfo(target);
    }
    const QDir bin = fi.absoluteDir();
    if (!bin.exists() || bin.dirName() != QLatin1String("bin"))
        return QString();
    QDir parent = bin;
    if (!parent.cdUp())
        return QString();
    // All three are required: "lib" alone would also accept "/usr" for "/usr/bin/gap".
    for (const char *sub : {"grp", "pkg", "lib"}) {
        if (!QFileInfo(parent.filePath(QLatin1String(sub))).isDir())
            return QString();
    }
    return parent.absolutePath();
}

// Returns the first directory that really holds GAP's library, judged by "lib/init.g", or an empty
// string.
QString GapOptions::standardRootDir()
{
    for (const char *root : {"/usr/share/gap", "/usr/local/share/gap", "/usr/lib/gap"}) {
        if (QFileInfo(QLatin1String(root) + QLatin1String("/lib/init.g")).isFile())
            return QLatin1String(root);
    }
    return QString();
}

// Tries the default root, then the one in the preferences, then one derived from the program that
// exe() returns. Empty when none of them leads to a root.
QString GapOptions::rootDir()
{
    Prefs prefs;
    if (prefs.value(Prefs::GapUseDefault)) {
        const QString root = defaultRootDir();
        if (!root.isEmpty())
            return root;
    }
    const QString root = prefs.value(Prefs::GapRootDir);
    if (!root.isEmpty())
        return root;
    const QString e = exe();
    if (e.isEmpty())
        return QString();
    const QString derived = rootForExe(e);
#ifdef Q_OS_WIN
    return derived;
#else
    // Distributions install GAP's kernel and library apart (Debian: /usr/bin/gap is a script,
    // the library lies in /usr/share/gap).
    return derived.isEmpty() && QFileInfo(e).isAbsolute() ? standardRootDir() : derived;
#endif
}

QString GapOptions::docDir()
{
    const QString root = rootDir();
    if (root.isEmpty())
        return QString();
    const QString doc = root + QLatin1String("/doc");
    return QFileInfo(doc).isDir() ? doc : QString();
}

QString GapOptions::args()
{
    return Prefs().value(Prefs::GapArgs);
}

// Splits at blanks outside double quotes; quotes are counted in runs. One quote opens or closes a
// quoted part, two in a row vanish, and three stand for a literal quote: -m "100 m" gives "-m" and
// "100 m", and """a""" gives "a" with its quotes. An empty argument cannot be written, and an
// unclosed quote runs to the end of the text.
QStringList splitGapArgs(const QString &text)
{
    QStringList result;
    QString current;
    int quotes = 0;
    bool inQuote = false;
    // A run of quotes can be judged only when it is over, so this runs before each other character
    // and once more after the loop. Without that last call a closing quote at the end would stay
    // uncounted.
    auto settle = [&] {
        if (quotes == 1)
            inQuote = !inQuote;
        quotes = 0;
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            if (++quotes == 3) {
                current += QLatin1Char('"');
                quotes = 0;
            }
            continue;
        }
        settle();
        // Blanks in a row add nothing, since an empty current is not appended.
        if (!inQuote && c.isSpace()) {
            if (!current.isEmpty())
                result.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    settle();
    if (!current.isEmpty())
        result.append(current);
    return result;
}

GapStartSettings GapStartSettings::fromPrefs()
{
    const Prefs prefs;
    GapStartSettings s;
    s.exe = GapOptions::exe();
    s.root = GapOptions::rootDir();
    s.extraRoots = prefs.value(Prefs::GapExtraRoots);
    s.args = GapOptions::args();
    s.saveWorkspace = prefs.value(Prefs::GapSaveWorkspace);
    s.connection = GapConnection::fromPrefs();
    return s;
}

QStringList sessionGapArgs()
{
    // "-T" alone would also drop the traceback; GAP 4.12's "--alwaystrace" keeps it.
    return {QStringLiteral("-n"), QStringLiteral("-T"), QStringLiteral("--alwaystrace")};
}

// For a remote connection the command is the connection's own and the arguments from the
// preferences are left out; only extraArgs are passed. Locally the user's arguments come before
// extraArgs. A missing program is logged and replaced by "gap", so a command is returned in either
// case.
GapCommand makeGapCommand(const GapStartSettings &settings, const QString &workspace,
                          const QStringList &extraArgs)
{
    if (!settings.connection.isLocal())
        return make_command_line(settings, settings.connection.remoteCommand, extraArgs, workspace);
    QString exe = settings.exe;
    if (exe.isEmpty()) {
        qCritical("%s: gap command line not set", qPrintable(VESK_FUNC));
        exe = QStringLiteral("gap");
    }
    QStringList args = splitGapArgs(settings.args);
    args += extraArgs;
    return make_command_line(settings, exe, args, workspace);
}

GapCommand makeGapCommand(const QString &workspace, const QStringList &extraArgs)
{
    return makeGapCommand(GapStartSettings::fromPrefs(), workspace, extraArgs);
}

GapCommand make_command_line(const QString &exe, const QStringList &args, const QString &workspace)
{
    // The installation is looked up only where this command line needs it, as before the
    // settings were passed in.
    const Prefs prefs;
    GapStartSettings s;
    s.extraRoots = prefs.value(Prefs::GapExtraRoots);
    s.args = GapOptions::args();
    s.saveWorkspace = prefs.value(Prefs::GapSaveWorkspace);
    s.connection = GapConnection::fromPrefs();
    // The workspace check compares the program and the root; the root is also needed for the "-l"
    // option of gapw95.exe.
    if (s.saveWorkspace)
        s.exe = GapOptions::exe();
    if (s.saveWorkspace || exe.endsWith(QLatin1String("gapw95.exe"), Qt::CaseInsensitive))
        s.root = GapOptions::rootDir();
    return make_command_line(s, exe, args, workspace);
}

// The result has forward slashes in both cases. When the platform gives no short name, the path is
// used as it came.
QString filenameToCommandLine(const QString &path)
{
    const QString shortName = platform::shortPathName(QDir::toNativeSeparators(path));
    if (shortName.isNull()) {
        diag::oops(VESK_FUNC);
        return QDir::fromNativeSeparators(path);
    }
    return QDir::fromNativeSeparators(shortName);
}

namespace {

// The start-up workspace part of a local command line: the first attempt's arguments, the
// fallback's, and whether there is a fallback.
struct WorkspaceArgs {
    QStringList first;
    QStringList fallback;
    bool hasFallback = false;
};

// The file GAP is about to save the workspace into, made owner-only first: GAP writes into an
// existing file without changing its mode. An empty file is what a failed save leaves anyway:
// GAP cannot load it, and the fallback saves it anew.
void createWorkspaceFile(const QString &file)
{
    if (QFileInfo::exists(file))
        return;
    // Must live until the file is open, since the mode is set at creation.
    const platform::PrivateUmask ownerOnly;
    QFile f(file);
    // NewOnly makes the open fail if the file has appeared since the check above, so a workspace
    // is not truncated.
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        f.close();
}

// Gives one of three results: nothing, when the data directory is not private; the saved workspace
// with a fallback that saves it anew; or, when there is no usable workspace, only the file that
// saves one.
WorkspaceArgs automaticWorkspaceArgs(const GapStartSettings &settings)
{
    WorkspaceArgs w;
    if (!AppCore::ensureUserDataDir())
        qCritical("%s: could not create user data dir", qPrintable(VESK_FUNC));
    // A workspace runs the code saved in it: one others could have changed is not loaded, and
    // none is saved where others could read or change it.
    const QString why = AppCore::whyUserDataNotPrivate();
    if (!why.isEmpty()) {
        Notices::post(QCoreApplication::translate(
                          "vesk::GapOptions", "GAP starts without the saved library workspace: %1")
                          .arg(why));
        return w;
    }
    const WorkspaceSetup setup{settings.exe, settings.root, settings.extraRoots, settings.args};
    QString file;
    if (checkSavedWorkspace(setup, file)) {
        w.first << QStringLiteral("-L") << filenameToCommandLine(file);
        const QString init = save_workspace_init_file(file);
        if (!init.isEmpty())
            w.fallback << filenameToCommandLine(init);
        // Set even if the init file could not be written: the fallback then starts GAP without any
        // workspace.
        w.hasFallback = true;
    } else {
        // checkSavedWorkspace() has set file to the place for the new workspace, although it
        // returned false.
        const QString init = save_workspace_init_file(file);
        if (!init.isEmpty()) {
            createWorkspaceFile(file);
            w.first << filenameToCommandLine(init);
        }
    }
    return w;
}

} // namespace

// Puts the line together in a fixed order: program, arguments, root directories, workspace part,
// restore file. The fallback differs only in the workspace part, and fallbackArgs stays empty when
// there is none.
GapCommand make_command_line(const GapStartSettings &settings, const QString &exe,
                             const QStringList &args, const QString &workspace)
{
    const QString fn = VESK_FUNC;
    const bool local = settings.connection.isLocal();
    GapCommand cmd;
    cmd.connection = settings.connection;
    QStringList base{exe};
    base += args;
    if (local && exe.endsWith(QLatin1String("gapw95.exe"), Qt::CaseInsensitive)) {
        if (!settings.root.isEmpty())
            base << QStringLiteral("-l") << filenameToCommandLine(settings.root);
        else
            diag::oops(fn);
    }
    // These directories are on this computer, so a remote GAP does not get them. The ";" at the
    // end makes GAP put the directory in front of its root list instead of replacing the list.
    if (local) {
        for (const QString &r : settings.extraRoots)
            base << QStringLiteral("-l") << r + QLatin1Char(';');
    }

    WorkspaceArgs ws;
    if (!workspace.isEmpty()) {
        ws.first << QStringLiteral("-L") << filenameToCommandLine(workspace);
        // The fallback part stays empty, so the second attempt starts GAP without the workspace
        // that could not be loaded.
        ws.hasFallback = true;
        cmd.flags = GapCommand::ExplicitWorkspace;
        // The remote GAP cannot read a local file, so the path is also listed for upload, in the
        // same form as in the arguments.
        if (!local)
            cmd.uploads << ws.first.last();
    } else if (local && settings.saveWorkspace) {
        // A remote host's installation cannot be checked from here: no automatic workspace.
        ws = automaticWorkspaceArgs(settings);
    }

    QStringList bootstrap;
    const QString restore = get_restore_g();
    if (!restore.isEmpty())
        bootstrap << filenameToCommandLine(restore);
    else
        qCritical("%s: could not generate restore.g file!", qPrintable(fn));

    cmd.args = base + ws.first + bootstrap;
    if (ws.hasFallback)
        cmd.fallbackArgs = base + ws.fallback + bootstrap;
    qDebug() << "GAP command line:" << cmd.args;
    qDebug() << "GAP fallback command line:" << cmd.fallbackArgs;
    return cmd;
}

// Writes a small GAP file that saves the workspace when GAP reads it at start-up, and returns its
// path, or an empty string on failure. RemoveFile is looked up by name, so the file can be read by
// a GAP that lacks it.
QString save_workspace_init_file(const QString &workspace)
{
    if (workspace.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "!workspace.isEmpty()");
        return QString();
    }
    // The path ends up inside GAP string literals, so it is escaped after it has been converted.
    const QString p = gapStringEscape(filenameToCommandLine(workspace));
    // No shell: a stale compressed copy is removed by GAP itself, and the new workspace stays
    // uncompressed (GAP loads it faster that way).
    const QString text =
        QStringLiteral("SaveWorkspace(\"%1\");\n"
                       "if IsBoundGlobal(\"RemoveFile\") and "
                       "IsExistingFile(Concatenation(\"%1\", \".gz\")) then\n"
                       "  ValueGlobal(\"RemoveFile\")(Concatenation(\"%1\", \".gz\"));\n"
                       "fi;\n")
            .arg(p);
    QString error;
    const QString path = AppCore::saveTempFile(text, error, QStringLiteral("save-workspace.g"));
    if (path.isEmpty())
        qCritical("%s: \"%s\"", qPrintable(VESK_FUNC), qPrintable(error));
    return path;
}

namespace {

// Guards g_setup, the setup of the last check in this process.
QMutex g_setupMutex;
std::optional<WorkspaceSetup> g_setup;

// Records what the next workspace will depend on and sets workspaceFile to where it is to be
// saved. The result is false in every case, so that checkSavedWorkspace() can return it directly
// as "not usable". Only the names of the watched files are stored; their times are compared with
// the workspace file later.
bool writeWorkspaceIni(const QString &ini, const QMap<QString, QDateTime> &watched,
                       QString &workspaceFile)
{
    workspaceFile = AppCore::userDataDir(QStringLiteral("workspace"));
    AppCore::ensureUserDataDir();
    // In force until the function returns, so it covers the write in sync().
    const platform::PrivateUmask ownerOnly;
    QSettings settings(ini, QSettings::IniFormat);
    settings.clear();
    settings.setValue(QStringLiteral("Workspace/version"), QStringLiteral("1.0"));
    settings.setValue(QStringLiteral("Workspace/workspace"), workspaceFile);
    settings.setValue(QStringLiteral("Workspace/files"), QStringList(watched.keys()));
    settings.sync();
    return false;
}

// Files that do not exist are left out, so one that appears or vanishes changes the list of names
// and makes the workspace outdated.
void addIfExists(QMap<QString, QDateTime> &files, const QString &path)
{
    const QFileInfo fi(path);
    if (fi.exists())
        files.insert(path, fi.lastModified());
}

} // namespace

// The next check then counts as the first one: it records its setup and goes on to the ini file.
void resetWorkspaceSetup()
{
    QMutexLocker lock(&g_setupMutex);
    g_setup.reset();
}

// Lists the files whose change makes a saved workspace outdated, with their times: the program,
// the library's init.g, three files of each package directory, and those named in the preferences.
// The map drops duplicates and keeps the names sorted, which the comparison in
// checkSavedWorkspace() relies on.
QMap<QString, QDateTime> watchedFiles(const WorkspaceSetup &setup)
{
    QMap<QString, QDateTime> files;
    if (!setup.exe.isEmpty())
        addIfExists(files, setup.exe);
    if (!setup.root.isEmpty())
        addIfExists(files, setup.root + QLatin1String("/lib/init.g"));
    QStringList roots;
    if (!setup.root.isEmpty())
        roots << setup.root;
    roots += setup.extraRoots;
    for (const QString &r : roots) {
        const QDir pkg(r + QLatin1String("/pkg"));
        const QStringList dirs = pkg.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &d : dirs) {
            const QString dir = pkg.filePath(d);
            for (const char *file : {"/init.g", "/read.g", "/PackageInfo.g"})
                addIfExists(files, dir + QLatin1String(file));
        }
    }
    for (const QString &f : Prefs().value(Prefs::GapWatchFiles))
        addIfExists(files, f);
    return files;
}

// Returns true when the saved workspace may be loaded, with its path in workspaceFile. On false
// the ini file has been written anew and workspaceFile is where the next workspace belongs. The
// checks run in turn: setup, ini file, version, workspace file, names of the watched files, their
// times.
bool checkSavedWorkspace(const WorkspaceSetup &setup, QString &workspaceFile)
{
    const QString ini = AppCore::userDataDir(QStringLiteral("workspace.ini"));
    const QMap<QString, QDateTime> watched = watchedFiles(setup);
    {
        QMutexLocker lock(&g_setupMutex);
        // The first check in a process has nothing to compare with and only records the setup. A
        // later one with another setup rejects the workspace at once, as its file times could
        // still look right.
        if (!g_setup) {
            g_setup = setup;
        } else if (*g_setup != setup) {
            g_setup = setup;
            return writeWorkspaceIni(ini, watched, workspaceFile);
        }
    }
    if (!QFileInfo::exists(ini)) {
        qDebug("ini file '%s' does not exist", qPrintable(ini));
        return writeWorkspaceIni(ini, watched, workspaceFile);
    }
    QSettings settings(ini, QSettings::IniFormat);
    if (settings.value(QStringLiteral("Workspace/version")).toString() != QLatin1String("1.0")) {
        qDebug("wrong version in ini file '%s'", qPrintable(ini));
        return writeWorkspaceIni(ini, watched, workspaceFile);
    }
    const QString ws = settings.value(QStringLiteral("Workspace/workspace")).toString();
    QFileInfo wsInfo(ws);
    if (ws.isEmpty() || !wsInfo.isFile()) {
        // GAP may have left the workspace compressed; then the time of the ".gz" file counts, but
        // workspaceFile keeps the name without ".gz".
        wsInfo = QFileInfo(ws + QLatin1String(".gz"));
        if (ws.isEmpty() || !wsInfo.isFile()) {
            qDebug("workspace file %s does not exist", qPrintable(ws));
            return writeWorkspaceIni(ini, watched, workspaceFile);
        }
    }
    QStringList stored = settings.value(QStringLiteral("Workspace/files")).toStringList();
    QStringList current = watched.keys();
    // Brought into the order of the map's keys, sorted and without duplicates, so that only a real
    // difference counts. unique() needs the sorted order.
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    if (stored != current) {
        qDebug("list of filenames changed");
        return writeWorkspaceIni(ini, watched, workspaceFile);
    }
    const QDateTime wsTime = wsInfo.lastModified();
    for (auto it = watched.constBegin(); it != watched.constEnd(); ++it) {
        // A file changed at 10:05 rejects a workspace saved at 10:00; equal times are accepted.
        if (it.value() > wsTime) {
            qDebug("\"%s\" is newer than \"%s\"", qPrintable(it.key()),
                   qPrintable(wsInfo.filePath()));
            return writeWorkspaceIni(ini, watched, workspaceFile);
        }
    }
    workspaceFile = ws;
    return true;
}

// Makes text fit for the inside of a GAP string literal: a"b\c becomes a\"b\\c. It works character
// by character, so the backslashes it adds are not escaped again. Apply it once only, and add the
// surrounding quotes separately.
QString gapStringEscape(const QString &s)
{
    QString r;
    r.reserve(s.size() + 8);
    for (const QChar c : s) {
        switch (c.unicode()) {
            case '\\': r += QLatin1String("\\\\"); break;
            case 8: r += QLatin1String("\\b"); break;
            case 12: r += QLatin1String("\\f"); break;
            case '\t': r += QLatin1String("\\t"); break;
            case '\r': r += QLatin1String("\\r"); break;
            case '\n': r += QLatin1String("\\n"); break;
            case '"': r += QLatin1String("\\\""); break;
            default: r += c; break;
        }
    }
    return r;
}

// Both parameters are inserted as they stand: args must already be GAP source, with its strings
// quoted and escaped. The two-argument arg() keeps a "%2" in the name from being replaced.
QString gapExecCommand(const QString &name, const QString &args)
{
    // "$" names are written escaped: GAP 4.12 reads "$" only that way.
    if (args.isEmpty())
        return QStringLiteral("\\$VESK_EXEC_COMMAND(\"%1\");\n").arg(name);
    return QStringLiteral("\\$VESK_EXEC_COMMAND(\"%1\", %2);\n").arg(name, args);
}

// Unlike gapExecCommand(), this ends without a line break.
QString gapHelpCommand(const QString &topic)
{
    return QStringLiteral("\\$VESK_HELP(\"%1\");").arg(gapStringEscape(topic));
}

QString gapRemoteHelpCommand(const QString &topic)
{
    // The double semicolon keeps GAP from printing the value of the assignment.
    return QStringLiteral("\\$VESK_HELP_DATA.remote := true;; ") + gapHelpCommand(topic);
}

QString gapHelpLinksCommand(const QString &topic)
{
    return QStringLiteral("\\$VESK_HELP_LINKS(\"%1\");\n").arg(gapStringEscape(topic));
}

// Reads the version from the installation without starting GAP: a line GAP_VERSION="4.12" gives
// "4.12". Empty when the root is empty, the file cannot be opened or no such line is found.
QString installedGapVersion(const QString &root)
{
    QFile f(root + QStringLiteral("/sysinfo.gap"));
    // The empty root is tested first, as the path would otherwise be "/sysinfo.gap".
    if (root.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    static const QRegularExpression version(QStringLiteral("^GAP_VERSION=\"([^\"]{1,40})\"$"),
                                            QRegularExpression::MultilineOption);
    // The file is a few KiB; a larger one is not GAP's.
    return version.match(QString::fromUtf8(f.read(64 * 1024))).captured(1);
}

// The path is converted first and escaped last, since the conversion needs the real path.
QString gapSaveWorkspaceCommand(const QString &path)
{
    return QStringLiteral("SaveWorkspace(\"%1\");\n")
        .arg(gapStringEscape(filenameToCommandLine(path)));
}

} // namespace vesk
