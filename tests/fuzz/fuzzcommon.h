#pragma once

// What the fuzz targets share: a quiet Qt (hostile input makes every parser complain), and a
// check that stops the process on a broken promise.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

inline void ensureQuiet()
{
    static const bool installed = [] {
        qInstallMessageHandler(quietMessages);
        return true;
    }();
    Q_UNUSED(installed);
}

[[noreturn]] inline void broken(const char *promise)
{
    std::fprintf(stderr, "fuzz: broken: %s\n", promise);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::broken(#cond);                                                                 \
    } while (0)

} // namespace fuzz
