#pragma once

#include "vesk/proc/gapmsg.h"
#include "vesk/proc/gapoptions.h"
#include "vesk/proc/gapprocessparser.h"
#include "vesk/proc/gaptransport.h"

#include <QList>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

class QTimer;

namespace vesk {

// One attempt to run GAP: tells GAP its session key, decodes its output, holds it back until GAP
// counts as started (the support script's "status:started", or one second after the transport
// started it without that), writes input and interrupts. GAP runs through the transport for its
// connection.
class GapProcessWrapper : public QObject
{
    Q_OBJECT

public:
    explicit GapProcessWrapper(QObject *parent = nullptr);
    ~GapProcessWrapper() override;

    void start(const QStringList &argv, const QString &workingDir);
    // The same on a connection, with the local files that travel before a remote GAP starts.
    void start(const QStringList &argv, const QString &workingDir, const GapConnection &connection,
               const QStringList &uploads = QStringList());
    void write(const QByteArray &bytes);
    void sendIntr();
    void dispatchOutput(const QList<GapMsg> &batch);

    qint64 processId() const;
    bool isStarted() const { return gap_started; }
    // The transport of this attempt (null once GAP has ended).
    GapTransport *transport() const { return proc.get(); }
    // Why the attempt ended, when more is known than the exit code.
    QString reason() const { return endReason; }

    // How long GAP may take to say it is up before it counts as started anyway.
    static int startTimeout;
    // While a fallback waits (GAP loads a workspace that may fail), GAP counts as started only
    // when it says so: by its "status:started", or by the first prompt of a workspace saved with
    // the support script, which sends none. The clock would take a GAP that is slow to fail
    // (on a busy computer) for started, and its fallback would never run. Before start().
    void setStartAnnouncedOnly(bool on) { announcedOnly = on; }
    static QByteArray newSessionKey();
    // The first line GAP reads: the session key of its frames, for the support script.
    static QByteArray sessionKeyLine(const QByteArray &key);
    // What GAP's environment needs so that GAP takes its terminal for UTF-8, given the
    // environment it inherits (empty for a GAP on another computer, whose environment is not
    // known here).
    static GapTransport::Environment localeEnvironment(const QProcessEnvironment &inherited);

Q_SIGNALS:
    void started();
    void error(int exitCode, QProcess::ExitStatus exitStatus, QList<GapMsg> output);
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void message(GapMsg msg);

private Q_SLOTS:
    void timeout();

private:
    struct DeleteLater {
        void operator()(QObject *o) const { o->deleteLater(); }
    };

    void childStarted();
    void childOutput(const QByteArray &bytes);
    void gapStarted();
    void stopTimer();
    void dropProcess();
    void childEnded(int exitCode, QProcess::ExitStatus exitStatus, const QString &reason);

    QList<GapMsg> pending;
    // Deleted from the event loop: the transport may be emitting when GAP's end drops it.
    std::unique_ptr<GapTransport, DeleteLater> proc;
    GapProcessParser stdoutParser{GapProcess::Stdout};
    QTimer *startTimer = nullptr;
    bool gap_started = false;
    bool announcedOnly = false;
    QByteArray sessionKey;
    QString endReason;
};

} // namespace vesk
