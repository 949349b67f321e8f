#include "vesk/app/wswindow.h"

#include "sarnws/formatactions.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/app/app.h"
#include "vesk/app/sourcewindow.h"
#include "vesk/app/variablesdock.h"
#include "vesk/base/appcore.h"
#include "vesk/base/diagnostics.h"
#include "vesk/base/fileutils.h"
#include "vesk/prefs/prefs.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/worksheet.h"
#include "vesk/worksheet/worksheetexport.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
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

#include <memory>

namespace vesk {

namespace {
QList<WsWindow *> &wsWindows()
{
    static QList<WsWindow *> list;
    return list;
}
QList<RecentMenu *> &recentMenus()
{
    static QList<RecentMenu *> list;
    return list;
}
const char *const recentKey = "files/recent-files";

WsWindow::WorkspaceAsker &workspaceAsker()
{
    static WsWindow::WorkspaceAsker asker;
    return asker;
}

// A link or file name from outside, cut to a length a status bar can show.
QString shortened(const QString &text)
{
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

QStringList RecentMenu::files()
{
    return AppCore::settings(SettingsState)->value(QLatin1String(recentKey)).toStringList();
}

void RecentMenu::addFile(const QString &path)
{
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

void RecentMenu::queueUpdate()
{
    if (pending)
        return;
    pending = true;
    QTimer::singleShot(0, this, &RecentMenu::updateMenu);
}

void RecentMenu::updateMenu()
{
    pending = false;
    const QStringList list = files();
    const int n = std::min(10, int(list.size()));
    for (int i = 0; i < 10; ++i) {
        QAction *a = entries.at(i);
        if (i < n) {
            a->setText(QStringLiteral("&%1. %2").arg(i + 1).arg(QFileInfo(list.at(i)).fileName()));
            a->setData(list.at(i));
            a->setVisible(true);
        } else {
            a->setVisible(false);
            a->setData(QString());
        }
    }
    setEnabled(!list.isEmpty());
}

void RecentMenu::actionTriggered()
{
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
    buildForm();
    connect(worksheet, &Worksheet::docStateChanged, this, &WsWindow::docStateChanged);
    connect(worksheet, &Worksheet::savingFinished, this, &WsWindow::savingFinished);
    connect(worksheet, &Worksheet::gapStateChanged, this, &WsWindow::gapStateChanged);
    connect(worksheet, &Worksheet::modificationChanged, this, &AppWindow::setWindowModified);
    connect(worksheet, &Worksheet::filenameChanged, this, &AppWindow::setWindowFilePath);
    connect(worksheet, &Worksheet::linkRefused, this, &WsWindow::linkRefused);
    connect(worksheet, &Worksheet::workspaceFailed, this, &WsWindow::workspaceFailed);
    // Goes with the worksheet: closing it, saved or not, removes the recovery copy.
    new WorksheetRecovery(worksheet, Prefs().value(Prefs::AutosaveSeconds));
    connect(worksheet, &Worksheet::sourceRequested, this, &WsWindow::showSource);
    notice = new QLabel(this);
    notice->setObjectName(QStringLiteral("workspaceNotice"));
    notice->setTextFormat(Qt::PlainText);
    // GAP's words may be long: the notice is cut rather than widening the window.
    notice->setMinimumWidth(1);
    notice->setVisible(false);
    statusBar()->addPermanentWidget(notice);
    // Where this worksheet's GAP runs.
    connection = new QLabel(this);
    connection->setObjectName(QStringLiteral("connectionLabel"));
    connection->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(connection);
    gapStateChanged();
    setWindowFilePath(tr("Untitled"));
    resize(800, 600); // until a size is remembered
    setupActions();
}

WsWindow::~WsWindow()
{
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

QAction *WsWindow::addAction(QMenu *menu, const char *name, const QString &text,
                             const QString &shortcut, QKeySequence::StandardKey standard)
{
    QAction *a = createAction(name, text, shortcut, standard);
    if (menu)
        menu->addAction(a);
    return a;
}

void WsWindow::buildForm()
{
    worksheet = new Worksheet(this);
    worksheet->setObjectName(QStringLiteral("worksheet"));
    worksheet->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                       Qt::LinksAccessibleByMouse | Qt::TextEditable);
    setCentralWidget(worksheet);

    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(tr("&File"));
    QAction *aNew = addAction(file, "actionNew", tr("&New"), "Ctrl+N", QKeySequence::New);
    file->addSeparator();
    QAction *aOpen = addAction(file, "actionOpen", tr("&Open..."), "Ctrl+O", QKeySequence::Open);
    file->addMenu(new RecentMenu(this));
    QAction *aSave = addAction(file, "actionSave", tr("&Save"), "Ctrl+S", QKeySequence::Save);
    QAction *aSaveAs = addAction(file, "actionSaveAs", tr("Save &As..."), "Ctrl+Shift+S");
    file->addSeparator();
    QMenu *exportMenu = file->addMenu(tr("E&xport"));
    QAction *aExportHtml = addAction(exportMenu, "actionExportHtml", tr("&HTML..."), QString());
    QAction *aExportTest = addAction(exportMenu, "actionExportGapTest", tr("GAP &Test File..."), QString());
    file->addSeparator();
    addAction(file, "actionPageSetup", tr("Page S&etup..."), "Ctrl+Shift+P");
    addAction(file, "actionPrintPreview", tr("Print Pre&view"), QString());
    addAction(file, "actionPrint", tr("&Print..."), "Ctrl+P", QKeySequence::Print);
    file->addSeparator();
    addAction(file, "actionClose", tr("&Close"), "Ctrl+W", QKeySequence::Close);
    QAction *aQuit = addAction(file, "actionQuit", tr("&Quit"), "Ctrl+Q");
    aQuit->setMenuRole(QAction::QuitRole);

    QMenu *edit = bar->addMenu(tr("&Edit"));
    QAction *aUndo = addAction(edit, "actionUndo", tr("&Undo"), "Ctrl+Z", QKeySequence::Undo);
    QAction *aRedo = addAction(edit, "actionRedo", tr("&Redo"), "Ctrl+Shift+Z", QKeySequence::Redo);
    edit->addSeparator();
    QAction *aCut = addAction(edit, "actionCut", tr("Cu&t"), "Ctrl+X", QKeySequence::Cut);
    QAction *aCopy = addAction(edit, "actionCopy", tr("&Copy"), "Ctrl+C", QKeySequence::Copy);
    QAction *aCopySession = addAction(edit, "actionCopyAsGapSession", tr("Copy as GAP &Session"),
                                      "Ctrl+Alt+C");
    QAction *aPaste = addAction(edit, "actionPaste", tr("&Paste"), "Ctrl+V", QKeySequence::Paste);
    QAction *aDelete = addAction(edit, "actionDelete", tr("&Delete"), QString(), QKeySequence::Delete);
    QAction *aSelectAll = addAction(edit, "actionSelectAll", tr("Select &All"), "Ctrl+A",
                                    QKeySequence::SelectAll);
    edit->addSeparator();
    QMenu *insert = edit->addMenu(tr("&Insert"));
    QAction *aInBefore = addAction(insert, "actionInsertPromptBefore", tr("Input &Before Cursor"), "Ctrl+K");
    QAction *aInAfter = addAction(insert, "actionInsertPromptAfter", tr("Input A&fter Cursor"), "Ctrl+J");
    QAction *aTextBefore = addAction(insert, "actionInsertTextBefore", tr("Text Bef&ore Cursor"), "Ctrl+Shift+K");
    QAction *aTextAfter = addAction(insert, "actionInsertTextAfter", tr("Text Aft&er Cursor"), "Ctrl+Shift+J");
    aInBefore->setIconText(QStringLiteral("> |"));
    aInBefore->setToolTip(tr("Insert input block before cursor"));
    aInAfter->setIconText(QStringLiteral(">"));
    aInAfter->setToolTip(tr("Insert input block after cursor"));
    aTextBefore->setIconText(QStringLiteral("T |"));
    aTextBefore->setToolTip(tr("Insert text block before cursor"));
    aTextAfter->setIconText(QStringLiteral("T"));
    aTextAfter->setToolTip(tr("Insert text block after cursor"));
    QAction *aDeleteBlock = addAction(edit, "actionDeleteBlock", tr("Delete &Block"), "Ctrl+Shift+Del");
    QAction *aDeleteOutput = addAction(edit, "actionDeleteAllOutput", tr("Delete All O&utput"), QString());
    edit->addSeparator();
    QAction *aPrefs = addAction(edit, "actionPrefs", tr("Preferences"), QString());
    aPrefs->setMenuRole(QAction::PreferencesRole);

    QMenu *view = bar->addMenu(tr("&View"));
    QMenu *gap = bar->addMenu(tr("&GAP"));
    QAction *aInterrupt = addAction(gap, "actionInterruptGap", tr("Interrupt"), "Ctrl+Pause");
    QAction *aRestart = addAction(gap, "actionRestartGap", tr("Restart"), QString());
    bar->addMenu(windowMenu());
    QMenu *help = bar->addMenu(tr("&Help"));
    QAction *aHelp = addAction(help, "actionHelp", tr("&GAP Help"), QString(), QKeySequence::HelpContents);
    help->addSeparator();
    QAction *aAbout = addAction(help, "actionAbout", tr("&About VESK"), QString());
    aAbout->setMenuRole(QAction::AboutRole);
    addAction(help, "actionAboutQt", tr("About Qt"), QString());

    const struct {
        const char *action;
        const char *theme;
        const char *ours;
    } icons[] = {{"actionNew", "document-new", ":/icons32/document-new.png"},
                 {"actionOpen", "document-open", ":/icons32/document-open.png"},
                 {"actionSave", "document-save", ":/icons32/document-save.png"},
                 {"actionSaveAs", "document-save-as", ":/icons32/document-save-as.png"},
                 {"actionClose", "window-close", ":/icons32/close.png"},
                 {"actionUndo", "edit-undo", ":/icons32/edit-undo.png"},
                 {"actionRedo", "edit-redo", ":/icons32/edit-redo.png"},
                 {"actionCut", "edit-cut", ":/icons32/edit-cut.png"},
                 {"actionCopy", "edit-copy", ":/icons32/edit-copy.png"},
                 {"actionPaste", "edit-paste", ":/icons32/edit-paste.png"},
                 {"actionPrefs", "preferences-system", ":/icons32/preferences.png"},
                 {"actionPrint", "document-print", ":/icons32/document-print.png"},
                 {"actionPrintPreview", "document-print-preview", ":/icons32/document-print-preview.png"}};
    for (const auto &i : icons) {
        if (QAction *a = findChild<QAction *>(QLatin1String(i.action)))
            a->setIcon(themeIcon(i.theme, i.ours));
    }

    QToolBar *main = addToolBar(tr("Main Toolbar"));
    main->setObjectName(QStringLiteral("mainToolbar"));
    main->addAction(aNew);
    main->addSeparator();
    main->addAction(aOpen);
    main->addAction(aSave);
    main->addAction(aSaveAs);
    main->addSeparator();
    main->addAction(aUndo);
    main->addAction(aRedo);
    main->addSeparator();
    main->addAction(aCut);
    main->addAction(aCopy);
    main->addAction(aPaste);
    main->addSeparator();
    main->addAction(aInAfter);
    main->addAction(aTextAfter);
    // Stop: where GAP users reach for it, usable while GAP computes.
    main->addSeparator();
    aInterrupt->setIcon(QIcon::fromTheme(QStringLiteral("process-stop"),
                                         style()->standardIcon(QStyle::SP_BrowserStop)));
    aInterrupt->setEnabled(false);
    main->addAction(aInterrupt);
    view->addAction(main->toggleViewAction());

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
    view->addAction(format->toggleViewAction());
    connect(format->toggleViewAction(), &QAction::toggled, worksheet,
            &sarn::ws::Worksheet::setTrackCurrentFormat);
    worksheet->setTrackCurrentFormat(true);

    // The variables panel: off until the user asks for it.
    auto *variables = new VariablesDock(worksheet->session()->variables(), this);
    addDockWidget(Qt::RightDockWidgetArea, variables);
    variables->hide();
    view->addAction(variables->toggleViewAction());
    connect(variables, &VariablesDock::nameActivated, worksheet, &Worksheet::insertName);

    connect(aNew, &QAction::triggered, this, &WsWindow::actionNew);
    connect(aOpen, &QAction::triggered, this, &WsWindow::actionOpen);
    connect(aSave, &QAction::triggered, this, &WsWindow::actionSave);
    connect(aSaveAs, &QAction::triggered, this, &WsWindow::actionSaveAs);
    connect(aExportHtml, &QAction::triggered, this, &WsWindow::exportHtml);
    connect(aExportTest, &QAction::triggered, this, &WsWindow::exportGapTest);
    connect(aCopySession, &QAction::triggered, this, &WsWindow::copyAsGapSession);
    connect(aUndo, &QAction::triggered, worksheet, qOverload<>(&Worksheet::undo));
    connect(aRedo, &QAction::triggered, worksheet, qOverload<>(&Worksheet::redo));
    connect(aCut, &QAction::triggered, worksheet, &Worksheet::cut);
    connect(aCopy, &QAction::triggered, worksheet, &Worksheet::copy);
    connect(aPaste, &QAction::triggered, worksheet, &Worksheet::paste);
    connect(aDelete, &QAction::triggered, worksheet, &Worksheet::deleteSelected);
    connect(aSelectAll, &QAction::triggered, worksheet, &QTextEdit::selectAll);
    connect(aDeleteBlock, &QAction::triggered, worksheet, &Worksheet::deleteBlock);
    connect(aDeleteOutput, &QAction::triggered, worksheet, &Worksheet::deleteAllOutput);
    connect(aInAfter, &QAction::triggered, worksheet, &Worksheet::addPromptBlockAfterCursor);
    connect(aInBefore, &QAction::triggered, worksheet, &Worksheet::addPromptBlockBeforeCursor);
    connect(aTextAfter, &QAction::triggered, worksheet, &Worksheet::addTextBlockAfterCursor);
    connect(aTextBefore, &QAction::triggered, worksheet, &Worksheet::addTextBlockBeforeCursor);
    connect(aInterrupt, &QAction::triggered, worksheet, &Worksheet::interruptGap);
    connect(aRestart, &QAction::triggered, worksheet, &Worksheet::restartGap);
    connect(aHelp, SIGNAL(triggered()), qApp, SLOT(gapHelp()));
    for (QAction *a : {aUndo, aRedo, aCut, aCopy, aDelete})
        a->setEnabled(false);
    connect(worksheet, &QTextEdit::undoAvailable, aUndo, &QAction::setEnabled);
    connect(worksheet, &QTextEdit::redoAvailable, aRedo, &QAction::setEnabled);
    for (QAction *a : {aCut, aCopy, aDelete})
        connect(worksheet, &QTextEdit::copyAvailable, a, &QAction::setEnabled);
}

void WsWindow::showWindow()
{
    if (worksheet->filename().isEmpty())
        setWindowFilePath(worksheet->displayBasename());
    if (!worksheet->isRunning())
        worksheet->start();
    worksheet->emitCursorPositionChanged();
    show();
}

void WsWindow::gapStateChanged()
{
    const GapSession *session = worksheet->session();
    connection->setText(session->connectionName());
    if (auto *stop = findChild<QAction *>(QStringLiteral("actionInterruptGap")))
        stop->setEnabled(worksheet->gapState() == GapProcess::Busy);
    switch (worksheet->gapState()) {
    case GapProcess::Dead:
        // A lost connection or a refused login says why.
        if (session->lastExitReason().isEmpty())
            statusBar()->showMessage(tr("GAP not running"));
        else
            statusBar()->showMessage(tr("GAP not running: %1").arg(session->lastExitReason()));
        break;
    case GapProcess::Starting:
        statusBar()->showMessage(tr("Starting"));
        break;
    case GapProcess::Loading:
        statusBar()->showMessage(tr("Loading"));
        break;
    case GapProcess::Busy:
        statusBar()->showMessage(tr("Busy"));
        break;
    case GapProcess::InPrompt:
        statusBar()->clearMessage();
        break;
    }
}

void WsWindow::docStateChanged()
{
    if (worksheet->docState() == Worksheet::Saving)
        statusBar()->showMessage(tr("Saving"));
    else
        statusBar()->clearMessage();
}

void WsWindow::actionNew()
{
    (new WsWindow)->showWindow();
}

void WsWindow::actionOpen()
{
    const QString name = QFileDialog::getOpenFileName(
        this, tr("Open File"), QString(),
        tr("VESK Files (*.vws *.vwp);;GAP Source Files (*.gd *.gi *.g);;All files (*)"), nullptr,
        QFileDialog::DontResolveSymlinks);
    if (!name.isEmpty())
        loadFile(name, this);
}

void WsWindow::open(const QString &path, WsWindow *window)
{
    if (!window)
        window = qobject_cast<WsWindow *>(QApplication::activeWindow());
    if (!window && !wsWindows().isEmpty())
        window = wsWindows().first();
    loadFile(path, window);
}

void WsWindow::loadFile(const QString &filename, WsWindow *window)
{
    if (filename.isEmpty()) {
        diag::assertionFailed(VESK_FUNC,
                              "!filename.isEmpty()");
        return;
    }
    const QString path = QFileInfo(filename).absoluteFilePath();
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
    std::unique_ptr<WsWindow> created;
    if (!target) {
        created = std::make_unique<WsWindow>();
        target = created.get();
    }
    WorkspaceChoice answer = WorkspaceChoice::Load;
    const auto ask = [&](const QString &file) {
        const WorkspaceAsker &asker = workspaceAsker();
        answer = asker ? asker(window, file) : askAboutWorkspace(window, file);
        return answer;
    };
    QString error;
    if (!target->worksheet->open(path, error, ask)) {
        // An empty error: the user cancelled.
        if (!error.isEmpty())
            QMessageBox::critical(window, QString(), tr("Could not open file\n") + error);
        return;
    }
    if (answer == WorkspaceChoice::WorksheetOnly)
        target->setWorkspaceNotice(tr("Workspace not loaded: GAP started fresh"));
    RecentMenu::addFile(target->worksheet->filename());
    if (created)
        created.release()->showWindow();
}

namespace {
WsWindow::RecoveryAsker &recoveryAsker()
{
    static WsWindow::RecoveryAsker asker;
    return asker;
}

WsWindow::RecoveryChoice askAboutRecovery(const RecoveryStore::Entry &e)
{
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
    for (const RecoveryStore::Entry &e : store.orphans()) {
        const RecoveryChoice choice = recoveryAsker() ? recoveryAsker()(e) : askAboutRecovery(e);
        if (choice == RecoveryChoice::Keep)
            continue;
        QString error;
        if (choice == RecoveryChoice::Restore && !restoreRecovered(e, error)) {
            QMessageBox::critical(nullptr, QString(), tr("Could not restore \"%1\"\n%2").arg(e.displayName, error));
            continue;
        }
        // Restored: the new window keeps a copy of its own from now on.
        store.discard(e.id);
    }
}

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
    QMessageBox box(QMessageBox::Warning, tr("Open Workspace"),
                    tr("This file holds a GAP workspace; loading it runs the GAP code saved in it."),
                    QMessageBox::Cancel, parent);
    box.setInformativeText(tr("\"%1\" was not saved by you on this computer. Load its workspace "
                              "only if you trust where the file came from; the worksheet alone "
                              "opens with a fresh GAP.")
                               .arg(shortened(QFileInfo(filename).fileName())));
    QPushButton *load = box.addButton(tr("Load workspace"), QMessageBox::AcceptRole);
    QPushButton *sheetOnly = box.addButton(tr("Open worksheet only"), QMessageBox::ActionRole);
    box.setDefaultButton(sheetOnly);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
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

void WsWindow::actionSave()
{
    saveFile(QString(), false, false);
}

void WsWindow::actionSaveAs()
{
    saveFile(QString(), false, true);
}

QStringList WsWindow::saveFilters()
{
    const QString workspace = tr("VESK Workspace (*.vwp)");
    const QString worksheet = tr("VESK Worksheet (*.vws)");
    const QString source = tr("GAP Source Code (*.g)");
    if (Prefs().value(Prefs::GapFileFormat) == QLatin1String("worksheet"))
        return {worksheet, workspace, source};
    return {workspace, worksheet, source};
}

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
    const QString suffix = QFileInfo(chosen).suffix().toLower();
    for (const auto &k : kinds) {
        if (suffix == QLatin1String(k.suffix)) {
            *format = k.format;
            return chosen;
        }
    }
    // The filter's pattern, "(*.vws)", names its format.
    for (const auto &k : kinds) {
        if (selectedFilter.endsWith(QStringLiteral("(*.%1)").arg(QLatin1String(k.suffix)))) {
            *format = k.format;
            return suffix.isEmpty() ? chosen + QLatin1Char('.') + QLatin1String(k.suffix) : chosen;
        }
    }
    *format = WorkspaceFile;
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
        for (int n = first; n <= last; ++n) {
            QTextCursor c(copy.findBlockByNumber(n));
            c.insertText(n == first ? QStringLiteral("gap> ") : QStringLiteral("> "), mark);
        }
    }
}
} // namespace

void WsWindow::printTo(QPrinter *printer)
{
    if (printer->printRange() == QPrinter::Selection) {
        TextEditWindow::printTo(printer);
        return;
    }
    const std::unique_ptr<QTextDocument> copy(worksheet->document()->textDocument()->clone());
    markPrompts(worksheet->document(), *copy);
    copy->print(printer);
}

void WsWindow::exportTo(const QString &caption, const QString &filter, const QString &suffix,
                        const QString &text)
{
    QString name = QFileDialog::getSaveFileName(
        this, caption, proposedName(worksheet->filename(), worksheet->displayBasename()) + suffix,
        filter, nullptr, QFileDialog::DontResolveSymlinks);
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty())
        name += suffix;
    QString error;
    if (!saveFileAtomically(name, text.toUtf8(), &error))
        QMessageBox::critical(this, QString(), tr("Could not save file\n") + error);
}

void WsWindow::exportHtml()
{
    exportTo(tr("Export as HTML"), tr("HTML (*.html)"), QStringLiteral(".html"),
             worksheetHtml(worksheet->document(), worksheet->displayBasename()));
}

void WsWindow::exportGapTest()
{
    exportTo(tr("Export as GAP Test File"), tr("GAP Test File (*.tst)"), QStringLiteral(".tst"),
             gapTranscript(worksheet->document()));
}

// The blocks the selection touches (or the cursor's block), as GAP's terminal shows them.
void WsWindow::copyAsGapSession()
{
    const QTextCursor c = worksheet->textCursor();
    QTextCursor from = c;
    from.setPosition(c.selectionStart());
    QTextCursor to = c;
    to.setPosition(c.selectionEnd());
    const sarn::ws::Block *first = sarn::ws::Block::blockAt(from);
    const sarn::ws::Block *last = sarn::ws::Block::blockAt(to);
    if (!first || !last)
        return;
    QGuiApplication::clipboard()->setText(gapTranscript(worksheet->document(), first, last));
}

void WsWindow::saveFile(const QString &filename, bool closeAfter, bool saveAs)
{
    if (worksheet->docState() != Worksheet::Idle)
        diag::assertionFailed(VESK_FUNC,
                              "ws()->docState() == Worksheet::Idle");
    QString name = filename.isEmpty() ? worksheet->filename() : filename;
    if (saveAs || name.isEmpty()) {
        const QStringList filters = saveFilters();
        QString selected = filters.first();
        const QString chosen = QFileDialog::getSaveFileName(
            this, tr("Save As"), proposedName(worksheet->filename(), worksheet->displayBasename()),
            filters.join(QLatin1String(";;")), &selected, QFileDialog::DontResolveSymlinks);
        if (chosen.isEmpty())
            return;
        FileFormat format = WorkspaceFile;
        const QString target = saveTarget(chosen, selected, &format);
        closeAfterSave = closeAfter;
        worksheet->save(target, format);
        return;
    }
    closeAfterSave = closeAfter;
    worksheet->save(name);
}

void WsWindow::savingFinished(bool success, QString msg)
{
    const bool close = closeAfterSave;
    closeAfterSave = false;
    if (success) {
        // The file now holds this session's state.
        setWorkspaceNotice(QString());
        RecentMenu::addFile(worksheet->filename());
        if (close)
            QTimer::singleShot(0, this, &QWidget::close);
    } else {
        QMessageBox::critical(this, QString(), tr("Could not save file\n") + msg);
    }
}

bool WsWindow::canClose()
{
    if (worksheet->docState() != Worksheet::Idle) {
        raise();
        activateWindow();
        QApplication::beep();
        return false;
    }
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
    case QMessageBox::Save:
        saveFile(QString(), true, false);
        return false;
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

} // namespace vesk
