#pragma once

#include "vesk/app/appwindow.h"
#include "vesk/help/bookmarks.h"
#include "vesk/session/gapsession.h"

#include <QUrl>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolBar;
class QWidget;

namespace vesk {

class HelpView;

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
    // Shows the browser (created if needed) at a page that lists the entries of GAP's manuals
    // found for `topic`, each a link to its page.
    static HelpBrowser *showEntries(const QString &topic, const QList<HelpEntry> &entries);
    static QString entriesPage(const QString &topic, const QList<HelpEntry> &entries);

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
    struct Actions {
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
