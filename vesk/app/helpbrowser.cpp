/*
 * Builds the help window around one HelpView and keeps its actions, address bar, find bar and
 * bookmarks in step with the page shown. showHelp() creates the single shared window on demand and
 * loads a URL into it, and showEntries() goes through showHelp() and then puts a generated list
 * page in the view. Typed addresses, bookmarks and URLs from callers all end in
 * helpView->setSource(), and the view's signals then update the address text and the enabled state
 * of the actions. The constructor's create steps depend on one another, because later ones use
 * menus, toolbars and actions that earlier ones stored in members.
 */
#include "vesk/app/helpbrowser.h"

#include "vesk/app/infobox.h"
#include "vesk/base/diagnostics.h"
#include "vesk/help/helplink.h"
#include "vesk/help/helpview.h"
#include "vesk/prefs/prefs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {
// Set by showHelp() and by nothing else here. A QPointer turns null when its window is destroyed,
// so the next showHelp() builds a new window instead of using a dangling pointer.
QPointer<HelpBrowser> g_browser;

QIcon icon(const char *theme, const char *ours)
{
    // The second argument is the fallback: the bundled image is used when the desktop's icon theme
    // has no icon of that name.
    return QIcon::fromTheme(QLatin1String(theme), QIcon(QLatin1String(ours)));
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The browser

HelpBrowser::HelpBrowser() : TextEditWindow(QStringLiteral("help"))
{
    setWindowTitle(tr("GAP Documentation"));
    // The view has to exist before createActions(), which connects actions directly to it.
    helpView = new HelpView;
    helpView->setObjectName(QStringLiteral("helpView"));
    createFindBox();
    auto *central = new QWidget;
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->addWidget(helpView);
    centralLayout->addWidget(findBox);
    setCentralWidget(central);

    // The order matters: the menus and toolbars take the QActions made here, and the bookmark dock
    // then extends viewMenu, connects to bookmarkMenu and needs both toolbars for their toggle
    // actions. The pointers involved are null or unset until their step has run.
    createActions();
    createMenus();
    createToolBars();
    createBookmarkDock();
    connectView();
    // Lets eventFilter() see Escape and Return before the line edit does.
    findEntry->installEventFilter(this);
    // The default size comes first, so that a geometry restored by the next call can replace it.
    resize(900, 700);
    restoreGeometryState();
}

// Builds the find bar hidden; startFind() shows it. The widgets are created without a parent and
// get findBox as theirs when the layout takes them, so they are deleted with it.
void HelpBrowser::createFindBox()
{
    findBox = new QWidget;
    findBox->setObjectName(QStringLiteral("findBox"));
    auto *findLayout = new QHBoxLayout(findBox);
    findLayout->setContentsMargins(2, 2, 2, 2);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("findButtonClose"));
    close->setIcon(icon("window-close", ":/icons16/close.png"));
    findEntry = new QLineEdit;
    findEntry->setObjectName(QStringLiteral("findEntry"));
    auto *prev = new QToolButton;
    prev->setObjectName(QStringLiteral("findButtonPrev"));
    prev->setIcon(icon("go-previous", ":/icons32/go-previous.png"));
    auto *next = new QToolButton;
    next->setObjectName(QStringLiteral("findButtonNext"));
    next->setIcon(icon("go-next", ":/icons32/go-next.png"));
    findCheckCaseSensitive = new QCheckBox(tr("Case sensitive"));
    findCheckCaseSensitive->setObjectName(QStringLiteral("findCheckCaseSensitive"));
    findCheckWholeWords = new QCheckBox(tr("Whole words"));
    findCheckWholeWords->setObjectName(QStringLiteral("findCheckWholeWords"));
    findLabel = new QLabel;
    findLabel->setObjectName(QStringLiteral("findLabel"));
    // The casts give the list one element type, since a braced list of different pointer types
    // cannot be deduced in a range-based for.
    for (QWidget *w :
         {static_cast<QWidget *>(close), static_cast<QWidget *>(findEntry),
          static_cast<QWidget *>(prev), static_cast<QWidget *>(next),
          static_cast<QWidget *>(findCheckCaseSensitive),
          static_cast<QWidget *>(findCheckWholeWords), static_cast<QWidget *>(findLabel)})
        findLayout->addWidget(w);
    findLayout->addStretch();
    findBox->hide();
    // textEdited is emitted for the user's typing and not for setText(), so filling the entry from
    // code starts no search.
    connect(findEntry, &QLineEdit::textEdited, this, &HelpBrowser::findEntryTextEdited);
    connect(close, &QToolButton::clicked, this, &HelpBrowser::cancelFind);
    connect(prev, &QToolButton::clicked, this, &HelpBrowser::findPrev);
    connect(next, &QToolButton::clicked, this, &HelpBrowser::findNext);
}

// Creates the window's own actions and connects them. It needs helpView but not yet the address
// box, which the Go action reads when it is triggered.
void HelpBrowser::createActions()
{
    // Adds an icon to what createAction() makes. Each call below gives a shortcut text or a
    // standard key, not both; Up and Go give neither.
    auto makeAction = [this](const char *name, const QString &text, const QString &shortcut,
                             QKeySequence::StandardKey standard, const QIcon &ic) {
        QAction *a = createAction(name, text, shortcut, standard);
        a->setIcon(ic);
        return a;
    };
    // Stands for "no standard key" in the calls below.
    const auto none = QKeySequence::UnknownKey;
    Actions &a = actions;
    a.addBookmark = makeAction("actionAddBookmark", tr("&Add Bookmark..."), "Ctrl+B", none,
                               icon("bookmark-new", ":/icons32/bookmark-new.png"));
    a.home = makeAction("actionGoHome", tr("&Home"), "Ctrl+Shift+H", none,
                        icon("go-home", ":/icons32/go-home.png"));
    a.back = makeAction("actionGoBackward", tr("&Back"), QString(), QKeySequence::Back,
                        icon("go-previous", ":/icons32/go-previous.png"));
    a.forward = makeAction("actionGoForward", tr("&Forward"), QString(), QKeySequence::Forward,
                           icon("go-next", ":/icons32/go-next.png"));
    a.up =
        makeAction("actionGoUp", tr("Up"), QString(), none, icon("go-up", ":/icons16/go-up.png"));
    a.zoomIn = makeAction("actionZoomIn", tr("Zoom &In"), QString(), QKeySequence::ZoomIn, QIcon());
    a.zoomOut =
        makeAction("actionZoomOut", tr("Zoom &Out"), QString(), QKeySequence::ZoomOut, QIcon());
    a.zoomNormal = makeAction("actionZoomNormal", tr("&Normal Size"), "Ctrl+0", none, QIcon());
    a.copy = makeAction("actionCopy", tr("&Copy"), QString(), QKeySequence::Copy,
                        icon("edit-copy", ":/icons32/edit-copy.png"));
    a.find = makeAction("actionFind", tr("&Find in Text"), QString(), QKeySequence::Find,
                        icon("edit-find", ":/icons32/edit-find.png"));
    a.findNext =
        makeAction("actionFindNext", tr("Find &Next"), QString(), QKeySequence::FindNext, QIcon());
    a.findPrev = makeAction("actionFindPrev", tr("Find &Previous"), QString(),
                            QKeySequence::FindPrevious, QIcon());
    a.go =
        makeAction("actionGo", tr("Go"), QString(), none, icon("go-next", ":/icons32/go-next.png"));

    connect(a.addBookmark, &QAction::triggered, this, &HelpBrowser::addBookmark);
    connect(a.go, &QAction::triggered, this, [this] { openAddress(address->currentText()); });
    // The two factors are reciprocals, so one step out undoes one step in: 10 * 1.2 = 12, and 12 *
    // 0.8333333333333334 = 10, apart from any rounding.
    connect(a.zoomIn, &QAction::triggered, this, [this] { zoom(helpView, 1.2); });
    connect(a.zoomOut, &QAction::triggered, this, [this] { zoom(helpView, 0.8333333333333334); });
    // Reads the preference at each use, so a help font changed while the window is open is picked
    // up here.
    connect(a.zoomNormal, &QAction::triggered, this,
            [this] { helpView->setFont(Prefs().value(Prefs::HelpFont)); });
    connect(a.home, &QAction::triggered, helpView, &HelpView::home);
    connect(a.back, &QAction::triggered, helpView, &QTextBrowser::backward);
    connect(a.forward, &QAction::triggered, helpView, &QTextBrowser::forward);
    connect(a.up, &QAction::triggered, helpView, &HelpView::up);
    connect(a.copy, &QAction::triggered, helpView, &QTextEdit::copy);
    connect(a.find, &QAction::triggered, this, &HelpBrowser::startFind);
    connect(a.findNext, &QAction::triggered, this, &HelpBrowser::findNext);
    connect(a.findPrev, &QAction::triggered, this, &HelpBrowser::findPrev);
}

// Fills the menu bar from the window's own actions and the shared ones of windowAction(). viewMenu
// and bookmarkMenu are kept in members because createBookmarkDock() still has to work with them.
void HelpBrowser::createMenus()
{
    const Actions &a = actions;
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(tr("&File"));
    file->addActions({windowAction(WindowAction::PageSetup),
                      windowAction(WindowAction::PrintPreview), windowAction(WindowAction::Print)});
    file->addSeparator();
    file->addActions({windowAction(WindowAction::Close), windowAction(WindowAction::Quit)});
    QMenu *edit = bar->addMenu(tr("&Edit"));
    edit->addActions({a.copy, a.find, a.findNext, a.findPrev});
    edit->addSeparator();
    edit->addAction(windowAction(WindowAction::Preferences));
    viewMenu = bar->addMenu(tr("&View"));
    viewMenu->addActions({a.zoomIn, a.zoomOut, a.zoomNormal});
    // Separates the zoom actions from the dock and toolbar toggles, which createBookmarkDock()
    // appends once those widgets exist.
    viewMenu->addSeparator();
    QMenu *go = bar->addMenu(tr("&Go"));
    go->addActions({a.home, a.back, a.forward});
    go->addSeparator();
    bookmarkMenu = new BookmarkMenu(a.addBookmark, this);
    bar->addMenu(bookmarkMenu);
    bar->addMenu(windowMenu());
    QMenu *help = bar->addMenu(tr("&Help"));
    help->addActions({windowAction(WindowAction::About), windowAction(WindowAction::AboutQt)});
}

void HelpBrowser::createToolBars()
{
    const Actions &a = actions;
    tools = addToolBar(tr("Main Toolbar"));
    // QMainWindow recognizes toolbars and docks by object name when it saves and restores its
    // state, so renaming one loses its stored position.
    tools->setObjectName(QStringLiteral("toolbar"));
    tools->addActions({a.back, a.forward, a.home, a.up});
    tools->addSeparator();
    tools->addActions({a.copy, windowAction(WindowAction::Print), a.find});
    addressBar = addToolBar(tr("Address Bar"));
    addressBar->setObjectName(QStringLiteral("toolbarAddress"));
    address = new QComboBox;
    address->setEditable(true);
    address->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addressBar->addWidget(address);
    addressBar->addAction(a.go);
    // Emitted when the user picks an item or presses Return in the box, but not by setEditText(),
    // so viewSourceChanged() can write the address without loading the page again.
    connect(address, &QComboBox::textActivated, this, &HelpBrowser::openAddress);
}

// Builds the bookmark panel and joins its list to the view and to the Bookmarks menu. Must run
// after createMenus() and createToolBars(), whose viewMenu, bookmarkMenu, tools and addressBar it
// dereferences.
void HelpBrowser::createBookmarkDock()
{
    auto *dock = new QDockWidget(tr("Bookmarks"), this);
    dock->setObjectName(QStringLiteral("bookmarkDock"));
    auto *dockWidget = new QWidget;
    auto *dockLayout = new QVBoxLayout(dockWidget);
    auto *list = new BookmarkList;
    list->setObjectName(QStringLiteral("bookmarkList"));
    auto *buttons = new QHBoxLayout;
    auto *add = new QToolButton;
    add->setObjectName(QStringLiteral("bookmarkAdd"));
    add->setIcon(QIcon(QStringLiteral(":/icons16/list-add.png")));
    auto *del = new QToolButton;
    del->setObjectName(QStringLiteral("bookmarkDelete"));
    del->setIcon(QIcon(QStringLiteral(":/icons16/list-remove.png")));
    buttons->addWidget(add);
    buttons->addWidget(del);
    buttons->addStretch();
    dockLayout->addWidget(list);
    dockLayout->addLayout(buttons);
    dock->setWidget(dockWidget);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    // The dock owns this checkable action and keeps it in step with its visibility, so closing the
    // dock by its own button also clears the menu's check mark.
    QAction *dockToggle = dock->toggleViewAction();
    dockToggle->setShortcut(QKeySequence(tr("Alt+B")));
    viewMenu->addActions({dockToggle, tools->toggleViewAction(), addressBar->toggleViewAction()});

    // Triggers the action instead of calling the slot, so the button does the same as the menu
    // entry and does nothing while the action is disabled.
    connect(add, &QToolButton::clicked, actions.addBookmark, &QAction::trigger);
    connect(del, &QToolButton::clicked, list, &BookmarkList::deleteSelected);
    connect(list, &BookmarkList::urlActivated, helpView,
            [this](QUrl u) { helpView->setSource(u); });
    // A bookmark picked in the menu is handed to the list and not to the view directly.
    connect(bookmarkMenu, &BookmarkMenu::itemActivated, list, &BookmarkList::activateBookmark);
}

// The actions and the status bar follow the page shown.
void HelpBrowser::connectView()
{
    const Actions &a = actions;
    // No page has been shown and nothing is selected yet. The signals connected below report later
    // changes, so the initial state has to be set by hand.
    for (QAction *e : {a.back, a.forward, a.up, a.copy})
        e->setEnabled(false);
    connect(helpView, &QTextBrowser::backwardAvailable, a.back, &QAction::setEnabled);
    connect(helpView, &QTextBrowser::forwardAvailable, a.forward, &QAction::setEnabled);
    connect(helpView, &HelpView::upAvailable, a.up, &QAction::setEnabled);
    connect(helpView, &QTextEdit::copyAvailable, a.copy, &QAction::setEnabled);
    connect(helpView, &QTextBrowser::sourceChanged, this, &HelpBrowser::viewSourceChanged);
    // qOverload picks the QUrl form, as Qt 5 has a QString form of this signal too. When the
    // pointer leaves a link the signal carries an empty URL, and the empty message clears the
    // status bar.
    connect(helpView, qOverload<const QUrl &>(&QTextBrowser::highlighted), statusBar(),
            [this](const QUrl &link) { statusBar()->showMessage(link.toString()); });
    // Cuts the link to its first 200 characters, so that a very long one does not fill the status
    // bar.
    connect(helpView, &HelpView::linkRefused, this, [this](const QUrl &link) {
        statusBar()->showMessage(
            tr("Refused to open link: %1 (scheme not allowed)").arg(link.toString().left(200)));
    });
}

HelpBrowser::~HelpBrowser() = default;

// Returns null while no browser is open; unlike showHelp() it creates none.
HelpBrowser *HelpBrowser::instance()
{
    return g_browser;
}

HelpBrowser *HelpBrowser::showHelp(const QUrl &url)
{
    if (!g_browser) {
        g_browser = new HelpBrowser;
        g_browser->show();
    }
    g_browser->raise();
    g_browser->activateWindow();
    HelpView *v = g_browser->helpView;
    // With an empty URL a new window goes home, while a window that already has a page keeps it.
    // Any other valid URL replaces the page.
    if (v->source().isEmpty() && !url.isValid())
        v->home();
    else if (!url.isEmpty())
        v->setSource(url);
    return g_browser;
}

// Builds the list page as HTML text without touching a window. Topic, links and titles are
// escaped, so a topic such as "a<b" shows as typed and a quote in a link does not end its href.
QString HelpBrowser::entriesPage(const QString &topic, const QList<HelpEntry> &entries)
{
    // The count fills %n during translation, then the topic fills the inner %1. The finished
    // heading is escaped once and replaces both outer %1 marks, in the title and in the h2.
    QString html = QStringLiteral("<html><head><title>%1</title></head><body><h2>%1</h2><ol>")
                       .arg(tr("Help on %1: %n entries", nullptr, int(entries.size()))
                                .arg(topic)
                                .toHtmlEscaped());
    for (const HelpEntry &e : entries)
        html += QStringLiteral("<li><a href=\"%1\">%2</a></li>")
                    .arg(normalizeHelpLink(e.link).toHtmlEscaped(), e.title.toHtmlEscaped());
    return html + QStringLiteral("</ol></body></html>");
}

HelpBrowser *HelpBrowser::showEntries(const QString &topic, const QList<HelpEntry> &entries)
{
    // The empty URL makes sure that a window exists and is in front; in a new one, home() runs
    // first and the list then replaces that text.
    HelpBrowser *browser = showHelp(QUrl());
    browser->helpView->setHtml(entriesPage(topic, entries));
    return browser;
}

QTextEdit *HelpBrowser::textWidget() const
{
    return helpView;
}

// Shows the address of the page just loaded, whichever way it was reached: link, history, bookmark
// or typed text.
void HelpBrowser::viewSourceChanged(QUrl url)
{
    address->setEditText(url.toString());
}

// Serves both Return in the address box and the Go action. Empty text is ignored, and text that
// gives no valid URL is reported in a box while the current page stays.
void HelpBrowser::openAddress(QString text)
{
    if (text.isEmpty())
        return;
    // Accepts what people type: "example.org" becomes an http URL, and an absolute file path
    // becomes a file URL.
    const QUrl url = QUrl::fromUserInput(text);
    if (!url.isValid()) {
        informationBox(this, QString(), tr("Invalid URL"), url.errorString());
        return;
    }
    helpView->setSource(url);
}

void HelpBrowser::addBookmark()
{
    // Title and address are read together before the dialog opens, so the pair describes the same
    // page. A view without a valid source cannot be bookmarked, and an empty title stores nothing.
    const QString proposed = helpView->documentTitle();
    const QUrl url = helpView->source();
    if (!url.isValid())
        return;
    const QString title = AddBookmarkDialog::getTitle(proposed, this);
    if (!title.isEmpty())
        BookmarkStore::instance()->add(title, url);
}

void HelpBrowser::startFind()
{
    findBox->show();
    findEntry->setFocus();
    // Selects the previous search text, so typing replaces it while Return repeats it.
    findEntry->selectAll();
}

void HelpBrowser::cancelFind()
{
    // Asked before hiding, since a hidden widget loses the focus. The page gets the focus if the
    // entry had it; otherwise the focus is left where the user put it.
    const bool hadFocus = findEntry->hasFocus();
    findBox->hide();
    if (hadFocus)
        helpView->setFocus();
}

// Common target of the action, the button and the Return key; an empty entry is ignored.
void HelpBrowser::findNext()
{
    if (!findEntry->text().isEmpty())
        find(findEntry->text(), true);
}

void HelpBrowser::findPrev()
{
    if (!findEntry->text().isEmpty())
        find(findEntry->text(), false);
}

// Searches at every edit. Deleting all the text also reaches find(), where an empty text collapses
// the selection to its start, so the next letter typed searches from there.
void HelpBrowser::findEntryTextEdited(QString text)
{
    find(text, true);
}

// Looks for text from the current selection or cursor, wraps around once at the document's end or
// start, and selects the match. The selection doubles as the memory of the last match, so the
// method can tell a longer or shorter search text from a repeated search.
void HelpBrowser::find(const QString &text, bool forward)
{
    QTextDocument::FindFlags flags;
    if (!forward)
        flags |= QTextDocument::FindBackward;
    const bool caseSensitive = findCheckCaseSensitive->isChecked();
    if (caseSensitive)
        flags |= QTextDocument::FindCaseSensitively;
    if (findCheckWholeWords->isChecked())
        flags |= QTextDocument::FindWholeWords;
    const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;

    QTextCursor c = helpView->textCursor();
    int start = c.position();
    if (c.hasSelection()) {
        const QString s = c.selectedText();
        const int ss = c.selectionStart();
        if (forward) {
            // The search text became shorter: keep the place and shrink the selection. With
            // "group" selected at 10 to 15 and the text now "gro", the selection becomes 10 to 13
            // and no search is made.
            if (s.startsWith(text) && s.compare(text, cs) != 0) {
                c.setPosition(ss);
                c.setPosition(ss + int(text.size()), QTextCursor::KeepAnchor);
                helpView->setTextCursor(c);
                return;
            }
            // If the text grew from the selected part, search again from the same place: with
            // "gro" selected at 10, "group" may match at 10. Otherwise start at 11, or a repeated
            // search would find the same match for ever.
            start = text.startsWith(s, cs) && text.compare(s, cs) != 0 ? ss : ss + 1;
        } else {
            // The mirror image for backward searches keeps the end: with "subgroup" selected at 10
            // to 18, the text "group" leaves 13 to 18 selected.
            if (s.endsWith(text) && s.compare(text, cs) != 0) {
                const int se = c.selectionEnd();
                c.setPosition(se - int(text.size()));
                c.setPosition(se, QTextCursor::KeepAnchor);
                helpView->setTextCursor(c);
                return;
            }
            // A repeated search starts before the selection to reach an earlier match. For a
            // selection at 0 this gives -1, which the check on start below turns into a wrap to
            // the end.
            start = text.endsWith(s, cs) && text.compare(s, cs) != 0 ? ss : ss - 1;
        }
    }
    QTextDocument *doc = helpView->document();
    QTextCursor found;
    if (forward) {
        found = doc->find(text, start, flags);
        if (found.isNull())
            found = doc->find(text, 0, flags);
    } else {
        if (start >= 0)
            found = doc->find(text, start, flags);
        // The character count includes the final paragraph separator, so the last cursor position
        // is one less: 3 for a document holding "abc".
        if (found.isNull())
            found = doc->find(text, doc->characterCount() - 1, flags);
    }
    if (!found.isNull()) {
        helpView->setTextCursor(found);
        helpView->ensureCursorVisible();
    } else {
        // Nothing matches anywhere in the document. Dropping the selection keeps an old match from
        // looking like a result, and the cursor stays where it was.
        c.clearSelection();
        helpView->setTextCursor(c);
    }
}

// Handles the find entry's keys. Returning true ends the event here, so the line edit does not
// process Escape or Return as well; everything else goes on to the base class.
bool HelpBrowser::eventFilter(QObject *obj, QEvent *e)
{
    if (obj == findEntry && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Escape) {
            cancelFind();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            findNext();
            return true;
        }
    }
    return TextEditWindow::eventFilter(obj, e);
}

} // namespace vesk
