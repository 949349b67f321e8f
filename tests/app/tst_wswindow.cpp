/*
 * Exercises the worksheet windows of the application from outside: QtTest slots build real
 * windows, drive them through actions, dialogs, menus and key clicks, and check the resulting
 * files, settings, status bar texts and window states. main() creates one App that the whole run
 * shares, together with one temporary directory and the settings stores, so init() empties the
 * settings before a test and cleanup() destroys the windows left after it. Modal dialogs would
 * block a test, so a polling timer answers them or a callback replaces the question. Where a
 * session is needed, a small fake program or /bin/true takes the place of GAP. Slots run in the
 * order they are declared, which the first one relies on.
 */
#include "../worksheet/urlcatcher.h"
#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "tests/filemodes.h"
#include "vesk/app/app.h"
#include "vesk/app/appwindow.h"
#include "vesk/app/helpbrowser.h"
#include "vesk/app/prefsdialog.h"
#include "vesk/app/variablesdock.h"
#include "vesk/app/wswindow.h"
#include "vesk/base/fileutils.h"
#include "vesk/base/notices.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/gapvariables.h"
#include "vesk/session/sparegap.h"
#include "vesk/worksheet/recovery.h"
#include "vesk/worksheet/vwsarchive.h"
#include "vesk/worksheet/worksheet.h"
#include "vesk/worksheet/workspacetrust.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QXmlStreamWriter>
#include <QtTest>

#include <csignal>
#include <limits>
#include <sys/resource.h>

using namespace vesk;

namespace {
// Answers the next modal message box with `button` (and counts the boxes seen).
struct BoxAnswerer {
    // Applied only if the box has such a button; otherwise the box is ended with Ok, so a plain
    // notice cannot hang a test that expects a question.
    QMessageBox::StandardButton button;
    // Texts in the order the boxes were closed. Tests compare the whole list, so an empty list
    // also serves as proof that no question came up while the helper was alive.
    QStringList texts;
    // Window titles of the file dialogs that were dismissed. They are rejected without a name, so
    // a test that reaches one follows the path of a user who cancels.
    QStringList fileDialogs;
    QTimer timer;
    // Must be constructed before the call that opens a dialog: that call sits in a nested event
    // loop, and this timer firing inside the loop is what ends it.
    explicit BoxAnswerer(QMessageBox::StandardButton b) : button(b)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (box && box->isVisible()) {
                    texts << box->text();
                    // done() closes the box and makes its exec() return the given code. With
                    // Discard requested, a box offering Discard returns Discard, and a box
                    // offering just OK returns Ok.
                    box->done(box->button(button) ? button : QMessageBox::Ok);
                }
                // A preferences dialog that shows up meanwhile is rejected, so it writes no
                // settings through accept() and does not keep a nested loop running.
                if (auto *d = qobject_cast<PrefsDialog *>(w); d && d->isVisible())
                    d->reject();
                if (auto *f = qobject_cast<QFileDialog *>(w); f && f->isVisible()) {
                    fileDialogs << f->windowTitle();
                    f->reject();
                }
            }
        });
        timer.start();
    }
};

// A workspace archive holding `workspace` as its workspace member.
QString workspaceArchive(const QString &path, const QByteArray &workspace)
{
    // An empty worksheet is enough, as the callers care about the workspace member; it is
    // serialised to XML because the archive takes the sheet in that form.
    sarn::ws::Worksheet sheet;
    QByteArray xml;
    {
        QXmlStreamWriter writer(&xml);
        sheet.format(writer);
    }
    VwsWriter vws(path);
    // Failures are reported as a null string rather than through this text, so callers check
    // isEmpty() before they use the path.
    QString error;
    if (!vws.open(error))
        return QString();
    // The writer names the file for the workspace member once it is open, so open() has to come
    // before this line.
    QFile member(vws.workspaceFilename());
    // A short write counts as a failure too; otherwise the archive could hold a truncated
    // workspace whose hash differs from the one a test computes.
    if (!member.open(QIODevice::WriteOnly) || member.write(workspace) != workspace.size())
        return QString();
    // Closing flushes QFile's buffer, so the bytes are on disk before the archive is written.
    member.close();
    return vws.addWorksheet(xml, error) && vws.write(error) ? path : QString();
}

// Finds the open window whose worksheet carries this file name, comparing absolute paths. Returns
// null if there is none, which the tests use to see that opening was cancelled.
WsWindow *windowOf(const QString &path)
{
    for (WsWindow *w : WsWindow::worksheetWindows()) {
        if (w->ws()->filename() == QFileInfo(path).absoluteFilePath())
            return w;
    }
    return nullptr;
}

// Lists the window entries of a window's menu in menu order, with "*" appended to a checked one.
// Other actions, such as the maximize entry, are filtered out by their type, so "a.vws*" means the
// entry of a.vws is the checked one.
QStringList menuTexts(AppWindow *w)
{
    QStringList out;
    const auto actions = w->windowMenu()->actions();
    for (QAction *a : actions) {
        if (qobject_cast<WindowMenuAction *>(a))
            out << a->text() + (a->isChecked() ? "*" : "");
    }
    return out;
}
} // namespace

// One object serves the whole run, so its members live across tests. QtTest calls init() and
// cleanup() around each data row as well as around each plain test, which is why rows start with
// default settings and no leftover windows.
class tst_WsWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    // First: the program lookup reads PATH once per process.
    void gapNotFoundOnce();
    void windowMenu();
    void saveAsNames_data();
    void saveAsNames();
    void saveAsTypedExtension_data();
    void saveAsTypedExtension();
    void recentFiles();
    void geometryIsRemembered();
    void pageSetupIsKept();
    void closeFlow_data();
    void closeFlow();
    void quitWhileOneRefuses();
    void closeAndQuitWhileGapSaves_data();
    void closeAndQuitWhileGapSaves();
    void editsWhileGapSavesStayUnsaved();
    void preferencesDialog();
    void preferencesDialogColours();
    void preferencesDialogSpareGap();
    void listEditor();
    void printsToPdf();
    void variablesPanel();
    void workspaceQuestion_data();
    void workspaceQuestion();
    void workspaceQuestionBox();
    void workspaceFailedNotice();
    void refusedLinks_data();
    void refusedLinks();
    void stopButtonWhileBusy();
    void notRespondingOffersRestart();
    void runAllShortcutsAreFree();
    void runAndRecoveryPrefs_data();
    void runAndRecoveryPrefs();
    void runAllShowsProgressAndStops();
    void shortcutsAreDistinct();
    void helpEntriesPage();
    void helpWithoutGap();
    void readOnlyFileAsks_data();
    void readOnlyFileAsks();
    void saveErrorNamesItsCause();
    void distrustedStoreAsksAndSaysWhy();
    void noticesReachAWindow();

private:
    // Shared by the tests and not emptied between them, so tests use different file names, and a
    // test whose rows reuse a name has to prepare the file again itself.
    QTemporaryDir dir;
};

// Clears both stores, so a test sees default preferences and no remembered window sizes or recent
// files, whatever the previous test or row wrote.
void tst_WsWindow::init()
{
    AppCore::settings(SettingsPrefs)->clear();
    AppCore::settings(SettingsState)->clear();
}

// Runs after a failed test too, so tests may return early and leave their windows behind.
void tst_WsWindow::cleanup()
{
    // The callbacks installed by tests capture local variables by reference. They must be dropped
    // here, before a later load or save could call into a stack frame that is gone.
    WsWindow::setWorkspaceAsker({});
    WsWindow::setReadOnlyQuestion({});
    for (WsWindow *w : WsWindow::worksheetWindows()) {
        w->ws()->setModified(false);
        // A worksheet whose GAP runs still signals its window while the window is destroyed.
        QObject::disconnect(w->ws(), nullptr, w, nullptr);
        delete w;
    }
}

void tst_WsWindow::windowMenu()
{
    // b is created before a, so the expected order "a.vws", "b.vws" cannot come from the order of
    // creation.
    auto *b = new WsWindow;
    auto *a = new WsWindow;
    b->setWindowFilePath(dir.filePath("b.vws"));
    a->setWindowFilePath(dir.filePath("a.vws"));
    // Polled, since the menu need not be up to date at the moment the file path changes.
    QTRY_COMPARE(menuTexts(a), (QStringList{"a.vws*", "b.vws"}));
    QCOMPARE(menuTexts(b), (QStringList{"a.vws", "b.vws*"}));
    b->setWindowModified(true);
    // The bullet marks the modified window in the other window's menu as well, while the check
    // mark stays with the menu's own window.
    QCOMPARE(menuTexts(a), (QStringList{"a.vws*", QStringLiteral("\u25cf b.vws")}));
    // The own entry stays checked.
    for (QAction *act : a->windowMenu()->actions()) {
        // Imitates a click on the checked entry, which toggles a checkable action off; the menu
        // has to set it again.
        if (act->isChecked())
            act->setChecked(false);
    }
    QCOMPARE(menuTexts(a).first(), QStringLiteral("a.vws*"));
    // The position matters: the entry at index 1 is the one whose text switches between Maximize
    // and Restore with the window state.
    QAction *zoom = a->windowMenu()->actions().at(1);
    QCOMPARE(zoom->text(), QStringLiteral("Maximize"));
    a->showMaximized();
    QTRY_COMPARE(zoom->text(), QStringLiteral("Restore"));
}

void tst_WsWindow::saveAsNames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("worksheet") << "/d/report.vws"
                               << "/d/report";
    QTest::newRow("workspace") << "/d/report.vwp"
                               << "/d/report";
    QTest::newRow("gap source") << "/d/prog.g"
                                << "/d/prog";
    // With no file name there is nothing to derive a name from, so the fallback passed by the
    // caller is returned unchanged.
    QTest::newRow("untitled") << ""
                              << "Untitled";
}

void tst_WsWindow::saveAsNames()
{
    QFETCH(QString, file);
    QFETCH(QString, proposed);
    // The extension is cut off and the directory kept, so "/d/report.vwp" proposes "/d/report" and
    // the extension can follow from the filter chosen later.
    QCOMPARE(WsWindow::proposedName(file, QStringLiteral("Untitled")), proposed);
    // Holds for each row, although the row before ended with the format set to "worksheet",
    // because init() clears the preferences in between.
    QCOMPARE(WsWindow::saveFilters().first(), QStringLiteral("VESK Workspace (*.vwp)"));
    // The preferred format moves to the front of the filters; the remaining two keep their order.
    Prefs().setValue(Prefs::GapFileFormat, QStringLiteral("worksheet"));
    QCOMPARE(
        WsWindow::saveFilters(),
        (QStringList{"VESK Worksheet (*.vws)", "VESK Workspace (*.vwp)", "GAP Source Code (*.g)"}));
}

void tst_WsWindow::saveAsTypedExtension_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("target");
    // Carried as int, so the enum needs no metatype declaration to be a test column.
    QTest::addColumn<int>("format");
    const QString workspace = QStringLiteral("VESK Workspace (*.vwp)");
    const QString worksheet = QStringLiteral("VESK Worksheet (*.vws)");
    const QString source = QStringLiteral("GAP Source Code (*.g)");
    QTest::newRow("worksheet name under the workspace filter")
        << "/d/ws1.vws" << workspace << "/d/ws1.vws" << int(WorksheetFile);
    QTest::newRow("workspace name under the worksheet filter")
        << "/d/ws1.vwp" << worksheet << "/d/ws1.vwp" << int(WorkspaceFile);
    // The extension is matched without regard to case, and the name keeps the spelling the user
    // typed: "/d/prog.G" stays as it is.
    QTest::newRow("gap source, any case")
        << "/d/prog.G" << workspace << "/d/prog.G" << int(GapSourceFile);
    QTest::newRow("no extension: the filter's")
        << "/d/notes" << worksheet << "/d/notes.vws" << int(WorksheetFile);
    QTest::newRow("no extension, source filter")
        << "/d/prog" << source << "/d/prog.g" << int(GapSourceFile);
    // An extension that names no known format leaves the decision to the filter, and nothing is
    // appended: the result is "/d/notes.txt" holding GAP source, not "/d/notes.txt.g".
    QTest::newRow("another extension is kept")
        << "/d/notes.txt" << source << "/d/notes.txt" << int(GapSourceFile);
    // The part after the last slash decides. Searching the whole path for a dot would take
    // "2/notes" for an extension and leave out ".vwp".
    QTest::newRow("a dot in a directory is no extension")
        << "/d/v1.2/notes" << workspace << "/d/v1.2/notes.vwp" << int(WorkspaceFile);
}

void tst_WsWindow::saveAsTypedExtension()
{
    QFETCH(QString, chosen);
    QFETCH(QString, filter);
    QFETCH(QString, target);
    QFETCH(int, format);
    // An out parameter of saveTarget(). The rows that expect another format show that it is really
    // written and not left at this initial value.
    FileFormat f = WorkspaceFile;
    QCOMPARE(WsWindow::saveTarget(chosen, filter, &f), target);
    QCOMPARE(int(f), format);
}

void tst_WsWindow::recentFiles()
{
    auto *w = new WsWindow;
    // Eleven names go into a list that keeps ten, newest first, so file1 drops out and file11 to
    // file2 remain.
    for (int i = 1; i <= 11; ++i)
        RecentMenu::addFile(QStringLiteral("/d/file%1.vws").arg(i));
    // Adding a name that is already listed moves it to the front without a duplicate: the order
    // becomes 5, 11, 10, 9, 8, 7, 6, 4, 3, 2, still ten entries ending with file2.
    RecentMenu::addFile(QStringLiteral("/d/file5.vws"));
    const QStringList files = RecentMenu::files();
    QCOMPARE(files.size(), 10);
    QCOMPARE(files.first(), QStringLiteral("/d/file5.vws"));
    QCOMPARE(files.last(), QStringLiteral("/d/file2.vws"));
    auto *menu = w->findChild<RecentMenu *>();
    QVERIFY(menu);
    // Polled because the menu is refreshed after the list changes, not necessarily within the
    // call. Its entries show the bare file name with a number from 1.
    QTRY_COMPARE(menu->actions().first()->text(), QStringLiteral("&1. file5.vws"));
    QCOMPARE(menu->actions().at(9)->text(), QStringLiteral("&10. file2.vws"));
    RecentMenu::clear();
    QTRY_VERIFY(!menu->isEnabled());
}

void tst_WsWindow::geometryIsRemembered()
{
    auto *w = new WsWindow;
    w->show();
    w->resize(640, 470);
    QTRY_COMPARE(w->size(), QSize(640, 470));
    QVERIFY(w->close());
    // Waits until the first window is really gone, so the second can take its size only from what
    // closing left behind.
    QTRY_VERIFY(WsWindow::worksheetWindows().isEmpty());
    auto *again = new WsWindow;
    QCOMPARE(again->size(), QSize(640, 470));
}

void tst_WsWindow::pageSetupIsKept()
{
    // This printer is shared by the windows and outlives the test, so its orientation has to be
    // put back at the end; clearing the settings in init() would not do that.
    QPrinter *p = TextEditWindow::printer();
    p->setPageOrientation(QPageLayout::Landscape);
    savePrinter();
    QVariantMap map;
    // The preference holds a QVariantMap serialised with QDataStream, so it has to be read back
    // the same way.
    QDataStream in(Prefs().value(Prefs::PrintPageSetup));
    in >> map;
    QCOMPARE(map.value("version").toString(), QStringLiteral("1.0"));
    // 1 is the numeric value of QPageLayout::Landscape; Portrait is 0, so a lost setting would
    // read as 0 here.
    QCOMPARE(map.value("orientation").toInt(), 1);
    p->setPageOrientation(QPageLayout::Portrait);
    savePrinter();
}

void tst_WsWindow::closeFlow_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("discard") << int(QMessageBox::Discard) << true;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
    // Save on a never-saved worksheet asks for a name; cancelling that keeps the window.
    QTest::newRow("save, then cancel the name") << int(QMessageBox::Save) << false;
}

void tst_WsWindow::closeFlow()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    auto *w = new WsWindow;
    w->show();
    w->ws()->setModified(true);
    // Has to exist before close(), which does not return until the question about unsaved changes
    // is answered.
    BoxAnswerer answerer{QMessageBox::StandardButton(answer)};
    // close() returns whether the window accepted the close event, so false stands for a close
    // that was called off.
    QCOMPARE(w->close(), closes);
    QCOMPARE(answerer.texts,
             QStringList{"Do you want to save changes to this document before closing?"});
    if (!closes)
        QVERIFY(w->isVisible());
    // The Save answer leads to a file dialog, because the worksheet has no name yet. The helper
    // rejects that dialog, and the window must then stay open with its changes.
    if (answer == QMessageBox::Save)
        QCOMPARE(answerer.fileDialogs, QStringList{"Save As"});
}

void tst_WsWindow::closeAndQuitWhileGapSaves_data()
{
    QTest::addColumn<bool>("closeAfter");
    QTest::newRow("save") << false;
    QTest::newRow("save, then close") << true;
}

// GAP saves its workspace while the window goes on: closing it, quitting or saving again wait
// for that save, which then writes the whole file (and closes the window when asked to).
void tst_WsWindow::closeAndQuitWhileGapSaves()
{
    QFETCH(bool, closeAfter);
    auto *w = new WsWindow;
    // The window may be deleted once it closes, so the later check goes through a guarded pointer
    // that becomes null instead of dangling.
    const QPointer<WsWindow> alive(w);
    // Must be set before start(), which is when the session needs its command. The argument
    // selects the behaviour of the fake program, here one that can save workspaces.
    w->ws()->session()->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), QStringLiteral("workspaces")};
        return cmd;
    });
    w->show();
    w->ws()->start();
    QTRY_COMPARE(w->ws()->gapState(), GapProcess::InPrompt);
    w->ws()->setModified(true);
    const QString path = dir.filePath(QStringLiteral("saving.vwp"));
    // Both rows use the same name. Without the removal, the second row could unpack the archive
    // left by the first and pass without saving anything.
    QFile::remove(path);
    QSignalSpy saved(w->ws(), &Worksheet::savingFinished);
    w->saveFile(path, closeAfter, false);
    // saveFile() has returned while the save is still under way; the checks below depend on being
    // inside this interval.
    QCOMPARE(w->ws()->docState(), Worksheet::Saving);
    // Would answer Discard if a box came up. The document is modified, so closing it would
    // normally ask; the empty list below shows that the save in progress takes the place of the
    // question.
    BoxAnswerer answerer{QMessageBox::Discard};
    // The close is refused for now, and the quit and the repeated save below are made in the same
    // interval. None of them may hide the window, open a box or end the save early.
    QVERIFY(!w->close());
    App::instance()->maybeQuit();
    w->saveFile(path, false, false);
    QVERIFY(w->isVisible());
    QVERIFY(answerer.texts.isEmpty());
    QVERIFY(saved.isEmpty());

    QTRY_COMPARE(saved.size(), 1);
    // The signal carries success first and the error text second, so a failure prints its cause.
    QVERIFY2(saved.first().at(0).toBool(), qPrintable(saved.first().at(1).toString()));
    VwsReader reader(path);
    QString error;
    QVERIFY2(reader.unpack(error), qPrintable(error));
    QFile workspace(reader.workspaceFilename());
    QVERIFY(workspace.open(QIODevice::ReadOnly));
    // These are the bytes the fake program writes as its workspace. Finding them in the unpacked
    // archive shows that the file was put together after that program had finished.
    QCOMPARE(workspace.readAll(), QByteArray("fake workspace\n"));
    if (closeAfter) {
        // Either outcome counts as closed, as the window may be hidden first and deleted later, or
        // already deleted when this is checked.
        QTRY_VERIFY(!alive || !alive->isVisible());
    } else {
        // Gives a close that was wrongly postponed by the earlier close() or maybeQuit() time to
        // happen before the window is checked.
        QTest::qWait(100);
        QVERIFY(w->isVisible());
        QVERIFY(!w->ws()->isModified());
        QCOMPARE(w->ws()->docState(), Worksheet::Idle);
    }
    // Still one: the second saveFile() call made during the save did not lead to another one
    // afterwards.
    QCOMPARE(saved.size(), 1);
    QVERIFY(answerer.texts.isEmpty());
}

// The file holds the worksheet as it was when the save began; what is typed meanwhile stays
// unsaved.
void tst_WsWindow::editsWhileGapSavesStayUnsaved()
{
    auto *w = new WsWindow;
    Worksheet *ws = w->ws();
    ws->session()->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), QStringLiteral("workspaces")};
        return cmd;
    });
    w->show();
    ws->start();
    QTRY_COMPARE(ws->gapState(), GapProcess::InPrompt);
    // Key clicks go to the text cursor, so it has to be inside an input before anything is typed.
    QTRY_VERIFY(ws->isInInput());
    QTest::keyClicks(ws, QStringLiteral("before;"));
    const QString path = dir.filePath(QStringLiteral("edited.vwp"));
    QSignalSpy saved(ws, &Worksheet::savingFinished);
    ws->save(path, WorkspaceFile);
    // Typed after save() has returned but before savingFinished, so it belongs to the document and
    // not to the snapshot being written.
    QTest::keyClicks(ws, QStringLiteral(" after;"));
    QTRY_COMPARE(saved.size(), 1);
    QVERIFY(saved.first().at(0).toBool());
    // Finishing the save must not clear the modified state, or " after;" could be lost on closing
    // without a question.
    QVERIFY(ws->isModified());
    // The worksheet takes the new file name although it has unsaved edits, so the next plain save
    // goes to this file.
    QCOMPARE(ws->filename(), QFileInfo(path).absoluteFilePath());
    VwsReader reader(path);
    QString error;
    QVERIFY2(reader.unpack(error), qPrintable(error));
    QFile xml(reader.worksheetFilename());
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QByteArray text = xml.readAll();
    // Both halves are needed: the text from before the save has to be in the file, and the later
    // text must be missing from it.
    QVERIFY2(text.contains("before;") && !text.contains("after;"), text.constData());
}

void tst_WsWindow::quitWhileOneRefuses()
{
    auto *stays = new WsWindow;
    auto *goes = new WsWindow;
    stays->show();
    goes->show();
    // Just this window has changes, so it alone asks. The other one has nothing to save, which is
    // why exactly one box is expected.
    stays->ws()->setModified(true);
    BoxAnswerer answerer{QMessageBox::Cancel};
    App::instance()->maybeQuit();
    // The refusing window stays, and so does the application (the quit stops there).
    QTest::qWait(50);
    QVERIFY(WsWindow::worksheetWindows().contains(stays));
    QVERIFY(stays->isVisible());
    QCOMPARE(answerer.texts.size(), 1);
}

void tst_WsWindow::preferencesDialog()
{
    // Looks at the stored keys directly, because reading through Prefs would return a default for
    // a missing key and hide whether something was written.
    QSettings *file = AppCore::settings(SettingsPrefs);
    {
        // A default GAP is installed here: OK without changes writes nothing.
        auto *d = new PrefsDialog;
        auto *useDefault = d->findChild<QCheckBox *>("buttonUseDefaultGap");
        QVERIFY(useDefault->isEnabled() && useDefault->isChecked());
        // The directory field is editable exactly while the default GAP is off; the two toggles
        // below check both directions and return to the initial state.
        QVERIFY(!d->findChild<QLineEdit *>("entryGapDir")->isEnabled());
        useDefault->setChecked(false);
        QVERIFY(d->findChild<QLineEdit *>("entryGapDir")->isEnabled());
        useDefault->setChecked(true);
        d->accept();
        QCOMPARE(file->allKeys(), QStringList());
    }
    {
        // An executable in a BIN directory fills the GAP directory; the worksheet radio goes in.
        QDir().mkpath(dir.filePath("gap/BIN"));
        // The file stays empty and is not run; its place under BIN is what the dialog works from.
        QFile exe(dir.filePath("gap/BIN/gap"));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();
        auto *d = new PrefsDialog;
        d->findChild<QCheckBox *>("buttonUseDefaultGap")->setChecked(false);
        d->setGapExe(dir.filePath("gap/BIN/gap"));
        // For ".../gap/BIN/gap" the field shows the parent of BIN with a trailing slash,
        // ".../gap/". The preference checked below holds the same directory without the slash.
        QCOMPARE(d->findChild<QLineEdit *>("entryGapDir")->text(), dir.filePath("gap") + "/");
        d->findChild<QRadioButton *>("radioWorksheet")->setChecked(true);
        d->accept();
        QCOMPARE(Prefs().value(Prefs::GapExe), dir.filePath("gap/BIN/gap"));
        QCOMPARE(Prefs().value(Prefs::GapRootDir), dir.filePath("gap"));
        // Shows that the radio button reached the preference that orders the save filters, not
        // just the dialog's own state.
        QCOMPARE(WsWindow::saveFilters().first(), QStringLiteral("VESK Worksheet (*.vws)"));
        QVERIFY(!Prefs().value(Prefs::GapUseDefault));
    }
}

void tst_WsWindow::preferencesDialogColours()
{
    QSettings *file = AppCore::settings(SettingsPrefs);
    // Set before the dialog is constructed, so that the button starts out with a colour that is
    // not the default.
    Prefs().setValue(Prefs::HighlightString, QStringLiteral("#010203"));
    auto *d = new PrefsDialog;
    auto *strings = d->findChild<QPushButton *>("buttonColourString");
    QVERIFY(strings->styleSheet().contains(QLatin1String("#010203")));
    d->findChild<QPushButton *>("buttonDefaultColours")->click();
    QVERIFY(strings->styleSheet().contains(Prefs::defaultValue(Prefs::HighlightString)));
    d->accept();
    // A colour equal to its default is stored as a missing key rather than as a copy of the value,
    // so the key written above has to be gone after accept().
    QVERIFY(!file->contains(Prefs::key(Prefs::HighlightString)));
}

void tst_WsWindow::preferencesDialogSpareGap()
{
    SpareGap spare;
    GapSession session;
    session.setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), QStringLiteral("normal")};
        return cmd;
    });
    session.start();
    // The spare becomes ready in the background after the session has started, hence the polling.
    QTRY_VERIFY(spare.isReady());
    AboutDialog about;
    auto *line = about.findChild<QLabel *>("labelSpareGap");
    QVERIFY(line->text().contains(QLatin1String("MB in memory")));
    // Turned off in the dialog, the spare goes at once.
    auto *d = new PrefsDialog;
    auto *keep = d->findChild<QCheckBox *>("buttonSpareGap");
    QVERIFY(keep->isChecked());
    keep->setChecked(false);
    d->accept();
    QVERIFY(!Prefs().value(Prefs::GapSpare));
    // Checked without waiting: the spare has to be dropped within accept().
    QVERIFY(!spare.hasSpare());
    // The About dialog was opened before the change, and its existing label has to follow; it is
    // not built anew.
    QCOMPARE(line->text(), QStringLiteral("Spare GAP: off"));
}

void tst_WsWindow::listEditor()
{
    EditFileListDialog d({"/a", "/b"}, true, nullptr);
    auto *up = d.findChild<QPushButton *>("buttonUp");
    auto *down = d.findChild<QPushButton *>("buttonDown");
    auto *remove = d.findChild<QPushButton *>("buttonRemove");
    auto *open = d.findChild<QPushButton *>("buttonOpen");
    QCOMPARE(d.view()->currentIndex().row(), 1); // the last entry
    QVERIFY(up->isEnabled() && !down->isEnabled());
    // Moves "/b" above "/a", and the selection moves along with it: it is now in the first row, so
    // Up is disabled and Down enabled.
    d.on_buttonUp_clicked();
    QCOMPARE(d.list(), (QStringList{"/b", "/a"}));
    QVERIFY(!up->isEnabled() && down->isEnabled());
    // New paths go in directly after the current entry, so with "/b" current in row 0 the list
    // becomes "/b", "/c", "/a" and not "/b", "/a", "/c".
    d.addPaths({"/c"});
    QCOMPARE(d.list(), (QStringList{"/b", "/c", "/a"}));
    d.on_buttonRemove_clicked();
    // Removing leaves no current entry, although two paths are still listed, so no button has
    // anything to act on.
    QVERIFY(!open->isEnabled() && !remove->isEnabled() && !up->isEnabled() && !down->isEnabled());
    // Calling the slot without a current entry must log this message and do nothing else. QtTest
    // fails the test if an announced message does not arrive.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("on_buttonRemove_clicked.*idx.isValid"));
    d.on_buttonRemove_clicked();
}

void tst_WsWindow::gapNotFoundOnce()
{
    // With the default GAP off and an empty PATH lookup, there is no GAP to be found, which is the
    // state checkGap() has to report.
    Prefs().setValue(Prefs::GapUseDefault, false);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    // The lookup result is cached for the process, so a changed PATH has no effect until the cache
    // is reset; the same holds for the way back below.
    resetProgramLookup();
    BoxAnswerer answerer{QMessageBox::Ok};
    App::instance()->checkGap();
    App::instance()->checkGap();
    // Everything is restored before the first check. A failing check returns from the function at
    // once and would otherwise leave the later tests without a usable PATH.
    qputenv("PATH", path);
    resetProgramLookup();
    Prefs().setValue(Prefs::GapUseDefault, true);
    // Two calls, one box: the second checkGap() stays silent although GAP is still missing.
    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY(answerer.texts.first().startsWith(QStringLiteral("GAP not found")));
}

void tst_WsWindow::printsToPdf()
{
    auto *w = new WsWindow;
    sarn::ws::TextDocument *doc = w->ws()->document();
    auto *p = new sarn::ws::PromptBlock;
    doc->appendBlock(p);
    p->append(QStringLiteral("Size(SymmetricGroup(5));"));
    auto *o = new sarn::ws::OutputBlock(0);
    doc->appendBlock(o);
    // The false marks the text as plain; refusedLinks() passes true to have its anchor taken as
    // markup.
    o->addText(QStringLiteral("120"), false);
    auto *t = new sarn::ws::TextBlock;
    doc->appendBlock(t);
    t->append(QStringLiteral("The order of the symmetric group"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir.filePath("sheet.pdf");
    printer.setOutputFileName(pdf);
    // Printing the text widget itself gives the bare document, without prompts; printTo() below is
    // the path that adds them.
    w->textWidget()->print(&printer);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, "-"});
    // Also false if pdftotext cannot be started, so the test needs that program installed. The "-"
    // argument sends the extracted text to standard output.
    QVERIFY(text.waitForFinished());
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("Size(SymmetricGroup(5));")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("120")));
    QVERIFY(out.contains(QStringLiteral("The order of the symmetric group")));

    // Printed from the window: GAP's prompt marks the input, and the document stays as it was.
    const QString marked = dir.filePath("marked.pdf");
    printer.setOutputFileName(marked);
    w->printTo(&printer);
    text.start(QStringLiteral("pdftotext"), {marked, "-"});
    QVERIFY(text.waitForFinished());
    const QString withPrompts = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(withPrompts.contains(QStringLiteral("gap> Size(SymmetricGroup(5));")),
             qPrintable(withPrompts));
    // The prompt belongs to inputs; the result "120" must not get one.
    QVERIFY(!withPrompts.contains(QStringLiteral("gap> 120")));
    // The prompts may exist in the printed copy only. If they were inserted into the live block,
    // they would show up here and be saved with the worksheet.
    QCOMPARE(p->text(), QStringLiteral("Size(SymmetricGroup(5));"));
}

void tst_WsWindow::variablesPanel()
{
    auto *w = new WsWindow;
    w->show();
    auto *dock = w->findChild<VariablesDock *>();
    QVERIFY(dock);
    QVERIFY(dock->isHidden()); // off by default, in the View menu
    QStringList viewMenu;
    for (QAction *a : w->menuBar()->actions()) {
        if (a->text() == QLatin1String("&View"))
            for (QAction *b : a->menu()->actions())
                viewMenu << b->text();
    }
    QVERIFY2(viewMenu.contains(QStringLiteral("Variables")), qPrintable(viewMenu.join(',')));
    // Uses the same toggle action a user reaches through the View menu, so the entry and the dock
    // are tested together.
    dock->toggleViewAction()->trigger();
    QVERIFY(dock->isVisible());

    // The session's reports fill the list; a double click puts the name at the cursor.
    Worksheet *ws = w->ws();
    // A report has one variable per line, the name and its description separated by a tab. These
    // two lines give two rows, with "G" as the name in the first and the rest of its line as the
    // tooltip.
    ws->session()->variables()->update("G\tgroup: Sym( [ 1 .. 4 ] )\nx\tinteger: 1\n");
    QCOMPARE(dock->view()->model()->rowCount(), 2);
    auto *block = new sarn::ws::PromptBlock;
    ws->document()->appendBlock(block);
    ws->setTextCursor(block->startCursor());
    const QModelIndex first = dock->view()->model()->index(0, 0);
    QCOMPARE(first.data(Qt::ToolTipRole).toString(), QStringLiteral("group: Sym( [ 1 .. 4 ] )"));
    // The signal is emitted directly, so the test does not depend on where the row is drawn.
    Q_EMIT dock->view()->doubleClicked(first);
    QCOMPARE(block->text(), QStringLiteral("G"));
    // One undo takes the whole name out again, so the insertion is an ordinary edit in the
    // worksheet's undo history.
    ws->undo();
    QCOMPARE(block->text(), QString());
}

void tst_WsWindow::workspaceQuestion_data()
{
    QTest::addColumn<QString>("via");
    QTest::addColumn<int>("answer"); // -1: saved by this user, nothing asked
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("notice");
    const int load = int(WorkspaceChoice::Load);
    const int sheetOnly = int(WorkspaceChoice::WorksheetOnly);
    const int cancel = int(WorkspaceChoice::Cancel);
    const QString fresh = QStringLiteral("Workspace not loaded: GAP started fresh");
    QTest::newRow("load") << "open" << load << true << true << "";
    QTest::newRow("worksheet only") << "open" << sheetOnly << true << false << fresh;
    QTest::newRow("cancel") << "open" << cancel << false << false << "";
    // The asker must not be called at all in this row; the workspace is loaded without a question
    // and without a notice.
    QTest::newRow("saved by this user") << "open" << -1 << true << true << "";
    QTest::newRow("from Recent Files") << "recent" << sheetOnly << true << false << fresh;
    QTest::newRow("from the command line") << "command line" << sheetOnly << true << false << fresh;
    QTest::newRow("cancel from Recent Files") << "recent" << cancel << false << false << "";
}

// Every way of opening a workspace archive asks about one this user did not save.
void tst_WsWindow::workspaceQuestion()
{
    QFETCH(QString, via);
    QFETCH(int, answer);
    QFETCH(bool, opened);
    QFETCH(bool, loaded);
    QFETCH(QString, notice);
    // A stand-in GAP: only the command line it gets matters here.
    Prefs().setValue(Prefs::GapUseDefault, false);
    Prefs().setValue(Prefs::GapExe, QStringLiteral("/bin/true"));
    // The row's tag makes the bytes, and with them the hash, different in each row. Otherwise the
    // entry added in the "saved by this user" row would also cover later rows, and they would not
    // ask.
    const QByteArray workspace = QByteArray("workspace of ") + QTest::currentDataTag();
    const QString path =
        workspaceArchive(dir.filePath(QTest::currentDataTag() + QStringLiteral(".vwp")), workspace);
    QVERIFY(!path.isEmpty());
    // Known workspaces are identified by the SHA-256 of their content in hex, not by file name, so
    // the hash is taken over the very bytes put into the archive.
    if (answer < 0)
        QVERIFY(WorkspaceTrust().add(
            QCryptographicHash::hash(workspace, QCryptographicHash::Sha256).toHex()));
    QStringList asked;
    WsWindow::setWorkspaceAsker([&](QWidget *, const QString &file) {
        asked << file;
        return WorkspaceChoice(answer);
    });
    BoxAnswerer answerer{QMessageBox::Ok};
    if (via == "recent") {
        auto *host = new WsWindow;
        RecentMenu::addFile(path);
        auto *menu = host->findChild<RecentMenu *>();
        // Refreshed by hand so the first action is the file just added; the refresh that follows a
        // change of the list may come later.
        menu->updateMenu();
        menu->actions().first()->trigger();
    } else if (via == "command line") {
        App::instance()->open(path);
    } else {
        WsWindow::loadFile(path, nullptr);
    }
    // Asked exactly once and with the absolute path, whichever way the file was opened.
    QCOMPARE(asked, answer < 0 ? QStringList() : QStringList{QFileInfo(path).absoluteFilePath()});
    QCOMPARE(answerer.texts, QStringList()); // no error box
    WsWindow *w = windowOf(path);
    QCOMPARE(w != nullptr, opened);
    // After Cancel there is no window, and the checks below would dereference null.
    if (!opened)
        return;
    QCOMPARE(RecentMenu::files().first(), QFileInfo(path).absoluteFilePath());
    auto *gap = w->ws()->findChild<GapProcess *>();
    QVERIFY(gap);
    // The flag in the prepared command shows whether GAP is told to load the workspace, so the
    // decision can be checked although /bin/true loads nothing.
    QCOMPARE(bool(gap->command().flags & GapCommand::ExplicitWorkspace), loaded);
    QCOMPARE(w->workspaceNotice(), notice);
    QCOMPARE(w->ws()->fileFormat(), WorkspaceFile);
}

// The question itself: what it says and what its buttons do.
void tst_WsWindow::workspaceQuestionBox()
{
    Prefs().setValue(Prefs::GapUseDefault, false);
    Prefs().setValue(Prefs::GapExe, QStringLiteral("/bin/true"));
    const QString path = workspaceArchive(dir.filePath("asked.vwp"), "someone else's workspace");
    QVERIFY(!path.isEmpty());
    QString text;
    QStringList buttons;
    // BoxAnswerer works with standard buttons, but the choices here are told apart by their text,
    // so this test polls with its own timer. The timer is declared after the variables its
    // callback writes to, and so is destroyed before them.
    QTimer timer;
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (!box || !box->isVisible())
                continue;
            text = box->text();
            for (QAbstractButton *b : box->buttons()) {
                buttons << b->text();
                // The click ends the modal loop inside loadFile(); without it that call would not
                // return.
                if (b->text() == QLatin1String("Open worksheet only"))
                    b->click();
            }
        }
    });
    timer.start();
    WsWindow::loadFile(path, nullptr);
    timer.stop();
    QCOMPARE(text,
             QStringLiteral(
                 "This file holds a GAP workspace; loading it runs the GAP code saved in it."));
    // The order of buttons in a message box depends on the platform's style, so the texts are
    // compared sorted.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Cancel", "Load workspace", "Open worksheet only"}));
    WsWindow *w = windowOf(path);
    QVERIFY(w);
    QCOMPARE(w->workspaceNotice(), QStringLiteral("Workspace not loaded: GAP started fresh"));
}

// A workspace that did not load: a lasting word in the status bar and a box that does not block.
void tst_WsWindow::workspaceFailedNotice()
{
    auto *w = new WsWindow;
    w->show();
    const QString panic =
        QStringLiteral("Panic in src/saveload.c:126: Unexpected End of File in Load");
    // The signal is emitted by hand, so the window's reaction is tested without a GAP that really
    // fails.
    Q_EMIT w->ws()->workspaceFailed(panic);
    QCOMPARE(w->workspaceNotice(),
             QStringLiteral("Workspace could not be loaded: GAP started fresh (") + panic + ")");
    auto *notice = w->statusBar()->findChild<QLabel *>("workspaceNotice");
    QVERIFY(notice && notice->isVisible());
    // A temporary message covers ordinary status bar widgets but not permanent ones, so the notice
    // staying visible shows it is not replaced by the next state change.
    w->statusBar()->showMessage(QStringLiteral("Busy"));
    QVERIFY(notice->isVisible());
    auto *box = w->findChild<QMessageBox *>("workspaceFailedBox");
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(box->informativeText().contains(
        "The document is shown, but GAP started without the saved state"));
    QVERIFY(box->text().endsWith("GAP said: " + panic));
    // The box quotes output from GAP, which must appear literally and not be interpreted as rich
    // text.
    QCOMPARE(box->textFormat(), Qt::PlainText);
    // Once saved, the file holds this session's state again.
    w->savingFinished(true, QString());
    QCOMPARE(w->workspaceNotice(), QString());
    QVERIFY(!notice->isVisible());
    box->close();
}

void tst_WsWindow::refusedLinks_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("opened");  // what reaches the desktop
    QTest::addColumn<QString>("message"); // the status bar's word; empty: unchanged
    QTest::newRow("local file") << "file:///etc/passwd"
                                << ""
                                << "Refused to open link: file:///etc/passwd (scheme not allowed)";
    QTest::newRow("network share")
        << "smb://server/share"
        << ""
        << "Refused to open link: smb://server/share (scheme not allowed)";
    QTest::newRow("help page") << "gfile:/usr/share/gap/doc/ref/chap1.html"
                               << "gfile:///usr/share/gap/doc/ref/chap1.html"
                               << "";
    QTest::newRow("help topic") << "ghelp:Size"
                                << "ghelp:Size"
                                << "";
    // A file position GAP did not name in this worksheet's errors (one saved in a file, say).
    QTest::newRow("source GAP did not name")
        << "gapsource:/etc/passwd#1"
        << ""
        << "Refused to open link: gapsource:/etc/passwd#1 (not a file GAP named here)";
    QTest::newRow("web page") << "https://www.gap-system.org/"
                              << "https://www.gap-system.org/"
                              << "";
    // The link has 13 + 1000 + 4 = 1017 characters. The message keeps the first 100 and the last
    // 99 with an ellipsis between them, 200 in all, so both the server and the end of the path
    // remain readable.
    const QString longLink = "smb://server/" + QString(1000, 'a') + "/end";
    QTest::newRow("long link") << longLink << ""
                               << "Refused to open link: " + longLink.left(100) + QChar(0x2026)
                                      + longLink.right(99) + " (scheme not allowed)";
}

// A click on a link in the window's worksheet.
void tst_WsWindow::refusedLinks()
{
    QFETCH(QString, href);
    QFETCH(QString, opened);
    QFETCH(QString, message);
    auto *w = new WsWindow;
    w->show();
    Worksheet *ws = w->ws();
    auto *out = new sarn::ws::OutputBlock(0);
    ws->document()->appendBlock(out);
    // Escaped so that a link containing quotes or "&" stays one attribute value and reaches the
    // window as written in the row.
    out->addText("see <a href=\"" + href.toHtmlEscaped() + "\">the link</a>", true);
    QTextCursor c = out->startCursor();
    // "see " takes positions 0 to 3, so offset 6 lies inside "the link" and the click below hits
    // the anchor and not the text before it.
    c.setPosition(c.position() + 6);
    const QPoint at = ws->cursorRect(c).center();
    QVERIFY(!ws->anchorAt(at).isEmpty());
    // Takes the place of the desktop for these schemes. It also covers "file" and "smb", so a link
    // that should have been refused would be recorded here instead of being opened.
    UrlCatcher catcher{"gfile", "ghelp", "https", "file", "smb"};
    const QString before = w->statusBar()->currentMessage();
    // Announced for refused links alone: QtTest fails a test whose expected message never comes,
    // so an allowed link must not expect one.
    if (!message.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused to open link"));
    QTest::mouseClick(ws->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(catcher.urls, opened.isEmpty() ? QStringList() : QStringList{opened});
    // An allowed link leaves the status bar as it was, which is why the earlier message was kept
    // for comparison.
    QCOMPARE(w->statusBar()->currentMessage(), message.isEmpty() ? before : message);
}

// The toolbar's Stop interrupts GAP and can only be pressed while GAP computes.
void tst_WsWindow::stopButtonWhileBusy()
{
    auto *w = new WsWindow;
    w->ws()->session()->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), QStringLiteral("normal")};
        return cmd;
    });
    auto *stop = w->findChild<QAction *>(QStringLiteral("actionInterruptGap"));
    QVERIFY(stop);
    auto *toolbar = w->findChild<QToolBar *>();
    QVERIFY(toolbar && toolbar->actions().contains(stop));
    // Disabled before GAP has started as well as at the prompt; it may be pressed only during a
    // computation.
    QVERIFY(!stop->isEnabled());
    w->ws()->start();
    QTRY_COMPARE(w->ws()->gapState(), GapProcess::InPrompt);
    QVERIFY(!stop->isEnabled());
    // Makes the fake program compute until it is interrupted, so the busy state lasts long enough
    // to be seen.
    w->ws()->session()->writeInput({QStringLiteral("loop")}, false);
    QTRY_VERIFY(stop->isEnabled());
    stop->trigger();
    QTRY_COMPARE(w->ws()->gapState(), GapProcess::InPrompt);
    QVERIFY(!stop->isEnabled());

    // Stopped with an input waiting: the status bar says it will not run, after the prompt too.
    w->ws()->session()->writeInput({QStringLiteral("loop")}, false);
    QTRY_COMPARE(w->ws()->gapState(), GapProcess::Busy);
    // GAP is still busy with the loop, so this input has to wait in the queue; that is what makes
    // the message about inputs that will not run appear.
    QCOMPARE(w->ws()->session()->enqueue({QStringLiteral("1;")}, nullptr, nullptr),
             GapSession::Queued);
    stop->trigger();
    QTRY_COMPARE(w->ws()->gapState(), GapProcess::InPrompt);
    // Time for messages that follow the return to the prompt; the warning must not be overwritten
    // by them.
    QTest::qWait(100);
    QVERIFY2(w->statusBar()->currentMessage().contains(QStringLiteral("will not run")),
             qPrintable(w->statusBar()->currentMessage()));
}

// GAP does not answer Stop: the status bar says it is not responding, with Restart beside it,
// which brings a fresh GAP and takes the notice away.
void tst_WsWindow::notRespondingOffersRestart()
{
    const int limit = GapSession::interruptAnswerTimeout;
    // The timeout is a static shared by the sessions. The guard restores it on every way out,
    // including the early return of a failed check, and captures the old value by copy.
    const auto restore = qScopeGuard([=] { GapSession::interruptAnswerTimeout = limit; });
    // Shortened so the test need not sit through the normal waiting time before GAP counts as not
    // responding.
    GapSession::interruptAnswerTimeout = 200;
    auto *w = new WsWindow;
    w->ws()->session()->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), QStringLiteral("normal")};
        return cmd;
    });
    auto *notice = w->statusBar()->findChild<QWidget *>(QStringLiteral("notRespondingNotice"));
    auto *restart =
        w->statusBar()->findChild<QToolButton *>(QStringLiteral("notRespondingRestart"));
    auto *stop = w->findChild<QAction *>(QStringLiteral("actionInterruptGap"));
    QVERIFY(notice && restart && stop);
    QVERIFY(notice->isHidden());
    // The button carries the same action as the rest of the window, so clicking it takes the
    // ordinary restart path.
    QCOMPARE(restart->defaultAction(), w->findChild<QAction *>(QStringLiteral("actionRestartGap")));
    w->ws()->start();
    QTRY_COMPARE(w->ws()->gapState(), GapProcess::InPrompt);
    // Kept to tell a new process from the old one: returning to the prompt alone would not prove a
    // restart.
    const qint64 deaf = w->ws()->session()->processId();
    // Puts the fake program into a state in which it does not react to the interrupt.
    w->ws()->session()->writeInput({QStringLiteral("deaf")}, false);
    QTRY_VERIFY(stop->isEnabled());
    stop->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!notice->isHidden(), 30000);
    QVERIFY(notice->findChild<QLabel *>()->text().contains(QStringLiteral("not responding")));
    restart->click();
    QTRY_COMPARE(w->ws()->gapState(), GapProcess::InPrompt);
    QVERIFY(w->ws()->session()->processId() != deaf);
    QVERIFY(notice->isHidden());
}

void tst_WsWindow::runAndRecoveryPrefs_data()
{
    QTest::addColumn<bool>("stopOnError");
    QTest::addColumn<int>("seconds");
    QTest::newRow("recovery off, runs go on") << false << 0;
    QTest::newRow("every 90 s, runs stop") << true << 90;
    // 24 * 3600 = 86400 seconds is the upper end of the range and has to be accepted without being
    // reduced.
    QTest::newRow("a day at most") << true << 24 * 3600;
}

// The dialog's run and recovery settings are written, and an open worksheet's recovery copy
// follows the new interval at once.
void tst_WsWindow::runAndRecoveryPrefs()
{
    QFETCH(bool, stopOnError);
    QFETCH(int, seconds);
    auto *w = new WsWindow;
    auto *recovery = w->ws()->findChild<WorksheetRecovery *>();
    QVERIFY(recovery);
    QCOMPARE(recovery->interval(), 60);
    auto *d = new PrefsDialog;
    auto *stops = d->findChild<QCheckBox *>("buttonRunStopsOnError");
    auto *spin = d->findChild<QSpinBox *>("spinAutosave");
    QVERIFY(stops && spin);
    QVERIFY(stops->isChecked());
    QCOMPARE(spin->value(), 60);
    // Set to the opposite first, so the box really changes state even in the rows that ask for its
    // default. With true wanted, it goes checked, unchecked, checked.
    stops->setChecked(!stopOnError);
    stops->setChecked(stopOnError);
    spin->setValue(seconds);
    d->accept();
    QCOMPARE(Prefs().value(Prefs::RunStopsOnError), stopOnError);
    QCOMPARE(Prefs().value(Prefs::AutosaveSeconds), seconds);
    // The worksheet was open before the dialog, so its timer has to be told about the change;
    // reading the preference at start would not be enough.
    QCOMPARE(recovery->interval(), seconds);
    // A later window starts with it too.
    auto *later = new WsWindow;
    QCOMPARE(later->ws()->findChild<WorksheetRecovery *>()->interval(), seconds);
    // Whatever the file says, the timer gets milliseconds it can hold.
    recovery->setInterval(std::numeric_limits<int>::max());
    QCOMPARE(recovery->interval(), 24 * 3600);
    // Negative values become 0, the value that stands for recovery switched off.
    recovery->setInterval(-1);
    QCOMPARE(recovery->interval(), 0);
}

// The run actions' keys clash with no other action's and with no key the editor binds.
void tst_WsWindow::runAllShortcutsAreFree()
{
    auto *w = new WsWindow;
    QHash<QKeySequence, QString> taken;
    for (QAction *a : w->findChildren<QAction *>()) {
        for (const QKeySequence &k : a->shortcuts()) {
            // Names both owners in the failure, since the key alone would not tell which two
            // actions collide.
            QVERIFY2(!taken.contains(k),
                     qPrintable(k.toString() + ": " + taken.value(k) + ", " + a->objectName()));
            taken.insert(k, a->objectName());
        }
    }
    // Walks through Qt's list of standard keys by reflection, so bindings of the current platform
    // are covered without listing them here.
    const QMetaEnum standard = QMetaEnum::fromType<QKeySequence::StandardKey>();
    for (const char *name : {"actionRunAll", "actionRunAllAbove", "actionRestartAndRunAll"}) {
        auto *a = w->findChild<QAction *>(QLatin1String(name));
        // An action without any shortcut fails too; an empty one would pass the clash checks below
        // without meaning anything.
        QVERIFY2(a && !a->shortcut().isEmpty(), name);
        for (int i = 0; i < standard.keyCount(); ++i) {
            const auto key = QKeySequence::StandardKey(standard.value(i));
            QVERIFY2(!QKeySequence::keyBindings(key).contains(a->shortcut()),
                     qPrintable(QString(name) + " is " + standard.key(i)));
        }
    }
}

// A run says how far it is in the status bar; Interrupt ends it, not only the current input.
void tst_WsWindow::runAllShowsProgressAndStops()
{
    auto *w = new WsWindow;
    Worksheet *ws = w->ws();
    ws->session()->setCommandFactory([](const QString &) {
        GapCommand cmd;
        cmd.args = QStringList{QStringLiteral(FAKEGAP), QStringLiteral("normal")};
        return cmd;
    });
    ws->start();
    QTRY_COMPARE(ws->gapState(), GapProcess::InPrompt);
    // Once GAP is at its prompt the document starts with an input block, and that one is reused,
    // so "a;", "loop;" and "c;" make three inputs.
    static_cast<sarn::ws::PromptBlock *>(ws->document()->firstBlock())->setText("a;");
    for (const char *text : {"loop;", "c;"}) {
        auto *b = new sarn::ws::PromptBlock;
        ws->document()->appendBlock(b);
        b->setText(QString::fromLatin1(text));
    }
    auto *stop = w->findChild<QAction *>(QStringLiteral("actionInterruptGap"));
    w->findChild<QAction *>(QStringLiteral("actionRunAll"))->trigger();
    // "a;" finishes at once and "loop;" does not, so the count stops at 2 of 3 and stays there
    // until the interrupt.
    QTRY_COMPARE(w->statusBar()->currentMessage(), QStringLiteral("Running 2 of 3"));
    QTRY_COMPARE(ws->gapState(), GapProcess::Busy);
    QVERIFY(stop->isEnabled());
    stop->trigger();
    QTRY_VERIFY(!ws->isRunningInputs());
    QTRY_COMPARE(ws->gapState(), GapProcess::InPrompt);
    QTest::qWait(100);
    const QList<sarn::ws::PromptBlock *> inputs = ws->inputBlocks();
    // The first two inputs ran and have output; the third has none, which shows that the interrupt
    // ended the run rather than letting it go on to "c;".
    QVERIFY(inputs.at(0)->outputBlock(0) && inputs.at(1)->outputBlock(0));
    QVERIFY(!inputs.at(2)->outputBlock(0));
    QVERIFY(!w->statusBar()->currentMessage().startsWith(QStringLiteral("Running")));
    QVERIFY(!stop->isEnabled());
}

// F1 and Ctrl+Shift+Space each belong to one action: a shared shortcut fires none.
void tst_WsWindow::shortcutsAreDistinct()
{
    WsWindow w;
    QMap<QString, QString> owners;
    for (QAction *a : w.findChildren<QAction *>()) {
        for (const QKeySequence &key : a->shortcuts()) {
            // Compared in text form, so the same key assigned through a standard key and through a
            // string counts as one.
            const QString k = key.toString();
            QVERIFY2(!owners.contains(k),
                     qPrintable(k + ": " + owners.value(k) + ", " + a->objectName()));
            owners.insert(k, a->objectName());
        }
    }
    // Asks Qt for the platform's help key instead of spelling it out, as the binding need not be
    // the same everywhere.
    QCOMPARE(owners.value(QKeySequence(QKeySequence::HelpContents).toString()),
             QStringLiteral("actionHelpOnName"));
    QCOMPARE(owners.value("Ctrl+Shift+Space"), QStringLiteral("actionSynopsis"));
}

// The list of several entries: each a link to its page, titles as text, never as markup.
void tst_WsWindow::helpEntriesPage()
{
    const QString page = HelpBrowser::entriesPage(
        "Size", {{"ref: Size", "gfile:/usr/share/gap/doc/ref/chap30.html#X8"},
                 {"pkg: <b>x</b> & \"y\"", "gfile:/p/a b.html"}});
    // Rendered as rich text on purpose: if a title were not escaped, "<b>" would vanish into
    // formatting and the plain text would no longer match.
    QTextDocument doc;
    doc.setHtml(page);
    // The first line is the page's heading, so it is skipped; what remains is one line per entry.
    QCOMPARE(doc.toPlainText().split('\n').mid(1),
             (QStringList{"ref: Size", "pkg: <b>x</b> & \"y\""}));
    QVERIFY(page.contains("href=\"gfile:///usr/share/gap/doc/ref/chap30.html#X8\""));
    // The space in the path is percent-encoded in the link while the title stays readable.
    QVERIFY(page.contains("href=\"gfile:///p/a%20b.html\""));
}

// F1 on a name while GAP does not run: a word in the status bar, nothing in the worksheet.
void tst_WsWindow::helpWithoutGap()
{
    WsWindow w;
    auto *ws = w.findChild<Worksheet *>();
    QVERIFY(ws);
    ws->addTextBlockAfterCursor();
    QTest::keyClicks(ws, "SylowSubgroup");
    // The cursor stands right behind the last letter, and the name must still be found from there.
    QCOMPARE(ws->nameAt(ws->textCursor().position()), QStringLiteral("SylowSubgroup"));
    QAction *f1 = w.findChild<QAction *>("actionHelpOnName");
    QVERIFY(f1);
    f1->trigger();
    QTRY_COMPARE(w.statusBar()->currentMessage(),
                 QStringLiteral("Help on SylowSubgroup needs GAP waiting for input"));
}

void tst_WsWindow::readOnlyFileAsks_data()
{
    QTest::addColumn<int>("mode");
    // Needs three states, so it is an int: whether the question comes at all, and if so which
    // answer it gets.
    QTest::addColumn<int>("answer"); // -1: not asked; 0: save nothing; 1: save a copy
    QTest::newRow("0444, nothing saved") << 0444 << 0;
    QTest::newRow("0444, a copy") << 0444 << 1;
    QTest::newRow("0400") << 0400 << 0;
    // Execute bits do not count as permission to write, so this mode asks just like 0444.
    QTest::newRow("0555") << 0555 << 0;
    QTest::newRow("0644, mode kept") << 0644 << -1;
    QTest::newRow("0640, mode kept") << 0640 << -1;
    QTest::newRow("0604, mode kept") << 0604 << -1;
}

// Saving over a file without write permission bits asks first, root or not; a file that may be
// written keeps its mode.
void tst_WsWindow::readOnlyFileAsks()
{
    QFETCH(int, mode);
    QFETCH(int, answer);
    // The mode is formatted in base 8, so 0444 gives "444.g". The two rows with 0444 therefore
    // share one file.
    const QString path = dir.filePath(QStringLiteral("%1.g").arg(mode, 0, 8));
    QVERIFY(saveFileAtomically(path, QStringLiteral("old;\n")));
    // Set after the old content is written and before the file is opened in a window, so the save
    // later meets exactly this mode.
    QVERIFY(filemodes::setMode(path, mode));
    Prefs().setValue(Prefs::GapUseDefault, false);
    Prefs().setValue(Prefs::GapExe, QStringLiteral("/bin/true"));
    WsWindow::loadFile(path, nullptr);
    WsWindow *w = windowOf(path);
    QVERIFY(w);
    QCOMPARE(w->ws()->fileFormat(), GapSourceFile);
    w->ws()->addTextBlockAfterCursor();
    QTest::keyClicks(w->ws(), QStringLiteral("new text"));
    QStringList asked;
    WsWindow::setReadOnlyQuestion([&](QWidget *, const QString &file) {
        asked << file;
        return answer == 1;
    });
    BoxAnswerer answerer{QMessageBox::Ok};
    QSignalSpy saved(w->ws(), &Worksheet::savingFinished);
    // The empty name stands for the file the worksheet already has, which is the path the question
    // is then asked about.
    w->saveFile(QString(), false, false);
    QCOMPARE(asked, answer < 0 ? QStringList() : QStringList{path});
    // A copy is saved under a name the user picks.
    QCOMPARE(answerer.fileDialogs, answer == 1 ? QStringList{"Save As"} : QStringList());
    // Checked before the next line changes the mode. Resetting it afterwards lets the content be
    // read and lets the next row with the same name start from a writable file.
    QCOMPARE(filemodes::modeOf(path), mode);
    QVERIFY(filemodes::setMode(path, 0600));
    // Nothing is saved with either answer: 0 declines, and 1 leads to the Save As dialog, which
    // the helper cancels. The old content has to survive both.
    if (answer >= 0) {
        QVERIFY(saved.isEmpty());
        QCOMPARE(readFile(path), QByteArray("old;\n"));
    } else {
        QCOMPARE(saved.size(), 1);
        QVERIFY(readFile(path).contains("new text"));
    }
    QCOMPARE(answerer.texts, QStringList());
}

// A failed write says why, and that the file saved before is still there.
void tst_WsWindow::saveErrorNamesItsCause()
{
    const QString path = dir.filePath(QStringLiteral("big.g"));
    QVERIFY(saveFileAtomically(path, QStringLiteral("intact;\n")));
    auto *w = new WsWindow;
    w->ws()->addTextBlockAfterCursor();
    QTest::keyClicks(w->ws(), QStringLiteral("text"));
    auto *block = new sarn::ws::TextBlock;
    w->ws()->document()->appendBlock(block);
    // 200000 characters are far more than the 65536 bytes allowed below, so the write is sure to
    // run into the limit.
    block->append(QString(200000, 'x'));
    BoxAnswerer answerer{QMessageBox::Ok};
    // The file size limit stands in for a full disk: a real write error, for root too.
    struct rlimit saved;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Only the soft limit is lowered. The hard limit stays, because a process without privileges
    // could not raise it again.
    struct rlimit small = saved;
    small.rlim_cur = 65536;
    // Exceeding the limit sends SIGXFSZ, whose default action ends the process. Ignored, it lets
    // the write fail with EFBIG, the cause the message has to name.
    auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    // Kept as the one step between setting and restoring the limit, which applies to anything this
    // process writes, test logs included.
    w->ws()->save(path, GapSourceFile);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QTRY_COMPARE(answerer.texts.size(), 1);
    QCOMPARE(answerer.texts.first(), "Could not save file\n"
                                         + QString::fromLocal8Bit(std::strerror(EFBIG))
                                         + "; the previous big.g is intact");
    QCOMPARE(readFile(path), QByteArray("intact;\n"));
    // A failed save must also clean up after itself. The pattern looks for a leftover temporary
    // file next to the target, and the hidden filter is needed because such names start with a
    // dot.
    QCOMPARE(QDir(dir.path()).entryList({".big.g*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A workspace saved by this user is asked about once the store of such workspaces could have
// been changed by others, and the status bar says why.
void tst_WsWindow::distrustedStoreAsksAndSaysWhy()
{
    Prefs().setValue(Prefs::GapUseDefault, false);
    Prefs().setValue(Prefs::GapExe, QStringLiteral("/bin/true"));
    const QByteArray workspace("a workspace this user saved");
    const QString path = workspaceArchive(dir.filePath("mine.vwp"), workspace);
    QVERIFY(!path.isEmpty());
    // With this entry alone the file would open without a question, so the question below can only
    // come from the state of the store.
    QVERIFY(WorkspaceTrust().add(
        QCryptographicHash::hash(workspace, QCryptographicHash::Sha256).toHex()));
    const QString store = WorkspaceTrust::defaultStoreFile();
    // 0666 lets group and others write, so an entry in the store no longer proves that this user
    // made it.
    QVERIFY(filemodes::setMode(store, 0666));
    // Notices are shown once per text; one left from an earlier test would keep this one from
    // appearing.
    Notices::forget();
    QStringList asked;
    WsWindow::setWorkspaceAsker([&](QWidget *, const QString &file) {
        asked << file;
        return WorkspaceChoice::WorksheetOnly;
    });
    WsWindow::loadFile(path, nullptr);
    // Put back before the first check that can return early, as the store is used by other tests
    // as well.
    QVERIFY(filemodes::setMode(store, 0600));
    QCOMPARE(asked, QStringList{QFileInfo(path).absoluteFilePath()});
    WsWindow *w = windowOf(path);
    QVERIFY(w);
    auto *notice = w->statusBar()->findChild<QLabel *>("statusNotice");
    QVERIFY(notice);
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->text(),
             "Workspaces you saved are asked about: " + store + " can be changed by other users");
}

// A notice from a part without windows reaches the status bar, also when no window was there
// yet when it came; each text once.
void tst_WsWindow::noticesReachAWindow()
{
    // Guards the premise: with a window still open, the notice would be delivered at once and the
    // late delivery would go untested.
    QVERIFY(WsWindow::worksheetWindows().isEmpty());
    Notices::forget();
    Notices::post(QStringLiteral("before any window"));
    // Posted before this window existed, so the text must have been held back and handed over when
    // the window was created.
    auto *w = new WsWindow;
    w->show();
    auto *notice = w->statusBar()->findChild<QLabel *>("statusNotice");
    QVERIFY(notice);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("before any window"));
    // Kept while GAP's state changes the status bar's words.
    w->statusBar()->showMessage(QStringLiteral("Starting"));
    QVERIFY(notice->isVisible());
    Notices::post(QStringLiteral("with a window"));
    // A further notice is appended to the one on show, so the first is not lost before it was
    // read.
    QCOMPARE(notice->text(), QStringLiteral("before any window \u2014 with a window"));
    notice->hide();
    // The repeated text must not bring the hidden label back, which is how "shown once" is
    // observed here.
    Notices::post(QStringLiteral("with a window"));
    QVERIFY(notice->isHidden());
}

int main(int argc, char **argv)
{
    // The application object has to exist before any widget or settings access, and it must
    // outlive the test object; being declared first ensures both.
    App app(argc, argv);
    // Tests close their last window while they go on using the event loop; quitting at that point
    // would cut the later waits short.
    app.setQuitOnLastWindowClosed(false);
    tst_WsWindow tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_wswindow.moc"
