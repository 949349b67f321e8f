#pragma once

#include <QObject>
#include <QStringList>

namespace vesk {

// Runs the small scripts GAP sends ("script:" frames) with the worksheet's scriptable operations.
// Each script gets a fresh engine and at most `timeLimit` milliseconds: a watchdog thread
// interrupts it then, so no script can hold the window.
class WorksheetScriptProxy : public QObject
{
    Q_OBJECT

public:
    explicit WorksheetScriptProxy(QObject *worksheet);

    // Returns false when the script failed or was stopped.
    bool runScript(const QString &text);

    // Opens one address per script: a page of GAP's installed manuals ("gfile" inside the
    // manual directories), a help topic ("ghelp"), the program's own help ("help") or a web page.
    // Anything else is refused: script frames can come from whatever GAP prints.
    Q_INVOKABLE bool openUrl(QString url);

    // Whether a script may open `url`, with `helpDirs` as the manual directories for "gfile".
    static bool isAllowedUrl(const QString &url, const QStringList &helpDirs);

    static int timeLimit;

private:
    QObject *worksheet;
    bool urlOpened = false;
    bool refusalLogged = false;
};

} // namespace vesk
