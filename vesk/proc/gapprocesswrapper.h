#pragma once

#include "vesk/proc/gapmsg.h"
#include "vesk/proc/gapprocessparser.h"

#include <QList>
#include <QObject>
#include <QProcess>
#include <QStringList>

class QTimer;

namespace vesk {

class ProcessReaper;

// One attempt to run GAP: decodes its output, holds it back until GAP counts as started (the
// support script's "status:started", or one second without it), writes input and interrupts.
class GapProcessWrapper : public QObject
{
    Q_OBJECT

public:
    explicit GapProcessWrapper(QObject *parent = nullptr);
    ~GapProcessWrapper() override;

    void start(const QStringList &argv, const QString &workingDir);
    void write(const QByteArray &bytes);
    void sendIntr();
    void dispatchOutput(const QList<GapMsg> &batch);

    qint64 processId() const;
    bool isStarted() const { return gap_started; }

    // How long GAP may take to say it is up before it counts as started anyway.
    static int startTimeout;
    // The environment variable that hands GAP the session key of its frames.
    static const char *const SessionKeyVariable;
    static QByteArray newSessionKey();

Q_SIGNALS:
    void started();
    void error(int exitCode, QProcess::ExitStatus exitStatus, QList<GapMsg> output);
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void message(GapMsg msg);

private Q_SLOTS:
    void timeout();
    void childStarted();
    void childError(QProcess::ProcessError error);
    void childDied(int exitCode, QProcess::ExitStatus exitStatus);
    void readyReadStandardOutput();
    void readyReadStandardError();

private:
    void gapStarted();
    void stopTimer();
    void dropProcess();
    void childEnded(int exitCode, QProcess::ExitStatus exitStatus);
    void readChannel(QProcess::ProcessChannel channel, GapProcessParser &parser);

    QList<GapMsg> pending;
    ProcessReaper *proc = nullptr;
    GapProcessParser stdoutParser{GapProcess::Stdout};
    GapProcessParser stderrParser{GapProcess::Stderr};
    QTimer *startTimer = nullptr;
    bool gap_started = false;
};

// Runs the first command line and, when that attempt dies before GAP is up, the fallback once.
class GapProcessWrapper2 : public QObject
{
    Q_OBJECT

public:
    explicit GapProcessWrapper2(QObject *parent = nullptr);
    ~GapProcessWrapper2() override;

    void start(const QStringList &args, const QStringList &fallbackArgs,
               const QString &workingDir);
    void write(const QByteArray &bytes);
    void sendIntr();
    // Disconnects the current attempt and schedules it for deletion (which kills the child).
    void dropProcess();

    qint64 processId() const;

Q_SIGNALS:
    void started(bool success, QList<GapMsg> output);
    void error(int exitCode, QProcess::ExitStatus exitStatus, QList<GapMsg> output);
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void message(GapMsg msg);

private Q_SLOTS:
    void childStarted();
    void childError(int exitCode, QProcess::ExitStatus exitStatus, QList<GapMsg> errorOutput);

private:
    void startAttempt(const QStringList &args);

    GapProcessWrapper *proc = nullptr;
    QStringList fallbackArgs;
    QString workingDir;
    QList<GapMsg> failedOutput;
    bool first = true;
    bool running = false;
};

} // namespace vesk
