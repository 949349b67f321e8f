/*
 * Turns misuse and unfinished paths into log lines through Qt's logging and then returns, so the
 * caller decides how to go on. Only the once-per-function notice keeps state, behind a mutex.
 */
#include "vesk/base/diagnostics.h"

#include <QMutex>
#include <QSet>
#include <QtDebug>

namespace vesk::diag {

QString functionName(const char *prettyFunction)
{
    QString name = QString::fromLatin1(prettyFunction);
    // Tried in this order, each once: "static void f()" becomes "void f()".
    for (const char *prefix : {"static ", "virtual "}) {
        if (name.startsWith(QLatin1String(prefix)))
            name.remove(0, int(qstrlen(prefix)));
    }
    return name;
}

void assertionFailed(const QString &function, const char *condition)
{
    qCritical("%s: assertion `%s' failed", qPrintable(function), condition);
}

void oops(const QString &function)
{
    qCritical("%s: oops", qPrintable(function));
}

void notReached(const QString &function, int line)
{
    qCritical("%s, line %d: should not be reached", qPrintable(function), line);
}

void fixmeOnce(const QString &function)
{
    static QMutex mutex;
    static QSet<QString> seen;
    {
        // Test and insert share one lock, so two threads cannot both log the same function.
        QMutexLocker lock(&mutex);
        if (seen.contains(function))
            return;
        seen.insert(function);
    }
    qDebug("FIXME: %s", qPrintable(function));
}

} // namespace vesk::diag
