/*
 * Passes each distinct text on once, until forget() empties the shared set. One mutex guards that
 * set, and the signal goes out through a single object created on first use.
 */
#include "vesk/base/notices.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>

namespace vesk {

namespace {
QMutex &postedMutex()
{
    static QMutex m;
    return m;
}
QSet<QString> &postedTexts()
{
    static QSet<QString> texts;
    return texts;
}
} // namespace

Notices *Notices::instance()
{
    // Lives in the application's thread whichever thread asks first, so that its signal
    // reaches the windows there.
    static Notices *notices = [] {
        auto *n = new Notices;
        if (QCoreApplication *app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return notices;
}

void Notices::post(const QString &text)
{
    {
        // Check and insert share one lock, so of two threads posting the same text one emits. It
        // is released before the signal, as a directly connected slot may call post() again.
        QMutexLocker lock(&postedMutex());
        if (postedTexts().contains(text))
            return;
        postedTexts().insert(text);
    }
    qInfo("%s", qPrintable(text));
    Q_EMIT instance()->posted(text);
}

bool Notices::wasPosted(const QString &text)
{
    QMutexLocker lock(&postedMutex());
    return postedTexts().contains(text);
}

void Notices::forget()
{
    QMutexLocker lock(&postedMutex());
    postedTexts().clear();
}

} // namespace vesk
