#pragma once

#include <QString>

// The program's diagnostic forms. Misuse is reported and skipped; nothing is thrown.
namespace vesk::diag {

// Strips what the compiler adds in front of a signature ("static ", "virtual ").
QString functionName(const char *prettyFunction);

void assertionFailed(const QString &function, const char *condition);
void oops(const QString &function);
void notReached(const QString &function, int line);
// Logs "FIXME: <function>" at debug level the first time it is called for that function.
void fixmeOnce(const QString &function);

} // namespace vesk::diag

#define VESK_FUNC (::vesk::diag::functionName(Q_FUNC_INFO))

// Reports "<function>: assertion `<cond>' failed" and returns from the caller.
#define VESK_RETURN_IF_FAIL(cond)                                                                  \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ::vesk::diag::assertionFailed(VESK_FUNC, #cond);                                       \
            return;                                                                                \
        }                                                                                          \
    } while (0)

#define VESK_RETURN_VAL_IF_FAIL(cond, val)                                                         \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ::vesk::diag::assertionFailed(VESK_FUNC, #cond);                                       \
            return (val);                                                                          \
        }                                                                                          \
    } while (0)

#define VESK_OOPS() ::vesk::diag::oops(VESK_FUNC)
#define VESK_NOT_REACHED() ::vesk::diag::notReached(VESK_FUNC, __LINE__)
#define VESK_FIXME() ::vesk::diag::fixmeOnce(VESK_FUNC)
