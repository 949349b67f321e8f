#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTest>

// A process's CPU time so far, in clock ticks (user and system, from /proc); -1 when unknown.
// A test that interrupts GAP waits for GAP to spend CPU time on the input first: an interrupt
// that reaches GAP while it still reads the input is not one for that input.
inline qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // After the command name in parentheses: state is field 3, utime and stime 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// Waits until the process has spent `ticks` more clock ticks of CPU time than now.
inline bool waitForCpu(qint64 pid, qint64 ticks = 20, int msecs = 60000)
{
    const qint64 start = cpuTicks(pid);
    return start >= 0 && QTest::qWaitFor([&] { return cpuTicks(pid) >= start + ticks; }, msecs);
}
