#pragma once

// The one handler all diagnostics pass through: "D: ", "*** Warning: ", "*** Critical: ",
// "*** Fatal: ", with the two switches that make warnings or criticals end the process.
namespace vesk::messages {

struct FatalSwitches {
    bool fatalWarnings = false;
    bool fatalCriticals = false;
};

// Compares every argument after the program name byte for byte with the two switches; does not
// stop at "--".
FatalSwitches prescan(int argc, const char *const *argv);

void setFatalSwitches(const FatalSwitches &switches);
FatalSwitches fatalSwitches();
void install();

} // namespace vesk::messages
