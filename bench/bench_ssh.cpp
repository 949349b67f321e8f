// ssh_first_prompt_ratio: from GapProcess::start() to the first prompt through ssh to a private
// sshd on 127.0.0.1, over the same for GAP on this computer; both load the same saved workspace
// and are measured alternately. The GAP through ssh uses the connection the one before left (a
// restart); ssh_new_login_first_prompt_ratio is the same for the first GAP, which logs in.
// remote_roundtrip_ms: "1+1;" sent to the GAP behind ssh until
// its next prompt. Medians of several runs.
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
#include <memory>
#include <vector>

using namespace vesk;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Runs the event loop until `p` shows a prompt, ends or the time is up; false unless a prompt.
bool waitForPrompt(GapProcess &p, int msecs = 120000)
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

// Milliseconds from start() to the first prompt, or -1; the running GAP is handed back.
double timeFirstPrompt(const GapCommand &cmd, std::unique_ptr<GapProcess> *keep = nullptr)
{
    auto p = std::make_unique<GapProcess>(cmd);
    QElapsedTimer t;
    t.start();
    p->start();
    const double ms = waitForPrompt(*p) ? msSince(t) : -1;
    if (ms < 0)
        std::fprintf(stderr, "GAP did not start: %s\n", qPrintable(p->exitReason()));
    if (keep)
        *keep = std::move(p);
    return ms;
}

void waitForCleanups()
{
    QElapsedTimer t;
    t.start();
    while (SshTransport::cleanupsRunning() > 0 && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The median time from sending "1+1;" to GAP's next prompt, after "2" came; -1 on failure.
double roundtrip(const GapCommand &cmd)
{
    std::unique_ptr<GapProcess> gap;
    if (timeFirstPrompt(cmd, &gap) < 0)
        return -1;
    QString text;
    QObject::connect(gap.get(), &GapProcess::output, [&](const QString &t) { text += t; });
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
        text.clear();
        QElapsedTimer t;
        t.start();
        gap->writeInput({QStringLiteral("1+1;")}, false);
        if (!waitForPrompt(*gap, 30000) || text != QLatin1String("2\n"))
            return -1;
        times.push_back(msSince(t));
    }
    gap.reset();
    waitForCleanups();
    return median(times);
}

GapCommand command(const GapConnection &connection, const QString &workspace)
{
    GapStartSettings s = GapStartSettings::fromPrefs();
    s.saveWorkspace = false;
    s.connection = connection;
    // The workspace as a plain argument: on 127.0.0.1 both read the same file, nothing travels.
    return makeGapCommand(s, QString(), {"-n", "-T", "-L", workspace});
}

} // namespace

int main(int argc, char **argv)
{
    const BenchSettings settings;
    QCoreApplication app(argc, argv);
    BenchSettings::init();

    SshdFixture sshd;
    const QString problem = sshd.start();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "ssh benchmark skipped: %s\n", qPrintable(problem));
        return 0;
    }

    // A workspace of the GAP library, saved by the first start.
    Prefs().setValue(Prefs::GapSaveWorkspace, true);
    if (timeFirstPrompt(makeGapCommand(QString(), {"-n", "-T"})) < 0)
        return 1;
    const GapCommand saved = makeGapCommand(QString(), {"-n", "-T"});
    const int at = int(saved.args.indexOf(QStringLiteral("-L")));
    if (at < 0) {
        std::fprintf(stderr, "no automatic workspace was saved\n");
        return 1;
    }
    const QString workspace = saved.args.at(at + 1);

    const GapCommand local = command(GapConnection(), workspace);
    const GapCommand remote = command(sshd.connection(), workspace);
    // Through ssh twice a round: after a new login, and on the connection the last GAP left
    // (a restart, another worksheet on the same computer).
    std::vector<double> ours, viaSsh, viaNewLogin;
    for (int round = 0; round < 5; ++round) {
        SshTransport::closeIdleConnections();
        waitForCleanups();
        ours.push_back(timeFirstPrompt(local));
        viaNewLogin.push_back(timeFirstPrompt(remote));
        waitForCleanups();
        viaSsh.push_back(timeFirstPrompt(remote));
        waitForCleanups();
    }
    for (const auto *v : {&ours, &viaSsh, &viaNewLogin}) {
        if (*std::min_element(v->begin(), v->end()) < 0)
            return 1;
    }

    const double viaSshTrip = roundtrip(remote);
    const double localTrip = roundtrip(local);
    if (viaSshTrip < 0 || localTrip < 0)
        return 1;

    // The traffic log leaves its last line open.
    std::printf("\n");
    std::fprintf(stderr,
                 "(first prompt: through ssh %.0f ms, after a new login %.0f ms, on this "
                 "computer %.0f ms)\n",
                 median(viaSsh), median(viaNewLogin), median(ours));
    std::printf("ssh_first_prompt_ratio: %.2f\n", median(viaSsh) / median(ours));
    std::printf("ssh_new_login_first_prompt_ratio: %.2f\n", median(viaNewLogin) / median(ours));
    std::fprintf(stderr, "(1+1 on this computer: %.2f ms)\n", localTrip);
    std::printf("remote_roundtrip_ms: %.2f\n", viaSshTrip);
    SshTransport::finishCleanups(30000);
    AppCore::removeTopTempDir();
    return 0;
}
