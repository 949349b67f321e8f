/*
 * Starts the application, runs its event loop and shuts it down, and gives the windows common
 * entry points for help, preferences, the about box and quitting. The constructor sets up
 * resources, identity, settings and URL handlers; run() then checks for GAP, creates the spare
 * GAP, opens windows and blocks in exec() until the loop ends. Files from the command line and
 * from file-open events both pass through open(), and help requests end in gapHelp(QUrl).
 */
#include "vesk/app/app.h"

#include "vesk/app/appwindow.h"
#include "vesk/app/helpbrowser.h"
#include "vesk/app/infobox.h"
#include "vesk/app/prefsdialog.h"
#include "vesk/app/wswindow.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/notices.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/sshtransport.h"
#include "vesk/session/sparegap.h"

#include <QDesktopServices>
#include <QFileOpenEvent>
#include <QIcon>

// Stays at global scope because Q_INIT_RESOURCE declares an external function, which inside a
// namespace would get the wrong linkage name.
void vesk_register_app_resources()
{
    Q_INIT_RESOURCE(icons);
    Q_INIT_RESOURCE(app);
    Q_INIT_RESOURCE(help);
}

namespace vesk {

void registerResources()
{
    vesk_register_app_resources();
}

void App::setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
}

App::App(int &argc, char **argv, const CommandLine &commandLine)
    : QApplication(argc, argv), cmd(commandLine)
{
    registerResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/icons/vesk/vesk-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    // Precedes initSettings() because a default-constructed QSettings takes its location from
    // these names.
    setIdentity();
    initSettings();
    setQuitOnLastWindowClosed(true);
    // setUrlHandler takes a slot by name: Qt has no functor form of it.
    for (const char *scheme : {"ghelp", "gfile", "help"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "gapHelp");
    connect(Notices::instance(), &Notices::posted, this, &WsWindow::showNotice);
}

App::~App()
{
    for (const char *scheme : {"ghelp", "gfile", "help"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    removeTopTempDir();
    releaseSettings();
}

int App::run()
{
    // What killed runs left behind goes before this run makes its own.
    removeStaleTempDirs();
    checkGap();
    spare = std::make_unique<SpareGap>();
    WsWindow::offerRecovery();
    for (const QString &file : cmd.files)
        open(file);
    // A blank window appears only when neither recovery nor the command line has left a worksheet
    // window.
    if (WsWindow::worksheetWindows().isEmpty())
        (new WsWindow)->showWindow();
    if (!cmd.helpUrl.isEmpty())
        gapHelp(QUrl(cmd.helpUrl));
    else if (cmd.helpBrowser)
        gapHelp(QUrl());
    const int code = exec();
    // A remote spare's connection is among those that close below.
    spare.reset();
    // Remote GAPs end and the connections kept for them close before the program goes.
    SshTransport::finishCleanups(5000);
    return code;
}

void App::open(const QString &path)
{
    WsWindow::open(path, nullptr);
}

void App::checkGap()
{
    if (gapChecked)
        return;
    // Set before the modal dialogs, whose nested event loops could otherwise lead back here and
    // ask twice.
    gapChecked = true;
    if (!GapOptions::exe().isEmpty())
        return;
    informationBox(nullptr, QString(), tr("GAP not found"),
                   tr("Please select the root GAP directory or GAP executable in the Preferences "
                      "dialog"));
    if (!prefs)
        prefs = new PrefsDialog;
    prefs->exec();
}

bool App::closeAllWindows()
{
    // A nested call made while windows are closing returns false at once, so the outer call alone
    // decides the result.
    if (quitting)
        return false;
    quitting = true;
    QApplication::closeAllWindows();
    quitting = false;
    // A window that refuses to close stays visible, so one visible AppWindow means the quit was
    // cancelled; hidden ones don't count.
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        if (qobject_cast<AppWindow *>(w) && w->isVisible())
            return false;
    }
    return true;
}

void App::maybeQuit()
{
    closeAllWindows();
}

bool App::event(QEvent *e)
{
    if (e->type() == QEvent::FileOpen) {
        open(static_cast<QFileOpenEvent *>(e)->file());
        return true;
    }
    if (e->type() == QEvent::Close) {
        // Refused by default: the event is accepted only once closeAllWindows() reports that no
        // AppWindow remains visible.
        e->ignore();
        if (closeAllWindows())
            e->accept();
        return true;
    }
    return QApplication::event(e);
}

void App::aboutDialog()
{
    if (!about)
        about = new AboutDialog;
    about->show();
    about->raise();
    about->activateWindow();
}

void App::prefsDialog()
{
    // Shares its dialog with checkGap(), whichever needs it first creating it; here it opens
    // without blocking.
    if (!prefs)
        prefs = new PrefsDialog;
    prefs->show();
    prefs->raise();
    prefs->activateWindow();
}

void App::gapHelp(QUrl url)
{
    HelpBrowser::showHelp(url);
}

void App::gapHelp()
{
    gapHelp(QUrl());
}

} // namespace vesk
