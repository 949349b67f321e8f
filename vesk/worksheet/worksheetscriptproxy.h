#pragma once

#include <QObject>

namespace vesk {

// Runs the small scripts GAP sends ("script:" frames) with the worksheet's scriptable operations.
class WorksheetScriptProxy : public QObject
{
    Q_OBJECT

public:
    explicit WorksheetScriptProxy(QObject *worksheet);

    void runScript(const QString &text);

    // Opens help addresses ("gfile", "ghelp", "help") and web pages; anything else is refused:
    // script frames can come from whatever GAP prints.
    Q_INVOKABLE bool openUrl(QString url);

    static bool isAllowedUrl(const QString &url);

private:
    QObject *worksheet;
};

} // namespace vesk
