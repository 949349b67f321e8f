/*
 * Gives Qt's messages a severity prefix and passes them on to Qt's default output, aborting the
 * process where the switches ask for it. prescan() only reads the command line: its result takes
 * effect once given to setFatalSwitches(). The switches are read at each warning or critical, so
 * they can be set before or after install().
 */
#include "vesk/base/messagehandler.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace vesk::messages {

namespace {
FatalSwitches g_switches;

void handler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // Uninstalled while we print, so these messages reach the toolkit's own output.
    qInstallMessageHandler(nullptr);
    const QByteArray text = msg.toLocal8Bit();
    bool abortAfter = false;
    switch (type) {
        case QtDebugMsg: qDebug("D: %s", text.constData()); break;
        // Info messages are dropped, so the qInfo() in Notices::post() prints nothing while this
        // handler is installed.
        case QtInfoMsg: break;
        case QtWarningMsg:
            qWarning("*** Warning: %s", text.constData());
            abortAfter = g_switches.fatalWarnings;
            break;
        case QtCriticalMsg:
            qCritical("*** Critical: %s", text.constData());
            // The warnings switch covers criticals too.
            abortAfter = g_switches.fatalWarnings || g_switches.fatalCriticals;
            break;
        case QtFatalMsg: qFatal("*** Fatal: %s", text.constData()); break;
    }
    if (abortAfter)
        std::abort();
    qInstallMessageHandler(handler);
}
} // namespace

FatalSwitches prescan(int argc, const char *const *argv)
{
    FatalSwitches s;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fatal-warnings") == 0)
            s.fatalWarnings = true;
        else if (std::strcmp(argv[i], "--fatal-criticals") == 0)
            s.fatalCriticals = true;
    }
    return s;
}

void setFatalSwitches(const FatalSwitches &switches)
{
    g_switches = switches;
}

FatalSwitches fatalSwitches()
{
    return g_switches;
}

void install()
{
    qInstallMessageHandler(handler);
}

} // namespace vesk::messages
