// Runs a GAP through GapProcess, as the program does, and waits to be killed: at GAP's first
// prompt it sends INPUT (something to compute) and prints "gap PID" (GAP's process id on the
// computer it runs on) and, for a GAP through ssh, "ssh PID" (the local ssh client).
//   gapchild_helper INPUT CONNECTION [SSH-OPTION...] -- PROGRAM [ARGUMENT...]
// CONNECTION is "local" or "ssh:user@host:port", as the preference has it.
#include "vesk/proc/gapprocess.h"
#include "vesk/proc/sshtransport.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const qsizetype split = args.indexOf(QStringLiteral("--"));
    if (split < 2 || split + 1 >= args.size()) {
        std::fprintf(stderr, "usage: gapchild_helper INPUT CONNECTION [SSH-OPTION...] -- "
                             "PROGRAM...\n");
        return 2;
    }
    const QString input = args.takeFirst();
    vesk::GapCommand cmd;
    cmd.connection = vesk::GapConnection::fromPreference(args.first(), args.at(split));
    cmd.connection.sshOptions = args.mid(1, split - 2);
    cmd.args = args.mid(split);
    vesk::GapProcess gap(cmd);
    QObject::connect(&gap, &vesk::GapProcess::prompt, &app, [&gap, input](QString, bool first) {
        if (!first)
            return;
        gap.writeInput({input}, false);
        // Told once the input has had time to reach GAP.
        QTimer::singleShot(500, &gap, [&gap] {
            std::printf("gap %lld\n", static_cast<long long>(gap.processId()));
            if (auto *ssh = qobject_cast<vesk::SshTransport *>(gap.transport()))
                std::printf("ssh %lld\n", static_cast<long long>(ssh->sshProcessId()));
            std::fflush(stdout);
        });
    });
    QObject::connect(&gap, &vesk::GapProcess::error, &app, [] { QCoreApplication::exit(3); });
    QObject::connect(&gap, &vesk::GapProcess::finished, &app, [] { QCoreApplication::exit(4); });
    gap.start();
    return app.exec();
}
