#pragma once

#include <QDialog>
#include <QListView>
#include <QMenu>
#include <QStandardItemModel>
#include <QUrl>

namespace vesk {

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

} // namespace vesk
