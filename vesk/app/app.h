#pragma once

#include "vesk/app/optparser.h"
#include "vesk/base/appcore.h"

#include <QApplication>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace vesk {

class SpareGap;

// Registers the compiled-in resources (icons, GAP scripts); safe to call more than once.
void registerResources();

// The application object: names, window icon, the two settings files and the per-run temporary
// directory (removed with the object).
class App : public QApplication, public AppCore
{
    Q_OBJECT

public:
    App(int &argc, char **argv, const CommandLine &commandLine = CommandLine());
    ~App() override;

    static App *instance() { return static_cast<App *>(QCoreApplication::instance()); }

    // Start-up actions, then the event loop; the result is the exit status.
    int run();

    const CommandLine &commandLine() const { return cmd; }

    // The organisation (the project's web host name) under which settings and data live.
    static void setIdentity();

    // Opens a worksheet file in a worksheet window.
    void open(const QString &path);
    // Once per process: tells the user when no GAP can be found.
    void checkGap();

public Q_SLOTS:
    void maybeQuit();
    void aboutDialog();
    void prefsDialog();
    void gapHelp(QUrl url);
    void gapHelp();

protected:
    bool event(QEvent *e) override;

private:
    // Asks every window to close; true when none is left.
    bool closeAllWindows();

    CommandLine cmd;
    bool quitting = false;
    bool gapChecked = false;
    QPointer<QWidget> about;
    QPointer<QDialog> prefs;
    // The GAP started ahead for the next restart or new window, while the program runs.
    std::unique_ptr<SpareGap> spare;
};

} // namespace vesk
