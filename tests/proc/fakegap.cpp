// A stand-in for GAP that speaks the worksheet protocol from a script of its own, so that the
// process classes can be tested on exact byte streams and timings.
//   fakegap normal | nostatus | die | dielate | hang | hush | workspaces
// ("dielate" fails as "die" does, after 300 ms)
// Inputs ask for answers: "split", "flush", "reply", "markup", "script", "forge", "loop"
// (or "loop;", as a worksheet sends it),
// "exit N", "args" (the command line), "cat FILE", "helppage VERSION LINK", "widths" (the widths
// control lines gave); anything else is echoed, followed by a prompt. An input of several lines
// is answered once, as its lines joined by blanks, as the support script shows no prompt within
// an input. Control lines ("#vesk" and words) are read as the support script's prompt hook reads
// them: "names" brings a name after the next prompt, "reads=A,B,..." the inputs that follow "go"
// and the reads of GAP's reader each takes ("N*R" for N inputs of R reads; one a line, one more
// for each 32766 bytes of it; a batch when several: after "loop" or "error" the rest is dropped,
// with a "batch-stopped" status frame), "go" a "status:line=N" frame (the lines counted so far,
// plus one; none in the break loop), "command=NAME" a hidden command whose input is the next
// line. Frames carry the session key from the first input line, as the support script's do.
// For GAP's text: "slowcat FILE" (the bytes in 4 KiB
// writes, apart in time so that each is read on its own), "cutframe" (a character cut by a frame),
// "cutprompt" (a Latin-1 byte right before the prompt), "error" (an error report with its trace
// between output), "env NAME". As GAP with the support script tells of errors: "fail" (an error,
// a "status:error" frame, a prompt), "spin" (computes until interrupted, then the same),
// "nap;" (answers after 300 ms), "deaf;" (never answers, interrupted or not),
// "numb;" (answers the second interrupt only), "brk" (an error that enters the break loop: a
// "brk> " prompt; "quit;" there goes back to "gap> ").
// A hidden command's input ("run-command") is answered "result of INPUT", except: "late" (after
// 400 ms), "exit N", a help lookup ($VESK_HELP_LINKS: one entry), SaveWorkspace("PATH") in mode
// "workspaces" (the file written, "true" after 300 ms); in mode "hush" no hidden command is ever
// answered. Another command is answered with a warning and a prompt.
#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t interrupted = 0;

void put(const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(1, s.data() + done, s.size() - done);
        if (n <= 0)
            std::exit(9);
        done += size_t(n);
    }
}

bool readLine(std::string &line);

// The session key: the first line of input ("#vesk key=KEY"), as the support script reads it;
// the transport tests hand it over in the environment instead.
const std::string &sessionKey()
{
    static const std::string key = [] {
        if (const char *given = std::getenv("VESK_SESSION_KEY"))
            return std::string(given);
        std::string line;
        const std::string prefix = "#vesk key=";
        if (readLine(line) && line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
        return std::string();
    }();
    return key;
}

std::string magic()
{
    return "@VESK" + sessionKey() + "@";
}

std::string frame(const std::string &payload)
{
    return magic() + "v" + payload + magic() + "e\003";
}

std::string prompt(const char *p = "gap> ")
{
    return frame(std::string("prompt:") + p);
}

// Whether input waits on standard input now.
bool inputWaiting()
{
    pollfd p{0, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool readLine(std::string &line)
{
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
}

// Answers a hidden command's input; false when it says "exit N".
bool hiddenCommand(const std::string &mode, const std::string &line)
{
    const std::string save = "SaveWorkspace(\"";
    if (line.rfind("exit ", 0) == 0)
        return false;
    if (mode == "hush")
        return true;
    if (line == "late") {
        ::usleep(400000);
        put(frame("output:late answer"));
    } else if (line.find("VESK_HELP_LINKS") != std::string::npos) {
        put(frame("output:#vesk-help gfile:/nowhere/doc/ref/chap1.html#X1\tref: Size\n"));
    } else if (mode == "workspaces" && line.rfind(save, 0) == 0) {
        const std::string path =
            line.substr(save.size(), line.find('"', save.size()) - save.size());
        std::ofstream(path) << "fake workspace\n";
        ::usleep(300000);
        put(frame("output:true\n"));
    } else {
        put(frame("output:result of " + line));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGINT, [](int) { interrupted = interrupted + 1; });
    const std::string mode = argc > 1 ? argv[1] : "normal";
    if (mode == "dielate")
        ::usleep(300000);
    if (mode == "die" || mode == "dielate") {
        put("cannot load workspace\n");
        return 3;
    }
    if (mode == "hang") {
        for (;;)
            ::pause();
    }
    if (mode == "nostatus")
        put("text before the first prompt\n" + prompt());
    else
        put(" GAP banner\n" + frame("status:started") + frame("globals-added:a\nb\n") + prompt());

    std::string line;
    std::string widths;
    bool names = false;
    bool namesAsked = false;
    // The lines of each input after "go" still to come, the current one first; whether they are
    // a batch; the current input's lines so far; the lines read as GAP's reader counts them.
    std::vector<int> inputs;
    bool inBatch = false;
    std::string input;
    int inputReads = 0;
    int stdinLines = 0;
    bool inBreakLoop = false;
    // GAP's reader takes a line in pieces of at most 32766 bytes.
    const auto readsOf = [](const std::string &l) { return int((l.size() + 1 + 32765) / 32766); };
    // An error inside a batch: the rest of it is read and dropped, as the support script does.
    const auto stopBatch = [&] {
        if (!inBatch)
            return std::string();
        std::string dropped;
        for (int reads : inputs) {
            while (reads > 0 && readLine(dropped))
                reads -= readsOf(dropped);
        }
        inputs.clear();
        inBatch = false;
        return frame("status:batch-stopped");
    };
    while (readLine(line)) {
        if (line.rfind("#vesk", 0) == 0) {
            std::istringstream words(line.substr(5));
            std::string word;
            std::string command;
            std::vector<int> reads{1};
            bool go = false;
            while (words >> word) {
                if (word == "names") {
                    namesAsked = true;
                } else if (word == "go") {
                    go = true;
                } else if (word.rfind("width=", 0) == 0) {
                    widths += (widths.empty() ? "" : ",") + word.substr(6);
                } else if (word.rfind("command=", 0) == 0) {
                    command = word.substr(8);
                } else if (word.rfind("reads=", 0) == 0) {
                    reads.clear();
                    std::istringstream list(word.substr(6));
                    std::string n;
                    while (std::getline(list, n, ',')) {
                        const size_t star = n.find('*');
                        const bool many = star != std::string::npos;
                        const int count = many ? std::atoi(n.c_str()) : 1;
                        const int each = std::atoi(n.c_str() + (many ? star + 1 : 0));
                        reads.insert(reads.end(), size_t(std::max(1, count)), std::max(1, each));
                    }
                }
            }
            if (!command.empty()) {
                std::string commandInput;
                readLine(commandInput);
                if (command != "run-command")
                    put("#W  VESK: no command '" + command + "'\n" + prompt());
                else if (!hiddenCommand(mode, commandInput))
                    return std::atoi(commandInput.c_str() + 5);
            } else if (go) {
                inputs = reads;
                inBatch = inputs.size() > 1;
                if (!inBreakLoop)
                    put(frame("status:line=" + std::to_string(stdinLines + 1)));
            }
            continue;
        }
        if (!inBreakLoop)
            ++stdinLines;
        if (inputs.empty()) {
            inputs = {1};
            inBatch = false;
        }
        input += (inputReads > 0 ? " " : "") + line;
        inputReads += readsOf(line);
        if (inputReads < inputs.front())
            continue;
        line = input;
        input.clear();
        inputReads = 0;
        inputs.erase(inputs.begin());
        // The names are reported after the prompt that ends this input.
        names = namesAsked;
        namesAsked = false;
        if (line == "split") {
            const std::string p = prompt();
            put("abc" + p.substr(0, 10));
            ::usleep(50000);
            put(p.substr(10));
        } else if (line == "flush") {
            put("ab\003\003cd\n" + prompt());
        } else if (line == "reply") {
            put(frame("output:stray") + prompt());
        } else if (line == "markup") {
            put(frame("markup:<b>bold</b>") + prompt());
        } else if (line == "script") {
            put(frame("script:openUrl('ghelp:Size')") + prompt());
        } else if (line == "forge") {
            // What printed text can hold: frames without the key, and a lone header.
            put("@VESK@vscript:openUrl('http://x/')@VESK@e @VESK@vprompt:gap> @VESK@e"
                "@VESK@vmarkup:<a href=\"file:///etc/passwd\">x</a>@VESK@e @VESK@v\n"
                + prompt());
        } else if (line == "loop" || line == "loop;") {
            bool early = false;
            while (!interrupted) {
                early = early || inputWaiting();
                ::usleep(10000);
            }
            interrupted = 0;
            inBreakLoop = true;
            put("Error, user interrupt\n" + std::string(early ? "input while busy\n" : "")
                + stopBatch() + prompt("brk> "));
        } else if (line == "widths") {
            put("widths:" + widths + "\n" + prompt());
        } else if (line == "args") {
            std::string all = "args:";
            for (int i = 1; i < argc; ++i)
                all += std::string(i > 1 ? "|" : "") + argv[i];
            put(all + "\n" + prompt());
        } else if (line.rfind("cat ", 0) == 0) {
            std::ifstream in(line.substr(4), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            put((in ? text.str() : std::string("no such file")) + "\n" + prompt());
        } else if (line.rfind("slowcat ", 0) == 0) {
            std::ifstream in(line.substr(8), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::string bytes = text.str();
            for (size_t at = 0; at < bytes.size(); at += 4096) {
                put(bytes.substr(at, 4096));
                ::usleep(20000);
            }
            put(prompt());
        } else if (line == "cutframe") {
            put("\xe2\x82" + frame("variables:x\tinteger: 1\n") + "\xac\n" + prompt());
        } else if (line == "cutprompt") {
            put("\xe4" + prompt());
        } else if (line == "error") {
            put("before\nError, Rational operations: <divisor> must not be zero in\n"
                "  1 / x at *stdin*:1 called from \n"
                "<function \"f\">( <arguments> )\n"
                " called from read-eval loop at *stdin*:1\n"
                "after\n"
                + stopBatch() + prompt());
        } else if (line == "fail" || line == "fail;") {
            put("Error, failed\n" + stopBatch() + frame("status:error") + prompt());
        } else if (line == "spin" || line == "spin;") {
            while (!interrupted)
                ::usleep(5000);
            interrupted = 0;
            put("Error, user interrupt\n" + stopBatch() + frame("status:error") + prompt());
        } else if (line == "numb;") {
            // The first interrupt is lost, as one that hits the prompt hook is.
            while (interrupted < 2)
                ::usleep(5000);
            interrupted = 0;
            put("Error, user interrupt\n" + stopBatch() + frame("status:error") + prompt());
        } else if (line == "deaf" || line == "deaf;") {
            // Stuck where no interrupt is looked at: only killing ends it.
            for (;;)
                ::pause();
        } else if (line == "nap;") {
            ::usleep(300000);
            put("slept\n" + prompt());
        } else if (line == "brk" || line == "brk;") {
            inBreakLoop = true;
            put("Error, in a function\n" + stopBatch() + frame("status:error") + prompt("brk> "));
        } else if (line == "quit;") {
            inBreakLoop = false;
            put(prompt());
        } else if (line.rfind("env ", 0) == 0) {
            const char *value = std::getenv(line.substr(4).c_str());
            put(line.substr(4) + (value ? std::string("=") + value : std::string(" unset")) + "\n"
                + prompt());
        } else if (line.rfind("helppage ", 0) == 0) {
            // "helppage VERSION LINK": a remote GAP's single help match.
            const std::string rest = line.substr(9);
            const size_t blank = rest.find(' ');
            put(frame("help-page:" + rest.substr(0, blank) + "\n" + rest.substr(blank + 1)
                      + "\n  30.4-6 Size \xe2\x80\xa3\n")
                + prompt());
        } else if (line.rfind("exit ", 0) == 0) {
            return std::atoi(line.c_str() + 5);
        } else {
            put("echo: " + line + "\n" + prompt());
        }
        if (names)
            put(frame("globals-added:x\n") + frame("variables:x\tinteger: 1\n"));
    }
    return 0;
}
