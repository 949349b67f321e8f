#pragma once

#include <QObject>
#include <QString>

namespace vesk {

// Words for the user from the parts of the program without windows (a store of the user's data
// that is not believed, and why): the application shows them in a window's status bar. Each text
// is said once a run.
class Notices : public QObject
{
    Q_OBJECT

public:
    static Notices *instance();
    // Emits posted() unless the same text was posted before in this run. From any thread.
    static void post(const QString &text);
    // Whether `text` was posted in this run; forget() makes the run forget them all (tests).
    static bool wasPosted(const QString &text);
    static void forget();

Q_SIGNALS:
    void posted(const QString &text);

private:
    Notices() = default;
};

} // namespace vesk
