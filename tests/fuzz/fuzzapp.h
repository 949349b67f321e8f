#pragma once

// For the targets with widgets or fonts: the application object, made once.

#include "fuzzcommon.h"

#include <QApplication>

namespace fuzz {

// The application object, offscreen: widgets and fonts need one.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quietMessages);
        return new QApplication(argc, argv);
    }();
    Q_UNUSED(app);
}

} // namespace fuzz
