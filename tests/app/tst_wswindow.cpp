#include "sarnws/wsblock.h"
#include "sarnws/wstextdocument.h"
#include "vesk/app/app.h"
#include "vesk/app/appwindow.h"
#include "vesk/app/prefsdialog.h"
#include "vesk/app/variablesdock.h"
#include "vesk/app/wswindow.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/session/gapsession.h"
#include "vesk/session/gapvariables.h"
#include "vesk/worksheet/worksheet.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QDataStream>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk;

namespace {
// Answers the next modal message box with `button` (and counts the boxes seen).
struct BoxAnswerer {
    QMessageBox::StandardButton button;
    QStringList texts;
    QStringList fileDialogs;
    QTimer timer;
    explicit BoxAnswerer(QMessageBox::StandardButton b) : button(b)
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                if (box && box->isVisible()) {
                    texts << box->text();
                    box->done(box->button(button) ? button : QMessageBox::Ok);
                }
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
    void recentFiles();
    void geometryIsRemembered();
    void pageSetupIsKept();
    void closeFlow_data();
    void closeFlow();
    void quitWhileOneRefuses();
    void preferencesDialog();
    void listEditor();
    void printsToPdf();
    void variablesPanel();

private:
    QTemporaryDir dir;
};

void tst_WsWindow::init()
{
    AppCore::settings(SettingsPrefs)->clear();
    AppCore::settings(SettingsState)->clear();
}

void tst_WsWindow::cleanup()
{
    for (WsWindow *w : WsWindow::worksheetWindows()) {
        w->ws()->setModified(false);
        delete w;
    }
}

void tst_WsWindow::windowMenu()
{
    auto *b = new WsWindow;
    auto *a = new WsWindow;
    b->setWindowFilePath(dir.filePath("b.vws"));
    a->setWindowFilePath(dir.filePath("a.vws"));
    QTRY_COMPARE(menuTexts(a), (QStringList{"a.vws*", "b.vws"}));
    QCOMPARE(menuTexts(b), (QStringList{"a.vws", "b.vws*"}));
    b->setWindowModified(true);
    QCOMPARE(menuTexts(a), (QStringList{"a.vws*", QStringLiteral("\u25cf b.vws")}));
    // The own entry stays checked.
    for (QAction *act : a->windowMenu()->actions()) {
        if (act->isChecked())
            act->setChecked(false);
    }
    QCOMPARE(menuTexts(a).first(), QStringLiteral("a.vws*"));
    QAction *zoom = a->windowMenu()->actions().at(1);
    QCOMPARE(zoom->text(), QStringLiteral("Maximize"));
    a->showMaximized();
    QTRY_COMPARE(zoom->text(), QStringLiteral("Restore"));
}

void tst_WsWindow::saveAsNames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("worksheet") << "/d/report.vws" << "/d/report";
    QTest::newRow("workspace") << "/d/report.vwp" << "/d/report";
    QTest::newRow("gap source") << "/d/prog.g" << "/d/prog";
    QTest::newRow("untitled") << "" << "Untitled";
}

void tst_WsWindow::saveAsNames()
{
    QFETCH(QString, file);
    QFETCH(QString, proposed);
    QCOMPARE(WsWindow::proposedName(file, QStringLiteral("Untitled")), proposed);
    QCOMPARE(WsWindow::saveFilters().first(), QStringLiteral("VESK Workspace (*.vwp)"));
    Prefs().setValue(Prefs::GapFileFormat, QStringLiteral("worksheet"));
    QCOMPARE(WsWindow::saveFilters(), (QStringList{"VESK Worksheet (*.vws)", "VESK Workspace (*.vwp)",
                                                   "GAP Source Code (*.g)"}));
}

void tst_WsWindow::recentFiles()
{
    auto *w = new WsWindow;
    for (int i = 1; i <= 11; ++i)
        RecentMenu::addFile(QStringLiteral("/d/file%1.vws").arg(i));
    RecentMenu::addFile(QStringLiteral("/d/file5.vws"));
    const QStringList files = RecentMenu::files();
    QCOMPARE(files.size(), 10);
    QCOMPARE(files.first(), QStringLiteral("/d/file5.vws"));
    QCOMPARE(files.last(), QStringLiteral("/d/file2.vws"));
    auto *menu = w->findChild<RecentMenu *>();
    QVERIFY(menu);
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
    QTRY_VERIFY(WsWindow::worksheetWindows().isEmpty());
    auto *again = new WsWindow;
    QCOMPARE(again->size(), QSize(640, 470));
}

void tst_WsWindow::pageSetupIsKept()
{
    QPrinter *p = TextEditWindow::printer();
    p->setPageOrientation(QPageLayout::Landscape);
    savePrinter();
    QVariantMap map;
    QDataStream in(Prefs().value(Prefs::PrintPageSetup));
    in >> map;
    QCOMPARE(map.value("version").toString(), QStringLiteral("1.0"));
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
    BoxAnswerer answerer{QMessageBox::StandardButton(answer)};
    QCOMPARE(w->close(), closes);
    QCOMPARE(answerer.texts,
             QStringList{"Do you want to save changes to this document before closing?"});
    if (!closes)
        QVERIFY(w->isVisible());
    if (answer == QMessageBox::Save)
        QCOMPARE(answerer.fileDialogs, QStringList{"Save As"});
}

void tst_WsWindow::quitWhileOneRefuses()
{
    auto *stays = new WsWindow;
    auto *goes = new WsWindow;
    stays->show();
    goes->show();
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
    QSettings *file = AppCore::settings(SettingsPrefs);
    {
        // A default GAP is installed here: OK without changes writes nothing.
        auto *d = new PrefsDialog;
        auto *useDefault = d->findChild<QCheckBox *>("buttonUseDefaultGap");
        QVERIFY(useDefault->isEnabled() && useDefault->isChecked());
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
        QFile exe(dir.filePath("gap/BIN/gap"));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();
        auto *d = new PrefsDialog;
        d->findChild<QCheckBox *>("buttonUseDefaultGap")->setChecked(false);
        d->setGapExe(dir.filePath("gap/BIN/gap"));
        QCOMPARE(d->findChild<QLineEdit *>("entryGapDir")->text(), dir.filePath("gap") + "/");
        d->findChild<QRadioButton *>("radioWorksheet")->setChecked(true);
        d->accept();
        QCOMPARE(Prefs().value(Prefs::GapExe), dir.filePath("gap/BIN/gap"));
        QCOMPARE(Prefs().value(Prefs::GapRootDir), dir.filePath("gap"));
        QCOMPARE(WsWindow::saveFilters().first(), QStringLiteral("VESK Worksheet (*.vws)"));
        QVERIFY(!Prefs().value(Prefs::GapUseDefault));
    }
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
    d.on_buttonUp_clicked();
    QCOMPARE(d.list(), (QStringList{"/b", "/a"}));
    QVERIFY(!up->isEnabled() && down->isEnabled());
    d.addPaths({"/c"});
    QCOMPARE(d.list(), (QStringList{"/b", "/c", "/a"}));
    d.on_buttonRemove_clicked();
    QVERIFY(!open->isEnabled() && !remove->isEnabled() && !up->isEnabled() && !down->isEnabled());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("on_buttonRemove_clicked.*idx.isValid"));
    d.on_buttonRemove_clicked();
}

void tst_WsWindow::gapNotFoundOnce()
{
    Prefs().setValue(Prefs::GapUseDefault, false);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    resetProgramLookup();
    BoxAnswerer answerer{QMessageBox::Ok};
    App::instance()->checkGap();
    App::instance()->checkGap();
    qputenv("PATH", path);
    resetProgramLookup();
    Prefs().setValue(Prefs::GapUseDefault, true);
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
    o->addText(QStringLiteral("120"), false);
    auto *t = new sarn::ws::TextBlock;
    doc->appendBlock(t);
    t->append(QStringLiteral("The order of the symmetric group"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir.filePath("sheet.pdf");
    printer.setOutputFileName(pdf);
    w->textWidget()->print(&printer);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, "-"});
    QVERIFY(text.waitForFinished());
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("Size(SymmetricGroup(5));")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("120")));
    QVERIFY(out.contains(QStringLiteral("The order of the symmetric group")));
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
    dock->toggleViewAction()->trigger();
    QVERIFY(dock->isVisible());

    // The session's reports fill the list; a double click puts the name at the cursor.
    Worksheet *ws = w->ws();
    ws->session()->variables()->update("G\tgroup: Sym( [ 1 .. 4 ] )\nx\tinteger: 1\n");
    QCOMPARE(dock->view()->model()->rowCount(), 2);
    auto *block = new sarn::ws::PromptBlock;
    ws->document()->appendBlock(block);
    ws->setTextCursor(block->startCursor());
    const QModelIndex first = dock->view()->model()->index(0, 0);
    QCOMPARE(first.data(Qt::ToolTipRole).toString(), QStringLiteral("group: Sym( [ 1 .. 4 ] )"));
    Q_EMIT dock->view()->doubleClicked(first);
    QCOMPARE(block->text(), QStringLiteral("G"));
    ws->undo();
    QCOMPARE(block->text(), QString());
}

int main(int argc, char **argv)
{
    App app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    tst_WsWindow tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_wswindow.moc"
