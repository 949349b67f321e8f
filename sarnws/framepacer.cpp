#include "sarnws/framepacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace sarn::ws {

FramePacer::FramePacer(int frameMs, QObject *parent) : QObject(parent), frameMs(frameMs)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &FramePacer::release);
}

FramePacer::~FramePacer()
{
    stop();
}

void FramePacer::start(QWidget *top)
{
    if (top == window)
        return;
    stop();
    window = top;
    if (!window)
        return;
    window->installEventFilter(this);
    // The first frame starts now: what pacing is for has only begun to change.
    lastFrame.start();
}

void FramePacer::stop()
{
    timer.stop();
    if (window)
        window->removeEventFilter(this);
    release();
    window = nullptr;
}

// Widgets repaint when their window handles an UpdateRequest; until it does, their changes
// only gather. The request held back is posted again, as Qt posts it.
void FramePacer::release()
{
    if (!held || !window)
        return;
    held = false;
    QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool FramePacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window || event->type() != QEvent::UpdateRequest)
        return false;
    const qint64 since = lastFrame.isValid() ? lastFrame.elapsed() : frameMs;
    if (since < frameMs) {
        held = true;
        if (!timer.isActive())
            timer.start(int(frameMs - since));
        return true;
    }
    lastFrame.start();
    return false;
}

} // namespace sarn::ws
