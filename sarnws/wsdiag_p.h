#pragma once

#include <QSet>
#include <QString>
#include <QtDebug>

// The worksheet library's diagnostic forms (the same as the program's, without depending on it).
namespace sarn::ws::diag {

inline void assertionFailed(const char *function, const char *condition)
{
    qCritical("%s: assertion `%s' failed", function, condition);
}

// Logs "FIXME: <function>" the first time only.
inline void fixmeOnce(const char *function)
{
    static QSet<QString> seen;
    if (seen.contains(QLatin1String(function)))
        return;
    seen.insert(QLatin1String(function));
    qDebug("FIXME: %s", function);
}

} // namespace sarn::ws::diag
