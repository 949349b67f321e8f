/*
 * Parses the command line against a table of options and prints nothing itself: help, version and
 * error texts are returned in the Result. addOption() fills the table, parse() sorts the arguments
 * into options, values and files and then writes the targets, and help() lists the same table.
 * parse() also shrinks argc and argv to what the toolkit should see, so it has to run before the
 * application object reads them. addStandardOptions() must come before parse(), and the
 * CommandLine it points into must live until parse() returns.
 */
#include "vesk/app/optparser.h"

#include <QCoreApplication>

#include <algorithm>

namespace vesk {

namespace {
// Uses the same context, "OptParser", as the QT_TRANSLATE_NOOP marks below; with another one the
// lookup would find no translation.
QString tr(const char *text)
{
    return QCoreApplication::translate("OptParser", text);
}
} // namespace

OptParser::OptParser(const QString &programName) : program(programName) {}

// Adds one option to the table. A leading '=' is not part of the name but says that the value is
// joined with '=': "=style" is stored as "style". A value name implies TakesValue. The targets are
// kept as plain pointers, which parse() writes through.
void OptParser::addOption(const QString &name, const QString &valueName, const QString &help,
                          int flags, QString *stringTarget, bool *boolTarget)
{
    Option opt;
    opt.name = name;
    const bool givenWithEquals = name.startsWith(QLatin1Char('='));
    if (givenWithEquals)
        opt.name.remove(0, 1);
    opt.valueName = valueName;
    opt.help = help;
    opt.flags = flags;
    if (!valueName.isEmpty())
        opt.flags |= TakesValue;
    if ((opt.flags & PassToToolkit) && !givenWithEquals)
        opt.flags |= SpaceBeforeValue;
    opt.stringTarget = stringTarget;
    opt.boolTarget = boolTarget;
    options.append(opt);
}

// Returns the first option with exactly this name, or null. The pointer leads into the list, so it
// is valid until another option is added.
OptParser::Option *OptParser::find(const QString &name)
{
    for (Option &opt : options) {
        if (opt.name == name)
            return &opt;
    }
    return nullptr;
}

const OptParser::Option *OptParser::option(const QString &name) const
{
    return const_cast<OptParser *>(this)->find(name);
}

// Gives the option as help and error texts show it. A value that may follow as an argument of its
// own is shown plain, as in "--help-url=url"; otherwise it stands in brackets.
QString OptParser::listedForm(const Option &opt, bool withValue) const
{
    QString form = QLatin1String((opt.flags & SingleDash) ? "-" : "--") + opt.name;
    if (!withValue || !(opt.flags & (TakesValue | SeparateValue)))
        return form;
    const bool space = opt.flags & SpaceBeforeValue;
    if (opt.flags & SeparateValue)
        form += (space ? QStringLiteral(" %1") : QStringLiteral("=%1")).arg(opt.valueName);
    else
        form += (space ? QStringLiteral(" [%1]") : QStringLiteral("[=%1]")).arg(opt.valueName);
    return form;
}

QString OptParser::help(bool all) const
{
    QList<QPair<QString, QString>> rows;
    for (const Option &opt : options) {
        // An option registered without help text still parses but is not listed, such as
        // "fatal-warnings".
        if (opt.help.isEmpty() || (opt.flags & NeverListed))
            continue;
        if (!all && (opt.flags & AdvancedOption))
            continue;
        // The table holds the untranslated text, and translation happens here, at listing time.
        rows.append({listedForm(opt, true), tr(qPrintable(opt.help))});
    }
    rows.append({QStringLiteral("-h, -help, --help"),
                 all ? tr("show common options") : tr("show this help")});
    rows.append(
        {QStringLiteral("--help-all"), all ? tr("show this help") : tr("show all options")});

    // The rows are collected first because the second column starts two spaces after the longest
    // form.
    int width = 0;
    for (const auto &row : rows)
        width = std::max(width, int(row.first.size()));

    QString text = tr("Usage: %1 [OPTIONS] [FILES]\nAvailable options:\n").arg(program);
    for (const auto &row : rows)
        text += QLatin1String("  ") + row.first.leftJustified(width + 2) + row.second
                + QLatin1Char('\n');
    return text;
}

QString OptParser::versionLine()
{
    return QStringLiteral("vesk " VESK_VERSION "\n");
}

// Goes through the arguments once, then writes the targets and argv. Errors and help return from
// inside the scan or right after it, before any target or argv is changed.
OptParser::Result OptParser::parse(int &argc, char **argv)
{
    Result result;
    auto failure = [&](const QString &message) {
        result.outcome = ExitFailure;
        result.error = message;
        return result;
    };

    // Indexes of the arguments left for the toolkit, in ascending order, starting with the program
    // name.
    QList<int> kept{0};
    bool filesOnly = false;
    // The option whose value is expected as a later argument; null when none is.
    Option *waiting = nullptr;
    QString waitingArg;

    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (filesOnly) {
            fileArgs.append(arg);
            continue;
        }
        if (!arg.startsWith(QLatin1Char('-'))) {
            if (waiting) {
                if (!(waiting->flags & TakesValue))
                    return failure(
                        tr("Option %1 does not take a value\n").arg(listedForm(*waiting, false)));
                waiting->values.append(arg);
                // A toolkit option's separate value has to stay in argv along with the option.
                if (waiting->flags & PassToToolkit)
                    kept.append(i);
                waiting = nullptr;
            } else {
                fileArgs.append(arg);
            }
            continue;
        }
        // After "--" everything is a file, even names starting with a dash. An option still
        // waiting gets no value from there, so "--export -- a.g" ends with the missing value
        // error.
        if (arg == QLatin1String("--")) {
            filesOnly = true;
            continue;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("-help")
            || arg == QLatin1String("--help") || arg == QLatin1String("-?")) {
            result.outcome = ExitSuccess;
            result.output = help(false);
            return result;
        }
        if (arg == QLatin1String("--help-all")) {
            result.outcome = ExitSuccess;
            result.output = help(true);
            return result;
        }

        // One dash and two are treated alike. "--export=out.g" gives "export=out.g" with '=' at 6,
        // so the name is "export" and the value "out.g". Searching from 1 keeps the name from
        // being empty in "--=x", and further '=' signs belong to the value.
        const QString stripped = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        const int eq = stripped.indexOf(QLatin1Char('='), 1);
        const QString name = eq < 0 ? stripped : stripped.left(eq);
        Option *opt = find(name);
        if (!opt)
            return failure(tr("Invalid option '%1'\n").arg(name));
        ++opt->count;
        if (eq < 0) {
            if (opt->flags & SeparateValue) {
                waiting = opt;
                waitingArg = arg;
            }
        } else {
            if (!(opt->flags & TakesValue))
                return failure(
                    tr("Option %1 does not take a value\n").arg(listedForm(*opt, false)));
            opt->values.append(stripped.mid(eq + 1));
        }
        if (opt->flags & PassToToolkit)
            kept.append(i);
    }
    if (waiting)
        return failure(tr("Missing value for option '%1'\n").arg(waitingArg));

    bool printVersion = false;
    for (const Option &opt : options) {
        // The last of several values wins. An option not given leaves its target alone, so the
        // caller's defaults hold.
        if (opt.stringTarget && !opt.values.isEmpty())
            *opt.stringTarget = opt.values.last();
        else if (opt.boolTarget && opt.count > 0)
            *opt.boolTarget = true;
        if (opt.name == QLatin1String("version") && opt.count > 0)
            printVersion = true;
    }

    // Moves entries down in place. As kept ascends, kept[k] is never below k and no entry is
    // overwritten before it is read. For "vesk -reverse --export out.g a.vws", kept is 0 and 1, so
    // argc becomes 2.
    for (int k = 0; k < kept.size(); ++k)
        argv[k] = argv[kept[k]];
    argv[kept.size()] = nullptr;
    argc = int(kept.size());

    if (printVersion) {
        // Set at the end, so targets, files and argv are already filled in when the version is
        // asked for.
        result.outcome = ExitSuccess;
        result.output = versionLine();
    }
    return result;
}

// Registers the program's options, with pointers into cmd as targets.
void addStandardOptions(OptParser &p, CommandLine &cmd)
{
    using F = OptParser;
    // The toolkit's own options: accepted and listed here, interpreted by the application object.
    p.addOption(QStringLiteral("=style"), QStringLiteral("style"),
                QStringLiteral(QT_TRANSLATE_NOOP("OptParser", "set the application GUI style")),
                0x0F);
    p.addOption(QStringLiteral("=stylesheet"), QStringLiteral("stylesheet"),
                QStringLiteral(QT_TRANSLATE_NOOP("OptParser", "set the application style sheet")),
                0x0F);
    p.addOption(QStringLiteral("=session"), QStringLiteral("session"),
                QStringLiteral(QT_TRANSLATE_NOOP(
                    "OptParser", "restore the application from an earlier session")),
                0x0F);
    p.addOption(QStringLiteral("widgetcount"), QString(),
                QStringLiteral(QT_TRANSLATE_NOOP(
                    "OptParser", "prints debug message at the end about number of widgets left "
                                 "undestroyed and maximum number of widgets existed at the same "
                                 "time")),
                F::PassToToolkit | F::AdvancedOption);
    p.addOption(QStringLiteral("reverse"), QString(),
                QStringLiteral(QT_TRANSLATE_NOOP(
                    "OptParser", "set the application's layout direction to Right To Left")),
                F::PassToToolkit | F::AdvancedOption);
    // These have neither help nor target; parse() just counts them, and option() gives access to
    // the count.
    p.addOption(QStringLiteral("fatal-warnings"), QString(), QString(), 0);
    p.addOption(QStringLiteral("fatal-criticals"), QString(), QString(), 0);
    p.addOption(QStringLiteral("help-url"), QStringLiteral("url"),
                QStringLiteral(QT_TRANSLATE_NOOP("OptParser", "open url in help browser")),
                F::SeparateValue, &cmd.helpUrl);
    // The null fills the string target's place, so the address after it is taken as the bool
    // target.
    p.addOption(QStringLiteral("help-browser"), QString(),
                QStringLiteral(QT_TRANSLATE_NOOP("OptParser", "open help browser")), 0, nullptr,
                &cmd.helpBrowser);
    p.addOption(QStringLiteral("export"), QStringLiteral("out"),
                QStringLiteral(QT_TRANSLATE_NOOP(
                    "OptParser", "write the one FILE as out, in the format its extension names "
                                 "(.vws, .vwp, .g, .tst, .html), and exit; no window")),
                F::SeparateValue, &cmd.exportTo);
    p.addOption(QStringLiteral("execute"), QString(),
                QStringLiteral(QT_TRANSLATE_NOOP(
                    "OptParser", "with --export: first run every input in a fresh GAP, going on "
                                 "past errors; exit status 1 when an input reported an error")),
                0, nullptr, &cmd.execute);
    p.addOption(QStringLiteral("no-workspace"), QString(),
                QStringLiteral(QT_TRANSLATE_NOOP(
                    "OptParser", "with --execute: run a .vwp file's inputs without its saved "
                                 "workspace")),
                0, nullptr, &cmd.withoutWorkspace);
    p.addOption(QStringLiteral("version"), QString(),
                QStringLiteral(QT_TRANSLATE_NOOP("OptParser", "show version and exit")), 0, nullptr,
                &cmd.printVersion);
}

} // namespace vesk
