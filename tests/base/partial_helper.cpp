// Saves the file named by the first argument and stops half way: its partial file written and
// flushed, it prints "writing" and waits to be killed, as a program killed during a save would.
#include "vesk/base/fileutils.h"

#include <QFileDevice>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    vesk::writeFileAtomically(QString::fromLocal8Bit(argv[1]), [](QFileDevice &file, QString &) {
        file.write(QByteArray(100000, 'x'));
        file.flush();
        std::printf("writing\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
        return true;
    });
    return 1;
}
