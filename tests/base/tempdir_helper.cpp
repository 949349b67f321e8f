// Creates this run's temporary directory, prints its path and ends the way the first argument
// says: "return" from main or "exit" through std::exit, with no application object around, or
// "wait" to be killed.
#include "vesk/base/appcore.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("vesk"));
    const QString top = vesk::AppCore::topTempDir();
    std::printf("%s\n", qPrintable(top));
    std::fflush(stdout);
    if (top.isEmpty())
        return 2;
    if (argc > 1 && std::strcmp(argv[1], "exit") == 0)
        std::exit(0);
    while (argc > 1 && std::strcmp(argv[1], "wait") == 0)
        ::pause();
    return 0;
}
