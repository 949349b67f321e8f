#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

namespace sarn::ws {

// Holds a window's repaints to one a frame while it is on, the first frame starting with it. A
// run that sends GAP its inputs ahead changes the document far faster than anyone can see, and
// a repaint after each change costs more than the change. A repaint held back is only delayed:
// the window asks for it again after the frame, and at once when pacing stops.
class FramePacer : public QObject
{
public:
    explicit FramePacer(int frameMs, QObject *parent = nullptr);
    ~FramePacer() override;
    void start(QWidget *window);
    void stop();
    bool isOn() const { return !window.isNull(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();

    const int frameMs;
    QPointer<QWidget> window;
    QElapsedTimer lastFrame;
    QTimer timer; // releases a repaint held back
    bool held = false;
};

} // namespace sarn::ws
