#pragma once

#include "vesk/app/appwindow.h"

#include <QDialog>
#include <QListView>
#include <QStandardItemModel>
#include <QUrl>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolBar;
class QWidget;

namespace vesk {

class HelpView;
class BookmarkMenu;

// The bookmarks: items with a title and a URL, in order.
class BookmarkModel : public QStandardItemModel
{
    Q_OBJECT

public:
    using QStandardItemModel::QStandardItemModel;
    QUrl url(const QModelIndex &index) const;
};

// One per process; stored as "help/bookmarks" (title, URL, title, URL, ...).
class BookmarkStore : public QObject
{
    Q_OBJECT

public:
    static BookmarkStore *instance();
    void add(const QString &title, const QUrl &url);
    void save();
    BookmarkModel *model() { return &bookmarks; }
    void registerMenu(BookmarkMenu *menu);
    void unregisterMenu(BookmarkMenu *menu);
    // Forgets the store (for tests: the next instance() reads the preferences again).
    static void reset();

private:
    BookmarkStore();
    BookmarkModel bookmarks;
    QList<BookmarkMenu *> menus;
};

class BookmarkList : public QListView
{
    Q_OBJECT

public:
    explicit BookmarkList(QWidget *parent = nullptr);

Q_SIGNALS:
    void urlActivated(QUrl url);

public Q_SLOTS:
    void deleteSelected();
    void activateBookmark(int row);

private Q_SLOTS:
    void activated(const QModelIndex &index);
};

class BookmarkMenu : public QMenu
{
    Q_OBJECT

public:
    BookmarkMenu(QAction *addBookmark, QWidget *parent);
    ~BookmarkMenu() override;
    void rebuild();

Q_SIGNALS:
    void itemActivated(int row);

private:
    QList<QAction *> entries;
};

class AddBookmarkDialog : public QDialog
{
    Q_OBJECT

public:
    static QString getTitle(const QString &proposed, QWidget *parent);
};

// The help window: a HelpView with navigation, address bar, find bar, zoom and bookmarks.
class HelpBrowser : public TextEditWindow
{
    Q_OBJECT

public:
    HelpBrowser();
    ~HelpBrowser() override;

    static HelpBrowser *instance();
    // Shows the browser (created if needed) at `url`, or at home / its current page.
    static HelpBrowser *showHelp(const QUrl &url);

    HelpView *view() const { return helpView; }
    QTextEdit *textWidget() const override;
    void find(const QString &text, bool forward);
    QLineEdit *findEntryWidget() const { return findEntry; }
    QCheckBox *caseSensitiveBox() const { return findCheckCaseSensitive; }

public Q_SLOTS:
    void startFind();
    void cancelFind();
    void findNext();
    void findPrev();
    void findEntryTextEdited(QString text);
    void openAddress(QString text);
    void viewSourceChanged(QUrl url);
    // Asks for a title and bookmarks the page shown.
    void addBookmark();

protected:
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    // The browser's own actions; the shared ones come from windowAction().
    struct Actions
    {
        QAction *addBookmark, *home, *back, *forward, *up, *go;
        QAction *zoomIn, *zoomOut, *zoomNormal, *copy, *find, *findNext, *findPrev;
    };

    void createFindBox();
    void createActions();
    void createMenus();
    void createToolBars();
    void createBookmarkDock();
    void connectView();

    Actions actions{};
    QMenu *viewMenu = nullptr;
    BookmarkMenu *bookmarkMenu = nullptr;
    QToolBar *tools = nullptr;
    QToolBar *addressBar = nullptr;
    HelpView *helpView;
    QComboBox *address;
    QWidget *findBox;
    QLineEdit *findEntry;
    QCheckBox *findCheckCaseSensitive;
    QCheckBox *findCheckWholeWords;
    QLabel *findLabel;
};

} // namespace vesk
