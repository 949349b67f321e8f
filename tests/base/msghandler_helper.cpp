// Installs the program's message handler the way the program does, then emits one message of each
// kind named on the command line ("debug", "warning", "critical"), then prints "survived".
#include "vesk/base/messagehandler.h"

#include <QtGlobal>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    vesk::messages::setFatalSwitches(vesk::messages::prescan(argc, argv));
    vesk::messages::install();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "debug") == 0)
            qDebug("a debug message");
        else if (std::strcmp(argv[i], "warning") == 0)
            qWarning("a warning");
        else if (std::strcmp(argv[i], "critical") == 0)
            qCritical("a critical message");
    }
    std::fputs("survived\n", stdout);
    return 0;
}
