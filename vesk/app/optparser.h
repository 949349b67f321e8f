#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vesk {

// The program's command line: a table of options, help, version and error output.
class OptParser
{
public:
    enum Flag {
        PassToToolkit = 0x01,
        SeparateValue = 0x02,
        TakesValue = 0x04,
        AdvancedOption = 0x08,
        NeverListed = 0x10,
        SingleDash = 0x20,
        SpaceBeforeValue = 0x40,
    };

    struct Option {
        QString name;
        QString valueName;
        QString help;
        int flags = 0;
        QString *stringTarget = nullptr;
        bool *boolTarget = nullptr;
        int count = 0;
        QStringList values;
    };

    // What the caller does after parse(): go on, or print `output` / `error` and exit.
    enum Outcome { Continue, ExitSuccess, ExitFailure };
    struct Result {
        Outcome outcome = Continue;
        QString output; // for standard output
        QString error;  // for standard error
        int exitStatus() const { return outcome == ExitFailure ? 1 : 0; }
    };

    explicit OptParser(const QString &programName = QStringLiteral("vesk"));

    // A leading "=" in `name` marks a toolkit option listed as "--name=value".
    void addOption(const QString &name, const QString &valueName, const QString &help, int flags,
                   QString *stringTarget = nullptr, bool *boolTarget = nullptr);

    // Parses argv[1..argc-1]. On success rewrites argv to the kept arguments (null-terminated)
    // and updates argc.
    Result parse(int &argc, char **argv);

    QStringList files() const { return fileArgs; }
    const Option *option(const QString &name) const;
    QString help(bool all) const;

    static QString versionLine();

private:
    QString listedForm(const Option &opt, bool withValue) const;
    Option *find(const QString &name);

    QList<Option> options;
    QStringList fileArgs;
    QString program;
};

// The program's own options.
struct CommandLine {
    QStringList files;
    bool helpBrowser = false;
    QString helpUrl;
    bool printVersion = false;
    // "--export OUT FILE": FILE written as OUT, with no window; "--execute" runs its inputs first.
    QString exportTo;
    bool execute = false;
    bool withoutWorkspace = false;
};

// Builds the program's option table into `parser`, with targets in `cmd`.
void addStandardOptions(OptParser &parser, CommandLine &cmd);

} // namespace vesk
