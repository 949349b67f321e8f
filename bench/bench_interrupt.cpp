// interrupt_ms: GAP on this computer computes "while true do od;"; from sendIntr() to its next
// prompt. ssh_interrupt_ms: the same for GAP through ssh to a private sshd on 127.0.0.1 (left
// out where there is no sshd). Both GAPs run with a worksheet's options, load the same saved
// workspace and report the names with the prompt, as a worksheet asks; medians of several rounds
// on one running GAP each, with "1+1;" answered after every interrupt.
#include "../tests/proc/sshdfixture.h"
#include "bench/benchsettings.h"
#include "vesk/base/appcore.h"
#include "vesk/prefs/prefs.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gapprocess.h"
#include "vesk/proc/sshtransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vesk;

namespace {

const int rounds = 9;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop until `p` shows a prompt, ends or the time is up; false unless a prompt.
bool waitForPrompt(GapProcess &p, int msecs)
{
    QEventLoop loop;
    bool prompt = false;
    const auto a = QObject::connect(&p, &GapProcess::prompt, &loop, [&] {
        prompt = true;
        loop.quit();
    });
    const auto b = QObject::connect(&p, &GapProcess::error, &loop, [&] { loop.quit(); });
    const auto c = QObject::connect(&p, &GapProcess::finished, &loop, [&] { loop.quit(); });
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    return prompt;
}

void idle(int msecs)
{
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

// The median time from interrupting "while true do od;" to GAP's next prompt; -1 on failure.
double interruptTime(const GapCommand &cmd)
{
    GapProcess gap(cmd);
    gap.start();
    if (!waitForPrompt(gap, 120000)) {
        std::fprintf(stderr, "GAP did not start: %s\n", qPrintable(gap.exitReason()));
        return -1;
    }
    QString text;
    QObject::connect(&gap, &GapProcess::output, [&](const QString &t) { text += t; });
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        text.clear();
        gap.writeInput({QStringLiteral("while true do od;")}, true);
        // GAP is inside the loop by then (and a user is seldom quicker).
        idle(400);
        QElapsedTimer t;
        t.start();
        gap.sendIntr();
        if (!waitForPrompt(gap, 30000) || !text.contains(QLatin1String("user interrupt"))) {
            std::fprintf(stderr, "the interrupt did not bring a prompt: %s\n", qPrintable(text));
            return -1;
        }
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        std::fprintf(stderr, "round %d: %.1f ms\n", i, times.back());
        text.clear();
        gap.writeInput({QStringLiteral("1+1;")}, false);
        if (!waitForPrompt(gap, 30000) || text != QLatin1String("2\n")) {
            std::fprintf(stderr, "GAP did not answer after the interrupt: %s\n", qPrintable(text));
            return -1;
        }
    }
    return median(times);
}

GapCommand command(const GapConnection &connection, const QString &workspace)
{
    GapStartSettings s = GapStartSettings::fromPrefs();
    s.saveWorkspace = false;
    s.connection = connection;
    // The workspace as a plain argument: on 127.0.0.1 both read the same file, nothing travels.
    return makeGapCommand(s, QString(), sessionGapArgs() + QStringList{"-L", workspace});
}

} // namespace

int main(int argc, char **argv)
{
    const BenchSettings settings;
    QCoreApplication app(argc, argv);
    BenchSettings::init();

    // A workspace of the GAP library, saved by the first start.
    Prefs().setValue(Prefs::GapSaveWorkspace, true);
    {
        GapProcess first(makeGapCommand(QString(), {"-n", "-T"}));
        first.start();
        if (!waitForPrompt(first, 300000))
            return 1;
    }
    const GapCommand saved = makeGapCommand(QString(), {"-n", "-T"});
    const int at = int(saved.args.indexOf(QStringLiteral("-L")));
    if (at < 0) {
        std::fprintf(stderr, "no automatic workspace was saved\n");
        return 1;
    }
    const QString workspace = saved.args.at(at + 1);

    const double local = interruptTime(command(GapConnection(), workspace));
    if (local < 0)
        return 1;
    // The traffic log leaves its last line open.
    std::printf("\ninterrupt_ms: %.1f\n", local);
    std::fflush(stdout);

    SshdFixture sshd;
    const QString problem = sshd.start();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "ssh_interrupt_ms skipped: %s\n", qPrintable(problem));
    } else {
        const double remote = interruptTime(command(sshd.connection(), workspace));
        if (remote < 0)
            return 1;
        std::printf("\nssh_interrupt_ms: %.1f\n", remote);
    }
    SshTransport::finishCleanups(30000);
    AppCore::removeTopTempDir();
    return 0;
}
