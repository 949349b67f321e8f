#pragma once

#include <QByteArray>
#include <QSet>
#include <QtDebug>

// The worksheet library's diagnostic forms (the same as the program's, without depending on it).
namespace sarn::ws::diag {

// Strips what the compiler adds in front of a signature ("static ", "virtual ").
inline QByteArray functionName(const char *prettyFunction)
{
    QByteArray name(prettyFunction);
    for (const char *prefix : {"static ", "virtual "}) {
        if (name.startsWith(prefix))
            name.remove(0, int(qstrlen(prefix)));
    }
    return name;
}

inline void assertionFailed(const QByteArray &function, const char *condition)
{
    qCritical("%s: assertion `%s' failed", function.constData(), condition);
}

// Logs "FIXME: <function>" the first time only.
inline void fixmeOnce(const QByteArray &function)
{
    static QSet<QByteArray> seen;
    if (seen.contains(function))
        return;
    seen.insert(function);
    qDebug("FIXME: %s", function.constData());
}

} // namespace sarn::ws::diag

// The name of the function it is written in, as a QByteArray (use .constData() for "%s").
#define SARNWS_FUNC (::sarn::ws::diag::functionName(Q_FUNC_INFO))
