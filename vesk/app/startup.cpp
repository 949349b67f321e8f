#include "vesk/app/startup.h"

#include "vesk/app/app.h"
#include "vesk/app/convert.h"
#include "vesk/app/optparser.h"
#include "vesk/base/messagehandler.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <clocale>
#include <cstdio>
#include <vector>

namespace vesk {

namespace {
// "--export OUT FILE": no window, so no display either; standard error says only what matters.
int convert(int &argc, char **argv, const CommandLine &cmd)
{
    const auto usage = [](const char *text) {
        std::fprintf(stderr, "vesk: %s\n", text);
        return int(ConvertFailed);
    };
    if (cmd.exportTo.isEmpty())
        return usage("--execute and --no-workspace go with --export OUT FILE");
    if (cmd.files.size() != 1)
        return usage("--export OUT takes one FILE to write as OUT");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Everything sent to GAP is echoed on standard output; here nothing is to be shown there.
    if (!std::freopen("/dev/null", "w", stdout))
        return usage("cannot leave standard output");
    const QString quiet = QStringLiteral("*.debug=false\n*.info=false");
    // While the application object is made, Qt warns that a session without a desktop has no
    // XDG_RUNTIME_DIR; a run without a window needs none.
    QLoggingCategory::setFilterRules(quiet + QStringLiteral("\ndefault.warning=false"));
    registerResources();
    App app(argc, argv, cmd);
    QLoggingCategory::setFilterRules(quiet);
    return convertWorksheet({cmd.files.first(), cmd.exportTo, cmd.execute, cmd.withoutWorkspace});
}
} // namespace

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
    if (!cmd.exportTo.isEmpty() || cmd.execute || cmd.withoutWorkspace)
        return convert(count, args.data(), cmd);

    registerResources();
    int status;
    {
        App app(count, args.data(), cmd);
        status = app.run();
    }
    return status;
}

} // namespace vesk
