/*
 * Gives main windows their shared actions, a remembered size and layout, printing and a menu of
 * all open windows, and builds the about dialog. Each AppWindow joins a process-wide list when
 * constructed and leaves it when destroyed; both queue a rebuild of the WindowMenu of the listed
 * windows, which sorts the list and makes an entry per window. The entries follow their window
 * through the signals its setters emit. Shared actions come from one table and are connected by a
 * virtual method, to which TextEditWindow adds printing over a single printer made on first use.
 */
#include "vesk/app/appwindow.h"

#include "vesk/app/app.h"
#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/prefs/prefs.h"
#include "vesk/session/sparegap.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDataStream>
#include <QFileInfo>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSettings>
#include <QShortcut>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {
// The live main windows in order of construction. The list does not own them: a window adds itself
// in its constructor and must take itself out in its destructor, or the menus would follow a
// dangling pointer.
QList<AppWindow *> &windowList()
{
    static QList<AppWindow *> list;
    return list;
}

// Null until TextEditWindow::printer() is first called; from then on every text window shares it,
// so a page setup made in one window holds for the others.
QPrinter *g_printer = nullptr;

// The stored page setup: a map with "version" "1.0", "orientation" and "size".
void applyPageSetup(QPrinter *printer, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    QVariantMap map;
    QDataStream in(bytes);
    in >> map;
    // A map that lacks the key gives an empty string here, so unreadable bytes are turned away as
    // well as another version, and the printer keeps its defaults.
    if (map.value(QStringLiteral("version")).toString() != QLatin1String("1.0")) {
        VESK_OOPS();
        return;
    }
    printer->setPageSize(
        QPageSize(QPageSize::PageSizeId(map.value(QStringLiteral("size")).toInt())));
    // Only 1 means landscape; 0, a missing key or another number gives portrait. savePrinter()
    // writes the same 1 and 0.
    printer->setPageOrientation(map.value(QStringLiteral("orientation")).toInt() == 1
                                    ? QPageLayout::Landscape
                                    : QPageLayout::Portrait);
}
} // namespace

AppWindow::AppWindow(const QString &name) : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose);
    setObjectName(name);
    // The menu has to exist before the window enters the list, because queueUpdateAll() calls
    // windowMenu() on each listed window without a null check.
    menu = new WindowMenu(this);
    windowList().append(this);
    WindowMenu::queueUpdateAll();
}

AppWindow::~AppWindow()
{
    // Leaving the list first keeps queueUpdateAll() away from this half-destroyed window; only the
    // remaining windows rebuild their menus.
    windowList().removeAll(this);
    WindowMenu::queueUpdateAll();
}

QList<AppWindow *> AppWindow::windows()
{
    return windowList();
}

QString AppWindow::displayName() const
{
    const QString path = windowFilePath();
    return path.isEmpty() ? windowTitle() : QFileInfo(path).fileName();
}

namespace {
// One row of the table of shared actions. The text is stored untranslated and goes through tr()
// when the action is made, so its translation context must stay that of AppWindow. ourIcon is read
// only where themeIcon is set, as the fallback when the icon theme has no such icon.
struct WindowActionInfo {
    const char *name;
    const char *text;
    const char *shortcut;
    QKeySequence::StandardKey standard;
    QAction::MenuRole role;
    const char *themeIcon;
    const char *ourIcon;
};

// The enum value is the index into the table, so the rows must stay in the order of WindowAction:
// Close is 0 and takes the first row, Print is 7 and takes the last. A new action needs its enum
// value and its row at the same position.
const WindowActionInfo &windowActionInfo(WindowAction which)
{
    static const WindowActionInfo table[] = {
        {"actionClose", QT_TRANSLATE_NOOP("vesk::AppWindow", "&Close"), "Ctrl+W",
         QKeySequence::Close, QAction::NoRole, "window-close", ":/icons32/close.png"},
        {"actionQuit", QT_TRANSLATE_NOOP("vesk::AppWindow", "&Quit"), "Ctrl+Q",
         QKeySequence::UnknownKey, QAction::QuitRole, nullptr, nullptr},
        {"actionPrefs", QT_TRANSLATE_NOOP("vesk::AppWindow", "Preferences"), "",
         QKeySequence::UnknownKey, QAction::PreferencesRole, "preferences-system",
         ":/icons32/preferences.png"},
        {"actionAbout", QT_TRANSLATE_NOOP("vesk::AppWindow", "&About VESK"), "",
         QKeySequence::UnknownKey, QAction::AboutRole, nullptr, nullptr},
        {"actionAboutQt", QT_TRANSLATE_NOOP("vesk::AppWindow", "About Qt"), "",
         QKeySequence::UnknownKey, QAction::AboutQtRole, nullptr, nullptr},
        {"actionPageSetup", QT_TRANSLATE_NOOP("vesk::AppWindow", "Pa&ge Setup..."), "Ctrl+Shift+P",
         QKeySequence::UnknownKey, QAction::NoRole, nullptr, nullptr},
        {"actionPrintPreview", QT_TRANSLATE_NOOP("vesk::AppWindow", "Print Pre&view"), "",
         QKeySequence::UnknownKey, QAction::NoRole, "document-print-preview",
         ":/icons32/document-print-preview.png"},
        {"actionPrint", QT_TRANSLATE_NOOP("vesk::AppWindow", "&Print..."), "Ctrl+P",
         QKeySequence::Print, QAction::NoRole, "document-print", ":/icons32/document-print.png"},
    };
    return table[int(which)];
}

// The application object's slots, where there is one (a test may run the windows without it).
void withApp(void (App::*slot)())
{
    if (auto *app = qobject_cast<App *>(QCoreApplication::instance()))
        (app->*slot)();
}
} // namespace

// The object name serves as the cache key: createAction() makes the action a direct child under
// info.name, and the next call finds it there. Another direct child action with one of these names
// would be returned in its place, without the shared text or connection.
QAction *AppWindow::windowAction(WindowAction which)
{
    const WindowActionInfo &info = windowActionInfo(which);
    if (auto *made = findChild<QAction *>(QLatin1String(info.name), Qt::FindDirectChildrenOnly))
        return made;
    QAction *a =
        createAction(info.name, tr(info.text), QLatin1String(info.shortcut), info.standard);
    a->setMenuRole(info.role);
    if (info.themeIcon)
        a->setIcon(
            QIcon::fromTheme(QLatin1String(info.themeIcon), QIcon(QLatin1String(info.ourIcon))));
    // Runs once per action, since later calls return above; connecting on each call would make one
    // click act several times. The call is virtual, so a subclass decides what the action does.
    connectWindowAction(which, a);
    return a;
}

void AppWindow::connectWindowAction(WindowAction which, QAction *action)
{
    switch (which) {
        case WindowAction::Close:
            connect(action, &QAction::triggered, this, &QWidget::close);
            break;
        // The application's own actions run in its context, whatever becomes of the window.
        case WindowAction::Quit:
            connect(action, &QAction::triggered, qApp, [] { withApp(&App::maybeQuit); });
            break;
        case WindowAction::Preferences:
            connect(action, &QAction::triggered, qApp, [] { withApp(&App::prefsDialog); });
            break;
        case WindowAction::About:
            connect(action, &QAction::triggered, qApp, [] { withApp(&App::aboutDialog); });
            break;
        case WindowAction::AboutQt:
            connect(action, &QAction::triggered, qApp, &QApplication::aboutQt);
            break;
        // A plain AppWindow has no document to print, so these stay unconnected here;
        // TextEditWindow handles them before it falls back to this method.
        case WindowAction::PageSetup:
        case WindowAction::PrintPreview:
        case WindowAction::Print: break;
    }
}

QAction *AppWindow::createAction(const char *name, const QString &text, const QString &shortcut,
                                 QKeySequence::StandardKey standard)
{
    auto *a = new QAction(text, this);
    a->setObjectName(QLatin1String(name));
    // Close, for example, takes all the platform's bindings for closing and uses "Ctrl+W" only if
    // there are none. Quit passes UnknownKey and so gets "Ctrl+Q"; Preferences has neither and
    // ends up without a shortcut.
    if (standard != QKeySequence::UnknownKey && !QKeySequence::keyBindings(standard).isEmpty())
        a->setShortcuts(standard);
    else if (!shortcut.isEmpty())
        a->setShortcut(QKeySequence(shortcut));
    return a;
}

// Looks up both values under the object name, so windows with the same name share one entry and
// the last one closed decides it. Toolbars and docks must already exist with their own object
// names, because restoreState() matches them by name.
void AppWindow::restoreGeometryState()
{
    QSettings *state = AppCore::settings(SettingsState);
    // The invalid default size fails the test below, so a kind of window that was never saved
    // keeps the size it was built with.
    const QSize size =
        state->value(QStringLiteral("ui/window-size-") + objectName(), QSize(-1, -1)).toSize();
    if (size.width() > 0 && size.height() > 0)
        resize(size);
    const QByteArray layout =
        state->value(QStringLiteral("ui/window-state-") + objectName()).toByteArray();
    if (!layout.isEmpty())
        restoreState(layout);
}

void AppWindow::saveGeometryState()
{
    QSettings *state = AppCore::settings(SettingsState);
    // geometry() leaves out the window frame, which matches what resize() expects when the size is
    // restored; a size with the frame would make the window grow each time.
    state->setValue(QStringLiteral("ui/window-size-") + objectName(), geometry().size());
    const QByteArray layout = saveState();
    if (layout.isEmpty())
        state->remove(QStringLiteral("ui/window-state-") + objectName());
    else
        state->setValue(QStringLiteral("ui/window-state-") + objectName(), layout);
}

// Refusing comes before anything is stored, so a window that stays open leaves the settings
// untouched. Once the event is accepted, WA_DeleteOnClose destroys the window, which makes this
// the point to save its geometry.
void AppWindow::closeEvent(QCloseEvent *e)
{
    if (!canClose()) {
        e->ignore();
        return;
    }
    saveGeometryState();
    e->accept();
}

// Hides the non-virtual QWidget setter in order to add the signal that the menu entries listen to.
// A call through a QWidget or QMainWindow pointer would skip the signal and leave the entries with
// the old name; the same goes for the title and modified setters below.
void AppWindow::setWindowFilePath(QString path)
{
    QMainWindow::setWindowFilePath(path);
    Q_EMIT windowFilePathChanged(path);
}

void AppWindow::setWindowTitle(QString title)
{
    QMainWindow::setWindowTitle(title);
    Q_EMIT windowTitleChanged(title);
}

void AppWindow::setWindowModified(bool modified)
{
    QMainWindow::setWindowModified(modified);
    Q_EMIT windowModifiedChanged(modified);
}

void AppWindow::zoomWindow()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

// ---------------------------------------------------------------------------------------------

QPrinter *TextEditWindow::printer()
{
    if (!g_printer) {
        g_printer = new QPrinter(QPrinter::ScreenResolution);
        applyPageSetup(g_printer, Prefs().value(Prefs::PrintPageSetup));
    }
    return g_printer;
}

// Writes the map that applyPageSetup() reads, so keys, version string and number codes must change
// in both together. The printer must have been made already; the callers here see to that by
// passing printer() to their dialog first.
void savePrinter()
{
    if (!g_printer) {
        diag::assertionFailed(VESK_FUNC, "global_printer");
        return;
    }
    QVariantMap map;
    map.insert(QStringLiteral("version"), QStringLiteral("1.0"));
    map.insert(QStringLiteral("orientation"),
               g_printer->pageLayout().orientation() == QPageLayout::Landscape ? 1 : 0);
    map.insert(QStringLiteral("size"), int(g_printer->pageLayout().pageSize().id()));
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << map;
    Prefs().setValue(Prefs::PrintPageSetup, bytes);
}

// Takes the three printing actions and hands the others to the base class, so actions such as
// Close and Quit keep their usual behaviour.
void TextEditWindow::connectWindowAction(WindowAction which, QAction *action)
{
    switch (which) {
        case WindowAction::PageSetup:
            connect(action, &QAction::triggered, this, &TextEditWindow::pageSetup);
            break;
        case WindowAction::PrintPreview:
            connect(action, &QAction::triggered, this, &TextEditWindow::printPreview);
            break;
        case WindowAction::Print:
            connect(action, &QAction::triggered, this, &TextEditWindow::printDocument);
            break;
        default: AppWindow::connectWindowAction(which, action);
    }
}

void TextEditWindow::printDocument()
{
    QTextEdit *edit = textWidget();
    if (!edit) {
        diag::assertionFailed(VESK_FUNC, "doc != 0");
        return;
    }
    QPrintDialog dialog(printer(), this);
    // The dialog offers printing the selection only when there is one; QTextEdit::print() then
    // follows the range the user chose.
    if (edit->textCursor().hasSelection())
        dialog.setOption(QAbstractPrintDialog::PrintSelection);
    if (dialog.exec() != QDialog::Accepted)
        return;
    printTo(printer());
    // The dialog may have changed paper size or orientation on the shared printer, so an accepted
    // print also stores them for the next run. Cancelling returns earlier and stores nothing.
    savePrinter();
}

void TextEditWindow::printTo(QPrinter *printer)
{
    if (QTextEdit *edit = textWidget())
        edit->print(printer);
}

void TextEditWindow::previewPaintRequested(QPrinter *p)
{
    QTextEdit *edit = textWidget();
    if (!edit) {
        diag::assertionFailed(VESK_FUNC, "doc != 0");
        return;
    }
    // Goes through the virtual printTo(), as printDocument() does, so a subclass that overrides it
    // changes paper and preview alike.
    printTo(p);
}

void TextEditWindow::printPreview()
{
    QPrintPreviewDialog dialog(printer(), this);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
            &TextEditWindow::previewPaintRequested);
    dialog.exec();
}

void TextEditWindow::pageSetup()
{
    QPageSetupDialog dialog(printer(), this);
    if (dialog.exec() == QDialog::Accepted)
        savePrinter();
}

// ---------------------------------------------------------------------------------------------

WindowMenu::WindowMenu(AppWindow *window) : QMenu(tr("&Window"), window), window(window)
{
    addAction(tr("Minimize"), QKeySequence(tr("Ctrl+M")), window, &QWidget::showMinimized);
    zoom = addAction(tr("Maximize"), window, &AppWindow::zoomWindow);
    addSeparator();
    // Lets eventFilter() see the window being maximized by other means than this menu, such as the
    // title bar, so the zoom item's text stays right.
    window->installEventFilter(this);
    queueUpdate();
}

void WindowMenu::queueUpdateAll()
{
    for (AppWindow *w : windowList())
        w->windowMenu()->queueUpdate();
}

// Joins several requests into one rebuild: the first starts a zero-delay timer, and further ones
// are dropped until updateMenu() clears the flag. The rebuild therefore runs from the event loop,
// after a window under construction has had the chance to set its title and path. With the menu as
// context, a menu destroyed meanwhile is not called.
void WindowMenu::queueUpdate()
{
    if (pending)
        return;
    pending = true;
    QTimer::singleShot(0, this, &WindowMenu::updateMenu);
}

void WindowMenu::updateMenu()
{
    pending = false;
    // Deleting an action also takes it out of the menu, so Minimize, Maximize and the separator
    // stay while the window entries are replaced.
    qDeleteAll(entries);
    entries.clear();
    QList<AppWindow *> list = windowList();
    // Sorts by the shown name and, for equal names, by full path: a/x.vws comes before b/x.vws
    // although both show as x.vws. Windows equal in both keep their order of construction.
    std::stable_sort(list.begin(), list.end(), [](AppWindow *a, AppWindow *b) {
        const QString na = a->displayName(), nb = b->displayName();
        if (na != nb)
            return na < nb;
        const QString pa = a->windowFilePath().isEmpty() ? a->windowTitle() : a->windowFilePath();
        const QString pb = b->windowFilePath().isEmpty() ? b->windowTitle() : b->windowFilePath();
        return pa < pb;
    });
    for (AppWindow *w : list) {
        auto *a = new WindowMenuAction(w, w == window, this);
        addAction(a);
        entries.append(a);
    }
}

bool WindowMenu::eventFilter(QObject *obj, QEvent *e)
{
    if (obj == window && e->type() == QEvent::WindowStateChange) {
        const bool maximized = window->isMaximized();
        // Other state changes, such as going to full screen without being maximized, arrive here
        // too; the text is set only when the maximized state really flips.
        if (maximized != wasMaximized) {
            wasMaximized = maximized;
            zoom->setText(maximized ? tr("Restore") : tr("Maximize"));
        }
    }
    return QMenu::eventFilter(obj, e);
}

// The menu's own window gets a permanent check mark, and the other entries bring their window to
// the front. The target is held in a QPointer because a window can be destroyed before the queued
// rebuild removes its entry.
WindowMenuAction::WindowMenuAction(AppWindow *target, bool own, QObject *parent)
    : QAction(parent), target(target)
{
    setCheckable(own);
    setChecked(own);
    updateItem();
    connect(target, &AppWindow::windowFilePathChanged, this, &WindowMenuAction::updateItem);
    connect(target, &AppWindow::windowTitleChanged, this, &WindowMenuAction::updateItem);
    connect(target, &AppWindow::windowModifiedChanged, this, &WindowMenuAction::updateItem);
    if (own) {
        // Choosing a checked entry would clear its mark, so it is set again at once. That emits
        // toggled(true), which this handler ignores, so it does not loop.
        connect(this, &QAction::toggled, this, [this](bool on) {
            if (!on)
                setChecked(true);
        });
    } else {
        connect(this, &QAction::triggered, this, [this] {
            if (this->target) {
                this->target->raise();
                this->target->activateWindow();
            }
        });
    }
}

void WindowMenuAction::updateItem()
{
    if (!target)
        return;
    const QString name = target->displayName();
    setText((target->isWindowModified() ? QStringLiteral("\u25cf ") : QString()) + name);
    const QString full =
        target->windowFilePath().isEmpty() ? target->windowTitle() : target->windowFilePath();
    // The tooltip gives what the text leaves out: an unmodified /tmp/x.vws shows as x.vws with the
    // whole path as tooltip.
    setToolTip(full != text() ? full : QString());
}

// ---------------------------------------------------------------------------------------------

NiceDialog::NiceDialog(QWidget *parent) : QDialog(parent)
{
    // Closing deletes the dialog, so it must be created with new, and a pointer kept to it has to
    // notice the deletion, as a QPointer does.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    auto *close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QDialog::close);
    auto *quitKey = new QShortcut(QKeySequence(tr("Ctrl+Q")), this);
    connect(quitKey, &QShortcut::activated, this, [] { withApp(&App::maybeQuit); });
}

// What the spare GAP costs: its memory, as the system counts it for a GAP on this computer.
QString spareGapText()
{
    const SpareGap *spare = SpareGap::instance();
    if (!spare || !spare->isEnabled())
        return AboutDialog::tr("Spare GAP: off");
    if (!spare->hasSpare())
        return AboutDialog::tr("Spare GAP: none running");
    const qint64 bytes = spare->residentBytes();
    const QString state = spare->isReady() ? AboutDialog::tr("ready") : AboutDialog::tr("starting");
    // A negative count means there is no memory figure, so only the state is shown. Otherwise
    // 52953088 bytes, divided by 1048576, appear as 50.5 MB.
    if (bytes < 0)
        return AboutDialog::tr("Spare GAP: %1").arg(state);
    return AboutDialog::tr("Spare GAP: %1, %2 MB in memory")
        .arg(state)
        .arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

AboutDialog::AboutDialog(QWidget *parent) : NiceDialog(parent)
{
    setWindowTitle(tr("About VESK"));
    auto *tabs = new QTabWidget(this);
    auto *about = new QWidget;
    auto *l = new QVBoxLayout(about);
    auto *icon = new QLabel;
    icon->setPixmap(QPixmap(QStringLiteral(":/icons/vesk/vesk-64.png")));
    l->addWidget(icon, 0, Qt::AlignHCenter);
    auto *name = new QLabel(QStringLiteral("<b><big>VESK</big></b>"));
    l->addWidget(name, 0, Qt::AlignHCenter);
    l->addWidget(new QLabel(tr("Version %1").arg(QStringLiteral(VESK_VERSION))), 0,
                 Qt::AlignHCenter);
    auto *front = new QLabel(tr("Front end for <a href=\"https://www.gap-system.org\">GAP</a>"));
    front->setOpenExternalLinks(true);
    l->addWidget(front, 0, Qt::AlignHCenter);
    auto *spareLine = new QLabel;
    spareLine->setObjectName(QStringLiteral("labelSpareGap"));
    l->addWidget(spareLine, 0, Qt::AlignHCenter);
    const auto showSpare = [spareLine] { spareLine->setText(spareGapText()); };
    showSpare();
    // The label is the context of the connection, so updates stop when the dialog and its label
    // are gone; without it the lambda would write to a deleted label.
    if (SpareGap *spare = SpareGap::instance())
        connect(spare, &SpareGap::changed, spareLine, showSpare);
    tabs->addTab(about, tr("About"));
    auto *credits = new QPlainTextEdit(readFileText(QStringLiteral(":/THANKS")));
    credits->setReadOnly(true);
    tabs->addTab(credits, tr("Credits"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
}

} // namespace vesk
