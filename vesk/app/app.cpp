#include "vesk/app/app.h"

#include <QIcon>
#include <QLabel>
#include <QMainWindow>

void vesk_register_app_resources()
{
    Q_INIT_RESOURCE(icons);
}

namespace vesk {

void registerResources()
{
    vesk_register_app_resources();
}

void App::setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vesk-gap.org"));
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
}

App::App(int &argc, char **argv, const CommandLine &commandLine)
    : QApplication(argc, argv), cmd(commandLine)
{
    registerResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/icons/vesk/vesk-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setIdentity();
    initSettings();
    setQuitOnLastWindowClosed(true);
}

App::~App()
{
    removeTopTempDir();
    releaseSettings();
}

int App::run()
{
    // The worksheet window takes this place once it exists; until then a plain main window
    // keeps the program visible and quits with its last window.
    auto *window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("VESK"));
    auto *label = new QLabel(tr("VESK %1").arg(applicationVersion()), window);
    label->setAlignment(Qt::AlignCenter);
    window->setCentralWidget(label);
    window->resize(640, 480);
    window->show();
    return exec();
}

} // namespace vesk
