/*
 * Runs OptParser, set up by addStandardOptions, over made-up command lines and compares the
 * outcome, the printed text, the remaining argv and the values stored in CommandLine. The parser
 * sorts arguments into three groups: options it handles itself, options it leaves in argv for the
 * toolkit, and files. The help tests compare whole texts, so a change to an option's wording,
 * order or column width has to be made here too. The last test registers options of its own to pin
 * how each flag combination is written in the list.
 */
#include "vesk/app/optparser.h"

#include <QtTest>

#include <vector>

using vesk::CommandLine;
using vesk::OptParser;

// Qt Test runs each private slot as a test, and a slot with a _data partner once per row of that
// table. Every test makes its own parser, so no options or results carry over between them.
class tst_OptParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void commonHelp();
    void fullHelp();
    void listedForms_data();
    void listedForms();
};

// Each row is one command line without the program name, followed by all that parse() may check.
// In the rows that end in ExitFailure, the columns from kept onwards are placeholders, because
// parse() returns before it compares them.
void tst_OptParser::parse_data()
{
    QTest::addColumn<QStringList>("args");
    // The enum travels through the table as an int, so both sides are cast where they are
    // compared.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("kept"); // handed to the toolkit, after the program name
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("helpUrl");
    QTest::addColumn<bool>("helpBrowser");

    // A null QString compares equal to an empty one, so this stands for no output, no error and no
    // URL alike.
    const QString none;
    QTest::newRow("files only") << QStringList{"a.vws", "b.g"} << int(OptParser::Continue) << none
                                << none << QStringList() << QStringList{"a.vws", "b.g"} << none
                                << false;
    // The file after --version is still collected although the outcome is to exit, so parsing goes
    // on to the end of the arguments.
    QTest::newRow("version with a file")
        << QStringList{"--version", "f.vws"} << int(OptParser::ExitSuccess) << "vesk 1.9.6\n"
        << none << QStringList() << QStringList{"f.vws"} << none << false;
    // A toolkit option may have one dash and its value in the next argument. Both arguments stay
    // in argv as they were typed, and motif is not taken for a file.
    QTest::newRow("toolkit style kept")
        << QStringList{"-style", "motif", "f.vws"} << int(OptParser::Continue) << none << none
        << QStringList{"-style", "motif"} << QStringList{"f.vws"} << none << false;
    // With the value attached by =, the option stays a single argument. Options without a value
    // are kept as well, in the order given.
    QTest::newRow("toolkit style attached")
        << QStringList{"--style=fusion", "--reverse", "--widgetcount"} << int(OptParser::Continue)
        << none << none << QStringList{"--style=fusion", "--reverse", "--widgetcount"}
        << QStringList() << none << false;
    // The arguments end while the option still waits for its value. The message names the option
    // with two dashes.
    QTest::newRow("style without value") << QStringList{"--style"} << int(OptParser::ExitFailure)
                                         << none << "Missing value for option '--style'\n"
                                         << QStringList() << QStringList() << none << false;
    QTest::newRow("reverse with value") << QStringList{"--reverse=1"} << int(OptParser::ExitFailure)
                                        << none << "Option --reverse does not take a value\n"
                                        << QStringList() << QStringList() << none << false;
    // The message gives the bare name: the dashes and everything from the = on are cut off, so
    // --nosuch=3 is reported as nosuch.
    QTest::newRow("invalid option") << QStringList{"--nosuch=3"} << int(OptParser::ExitFailure)
                                    << none << "Invalid option 'nosuch'\n"
                                    << QStringList() << QStringList() << none << false;
    // A single dash does not mean standard input here. It is read as an option whose name is
    // empty, hence the empty quotes in the message.
    QTest::newRow("lone dash") << QStringList{"-"} << int(OptParser::ExitFailure) << none
                               << "Invalid option ''\n"
                               << QStringList() << QStringList() << none << false;
    QTest::newRow("options are case-sensitive")
        << QStringList{"--Version"} << int(OptParser::ExitFailure) << none
        << "Invalid option 'Version'\n"
        << QStringList() << QStringList() << none << false;
    // After a double dash everything is a file, even what looks like an option. The double dash
    // itself is dropped: it appears neither among the files nor in the kept arguments.
    QTest::newRow("double dash then -h")
        << QStringList{"--", "-h", "--version"} << int(OptParser::Continue) << none << none
        << QStringList() << QStringList{"-h", "--version"} << none << false;
    // Both ways of giving a value, attached and separate, write to the same field, so the later b
    // replaces a.
    QTest::newRow("last help url wins")
        << QStringList{"--help-url=a", "--help-url", "b"} << int(OptParser::Continue) << none
        << none << QStringList() << QStringList() << "b" << false;
    // An option waiting for its value does not take the next argument if that is an option itself.
    // Here --help-browser is handled first, then page.html becomes the URL, and the list of files
    // stays empty.
    QTest::newRow("value after an option in between")
        << QStringList{"--help-url", "--help-browser", "page.html"} << int(OptParser::Continue)
        << none << none << QStringList() << QStringList() << "page.html" << true;
    // The option takes no value, so x is a file, and nothing is left in argv for the toolkit.
    QTest::newRow("fatal criticals not passed on")
        << QStringList{"--fatal-criticals", "x"} << int(OptParser::Continue) << none << none
        << QStringList() << QStringList{"x"} << none << false;
    QTest::newRow("help url needs its value")
        << QStringList{"--help-url"} << int(OptParser::ExitFailure) << none
        << "Missing value for option '--help-url'\n"
        << QStringList() << QStringList() << none << false;
    QTest::newRow("help browser with a value")
        << QStringList{"--help-browser=yes"} << int(OptParser::ExitFailure) << none
        << "Option --help-browser does not take a value\n"
        << QStringList() << QStringList() << none << false;
    // Only the first = separates the name from the value. The later one belongs to the value,
    // giving ghelp:a=b.
    QTest::newRow("equals inside a value")
        << QStringList{"--help-url=ghelp:a=b"} << int(OptParser::Continue) << none << none
        << QStringList() << QStringList() << "ghelp:a=b" << false;
}

// Builds a real argc and argv from the row, as main would receive them, because the parser edits
// both in place.
void tst_OptParser::parse()
{
    QFETCH(QStringList, args);
    QFETCH(int, outcome);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, files);
    QFETCH(QString, helpUrl);
    QFETCH(bool, helpBrowser);

    // Owns the characters that argv points to, so it has to outlive both the parse and the checks
    // on argv below.
    QList<QByteArray> storage{"vesk"};
    for (const QString &a : args)
        storage.append(a.toLocal8Bit());
    std::vector<char *> argv;
    // The reference is not const, so that data() gives a writable pointer into the stored array
    // itself and not into a copy.
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    // The closing null pointer that C promises for argv. It is not counted in argc.
    argv.push_back(nullptr);
    int argc = int(storage.size());

    CommandLine cmd;
    OptParser parser;
    vesk::addStandardOptions(parser, cmd);
    // Lowers argc to the number of arguments left. For -style motif f.vws it goes from 4 to 3: the
    // program name and the two toolkit arguments.
    const OptParser::Result result = parser.parse(argc, argv.data());

    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.output, output);
    QCOMPARE(result.error, error);
    // ExitSuccess and Continue both give status 0, so the status alone does not tell whether the
    // program should go on.
    QCOMPARE(result.exitStatus(), outcome == OptParser::ExitFailure ? 1 : 0);
    // After a failure only the outcome, the texts and the status are checked. What is left in
    // argv, the files and the stored values is not pinned down.
    if (outcome == OptParser::ExitFailure)
        return;
    QCOMPARE(parser.files(), files);
    QStringList keptArgs;
    for (int i = 1; i < argc; ++i)
        keptArgs.append(QString::fromLocal8Bit(argv[size_t(i)]));
    QCOMPARE(keptArgs, kept);
    // The shortened argv must end in a null pointer again, at its new length, for code that walks
    // it without looking at argc.
    QCOMPARE(argv[size_t(argc)], nullptr);
    QCOMPARE(QString::fromLocal8Bit(argv[0]), QStringLiteral("vesk"));
    QCOMPARE(cmd.helpUrl, helpUrl);
    QCOMPARE(cmd.helpBrowser, helpBrowser);
    // Checks the flag itself, in every row that did not fail, and not just its effect in the one
    // row that uses the option. The pointer is tested first, since an unknown name would give
    // nothing to read flags from.
    const OptParser::Option *fc = parser.option(QStringLiteral("fatal-criticals"));
    QVERIFY(fc && !(fc->flags & OptParser::PassToToolkit));
}

// All four spellings give the same short list, which leaves out the toolkit's options.
void tst_OptParser::commonHelp()
{
    CommandLine cmd;
    OptParser parser;
    vesk::addStandardOptions(parser, cmd);
    // One parser serves all four rounds, so this also shows that a second parse does not add to
    // the output of the first.
    for (const char *arg : {"-h", "-help", "--help", "-?"}) {
        // Fresh writable buffers and a fresh argc for each round, because parse changes argv and
        // argc.
        QByteArray a0("vesk"), a1(arg);
        char *argv[] = {a0.data(), a1.data(), nullptr};
        int argc = 2;
        const OptParser::Result r = parser.parse(argc, argv);
        QCOMPARE(int(r.outcome), int(OptParser::ExitSuccess));
        // Descriptions line up two spaces after the longest form shown. Here that is the 17
        // characters of the -h row, so every description starts after 2 + 17 + 2 = 21 characters.
        QCOMPARE(r.output, QStringLiteral("Usage: vesk [OPTIONS] [FILES]\n"
                                          "Available options:\n"
                                          "  --help-url=url     open url in help browser\n"
                                          "  --help-browser     open help browser\n"
                                          "  --export=out       write the one FILE as out, in "
                                          "the format its extension names (.vws, .vwp, .g, "
                                          ".tst, .html), and exit; no window\n"
                                          "  --execute          with --export: first run every "
                                          "input in a fresh GAP, going on past errors; exit "
                                          "status 1 when an input reported an error\n"
                                          "  --no-workspace     with --execute: run a .vwp "
                                          "file's inputs without its saved workspace\n"
                                          "  --version          show version and exit\n"
                                          "  -h, -help, --help  show this help\n"
                                          "  --help-all         show all options\n"));
    }
}

// The full list puts the toolkit's options first. The two help rows change their texts, so that
// "show this help" stands beside the option that prints this list.
void tst_OptParser::fullHelp()
{
    CommandLine cmd;
    OptParser parser;
    vesk::addStandardOptions(parser, cmd);
    // Asks for the text directly, without a command line. The longest form is now
    // --stylesheet=stylesheet with 23 characters, which moves every description six columns to the
    // right of the short list.
    QCOMPARE(parser.help(true),
             QStringLiteral(
                 "Usage: vesk [OPTIONS] [FILES]\n"
                 "Available options:\n"
                 "  --style=style            set the application GUI style\n"
                 "  --stylesheet=stylesheet  set the application style sheet\n"
                 "  --session=session        restore the application from an earlier session\n"
                 "  --widgetcount            prints debug message at the end about number of "
                 "widgets left undestroyed and maximum number of widgets existed at the same "
                 "time\n"
                 "  --reverse                set the application's layout direction to Right To "
                 "Left\n"
                 "  --help-url=url           open url in help browser\n"
                 "  --help-browser           open help browser\n"
                 "  --export=out             write the one FILE as out, in the format its "
                 "extension names (.vws, .vwp, .g, .tst, .html), and exit; no window\n"
                 "  --execute                with --export: first run every input in a fresh "
                 "GAP, going on past errors; exit status 1 when an input reported an error\n"
                 "  --no-workspace           with --execute: run a .vwp file's inputs without "
                 "its saved workspace\n"
                 "  --version                show version and exit\n"
                 "  -h, -help, --help        show common options\n"
                 "  --help-all               show this help\n"));
}

// How an option that takes a value v is written in the list, depending on its flags and on a
// leading = in its name.
void tst_OptParser::listedForms_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("form");

    // A required value is normally shown attached with =.
    QTest::newRow("separate") << "o" << int(OptParser::SeparateValue) << "--o=v";
    // For an option handed to the toolkit the value is shown after a space instead.
    QTest::newRow("separate, space")
        << "o" << int(OptParser::SeparateValue | OptParser::PassToToolkit) << "--o v";
    // A leading = in the registered name brings the = form back for such an option. It is a marker
    // only and does not show up in the list.
    QTest::newRow("separate, given with =")
        << "=o" << int(OptParser::SeparateValue | OptParser::PassToToolkit) << "--o=v";
    // Without SeparateValue the value is optional and stands in brackets. The = goes inside them,
    // as it is left out together with the value.
    QTest::newRow("optional value") << "o" << 0 << "--o[=v]";
    QTest::newRow("optional, space") << "o" << int(OptParser::PassToToolkit) << "--o [v]";
    QTest::newRow("single dash") << "=o" << int(OptParser::SingleDash) << "-o[=v]";
}

// Lists one option under test next to two that must stay out of even the full list.
void tst_OptParser::listedForms()
{
    QFETCH(QString, name);
    QFETCH(int, flags);
    QFETCH(QString, form);

    OptParser parser(QStringLiteral("p"));
    parser.addOption(name, QStringLiteral("v"), QStringLiteral("h"), flags);
    // Has a description but is kept out by its flag.
    parser.addOption(QStringLiteral("hidden"), QString(), QStringLiteral("x"),
                     OptParser::NeverListed);
    // Has no such flag: the empty description alone keeps it out.
    parser.addOption(QStringLiteral("silent"), QString(), QString(), 0);
    const QStringList lines = parser.help(true).split(QLatin1Char('\n'));
    // The text ends in a newline, so the split gives an empty sixth piece. A seventh would mean
    // that one of the two unlisted options got in.
    QCOMPARE(lines.size(), 6); // usage, heading, the option, two fixed rows, end
    // The two spaces after the form make sure it ends there: a longer form that merely begins the
    // same way would not match.
    QVERIFY2(lines.at(2).startsWith(QLatin1String("  ") + form + QLatin1String("  ")),
             qPrintable(lines.at(2)));
    QVERIFY(lines.at(2).endsWith(QLatin1String(" h")));
}

// Runs with a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(tst_OptParser)
#include "tst_optparser.moc"
