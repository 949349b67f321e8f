#pragma once

#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>

class QPrinter;
class QTextEdit;

namespace vesk {

class WindowMenu;

// The actions every main window offers: made by AppWindow::windowAction(), with the same text,
// keys, icon and menu role in every window.
enum class WindowAction {
    Close,
    Quit,
    Preferences,
    About,
    AboutQt,
    PageSetup,
    PrintPreview,
    Print
};

// A main window of the program: standard actions by object name, size and layout remembered per
// kind of window (its object name), and a "&Window" menu listing all main windows.
class AppWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit AppWindow(const QString &name);
    ~AppWindow() override;

    WindowMenu *windowMenu() const { return menu; }
    // The file name of the window file path, or the title when there is none.
    QString displayName() const;

    static QList<AppWindow *> windows();

Q_SIGNALS:
    void windowFilePathChanged(QString);
    void windowTitleChanged(QString);
    void windowModifiedChanged(bool);

public Q_SLOTS:
    void setWindowFilePath(QString path);
    void setWindowTitle(QString title);
    void setWindowModified(bool modified);
    void zoomWindow();

protected:
    // Gives the window the size and layout remembered for its kind; the last step of building it.
    void restoreGeometryState();
    virtual void saveGeometryState();
    void closeEvent(QCloseEvent *e) override;
    // Subclasses decide whether the window may close now.
    virtual bool canClose() { return true; }
    // The window's shared action `which`, made on first use and connected to what it does.
    QAction *windowAction(WindowAction which);
    // Connects a shared action as it is made; TextEditWindow adds the printing ones.
    virtual void connectWindowAction(WindowAction which, QAction *action);
    // An action of this window: the platform's standard keys where it has them, else `shortcut`.
    QAction *createAction(const char *name, const QString &text, const QString &shortcut,
                          QKeySequence::StandardKey standard = QKeySequence::UnknownKey);

private:
    WindowMenu *menu;
};

// An AppWindow that prints the document of a text widget, with one printer for the process.
class TextEditWindow : public AppWindow
{
    Q_OBJECT

public:
    using AppWindow::AppWindow;
    virtual QTextEdit *textWidget() const = 0;
    // Prints the text widget's document (or its selection, when the printer asks for that).
    virtual void printTo(QPrinter *printer);

    static QPrinter *printer();

public Q_SLOTS:
    void printDocument();
    void previewPaintRequested(QPrinter *printer);
    void printPreview();
    void pageSetup();

protected:
    void connectWindowAction(WindowAction which, QAction *action) override;
};

// Stores the shared printer's orientation and page size in the preferences.
void savePrinter();

class WindowMenu : public QMenu
{
    Q_OBJECT

public:
    explicit WindowMenu(AppWindow *window);

    static void queueUpdateAll();

public Q_SLOTS:
    void queueUpdate();
    void updateMenu();

protected:
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    AppWindow *window;
    bool pending = false;
    QAction *zoom;
    bool wasMaximized = false;
    QList<QAction *> entries;
};

class WindowMenuAction : public QAction
{
    Q_OBJECT

public:
    WindowMenuAction(AppWindow *target, bool own, QObject *parent);

public Q_SLOTS:
    void updateItem();

private:
    QPointer<AppWindow> target;
};

// A non-modal dialog: deleted when closed, never keeps the application running.
class NiceDialog : public QDialog
{
    Q_OBJECT

public:
    explicit NiceDialog(QWidget *parent);
};

// One line on the spare GAP: whether there is one, and its memory.
QString spareGapText();

class AboutDialog : public NiceDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
};

} // namespace vesk
