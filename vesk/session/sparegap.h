#pragma once

#include "vesk/proc/gapprocess.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace vesk {

class GapSession;

// One GAP started ahead in the background for the whole program: the next start of a window's
// GAP without a workspace of its own (a restart, a new window) takes it instead of waiting for a
// fresh GAP to load. A spare is made only a little after some window's GAP waits at its prompt,
// so that it never competes with a computation, and again after each one taken. The preference
// "gap/spare" turns it off. Nothing of the spare shows: its new owner hears its start and first
// prompt as from a fresh GAP, and it runs in the owner's working directory.
class SpareGap : public QObject
{
    Q_OBJECT

public:
    using CommandFactory = std::function<GapCommand(const QString &workspace)>;

    // A taken spare and what it said before it had an owner, for the owner to hear.
    struct Taken {
        std::unique_ptr<GapProcess> process;
        bool started = false;
        GapProcess::StartResult result = GapProcess::Success;
        QString startOutput;
        bool prompted = false;
        QString promptText;
        QList<QPair<QByteArray, GapProcess::GlobalsChange>> names;
        QList<QByteArray> variables;
    };

    // The spare waits this long after a GAP came to its prompt before it starts.
    static constexpr int StartDelayMs = 500;

    explicit SpareGap(QObject *parent = nullptr);
    ~SpareGap() override;

    // The program's one spare keeper, or null (tests and tools without it start GAP afresh).
    static SpareGap *instance();

    // A session's GAP waits at its prompt: a spare from the session's command line follows,
    // started in its working directory, when none is there and the session still waits then.
    static void sessionIdle(GapSession *session, const CommandFactory &factory);
    // The spare, for a start of `cmd` in `workingDir` by `taker`: when it has the same command
    // line and connection and is at its first prompt or on its way there. A local spare in
    // another directory changes to `workingDir` first (waiting for GAP in a nested event loop)
    // or is not taken. Taken.process is null when there is none to take.
    static Taken take(GapSession *taker, const GapCommand &cmd, const QString &workingDir);

    // The preferences changed: the spare goes when they turned it off or changed the command
    // line it was made with (another GAP, another connection).
    void refresh();
    // Ends the spare now.
    void drop();

    bool isEnabled() const { return enabled; }
    bool hasSpare() const { return proc != nullptr; }
    // At its first prompt: a restart with it is at once ready.
    bool isReady() const;
    qint64 processId() const;
    // The resident memory of a spare on this computer in bytes (from /proc); -1 when unknown.
    qint64 residentBytes() const;

Q_SIGNALS:
    // A spare was started, came to its prompt, was taken or went.
    void changed();

private:
    void startSpare();
    void watch();
    bool fits(const GapCommand &cmd) const;
    void forget();

    std::unique_ptr<GapProcess> proc;
    Taken heard;
    // The directory the spare runs in: empty for a remote one.
    QString spareDir;
    CommandFactory factory;
    // The session whose idle GAP a spare waits for.
    QPointer<GapSession> idleSession;
    QTimer delay;
    bool enabled = true;
};

} // namespace vesk
