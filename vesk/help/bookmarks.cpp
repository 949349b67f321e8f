/*
 * Keeps the bookmarks in one item model, which list views show directly and menus copy into
 * actions. The store fills the model from the preferences when first asked for; from then on the
 * model is the working copy, and save() writes it back whole. Lists follow model changes by
 * themselves, but menus change only when save() rebuilds them, so an edit to the model needs a
 * save() after it. Choosing a bookmark only emits a signal, with the URL from a list and the row
 * from a menu.
 */
#include "vesk/help/bookmarks.h"

#include "vesk/base/diagnostics.h"
#include "vesk/prefs/prefs.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vesk {

namespace {
BookmarkStore *g_store = nullptr;
constexpr int UrlRole = Qt::UserRole + 1;
} // namespace

QUrl BookmarkModel::url(const QModelIndex &index) const
{
    const QStandardItem *bi = itemFromIndex(index);
    if (!bi) {
        diag::assertionFailed(VESK_FUNC, "bi != 0");
        return QUrl();
    }
    return bi->data(UrlRole).toUrl();
}

BookmarkStore::BookmarkStore()
{
    const QStringList stored = Prefs().value(Prefs::HelpBookmarks);
    // Reads pairs, so a last title without a URL is dropped: five stored strings give two
    // bookmarks.
    for (int i = 0; i + 1 < stored.size(); i += 2) {
        auto *item = new QStandardItem(stored.at(i));
        item->setData(QUrl(stored.at(i + 1)), UrlRole);
        item->setEditable(false);
        bookmarks.appendRow(item);
    }
}

BookmarkStore *BookmarkStore::instance()
{
    if (!g_store)
        g_store = new BookmarkStore;
    return g_store;
}

void BookmarkStore::reset()
{
    delete g_store;
    g_store = nullptr;
}

void BookmarkStore::add(const QString &title, const QUrl &url)
{
    auto *item = new QStandardItem(title);
    item->setData(url, UrlRole);
    item->setEditable(false);
    bookmarks.appendRow(item);
    save();
}

void BookmarkStore::save()
{
    QStringList list;
    for (int r = 0; r < bookmarks.rowCount(); ++r) {
        const QStandardItem *item = bookmarks.item(r);
        list << item->text() << item->data(UrlRole).toUrl().toString();
    }
    Prefs().setValue(Prefs::HelpBookmarks, list);
    for (BookmarkMenu *m : menus)
        m->rebuild();
}

void BookmarkStore::registerMenu(BookmarkMenu *menu)
{
    menus.append(menu);
}

void BookmarkStore::unregisterMenu(BookmarkMenu *menu)
{
    menus.removeAll(menu);
}

BookmarkList::BookmarkList(QWidget *parent) : QListView(parent)
{
    setModel(BookmarkStore::instance()->model());
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(this, &QListView::activated, this, &BookmarkList::activated);
}

void BookmarkList::activated(const QModelIndex &index)
{
    Q_EMIT urlActivated(BookmarkStore::instance()->model()->url(index));
}

void BookmarkList::activateBookmark(int row)
{
    BookmarkModel *m = BookmarkStore::instance()->model();
    if (!m->item(row)) {
        diag::assertionFailed(VESK_FUNC, "bi != 0");
        return;
    }
    Q_EMIT urlActivated(m->url(m->index(row, 0)));
}

void BookmarkList::deleteSelected()
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // With nothing or several items selected, nothing is removed.
    if (selected.size() != 1)
        return;
    BookmarkStore::instance()->model()->removeRow(selected.first().row());
    BookmarkStore::instance()->save();
}

BookmarkMenu::BookmarkMenu(QAction *addBookmark, QWidget *parent) : QMenu(tr("&Bookmarks"), parent)
{
    setObjectName(QStringLiteral("menuBookmarks"));
    addAction(addBookmark);
    addSeparator();
    BookmarkStore::instance()->registerMenu(this);
    rebuild();
}

BookmarkMenu::~BookmarkMenu()
{
    // Not instance(), which would create a new store after reset(). Unregistering matters because
    // save() calls rebuild() through the stored pointers.
    if (g_store)
        g_store->unregisterMenu(this);
}

void BookmarkMenu::rebuild()
{
    // Deleting an action also takes it out of the menu. The add action and the separator stay, as
    // they are not in entries.
    qDeleteAll(entries);
    entries.clear();
    BookmarkModel *m = BookmarkStore::instance()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        QAction *a = addAction(m->item(r)->text());
        // Rows 0 to 8 get Ctrl+1 to Ctrl+9, row 9 gets Ctrl+0, later rows get none.
        if (r < 9)
            a->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(r + 1)));
        else if (r == 9)
            a->setShortcut(QKeySequence(QStringLiteral("Ctrl+0")));
        // The captured row holds until rows shift; the rebuild() from save() then makes new
        // actions.
        connect(a, &QAction::triggered, this, [this, r] { Q_EMIT itemActivated(r); });
        entries.append(a);
    }
}

QString AddBookmarkDialog::getTitle(const QString &proposed, QWidget *parent)
{
    AddBookmarkDialog d;
    // Without the flag, setParent() would embed the dialog in its parent instead of keeping it a
    // window.
    d.setParent(parent, Qt::Dialog);
    d.setWindowTitle(tr("Add Bookmark"));
    auto *label = new QLabel(tr("&Bookmark:"), &d);
    auto *entry = new QLineEdit(proposed, &d);
    entry->setObjectName(QStringLiteral("entryLabel"));
    entry->selectAll();
    label->setBuddy(entry);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    connect(box, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    auto *layout = new QVBoxLayout(&d);
    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(entry);
    layout->addLayout(row);
    layout->addWidget(box);
    // Cancel and an accepted empty field both give an empty string.
    return d.exec() == QDialog::Accepted ? entry->text() : QString();
}

} // namespace vesk
