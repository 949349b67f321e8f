#pragma once

#include <QProcess>

namespace vesk {

// The GAP child's process object. It holds a reference to itself while the child runs, so that
// a killed or abandoned child is still waited for and the object goes away only after the child
// has ended; the GUI never waits for a dying GAP.
class ProcessReaper : public QProcess
{
    Q_OBJECT

public:
    ProcessReaper();
    ~ProcessReaper() override;

    void ref();
    void unref();
    // Takes the reference to itself that lasts until the child ends.
    void holdSelf();
    int refCount() const { return ref_count; }

    QString program;

    // Reapers alive in this process (for tests and diagnostics).
    static int liveCount();

    // Ends the children of the reapers nobody but themselves holds any more, waits for them and
    // deletes those reapers. Runs when the application object goes: from then on no event loop
    // reports a child's end, and the reapers would stay behind with their children unwaited.
    static void reapAbandoned();

private Q_SLOTS:
    void unrefSelf();

private:
    int ref_count = 0;
    bool self = false;
};

} // namespace vesk
