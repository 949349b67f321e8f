#pragma once

#include "vesk/app/appwindow.h"
#include "vesk/worksheet/recovery.h"
#include "vesk/worksheet/worksheet.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include <functional>

class QLabel;
class QWidget;

namespace vesk {

// "Open &Recent": the ten most recent files, shared by all worksheet windows.
class RecentMenu : public QMenu
{
    Q_OBJECT

public:
    explicit RecentMenu(QWidget *window);
    ~RecentMenu() override;

    static void addFile(const QString &path);
    static void clear();
    static QStringList files();

public Q_SLOTS:
    void queueUpdate();
    void updateMenu();
    void clearMenu();
    void actionTriggered();

private:
    QWidget *window;
    QList<QAction *> entries;
    bool pending = false;
};

// The main window: one worksheet, its menus and toolbars, file dialogs and the close flow.
class WsWindow : public TextEditWindow
{
    Q_OBJECT

public:
    WsWindow();
    ~WsWindow() override;

    Worksheet *ws() const { return worksheet; }
    QTextEdit *textWidget() const override;
    // The whole worksheet is printed with GAP's prompts before its inputs, so that input and
    // output differ without colour; a selection prints as it is.
    void printTo(QPrinter *printer) override;
    void showWindow();

    // Every open (the Open dialog, Recent Files, the command line) comes here.
    static void loadFile(const QString &filename, WsWindow *window);
    static void open(const QString &path, WsWindow *window);
    static QList<WsWindow *> worksheetWindows();
    void saveFile(const QString &filename, bool closeAfter, bool saveAs);

    // The Save As dialog's filters, in order, and the name proposed for a worksheet.
    static QStringList saveFilters();
    static QString proposedName(const QString &filename, const QString &displayBasename);
    // The file a Save As writes and its format: a typed ".vws", ".vwp" or ".g" decides; without
    // an extension the chosen filter's format and extension; another extension keeps the name
    // and takes the filter's format.
    static QString saveTarget(const QString &chosen, const QString &selectedFilter,
                              FileFormat *format);

    // Asks whether to load a workspace this user did not save here; by default a message box.
    // Tests answer it themselves; an empty function brings the message box back.
    using WorkspaceAsker = std::function<WorkspaceChoice(QWidget *parent, const QString &filename)>;
    static void setWorkspaceAsker(WorkspaceAsker asker);
    static WorkspaceChoice askAboutWorkspace(QWidget *parent, const QString &filename);

    // Recovery copies left by a run that did not end normally: each is offered ("Restore" opens it
    // in a window of its own as unsaved changes, "Discard" removes it; closing the question keeps
    // it for the next start). Tests answer the question themselves.
    enum class RecoveryChoice { Restore, Discard, Keep };
    using RecoveryAsker = std::function<RecoveryChoice(const RecoveryStore::Entry &entry)>;
    static void setRecoveryAsker(RecoveryAsker asker);
    static void offerRecovery(const QString &dir = QString());
    static WsWindow *restoreRecovered(const RecoveryStore::Entry &entry, QString &error);

    // Asked before a save over a file that has no write permission bits (for root too): true
    // saves a copy under another name, false saves nothing. By default a message box; tests
    // answer it themselves (an empty function brings the box back).
    using ReadOnlyQuestion = std::function<bool(QWidget *parent, const QString &filename)>;
    static void setReadOnlyQuestion(ReadOnlyQuestion question);

    // A notice from the parts without windows (see Notices): shown for a while in the status
    // bar of the active worksheet window (else the first; else the first one made).
    static void showNotice(const QString &text);

    // The status bar's lasting word that GAP runs without the file's saved state, or empty.
    QString workspaceNotice() const;
    // A long task's progress ("Opening x.vws… %1%" at `percent`) in the status bar, once it
    // has taken half a second; 100 ends it.
    void showProgress(const QString &what, int percent);

public Q_SLOTS:
    void gapStateChanged();
    void docStateChanged();
    // The status bar's state line ("Busy", or none), unless a note is still shown.
    void showState(const QString &text = QString());
    void savingFinished(bool success, QString msg);
    void actionNew();
    void actionOpen();
    void actionSave();
    void actionSaveAs();
    void linkRefused(const QString &link, const QString &reason);
    // "Save output as…" on a folded output's fold line.
    void saveOutput(sarn::ws::OutputBlock *block);
    void workspaceFailed(const QString &gapSaid);
    void exportHtml();
    void exportGapTest();
    void copyAsGapSession();
    // A file GAP named in an error, read-only at that line.
    void showSource(const QString &path, int line);

protected:
    bool canClose() override;

private:
    // Until then the status bar shows a note of the worksheet's; GAP's state waits.
    QDeadlineTimer noteShown;
    // The worksheet's own actions; the shared ones come from windowAction().
    struct Actions {
        QAction *newSheet, *open, *save, *saveAs, *exportHtml, *exportTest;
        QAction *undo, *redo, *cut, *copy, *copySession, *paste, *deleteSelection, *selectAll;
        QAction *inputBefore, *inputAfter, *textBefore, *textAfter, *deleteBlock, *deleteOutput;
        QAction *interrupt, *restart, *runAll, *runAbove, *restartRun;
        QAction *helpOnName, *synopsis, *help;
    };

    void createWorksheet();
    void createActions();
    void setActionIcons();
    void connectActions();
    void createMenus();
    void createToolBars();
    void createDocks();
    void createStatusBar();
    void updateInterruptAction();
    // GAP let an interrupt go unanswered: the status bar says so, with Restart beside it.
    void showNotResponding(bool notResponding);

    void setWorkspaceNotice(const QString &text);
    void sayNotice(const QString &text);
    // `name` when it may be written, or after the read-only question, whether to pick another.
    enum class Target { Writable, PickAnother, Cancel };
    Target checkWritable(const QString &name);
    // False when nothing was written (cancelled, or it failed and said so).
    bool exportTo(const QString &caption, const QString &filter, const QString &suffix,
                  const QString &text);

    Worksheet *worksheet;
    Actions actions{};
    QMenu *viewMenu = nullptr;
    QLabel *notice = nullptr;
    QLabel *connection = nullptr;
    QWidget *notResponding = nullptr;
    bool closeAfterSave = false;
    QElapsedTimer progressClock; // since the task began
    bool progressShown = false;
    QLabel *statusNotice = nullptr;
    QTimer noticeTimer;
};

} // namespace vesk
