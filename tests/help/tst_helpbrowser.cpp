/*
 * Drives the help browser and its bookmarks through their public calls and checks the selection,
 * page and list that result. main() makes the App and clears the stored preferences, then
 * initTestCase() writes the one HTML page the browser tests load. The browser window is shared
 * from test to test, so the bookmark tests delete it and reset the store before they set the
 * stored list they need.
 */
#include "vesk/app/app.h"
#include "vesk/app/helpbrowser.h"
#include "vesk/help/helpview.h"
#include "vesk/prefs/prefs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QtTest>

using namespace vesk;

class tst_HelpBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void findExtendsShrinksAndWraps();
    void emptyUrlKeepsThePage();
    void bookmarks();
    void oddStoredList();

private:
    QTemporaryDir dir;
    QString page;
};

// "group" stands at the very start and again, with a capital, in the third paragraph, so the tests
// can tell the two matches apart by position and by case. The file is closed on return, before a
// browser reads it.
void tst_HelpBrowser::initTestCase()
{
    page = dir.filePath("page.html");
    QFile f(page);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<html><head><title>Groups</title></head><body><p>group one</p><p>other</p>"
            "<p>Group two</p></body></html>");
}

void tst_HelpBrowser::findExtendsShrinksAndWraps()
{
    HelpBrowser *b = HelpBrowser::showHelp(QUrl::fromLocalFile(page));
    QVERIFY(b->view()->toPlainText().startsWith(QStringLiteral("group one")));
    b->startFind();
    // textCursor() returns a copy, so it is fetched anew for each check.
    auto selection = [&] { return b->view()->textCursor(); };
    b->findEntryTextEdited(QStringLiteral("g"));
    QCOMPARE(selection().selectionStart(), 0);
    b->findEntryTextEdited(QStringLiteral("gr"));
    QCOMPARE(selection().selectedText(), QStringLiteral("gr"));
    QCOMPARE(selection().selectionStart(), 0);
    b->findEntryTextEdited(QStringLiteral("group"));
    QCOMPARE(selection().selectedText(), QStringLiteral("group"));
    b->findEntryTextEdited(QStringLiteral("grou")); // shrinking keeps the place
    QCOMPARE(selection().selectedText(), QStringLiteral("grou"));
    QCOMPARE(selection().selectionStart(), 0);
    // The edits so far call the slot directly and do not touch the entry's own text; it is set
    // here before findNext(), which takes no argument.
    b->findEntryWidget()->setText(QStringLiteral("group"));
    b->findEntryTextEdited(QStringLiteral("group")); // extended again: the same place
    QCOMPARE(selection().selectionStart(), 0);
    b->findNext();
    // After "group one" and "other" with their paragraph ends, 9 + 1 + 5 + 1, the second match is
    // at 16.
    const int second = selection().selectionStart();
    QVERIFY(second > 0);
    QCOMPARE(selection().selectedText(), QStringLiteral("Group"));
    b->findNext(); // wraps to the first
    QCOMPARE(selection().selectionStart(), 0);
    b->findPrev(); // wraps to the last
    QCOMPARE(selection().selectionStart(), second);
    // Only the lower-case word matches now, so the search goes from "Group" round to the start.
    b->caseSensitiveBox()->setChecked(true);
    b->findNext();
    QCOMPARE(selection().selectionStart(), 0);
    // A text that is not found drops the old selection.
    b->findEntryTextEdited(QStringLiteral("nowhere"));
    QVERIFY(!selection().hasSelection());
    b->cancelFind();
}

void tst_HelpBrowser::emptyUrlKeepsThePage()
{
    HelpBrowser *b = HelpBrowser::showHelp(QUrl::fromLocalFile(page));
    HelpBrowser::showHelp(QUrl());
    QCOMPARE(b->view()->source(), QUrl::fromLocalFile(page));
    // A "gfile:" help link from GAP lands on the page and its anchor.
    HelpBrowser::showHelp(QUrl(QStringLiteral("gfile://") + page + QStringLiteral("#x")));
    // toLocalFile() leaves out the fragment, so this compares the file and not the anchor.
    QCOMPARE(b->view()->source().toLocalFile(), page);
}

void tst_HelpBrowser::bookmarks()
{
    delete HelpBrowser::instance(); // a fresh window on a fresh store
    BookmarkStore::reset();
    Prefs().setValue(Prefs::HelpBookmarks, QStringList());
    HelpBrowser *b = HelpBrowser::showHelp(QUrl::fromLocalFile(page));
    // Only the addresses are stored, so these pages need not exist.
    for (int i = 1; i <= 12; ++i)
        BookmarkStore::instance()->add(QStringLiteral("Mark %1").arg(i),
                                       QUrl::fromLocalFile(page + QString::number(i)));
    auto *menu = b->findChild<BookmarkMenu *>(QStringLiteral("menuBookmarks"));
    QVERIFY(menu);
    QList<QAction *> marks;
    // The menu may hold other actions, so the bookmarks are picked by their title.
    for (QAction *a : menu->actions()) {
        if (a->text().startsWith(QLatin1String("Mark ")))
            marks << a;
    }
    QCOMPARE(marks.size(), 12);
    // The first nine get Ctrl+1 to Ctrl+9, the tenth Ctrl+0, and those after it none.
    QCOMPARE(marks.at(0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+1")));
    QCOMPARE(marks.at(8)->shortcut(), QKeySequence(QStringLiteral("Ctrl+9")));
    QCOMPARE(marks.at(9)->shortcut(), QKeySequence(QStringLiteral("Ctrl+0")));
    QVERIFY(marks.at(10)->shortcut().isEmpty());
    const QStringList stored = Prefs().value(Prefs::HelpBookmarks);
    // Each bookmark is stored as two strings, title then address: 12 * 2 = 24.
    QCOMPARE(stored.size(), 24);
    QCOMPARE(stored.at(0), QStringLiteral("Mark 1"));

    auto *list = b->findChild<BookmarkList *>();
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select);
    list->deleteSelected(); // two selected: nothing
    QCOMPARE(list->model()->rowCount(), 12);
    list->selectionModel()->clearSelection();
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    list->deleteSelected();
    // With "Mark 1" gone, row 0 is "Mark 2", whose address ends in 2.
    QCOMPARE(list->model()->rowCount(), 11);
    QSignalSpy opened(list, &BookmarkList::urlActivated);
    list->activateBookmark(0);
    QCOMPARE(opened.last().first().toUrl(), QUrl::fromLocalFile(page + QStringLiteral("2")));
}

void tst_HelpBrowser::oddStoredList()
{
    delete HelpBrowser::instance();
    BookmarkStore::reset();
    // Two pairs and a title without an address: the leftover is dropped and the pairs before it
    // still load.
    Prefs().setValue(Prefs::HelpBookmarks, {"A", "file:///a", "B", "file:///b", "C"});
    BookmarkModel *m = BookmarkStore::instance()->model();
    QCOMPARE(m->rowCount(), 2);
    QCOMPARE(m->url(m->index(1, 0)), QUrl(QStringLiteral("file:///b")));
}

int main(int argc, char **argv)
{
    App app(argc, argv);
    // Otherwise closing the only window could end the application in the middle of the tests.
    app.setQuitOnLastWindowClosed(false);
    // Starts from empty preferences, whatever an earlier run stored.
    AppCore::settings(SettingsPrefs)->clear();
    tst_HelpBrowser tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_helpbrowser.moc"
