/*
 * Runs the worksheet windows: each ties a worksheet and its GAP session to menus, toolbars, a
 * variables panel and a status bar, and moves documents to and from files. Static functions such
 * as open and showNotice choose a window from a file-wide list of the live ones, and replaceable
 * callables can answer questions in place of dialogs. Loading runs through loadFile, which brings
 * forward a window that has the file, fills an empty one or builds a new one. Saving starts in
 * saveFile and ends in savingFinished, when the worksheet signals the result, so whatever depends
 * on a finished save belongs there.
 */
#include "vesk/app/wswindow.h"

#include "sarnws/formatactions.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/app/app.h"
#include "vesk/app/helpbrowser.h"
#include "vesk/app/sourcewindow.h"
#include "vesk/app/variablesdock.h"
#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/prefs/prefs.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/gaptestfile.h"
#include "vesk/worksheet/worksheet.h"
#include "vesk/worksheet/worksheetexport.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <utility>

namespace vesk {

namespace {
// How long a word about help stays in the status bar.
constexpr int StatusMessageMs = 10000;

// In order of creation, so first() is the oldest window; it serves where no worksheet window is
// active.
QList<WsWindow *> &wsWindows()
{
    static QList<WsWindow *> list;
    return list;
}
// The live menus of all windows, so that a change to the stored list can reach each of them.
QList<RecentMenu *> &recentMenus()
{
    static QList<RecentMenu *> list;
    return list;
}
const char *const recentKey = "files/recent-files";

// Answers the workspace question when it is set; while it is empty, as it is at first, loadFile
// shows the dialog instead.
WsWindow::WorkspaceAsker &workspaceAsker()
{
    static WsWindow::WorkspaceAsker asker;
    return asker;
}

// Replaces the read-only dialog when set: true means that another name is to be picked, false that
// the save is given up.
WsWindow::ReadOnlyQuestion &readOnlyQuestion()
{
    static WsWindow::ReadOnlyQuestion question;
    return question;
}

// Notices that came while there was no worksheet window.
QStringList &noticesForNextWindow()
{
    // The constructor of the next window takes them all out and shows them.
    static QStringList texts;
    return texts;
}

// A link or file name from outside, cut to a length a status bar can show.
QString shortened(const QString &text)
{
    // Text of up to 200 characters stays whole. Longer text becomes its first 100 characters, an
    // ellipsis and its last 99, which is 200 again and keeps the end of a path readable.
    return text.size() <= 200 ? text : text.left(100) + QChar(0x2026) + text.right(99);
}

// The desktop theme's icon where there is one, ours otherwise.
QIcon themeIcon(const char *theme, const char *ours)
{
    return QIcon::fromTheme(QLatin1String(theme), QIcon(QLatin1String(ours)));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// RecentMenu

RecentMenu::RecentMenu(QWidget *window) : QMenu(tr("Open &Recent"), window), window(window)
{
    // The ten actions are made once and afterwards only relabelled, shown or hidden, so updateMenu
    // can index entries from 0 to 9 without a check.
    for (int i = 0; i < 10; ++i) {
        QAction *a = QMenu::addAction(QString());
        a->setVisible(false);
        connect(a, &QAction::triggered, this, &RecentMenu::actionTriggered);
        entries.append(a);
    }
    addSeparator();
    QMenu::addAction(tr("Clear Menu"), this, &RecentMenu::clearMenu);
    recentMenus().append(this);
    updateMenu();
}

RecentMenu::~RecentMenu()
{
    recentMenus().removeAll(this);
}

// Read from the settings on each call. They are the one place where the list lives; a menu holds
// only labels and paths copied from it.
QStringList RecentMenu::files()
{
    return AppCore::settings(SettingsState)->value(QLatin1String(recentKey)).toStringList();
}

void RecentMenu::addFile(const QString &path)
{
    // Removing before prepending keeps a path in the list once and moves it to the front: c added
    // to a, b, c gives c, a, b. Paths are compared as exact text, and an eleventh entry falls off
    // the end.
    QStringList list = files();
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > 10)
        list.removeLast();
    AppCore::settings(SettingsState)->setValue(QLatin1String(recentKey), list);
    for (RecentMenu *m : recentMenus())
        m->queueUpdate();
}

void RecentMenu::clear()
{
    AppCore::settings(SettingsState)->remove(QLatin1String(recentKey));
    for (RecentMenu *m : recentMenus())
        m->queueUpdate();
}

void RecentMenu::clearMenu()
{
    clear();
}

// Leaves the rebuild to the event loop and joins several changes made before then into one. It
// also keeps the entries as they are while one of them is being handled, since choosing an entry
// leads through loadFile to addFile.
void RecentMenu::queueUpdate()
{
    if (pending)
        return;
    pending = true;
    QTimer::singleShot(0, this, &RecentMenu::updateMenu);
}

void RecentMenu::updateMenu()
{
    // Cleared before the list is read, so a change that comes later queues a rebuild of its own.
    pending = false;
    const QStringList list = files();
    // The stored list is not trusted to be short: anything past the tenth path is ignored.
    const int n = std::min(10, int(list.size()));
    for (int i = 0; i < 10; ++i) {
        QAction *a = entries.at(i);
        if (i < n) {
            // The label shows the file name alone and the action's data holds the whole path:
            // "/d/a.vws" as first entry reads "&1. a.vws". The name is put in last, so a "%1"
            // inside it is not taken for a placeholder.
            a->setText(QStringLiteral("&%1. %2").arg(i + 1).arg(QFileInfo(list.at(i)).fileName()));
            a->setData(list.at(i));
            a->setVisible(true);
        } else {
            a->setVisible(false);
            a->setData(QString());
        }
    }
    // With no files the whole submenu is greyed out, the entry for clearing it included.
    setEnabled(!list.isEmpty());
}

void RecentMenu::actionTriggered()
{
    // sender() names the action only while its signal is being delivered, so this has to stay a
    // slot and cannot be called directly. When the menu's window is not a worksheet window the
    // cast gives null, and open looks for one itself.
    auto *a = qobject_cast<QAction *>(sender());
    const QString path = a ? a->data().toString() : QString();
    if (!path.isEmpty())
        WsWindow::open(path, qobject_cast<WsWindow *>(window));
}

// ---------------------------------------------------------------------------------------------
// WsWindow

WsWindow::WsWindow() : TextEditWindow(QStringLiteral("worksheet"))
{
    wsWindows().append(this);
    // The order of these steps matters. Actions connect to the worksheet; menus place the actions
    // and set viewMenu; toolbars and docks add their entries to viewMenu; and the status bar uses
    // both the restart action and the worksheet's session.
    createWorksheet();
    createActions();
    createMenus();
    createToolBars();
    createDocks();
    createStatusBar();
    connect(worksheet, &Worksheet::docStateChanged, this, &WsWindow::docStateChanged);
    connect(worksheet, &Worksheet::savingFinished, this, &WsWindow::savingFinished);
    connect(worksheet, &Worksheet::gapStateChanged, this, &WsWindow::gapStateChanged);
    connect(worksheet, &Worksheet::modificationChanged, this, &AppWindow::setWindowModified);
    connect(worksheet, &Worksheet::filenameChanged, this, &AppWindow::setWindowFilePath);
    connect(worksheet, &Worksheet::linkRefused, this, &WsWindow::linkRefused);
    connect(worksheet, &Worksheet::saveOutputRequested, this, &WsWindow::saveOutput);
    connect(worksheet, &Worksheet::workspaceFailed, this, &WsWindow::workspaceFailed);
    // Goes with the worksheet: closing it, saved or not, removes the recovery copy.
    new WorksheetRecovery(worksheet, Prefs().value(Prefs::AutosaveSeconds));
    connect(worksheet, &Worksheet::sourceRequested, this, &WsWindow::showSource);
    // Called by hand because the signal reports changes only; this fills the connection label and
    // shows the first state. It needs the status bar's widgets to exist.
    gapStateChanged();
    // The store is emptied before the first notice is shown, so each stored notice goes to one
    // window only.
    for (const QString &text : std::exchange(noticesForNextWindow(), QStringList()))
        sayNotice(text);
    setWindowFilePath(tr("Untitled"));
    resize(800, 600); // until a size is remembered
    restoreGeometryState();
}

WsWindow::~WsWindow()
{
    // Taken out first, so that nothing that looks for a window can choose this one while it comes
    // apart.
    wsWindows().removeAll(this);
    // The worksheet goes with the window's children, after this part of the window: nothing it
    // does then (stopping GAP, dropping its document) may reach the window.
    worksheet->disconnect(this);
}

QList<WsWindow *> WsWindow::worksheetWindows()
{
    return wsWindows();
}

QTextEdit *WsWindow::textWidget() const
{
    return worksheet;
}

void WsWindow::createWorksheet()
{
    worksheet = new Worksheet(this);
    worksheet->setObjectName(QStringLiteral("worksheet"));
    // The flags of an ordinary editor plus links that react to the mouse; an editable text does
    // not follow links without that flag.
    worksheet->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       | Qt::LinksAccessibleByMouse | Qt::TextEditable);
    setCentralWidget(worksheet);
}

void WsWindow::createActions()
{
    // A reference to the member, not a copy: the pointers stored through it are what the menus,
    // toolbars and status bar use later. They must all be set before setActionIcons and
    // connectActions at the end, which dereference them.
    Actions &a = actions;
    a.newSheet = createAction("actionNew", tr("&New"), "Ctrl+N", QKeySequence::New);
    a.open = createAction("actionOpen", tr("&Open..."), "Ctrl+O", QKeySequence::Open);
    a.save = createAction("actionSave", tr("&Save"), "Ctrl+S", QKeySequence::Save);
    a.saveAs = createAction("actionSaveAs", tr("Save &As..."), "Ctrl+Shift+S");
    a.exportHtml = createAction("actionExportHtml", tr("&HTML..."), QString());
    a.exportTest = createAction("actionExportGapTest", tr("GAP &Test File..."), QString());
    a.undo = createAction("actionUndo", tr("&Undo"), "Ctrl+Z", QKeySequence::Undo);
    a.redo = createAction("actionRedo", tr("&Redo"), "Ctrl+Shift+Z", QKeySequence::Redo);
    a.cut = createAction("actionCut", tr("Cu&t"), "Ctrl+X", QKeySequence::Cut);
    a.copy = createAction("actionCopy", tr("&Copy"), "Ctrl+C", QKeySequence::Copy);
    a.copySession =
        createAction("actionCopyAsGapSession", tr("Copy as GAP &Session"), "Ctrl+Alt+C");
    a.paste = createAction("actionPaste", tr("&Paste"), "Ctrl+V", QKeySequence::Paste);
    a.deleteSelection =
        createAction("actionDelete", tr("&Delete"), QString(), QKeySequence::Delete);
    a.selectAll =
        createAction("actionSelectAll", tr("Select &All"), "Ctrl+A", QKeySequence::SelectAll);
    a.inputBefore = createAction("actionInsertPromptBefore", tr("Input &Before Cursor"), "Ctrl+K");
    a.inputAfter = createAction("actionInsertPromptAfter", tr("Input A&fter Cursor"), "Ctrl+J");
    a.textBefore =
        createAction("actionInsertTextBefore", tr("Text Bef&ore Cursor"), "Ctrl+Shift+K");
    a.textAfter = createAction("actionInsertTextAfter", tr("Text Aft&er Cursor"), "Ctrl+Shift+J");
    a.deleteBlock = createAction("actionDeleteBlock", tr("Delete &Block"), "Ctrl+Shift+Del");
    a.deleteOutput = createAction("actionDeleteAllOutput", tr("Delete All O&utput"), QString());
    a.interrupt = createAction("actionInterruptGap", tr("Interrupt"), "Ctrl+Pause");
    a.restart = createAction("actionRestartGap", tr("Restart"), QString());
    a.runAll = createAction("actionRunAll", tr("Run &All"), "Ctrl+Shift+R");
    a.runAbove = createAction("actionRunAllAbove", tr("Run All A&bove"), "Ctrl+Shift+B");
    a.restartRun =
        createAction("actionRestartAndRunAll", tr("Restart GAP and &Run All"), "Ctrl+Alt+Shift+R");
    // F1 asks about the name at the cursor, and opens the manuals where there is none.
    a.helpOnName = createAction("actionHelpOnName", tr("Help on &Name at Cursor"), QString(),
                                QKeySequence::HelpContents);
    a.synopsis =
        createAction("actionSynopsis", tr("&Synopsis of Name at Cursor"), "Ctrl+Shift+Space");
    a.help = createAction("actionHelp", tr("&GAP Help"), QString());

    // These four actions get no icon, so a toolbar button shows this short text in place of the
    // longer menu wording. The tooltips then say in full what the buttons do.
    a.inputBefore->setIconText(QStringLiteral("> |"));
    a.inputBefore->setToolTip(tr("Insert input block before cursor"));
    a.inputAfter->setIconText(QStringLiteral(">"));
    a.inputAfter->setToolTip(tr("Insert input block after cursor"));
    a.textBefore->setIconText(QStringLiteral("T |"));
    a.textBefore->setToolTip(tr("Insert text block before cursor"));
    a.textAfter->setIconText(QStringLiteral("T"));
    a.textAfter->setToolTip(tr("Insert text block after cursor"));
    setActionIcons();
    connectActions();
}

void WsWindow::setActionIcons()
{
    const struct {
        QAction *action;
        const char *theme;
        const char *ours;
    } icons[] = {{actions.newSheet, "document-new", ":/icons32/document-new.png"},
                 {actions.open, "document-open", ":/icons32/document-open.png"},
                 {actions.save, "document-save", ":/icons32/document-save.png"},
                 {actions.saveAs, "document-save-as", ":/icons32/document-save-as.png"},
                 {actions.undo, "edit-undo", ":/icons32/edit-undo.png"},
                 {actions.redo, "edit-redo", ":/icons32/edit-redo.png"},
                 {actions.cut, "edit-cut", ":/icons32/edit-cut.png"},
                 {actions.copy, "edit-copy", ":/icons32/edit-copy.png"},
                 {actions.paste, "edit-paste", ":/icons32/edit-paste.png"}};
    for (const auto &i : icons)
        i.action->setIcon(themeIcon(i.theme, i.ours));
    // Interrupt has no picture among the program's resources; where the theme lacks one, the
    // widget style supplies its stop icon.
    actions.interrupt->setIcon(QIcon::fromTheme(QStringLiteral("process-stop"),
                                                style()->standardIcon(QStyle::SP_BrowserStop)));
}

void WsWindow::connectActions()
{
    const Actions &a = actions;
    connect(a.newSheet, &QAction::triggered, this, &WsWindow::actionNew);
    connect(a.open, &QAction::triggered, this, &WsWindow::actionOpen);
    connect(a.save, &QAction::triggered, this, &WsWindow::actionSave);
    connect(a.saveAs, &QAction::triggered, this, &WsWindow::actionSaveAs);
    connect(a.exportHtml, &QAction::triggered, this, &WsWindow::exportHtml);
    connect(a.exportTest, &QAction::triggered, this, &WsWindow::exportGapTest);
    connect(a.copySession, &QAction::triggered, this, &WsWindow::copyAsGapSession);
    // undo and redo are overloaded, so the version without arguments has to be named for connect.
    connect(a.undo, &QAction::triggered, worksheet, qOverload<>(&Worksheet::undo));
    connect(a.redo, &QAction::triggered, worksheet, qOverload<>(&Worksheet::redo));
    connect(a.cut, &QAction::triggered, worksheet, &Worksheet::cut);
    connect(a.copy, &QAction::triggered, worksheet, &Worksheet::copy);
    connect(a.paste, &QAction::triggered, worksheet, &Worksheet::paste);
    connect(a.deleteSelection, &QAction::triggered, worksheet, &Worksheet::deleteSelected);
    connect(a.selectAll, &QAction::triggered, worksheet, &QTextEdit::selectAll);
    connect(a.deleteBlock, &QAction::triggered, worksheet, &Worksheet::deleteBlock);
    connect(a.deleteOutput, &QAction::triggered, worksheet, &Worksheet::deleteAllOutput);
    connect(a.inputAfter, &QAction::triggered, worksheet, &Worksheet::addPromptBlockAfterCursor);
    connect(a.inputBefore, &QAction::triggered, worksheet, &Worksheet::addPromptBlockBeforeCursor);
    connect(a.textAfter, &QAction::triggered, worksheet, &Worksheet::addTextBlockAfterCursor);
    connect(a.textBefore, &QAction::triggered, worksheet, &Worksheet::addTextBlockBeforeCursor);
    connect(a.interrupt, &QAction::triggered, worksheet, &Worksheet::interruptGap);
    connect(a.restart, &QAction::triggered, worksheet, &Worksheet::restartGap);
    // Nothing of this window is used, so the application is the context object. When the
    // application object is not an App, the cast gives null and the action does nothing.
    connect(a.help, &QAction::triggered, qApp, [] {
        if (auto *app = qobject_cast<App *>(QCoreApplication::instance()))
            app->gapHelp();
    });
    connect(a.runAll, &QAction::triggered, worksheet, &Worksheet::runAll);
    connect(a.runAbove, &QAction::triggered, worksheet, &Worksheet::runAllAbove);
    connect(a.restartRun, &QAction::triggered, worksheet, &Worksheet::restartAndRunAll);
    // Shown without a time limit, so it stays until the next input or runFinished replaces it;
    // gapStateChanged leaves the status bar alone during a run for the same reason. Interrupt is
    // refreshed too, because a run can be interrupted even between two inputs.
    connect(worksheet, &Worksheet::runProgress, this, [this](int current, int total) {
        statusBar()->showMessage(tr("Running %1 of %2").arg(current).arg(total));
        updateInterruptAction();
    });
    connect(worksheet, &Worksheet::showAllProgress, this,
            [this](int percent) { showProgress(tr("Showing all output\u2026 %1%"), percent); });
    connect(worksheet, &Worksheet::runFinished, this, [this] {
        showState();
        updateInterruptAction();
    });
    connect(a.helpOnName, &QAction::triggered, this, [this] {
        if (!worksheet->helpOnNameAtCursor())
            HelpBrowser::showHelp(QUrl());
    });
    connect(a.synopsis, &QAction::triggered, worksheet, &Worksheet::showSynopsisAtCursor);
    // The time is kept twice: the status bar removes the message after it, and noteShown makes
    // showState hold back until then. Without the second, the next change of GAP's state would
    // wipe the message at once.
    connect(worksheet, &Worksheet::statusMessage, this, [this](const QString &text) {
        statusBar()->showMessage(text, StatusMessageMs);
        noteShown.setRemainingTime(StatusMessageMs);
    });
    connect(worksheet, &Worksheet::helpEntriesFound, this,
            [](const QString &name, const QList<HelpEntry> &entries) {
                HelpBrowser::showEntries(name, entries);
            });
    // Editing actions follow what the worksheet can do now; Stop, whether GAP computes.
    for (QAction *e : {a.undo, a.redo, a.cut, a.copy, a.deleteSelection, a.interrupt})
        e->setEnabled(false);
    // These signals come only when the state changes, which is why the actions had to be disabled
    // by hand first. Paste is not among them and stays enabled.
    connect(worksheet, &QTextEdit::undoAvailable, a.undo, &QAction::setEnabled);
    connect(worksheet, &QTextEdit::redoAvailable, a.redo, &QAction::setEnabled);
    for (QAction *e : {a.cut, a.copy, a.deleteSelection})
        connect(worksheet, &QTextEdit::copyAvailable, e, &QAction::setEnabled);
}

void WsWindow::createMenus()
{
    const Actions &a = actions;
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(tr("&File"));
    file->addAction(a.newSheet);
    file->addSeparator();
    file->addAction(a.open);
    // Each window has a menu of its own over the shared list. The window passed in is both the
    // menu's parent and the one its files are opened from.
    file->addMenu(new RecentMenu(this));
    file->addActions({a.save, a.saveAs});
    file->addSeparator();
    QMenu *exportMenu = file->addMenu(tr("E&xport"));
    exportMenu->addActions({a.exportHtml, a.exportTest});
    file->addSeparator();
    file->addActions({windowAction(WindowAction::PageSetup),
                      windowAction(WindowAction::PrintPreview), windowAction(WindowAction::Print)});
    file->addSeparator();
    file->addActions({windowAction(WindowAction::Close), windowAction(WindowAction::Quit)});

    QMenu *edit = bar->addMenu(tr("&Edit"));
    edit->addActions({a.undo, a.redo});
    edit->addSeparator();
    edit->addActions({a.cut, a.copy, a.copySession, a.paste, a.deleteSelection, a.selectAll});
    edit->addSeparator();
    QMenu *insert = edit->addMenu(tr("&Insert"));
    insert->addActions({a.inputBefore, a.inputAfter, a.textBefore, a.textAfter});
    edit->addActions({a.deleteBlock, a.deleteOutput});
    edit->addSeparator();
    edit->addAction(windowAction(WindowAction::Preferences));

    // Kept in a member because createToolBars and createDocks add their show and hide entries
    // later; this fixes the menu's place in the bar before they exist.
    viewMenu = bar->addMenu(tr("&View"));
    QMenu *gap = bar->addMenu(tr("&GAP"));
    gap->addActions({a.interrupt, a.restart});
    gap->addSeparator();
    gap->addActions({a.runAll, a.runAbove, a.restartRun});
    bar->addMenu(windowMenu());
    QMenu *help = bar->addMenu(tr("&Help"));
    help->addActions({a.helpOnName, a.synopsis, a.help});
    help->addSeparator();
    help->addActions({windowAction(WindowAction::About), windowAction(WindowAction::AboutQt)});
}

void WsWindow::createToolBars()
{
    const Actions &a = actions;
    QToolBar *main = addToolBar(tr("Main Toolbar"));
    // QMainWindow's saved state knows toolbars and docks by object name and not by their
    // translated titles, so a changed name loses the place saved for it.
    main->setObjectName(QStringLiteral("mainToolbar"));
    main->addAction(a.newSheet);
    main->addSeparator();
    main->addActions({a.open, a.save, a.saveAs});
    main->addSeparator();
    main->addActions({a.undo, a.redo});
    main->addSeparator();
    main->addActions({a.cut, a.copy, a.paste});
    main->addSeparator();
    main->addActions({a.inputAfter, a.textAfter});
    // Stop: where GAP users reach for it, usable while GAP computes.
    main->addSeparator();
    main->addAction(a.interrupt);
    viewMenu->addAction(main->toggleViewAction());

    // The formatting toolbar follows the format at the cursor while it is shown.
    addToolBarBreak();
    QToolBar *format = addToolBar(tr("Formatting Toolbar"));
    format->setObjectName(QStringLiteral("formatToolbar"));
    using namespace sarn::ws::ui_impl;
    format->addAction(createFontButtonAction(worksheet, format));
    format->addAction(createBoldAction(worksheet, format));
    format->addAction(createItalicAction(worksheet, format));
    format->addAction(createUnderlineAction(worksheet, format));
    format->addSeparator();
    format->addActions(createAlignmentActions(worksheet, format)->actions());
    format->addSeparator();
    format->addActions(createRiseActions(worksheet, format)->actions());
    format->addSeparator();
    format->addAction(createColorAction(worksheet, format));
    viewMenu->addAction(format->toggleViewAction());
    // Following the format at the cursor is tied to the toolbar's visibility, so it stops while
    // nobody can see the result.
    connect(format->toggleViewAction(), &QAction::toggled, worksheet,
            &sarn::ws::Worksheet::setTrackCurrentFormat);
    // The connection above reports changes only; the state to begin with is set here.
    worksheet->setTrackCurrentFormat(true);
}

// Relies on createWorksheet, for the session whose variables the panel lists, and on createMenus,
// for viewMenu.
void WsWindow::createDocks()
{
    // The variables panel: off until the user asks for it.
    auto *variables = new VariablesDock(worksheet->session()->variables(), this);
    addDockWidget(Qt::RightDockWidgetArea, variables);
    variables->hide();
    viewMenu->addAction(variables->toggleViewAction());
    connect(variables, &VariablesDock::nameActivated, worksheet, &Worksheet::insertName);
}

void WsWindow::createStatusBar()
{
    // Permanent widgets keep their place while showMessage writes and clears its text, so what
    // must outlast a change of GAP's state is put in labels and not in messages.
    notice = new QLabel(this);
    notice->setObjectName(QStringLiteral("workspaceNotice"));
    // A label otherwise guesses whether its text is markup; words from GAP and file names have to
    // appear exactly as they are.
    notice->setTextFormat(Qt::PlainText);
    // GAP's words may be long: the notice is cut rather than widening the window.
    notice->setMinimumWidth(1);
    notice->setVisible(false);
    statusBar()->addPermanentWidget(notice);
    // Why a store of the user's data is not believed, and the like (see Notices).
    statusNotice = new QLabel(this);
    statusNotice->setObjectName(QStringLiteral("statusNotice"));
    statusNotice->setTextFormat(Qt::PlainText);
    statusNotice->setMinimumWidth(1);
    statusNotice->setVisible(false);
    statusBar()->addPermanentWidget(statusNotice);
    // Starting a running timer begins its time anew, so the label is hidden a full period after
    // the latest notice and not after the first.
    noticeTimer.setSingleShot(true);
    connect(&noticeTimer, &QTimer::timeout, statusNotice, &QWidget::hide);
    // Hidden until GAP lets an interrupt go unanswered.
    notResponding = new QWidget(this);
    notResponding->setObjectName(QStringLiteral("notRespondingNotice"));
    auto *row = new QHBoxLayout(notResponding);
    row->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(tr("GAP is not responding"), notResponding);
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text);
    auto *restart = new QToolButton(notResponding);
    restart->setObjectName(QStringLiteral("notRespondingRestart"));
    // The button takes its text, enabled state and effect from the menu's Restart action, so the
    // two cannot drift apart.
    restart->setDefaultAction(actions.restart);
    restart->setToolButtonStyle(Qt::ToolButtonTextOnly);
    row->addWidget(restart);
    notResponding->setVisible(false);
    statusBar()->addPermanentWidget(notResponding);
    connect(worksheet->session(), &GapSession::respondingChanged, this,
            [this](bool responding) { showNotResponding(!responding); });
    // Where this worksheet's GAP runs.
    connection = new QLabel(this);
    connection->setObjectName(QStringLiteral("connectionLabel"));
    connection->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(connection);
}

void WsWindow::showWindow()
{
    // A document without a file is titled with the worksheet's own display name in place of the
    // "Untitled" the constructor set.
    if (worksheet->filename().isEmpty())
        setWindowFilePath(worksheet->displayBasename());
    // Only a worksheet that is not running yet is started, so a window whose worksheet is already
    // running is merely shown.
    if (!worksheet->isRunning())
        worksheet->start();
    worksheet->emitCursorPositionChanged();
    show();
}

// The connection label and the Interrupt action are brought up to date in every case; only the
// message is held back while a run of inputs shows its own progress.
void WsWindow::gapStateChanged()
{
    const GapSession *session = worksheet->session();
    connection->setText(session->connectionName());
    updateInterruptAction();
    // A run of inputs says how far it is instead.
    if (worksheet->isRunningInputs())
        return;
    // Dead, Starting and Loading write to the status bar at once. Busy and the prompt go through
    // showState and so give way to a message from the worksheet that still has time left.
    switch (worksheet->gapState()) {
        case GapProcess::Dead:
            // A lost connection or a refused login says why.
            if (session->lastExitReason().isEmpty())
                statusBar()->showMessage(tr("GAP not running"));
            else
                statusBar()->showMessage(tr("GAP not running: %1").arg(session->lastExitReason()));
            break;
        case GapProcess::Starting: statusBar()->showMessage(tr("Starting")); break;
        case GapProcess::Loading: statusBar()->showMessage(tr("Loading")); break;
        case GapProcess::Busy: showState(tr("Busy")); break;
        case GapProcess::InPrompt: showState(); break;
    }
}

// Shows a state word, or clears the status bar when the text is empty. While a message from the
// worksheet has time left this does nothing, and the skipped word is not stored for later.
void WsWindow::showState(const QString &text)
{
    if (!noteShown.hasExpired())
        return;
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

// Looks for a place in three steps: the active window if it holds a worksheet, else the oldest
// worksheet window, else the store for the next one. A source window in front therefore does not
// receive the notice.
void WsWindow::showNotice(const QString &text)
{
    WsWindow *target = qobject_cast<WsWindow *>(QApplication::activeWindow());
    if (!target && !wsWindows().isEmpty())
        target = wsWindows().first();
    if (target)
        target->sayNotice(text);
    else
        noticesForNextWindow() << text;
}

void WsWindow::sayNotice(const QString &text)
{
    // Beside the status bar's words, which GAP's state changes replace at once, for a while.
    constexpr int NoticeMs = 30000;
    const QString shown = statusNotice->isHidden() || statusNotice->text().isEmpty()
                              ? text
                              : statusNotice->text() + QStringLiteral(" \u2014 ") + text;
    statusNotice->setText(shown);
    statusNotice->setToolTip(shown);
    statusNotice->show();
    noticeTimer.start(NoticeMs);
}

void WsWindow::showNotResponding(bool on)
{
    notResponding->setVisible(on);
}

// Interrupt stops GAP's computation, and a run of inputs between two of them.
void WsWindow::updateInterruptAction()
{
    actions.interrupt->setEnabled(worksheet->gapState() == GapProcess::Busy
                                  || worksheet->isRunningInputs());
}

void WsWindow::docStateChanged()
{
    if (worksheet->docState() == Worksheet::Saving)
        statusBar()->showMessage(tr("Saving"));
    else
        showState();
}

// The pointer need not be kept: the constructor enters the window in the list of live ones.
void WsWindow::actionNew()
{
    (new WsWindow)->showWindow();
}

void WsWindow::actionOpen()
{
    // With DontResolveSymlinks a chosen link comes back under its own path and not its target's.
    // An empty name means that the dialog was cancelled.
    const QString name = QFileDialog::getOpenFileName(
        this, tr("Open File"), QString(),
        tr("VESK Files (*.vws *.vwp);;GAP Source Files (*.gd *.gi *.g);;All files (*)"), nullptr,
        QFileDialog::DontResolveSymlinks);
    if (!name.isEmpty())
        loadFile(name, this);
}

// The window is only a candidate: loadFile fills it if its worksheet is empty and otherwise uses
// it as the parent of dialogs and the place for progress. It may remain null, as at start-up.
void WsWindow::open(const QString &path, WsWindow *window)
{
    if (!window)
        window = qobject_cast<WsWindow *>(QApplication::activeWindow());
    if (!window && !wsWindows().isEmpty())
        window = wsWindows().first();
    loadFile(path, window);
}

void WsWindow::showProgress(const QString &what, int percent)
{
    // The end of a task. The status bar is cleared only if progress was shown there, so a quick
    // task does not wipe another message, and the clock is made invalid so that the next task gets
    // its own half second.
    if (percent >= 100) {
        if (progressShown)
            statusBar()->clearMessage();
        progressShown = false;
        progressClock.invalidate();
        return;
    }
    // The first report starts the clock. A report after 0.2 s shows nothing and one after 0.6 s is
    // the first to be seen.
    if (!progressClock.isValid())
        progressClock.start();
    // A task done within half a second shows nothing.
    if (progressClock.elapsed() < 500)
        return;
    progressShown = true;
    statusBar()->showMessage(what.arg(percent));
}

void WsWindow::loadFile(const QString &filename, WsWindow *window)
{
    if (filename.isEmpty()) {
        diag::assertionFailed(VESK_FUNC, "!filename.isEmpty()");
        return;
    }
    // Absolute but with links unresolved: a link and its target count as two files in the
    // comparison below.
    const QString path = QFileInfo(filename).absoluteFilePath();
    // A file already open is brought forward and not loaded again, so edits made there are neither
    // lost nor doubled in a second window.
    for (WsWindow *w : wsWindows()) {
        if (w->worksheet->filename() == path) {
            RecentMenu::addFile(path);
            w->raise();
            w->activateWindow();
            return;
        }
    }
    // An empty window takes the file; otherwise a new one, shown once the file is in.
    WsWindow *target = window && window->worksheet->isEmpty() ? window : nullptr;
    // Owns a newly built window until the file is in, so a failed or cancelled load deletes it. A
    // window that was there before is not owned here and survives a failure.
    std::unique_ptr<WsWindow> created;
    if (!target) {
        created = std::make_unique<WsWindow>();
        target = created.get();
    }
    // Stays Load when the worksheet has no need to ask. The question's answer goes to the
    // worksheet as the return value and is also kept here, because the notice that GAP started
    // fresh can be set only after the load.
    WorkspaceChoice answer = WorkspaceChoice::Load;
    const auto ask = [&](const QString &file) {
        const WorkspaceAsker &asker = workspaceAsker();
        answer = asker ? asker(window, file) : askAboutWorkspace(window, file);
        return answer;
    };
    // The progress shows in the target once it is shown, else in the window the file was
    // opened from. With no window at all (a file named at start-up) the new one shows at once,
    // so that a long load is seen to go on.
    if (created && !window)
        created->show();
    WsWindow *note = created && window ? window : target;
    const QString opening = tr("Opening %1\u2026 %2%").arg(QFileInfo(path).fileName(), "%1");
    QMetaObject::Connection progress;
    // note is the context object, so the connection ends with that window and the captured pointer
    // is not used after it is gone.
    if (note)
        progress = connect(target->worksheet, &Worksheet::loadProgress, note,
                           [note, opening](int percent) { note->showProgress(opening, percent); });
    QString error;
    const bool opened = target->worksheet->open(path, error, ask);
    // Safe also when the worksheet went meanwhile (its window closed).
    QObject::disconnect(progress);
    if (!opened) {
        // An empty error: the user cancelled.
        if (!error.isEmpty())
            QMessageBox::critical(window, QString(), tr("Could not open file\n") + error);
        return;
    }
    if (answer == WorkspaceChoice::WorksheetOnly)
        target->setWorkspaceNotice(tr("Workspace not loaded: GAP started fresh"));
    RecentMenu::addFile(target->worksheet->filename());
    // Ownership is given up only now that nothing can fail any more. A window that was reused
    // needs no showWindow here.
    if (created)
        created.release()->showWindow();
}

namespace {
// Like the other replaceable questions: while it is empty, offerRecovery shows the dialog.
WsWindow::RecoveryAsker &recoveryAsker()
{
    static WsWindow::RecoveryAsker asker;
    return asker;
}

WsWindow::RecoveryChoice askAboutRecovery(const RecoveryStore::Entry &e)
{
    // A worksheet that had no file has an empty original and is called by its display name
    // instead.
    QMessageBox box(QMessageBox::Question, QObject::tr("Recover Worksheet"),
                    QObject::tr("VESK did not end normally. Changes to \"%1\" were kept at %2.")
                        .arg(e.original.isEmpty() ? e.displayName : e.original,
                             QLocale().toString(e.written, QLocale::ShortFormat)));
    box.setInformativeText(QObject::tr("Restore opens them in a new window as unsaved changes; "
                                       "the file itself is not changed."));
    QPushButton *restore = box.addButton(QObject::tr("Restore"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(QObject::tr("Discard"), QMessageBox::DestructiveRole);
    box.addButton(QObject::tr("Later"), QMessageBox::RejectRole);
    box.setDefaultButton(restore);
    box.exec();
    // Whatever is neither Restore nor Discard counts as Keep, closing the box with Escape
    // included, so a kept copy is thrown away only on an explicit choice.
    if (box.clickedButton() == restore)
        return WsWindow::RecoveryChoice::Restore;
    return box.clickedButton() == discard ? WsWindow::RecoveryChoice::Discard
                                          : WsWindow::RecoveryChoice::Keep;
}
} // namespace

void WsWindow::setRecoveryAsker(RecoveryAsker asker)
{
    recoveryAsker() = std::move(asker);
}

void WsWindow::offerRecovery(const QString &dir)
{
    const RecoveryStore store(dir);
    // Each copy is decided on its own. Keep and a failed restore both skip the discard at the end,
    // so the copy is there to be offered again; Discard and a successful restore reach it.
    for (const RecoveryStore::Entry &e : store.orphans()) {
        const RecoveryChoice choice = recoveryAsker() ? recoveryAsker()(e) : askAboutRecovery(e);
        if (choice == RecoveryChoice::Keep)
            continue;
        QString error;
        // The pointer that restoreRecovered returns is used as a yes or no. For Discard the first
        // condition already fails, so no window is built.
        if (choice == RecoveryChoice::Restore && !restoreRecovered(e, error)) {
            QMessageBox::critical(nullptr, QString(),
                                  tr("Could not restore \"%1\"\n%2").arg(e.displayName, error));
            continue;
        }
        // Restored: the new window keeps a copy of its own from now on.
        store.discard(e.id);
    }
}

// Returns null with the reason in error when the copy cannot be read, and the half-made window is
// deleted on the way out. On success the window is shown and no longer owned here.
WsWindow *WsWindow::restoreRecovered(const RecoveryStore::Entry &entry, QString &error)
{
    auto window = std::make_unique<WsWindow>();
    if (!window->worksheet->openRecovered(entry.xmlFile, entry.original, error))
        return nullptr;
    window->showWindow();
    return window.release();
}

void WsWindow::setWorkspaceAsker(WorkspaceAsker asker)
{
    workspaceAsker() = std::move(asker);
}

WorkspaceChoice WsWindow::askAboutWorkspace(QWidget *parent, const QString &filename)
{
    QMessageBox box(
        QMessageBox::Warning, tr("Open Workspace"),
        tr("This file holds a GAP workspace; loading it runs the GAP code saved in it."),
        QMessageBox::Cancel, parent);
    box.setInformativeText(tr("\"%1\" was not saved by you on this computer. Load its workspace "
                              "only if you trust where the file came from; the worksheet alone "
                              "opens with a fresh GAP.")
                               .arg(shortened(QFileInfo(filename).fileName())));
    QPushButton *load = box.addButton(tr("Load workspace"), QMessageBox::AcceptRole);
    QPushButton *sheetOnly = box.addButton(tr("Open worksheet only"), QMessageBox::ActionRole);
    // Enter opens the worksheet without its workspace, and Escape cancels, so saved GAP code runs
    // only after a deliberate click or key on the other button.
    box.setDefaultButton(sheetOnly);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    // Compared by button, because two of them were added by hand and exec()'s result does not name
    // them; anything else is a cancel.
    if (box.clickedButton() == load)
        return WorkspaceChoice::Load;
    if (box.clickedButton() == sheetOnly)
        return WorkspaceChoice::WorksheetOnly;
    return WorkspaceChoice::Cancel;
}

QString WsWindow::workspaceNotice() const
{
    return notice->text();
}

// An empty text hides the label, which is how savingFinished withdraws the notice. The tooltip
// repeats the text because the label may be cut short.
void WsWindow::setWorkspaceNotice(const QString &text)
{
    notice->setText(text);
    notice->setToolTip(text);
    notice->setVisible(!text.isEmpty());
}

void WsWindow::workspaceFailed(const QString &gapSaid)
{
    const QString said = gapSaid.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(gapSaid);
    setWorkspaceNotice(tr("Workspace could not be loaded: GAP started fresh") + said);
    // Not modal: the document is there to be read while the box is up.
    QString text = tr("The GAP workspace saved in \"%1\" could not be loaded.")
                       .arg(shortened(worksheet->displayBasename()));
    if (!gapSaid.isEmpty())
        text += tr("\nGAP said: %1").arg(gapSaid);
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Workspace Not Loaded"), text,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("workspaceFailedBox"));
    // The file name and GAP's words are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(tr("The document is shown, but GAP started without the saved state: "
                               "the variables and functions of that session are not defined."));
    // show() returns at once, so the box lives on the heap and deletes itself when closed. As a
    // child of the window it also goes when the window goes first.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void WsWindow::showSource(const QString &path, int line)
{
    QString why;
    if (!SourceWindow::showSource(path, line, &why))
        statusBar()->showMessage(tr("Could not show %1: %2").arg(shortened(path), why));
}

void WsWindow::linkRefused(const QString &link, const QString &reason)
{
    statusBar()->showMessage(tr("Refused to open link: %1 (%2)").arg(shortened(link), reason));
}

void WsWindow::setReadOnlyQuestion(ReadOnlyQuestion question)
{
    readOnlyQuestion() = std::move(question);
}

// Steers the loops that ask for a file name: Writable ends them, PickAnother opens the file dialog
// again and Cancel gives up. A callable that was set answers in place of the dialog.
WsWindow::Target WsWindow::checkWritable(const QString &name)
{
    if (!isReadOnlyFile(name))
        return Target::Writable;
    if (readOnlyQuestion())
        return readOnlyQuestion()(this, name) ? Target::PickAnother : Target::Cancel;
    QMessageBox box(QMessageBox::Question, tr("Save"), tr("The file is read-only: save a copy?"),
                    QMessageBox::Cancel, this);
    box.setInformativeText(
        tr("\"%1\" has no write permission; it is left as it is.").arg(shortened(name)));
    QPushButton *copy = box.addButton(tr("Save a Copy\u2026"), QMessageBox::AcceptRole);
    box.setDefaultButton(copy);
    box.exec();
    return box.clickedButton() == copy ? Target::PickAnother : Target::Cancel;
}

void WsWindow::saveOutput(sarn::ws::OutputBlock *block)
{
    // The dialogs below run the event loop, in which the block may be deleted. The guarded pointer
    // then becomes null and is tested after each of them.
    QPointer<sarn::ws::OutputBlock> guard(block);
    QString file;
    // Starting with PickAnother makes the dialog open at least once; it opens again as long as a
    // read-only file is answered with the wish for a copy.
    for (Target t = Target::PickAnother; t == Target::PickAnother;) {
        file = QFileDialog::getSaveFileName(this, tr("Save Output As"));
        if (file.isEmpty() || !guard)
            return;
        t = checkWritable(file);
        if (t == Target::Cancel || !guard)
            return;
    }
    QString error;
    // The text is taken after the dialogs, so the file gets the output as it stands at this moment
    // and not as it was when the command was given.
    if (!saveFileAtomically(file, Worksheet::outputFileText(guard), &error))
        statusBar()->showMessage(
            tr("Could not save the output to %1: %2").arg(shortened(file), error));
    else
        statusBar()->showMessage(tr("Output saved to %1").arg(shortened(file)), 5000);
}

void WsWindow::actionSave()
{
    saveFile(QString(), false, false);
}

void WsWindow::actionSaveAs()
{
    saveFile(QString(), false, true);
}

// The order carries the preference: saveFile preselects the first filter. Each text has to end in
// its pattern, such as "(*.vws)", in translations too, because saveTarget reads the format from
// it.
QStringList WsWindow::saveFilters()
{
    const QString workspace = tr("VESK Workspace (*.vwp)");
    const QString worksheet = tr("VESK Worksheet (*.vws)");
    const QString source = tr("GAP Source Code (*.g)");
    if (Prefs().value(Prefs::GapFileFormat) == QLatin1String("worksheet"))
        return {worksheet, workspace, source};
    return {workspace, worksheet, source};
}

// Drops only the program's own suffixes, so that the one for the chosen format can be added
// afterwards: "/d/a.vws" becomes "/d/a" and "b.g" becomes "b", while "c.txt" stays as it is.
QString WsWindow::proposedName(const QString &filename, const QString &displayBasename)
{
    QString name = filename.isEmpty() ? displayBasename : filename;
    if (name.endsWith(QLatin1String(".vws")) || name.endsWith(QLatin1String(".vwp")))
        name.chop(4);
    else if (name.endsWith(QLatin1String(".g")))
        name.chop(2);
    return name;
}

QString WsWindow::saveTarget(const QString &chosen, const QString &selectedFilter,
                             FileFormat *format)
{
    static const struct {
        const char *suffix;
        FileFormat format;
    } kinds[] = {{"vwp", WorkspaceFile}, {"vws", WorksheetFile}, {"g", GapSourceFile}};
    // A known suffix in the name wins over the selected filter, in upper or lower case: "a.VWS" is
    // saved as a worksheet under just that name even with the workspace filter.
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    for (const auto &k : kinds) {
        if (suffix == QLatin1String(k.suffix)) {
            *format = k.format;
            return chosen;
        }
    }
    // The filter's pattern, "(*.vws)", names its format.
    for (const auto &k : kinds) {
        // A bare "a" with the worksheet filter becomes "a.vws". A foreign suffix is left alone:
        // "a.txt" keeps its name and is still written in the filter's format.
        if (selectedFilter.endsWith(QStringLiteral("(*.%1)").arg(QLatin1String(k.suffix)))) {
            *format = k.format;
            return suffix.isEmpty() ? chosen + QLatin1Char('.') + QLatin1String(k.suffix) : chosen;
        }
    }
    *format = WorkspaceFile;
    // No filter matched either, for instance because the dialog returned none; the workspace
    // format is then assumed.
    return suffix.isEmpty() ? chosen + QStringLiteral(".vwp") : chosen;
}

namespace {
// "gap> " and "> " before the lines of each input, in a copy of the document's text.
void markPrompts(const sarn::ws::TextDocument *doc, QTextDocument &copy)
{
    QTextCharFormat mark;
    mark.setForeground(Qt::darkGray);
    mark.setFontWeight(QFont::Bold);
    for (const sarn::ws::Block *b = doc->firstBlock(); b; b = b->next()) {
        if (!sarn::ws::isPromptBlock(b))
            continue;
        const int first = b->startCursor().blockNumber();
        const int last = b->endCursor().blockNumber();
        // An input of three paragraphs gets "gap> " before the first and "> " before the other
        // two, as GAP's terminal prompts for a continued input.
        for (int n = first; n <= last; ++n) {
            QTextCursor c(copy.findBlockByNumber(n));
            c.insertText(n == first ? QStringLiteral("gap> ") : QStringLiteral("> "), mark);
        }
    }
}
} // namespace

namespace {
// In a copy of the document for printing: each fold line replaced by the lines behind it, the
// last first so that the paragraph numbers before it stay.
void unfoldOutputs(const sarn::ws::TextDocument *doc, QTextDocument &copy)
{
    for (sarn::ws::Block *b = doc->lastBlock(); b; b = b->prev()) {
        auto *out = dynamic_cast<sarn::ws::OutputBlock *>(b);
        // A block that is no output gets -1 here, and a negative number from an output block is
        // likewise taken to mean that there is no fold line.
        const int line = out ? out->foldLineNumber() : -1;
        if (line < 0)
            continue;
        QTextCursor c(copy.findBlockByNumber(line));
        // The selection ends before the paragraph mark, so the insertion replaces the words of the
        // fold line and leaves the paragraph itself in place.
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat plain = c.charFormat();
        plain.setFontItalic(false);
        c.insertText(out->hiddenText(), plain);
    }
}
} // namespace

void WsWindow::printTo(QPrinter *printer)
{
    // A selection is printed by the base class and gets neither the prompts nor the unfolded
    // outputs added below.
    if (printer->printRange() == QPrinter::Selection) {
        TextEditWindow::printTo(printer);
        return;
    }
    // The changes are made in a clone, so neither the worksheet's text nor its undo history sees
    // them.
    const std::unique_ptr<QTextDocument> copy(worksheet->document()->textDocument()->clone());
    unfoldOutputs(worksheet->document(), *copy);
    markPrompts(worksheet->document(), *copy);
    copy->print(printer);
}

bool WsWindow::exportTo(const QString &caption, const QString &filter, const QString &suffix,
                        const QString &text)
{
    QString name;
    for (Target t = Target::PickAnother; t == Target::PickAnother;) {
        name = QFileDialog::getSaveFileName(
            this, caption,
            proposedName(worksheet->filename(), worksheet->displayBasename()) + suffix, filter,
            nullptr, QFileDialog::DontResolveSymlinks);
        if (name.isEmpty())
            return false;
        // The suffix is added before the permission check, so that the check looks at the name
        // that will be written.
        if (QFileInfo(name).suffix().isEmpty())
            name += suffix;
        t = checkWritable(name);
        if (t == Target::Cancel)
            return false;
    }
    QString error;
    // Only a written file gives true; cancelling and a failed write both give false, and the
    // failure has been reported by then.
    if (saveFileAtomically(name, text.toUtf8(), &error))
        return true;
    QMessageBox::critical(this, QString(), tr("Could not save file\n") + error);
    return false;
}

void WsWindow::exportHtml()
{
    // The HTML is built before the dialog opens, since it is an argument of the call: the file
    // shows the document as it was when the command was given, even if GAP writes more in the
    // meantime.
    exportTo(tr("Export as HTML"), tr("HTML (*.html)"), QStringLiteral(".html"),
             worksheetHtml(worksheet->document(), worksheet->displayBasename()));
}

void WsWindow::exportGapTest()
{
    const GapTestFile file = gapTestFile(worksheet->document(), worksheet->displayBasename());
    // There is nothing to tell when the export was cancelled or failed, or when no input was left
    // out.
    if (!exportTo(tr("Export as GAP Test File"), tr("GAP Test File (*.tst)"),
                  QStringLiteral(".tst"), file.text)
        || file.leftOut.isEmpty())
        return;
    QStringList which;
    for (const LeftOutInput &l : file.leftOut)
        which << tr("input %1: %2").arg(l.input).arg(l.reason);
    // tr() puts the count in place of %n and lets a translation choose the plural form by it. The
    // reasons follow, joined by "; ".
    sayNotice(
        tr("%n input(s) left out of the test file (as comments): ", "", int(file.leftOut.size()))
        + which.join(QStringLiteral("; ")));
}

// The blocks the selection touches (or the cursor's block), as GAP's terminal shows them.
void WsWindow::copyAsGapSession()
{
    // selectionStart and selectionEnd are in document order even when the text was selected
    // backwards. Without a selection both are the cursor's position, so first and last are the
    // same block.
    const QTextCursor c = worksheet->textCursor();
    QTextCursor from = c;
    from.setPosition(c.selectionStart());
    QTextCursor to = c;
    to.setPosition(c.selectionEnd());
    const sarn::ws::Block *first = sarn::ws::Block::blockAt(from);
    const sarn::ws::Block *last = sarn::ws::Block::blockAt(to);
    // With no block at either end nothing is copied, and the clipboard keeps what it had.
    if (!first || !last)
        return;
    QGuiApplication::clipboard()->setText(gapTranscript(worksheet->document(), first, last));
}

void WsWindow::saveFile(const QString &filename, bool closeAfter, bool saveAs)
{
    // One save at a time: the one under way keeps its close-after.
    if (worksheet->docState() != Worksheet::Idle) {
        QApplication::beep();
        statusBar()->showMessage(tr("Saving"));
        return;
    }
    // An empty argument means the worksheet's own file, which is empty as well for a document not
    // saved before; the loop then asks for a name.
    QString name = filename.isEmpty() ? worksheet->filename() : filename;
    FileFormat format = worksheet->fileFormat();
    // Each turn settles a name and then checks whether it may be written. A read-only file
    // answered with a copy sets saveAs, so the next turn opens the dialog, and the new name is
    // checked in the same way.
    for (;;) {
        if (saveAs || name.isEmpty()) {
            const QStringList filters = saveFilters();
            QString selected = filters.first();
            // selected goes in as the filter to begin with and comes back as the one the user left
            // chosen, from which saveTarget takes the format when the name does not tell it.
            const QString chosen = QFileDialog::getSaveFileName(
                this, tr("Save As"),
                proposedName(worksheet->filename(), worksheet->displayBasename()),
                filters.join(QLatin1String(";;")), &selected, QFileDialog::DontResolveSymlinks);
            if (chosen.isEmpty())
                return;
            name = saveTarget(chosen, selected, &format);
        }
        // A file made read-only is not replaced behind its owner's back, whoever saves.
        const Target t = checkWritable(name);
        if (t == Target::Writable)
            break;
        if (t == Target::Cancel)
            return;
        saveAs = true;
    }
    // Set after every early return, so a cancelled dialog leaves no close waiting, and before
    // save(), because savingFinished reads it.
    closeAfterSave = closeAfter;
    worksheet->save(name, format);
}

void WsWindow::savingFinished(bool success, QString msg)
{
    // Read and reset whatever the result. A failed save thereby also drops the close that was to
    // follow, and the window stays open with its changes.
    const bool close = closeAfterSave;
    closeAfterSave = false;
    if (success) {
        // The file now holds this session's state.
        setWorkspaceNotice(QString());
        RecentMenu::addFile(worksheet->filename());
        // The close is left to the event loop, so that the window is not taken down while the
        // worksheet is still delivering its signal.
        if (close)
            QTimer::singleShot(0, this, &QWidget::close);
    } else {
        QMessageBox::critical(this, QString(), tr("Could not save file\n") + msg);
    }
}

bool WsWindow::canClose()
{
    // A file half loaded or an output half shown is dropped, not asked about.
    worksheet->cancelSteps();
    // A save still under way refuses the close; the user has to close again, unless that save was
    // itself started to close the window.
    if (worksheet->docState() != Worksheet::Idle) {
        raise();
        activateWindow();
        QApplication::beep();
        return false;
    }
    // An unmodified document closes without a question.
    if (!worksheet->isModified())
        return true;
    raise();
    activateWindow();
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    tr("Do you want to save changes to this document before closing?"),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setInformativeText(tr("If you don't save, your changes will be lost."));
    box.setDefaultButton(QMessageBox::Save);
    box.setWindowModality(Qt::WindowModal);
    switch (box.exec()) {
        // The answer is false even here, because the save has only been started. savingFinished
        // closes the window once it has succeeded; if it fails, or its file dialog is cancelled,
        // the window stays.
        case QMessageBox::Save: saveFile(QString(), true, false); return false;
        case QMessageBox::Discard: return true;
        default: return false;
    }
}

} // namespace vesk
