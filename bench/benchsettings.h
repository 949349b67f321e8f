#pragma once

#include "vesk/base/appcore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

// A benchmark keeps its settings in directories of its own, never in the user's. Made before
// the application object (Qt reads the variables then); init() after it gives the program's
// names and settings, as the program does.
class BenchSettings
{
public:
    BenchSettings()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    }

    static void init()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
        QCoreApplication::setApplicationName(QStringLiteral("vesk"));
        vesk::AppCore::initSettings();
    }

private:
    QTemporaryDir home;
};
