#pragma once

#include "sarnws/worksheet.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/session/gapsession.h"
#include "vesk/worksheet/vwsarchive.h"

#include <QProcess>

#include <functional>
#include <memory>

namespace vesk {

struct WorksheetPrivate;
class WsCompleter;

// What to do with a workspace archive whose workspace this user did not save here.
enum class WorkspaceChoice { Load, WorksheetOnly, Cancel };
using WorkspaceQuestion = std::function<WorkspaceChoice(const QString &filename)>;

// A worksheet that talks to GAP through its session: input checked before it is sent, GAP's
// output, markup, prompts and scripts into the document, and the three file formats.
class Worksheet : public sarn::ws::Worksheet
{
    Q_OBJECT
    Q_PROPERTY(QString filename READ filename)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(QString displayBasename READ displayBasename)
    Q_PROPERTY(bool modified READ isModified WRITE setModified)
    Q_PROPERTY(bool empty READ isEmpty)

public:
    enum DocState { Idle = 0, Saving = 1 };

    explicit Worksheet(QWidget *parent = nullptr);
    ~Worksheet() override;

    void start();
    // Opens a file. A workspace this user saved here is loaded; any other is loaded only when
    // `ask` says so (without `ask`, never): loading it runs the GAP code saved in it. On Cancel
    // the result is false with an empty error, and the worksheet is as it was.
    bool open(const QString &filename, QString &error, const WorkspaceQuestion &ask = {});
    // Reads a file as open() does but starts no GAP and leaves any workspace in it unread: the
    // document alone, to be written in another format.
    bool openDocument(const QString &filename, QString &error);
    // Ends with savingFinished(): at once, or once GAP has saved its workspace (docState()
    // says Saving meanwhile; a second save then fails at once).
    void save(const QString &filename, FileFormat format);
    void save(const QString &filename);
    // Takes the content of a recovery copy (worksheet XML) as unsaved changes to `original` (may
    // be empty: untitled), and starts a fresh GAP. The original file is not touched.
    bool openRecovered(const QString &xmlFile, const QString &original, QString &error);

    DocState docState() const;
    GapProcess::State gapState() const;
    bool isRunning() const;
    FileFormat fileFormat() const;

    QString filename() const;
    QString displayName() const;
    QString displayBasename() const;
    bool isModified() const;
    void setModified(bool modified);
    bool isEmpty() const;

    // The line width GAP is told (its SizeScreen): the output's width in characters of the
    // worksheet's font; 0 while the worksheet is not shown.
    int screenColumns() const;
    // The width GAP is told while the worksheet is not shown (it runs without a window): its
    // outputs are made for it. 0, the default, tells none.
    void setHiddenScreenColumns(int columns);

    // Positions GAP names in an error ("at FILE:LINE") are links: "*stdin*" selects the input
    // block that holds the line (of those this GAP ran; else the output's own input), a readable
    // file of this computer that GAP named asks for sourceRequested().
    void openLink(const QString &link) override;

    // The GAP name at a position of the document ("Sylow|Subgroup", "|Size", "Size|" give the
    // whole name); empty when there is none.
    QString nameAt(int position) const;
    // Help on the selected name or the name at the cursor, as "?name" gives it but nothing is
    // added to the worksheet: one entry opens in the help browser, several come as
    // helpEntriesFound(), none says so in statusMessage(), once GAP has answered. False when
    // there is no name there.
    bool helpOnNameAtCursor();
    // Shows the synopsis of the name at the cursor as a tooltip (the manuals are read in the
    // background the first time: until then it says so).
    void showSynopsisAtCursor();

    // The completer, for tests and benchmarks.
    WsCompleter *completer() const;
    // The GAP session this worksheet is a client of; other panels attach to it.
    GapSession *session() const;

Q_SIGNALS:
    void docStateChanged();
    void filenameChanged(QString newFileName);
    void modificationChanged(bool);
    void savingFinished(bool success, QString msg);
    void gapStateChanged();
    void gapExited();
    // The workspace of the opened file did not load and GAP started without it; `gapSaid` is
    // GAP's first word on it (its panic line, say).
    void workspaceFailed(QString gapSaid);
    // A file GAP named in an error's position, to be shown read-only at that line.
    void sourceRequested(QString path, int line);
    // Several entries of GAP's manuals match the name help was asked for.
    void helpEntriesFound(QString name, QList<vesk::HelpEntry> entries);
    // A word for the window's status bar (no help for a name, GAP busy).
    void statusMessage(QString text);

public Q_SLOTS:
    // Inserts a name at the cursor as a paste would (the editing rules and undo apply).
    void insertName(const QString &name);
    // Asked when Enter is pressed in an input block while GAP is not running: start it again?
    // By default a message box; tests answer it themselves (an empty function restores it).
    static void setRestartQuestion(std::function<bool(QWidget *parent)> question);
    // Asked before "quit;" (at GAP's top level) or "QUIT;" goes to GAP: it ends GAP and its
    // variables. True goes on; by default a message box whose default is Cancel.
    static void setQuitQuestion(std::function<bool(QWidget *parent)> question);
    // Interrupts GAP; a run of inputs ends too.
    void interruptGap();
    void restartGap();
    void applyPrefs();
    // Every input in document order, each output replaced; the run stops after an input in which
    // GAP reported an error when the preference says so, and at a refused input. GAP is started
    // first when it is not running; while it computes, the run waits its turn.
    void runAll();
    // Every input in document order as GAP's Test() runs them: the run goes on past an input in
    // which GAP reported an error, and past one GAP would refuse, whose reason is shown under
    // it once the others have run.
    void runAllPastErrors();
    // The inputs above the cursor's block.
    void runAllAbove();
    void restartAndRunAll();
    void stopRun() override;
    bool isRunningInputs() const override;

private Q_SLOTS:
    void resize_idle();
    void gapScript(QString text);
    void gapMarkup(QString text);
    void gapOutput(QString text, GapProcess::OutputType type);
    void gapPrompt(QString text, bool first_time);
    void gapStarted(GapProcess::StartResult result, QString output);
    void gapError(int exitCode, QProcess::ExitStatus exitStatus, QString output);
    void gapDied(int exitCode, QProcess::ExitStatus exitStatus);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    bool viewportEvent(QEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void processInput(const QStringList &lines) override;
    void submitRefused() override;
    bool queueInput(sarn::ws::PromptBlock *block) override;
    bool runInputsQueued() const override;

private:
    friend struct WorksheetPrivate;
    bool saveText(const QString &filename, QString &error);
    void setFilename(const QString &name);
    void setDocState(DocState state);
    void ensureDisplayName() const;
    QString synopsisOf(const QString &name) const;
    QString nameUnder(const QPoint &point) const;

    std::unique_ptr<WorksheetPrivate> impl;
};

} // namespace vesk
