#include "vesk/app/startup.h"

#include "vesk/app/app.h"
#include "vesk/app/optparser.h"
#include "vesk/base/messagehandler.h"

#include <QtGlobal>

#include <clocale>
#include <cstdio>
#include <vector>

namespace vesk {

int startup(int argc, char **argv)
{
    std::setlocale(LC_ALL, "");
    messages::setFatalSwitches(messages::prescan(argc, argv));
    messages::install();

    // The parser rewrites the vector; keep our own copy so the caller's stays intact.
    std::vector<char *> args(argv, argv + argc);
    args.push_back(nullptr);
    int count = argc;

    CommandLine cmd;
    OptParser parser;
    addStandardOptions(parser, cmd);
    const OptParser::Result parsed = parser.parse(count, args.data());
    if (!parsed.output.isEmpty()) {
        std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    if (!parsed.error.isEmpty()) {
        std::fputs(parsed.error.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    if (parsed.outcome != OptParser::Continue)
        return parsed.exitStatus();
    cmd.files = parser.files();

    registerResources();
    int status;
    {
        App app(count, args.data(), cmd);
        status = app.run();
    }
    return status;
}

} // namespace vesk
