#pragma once

// Stops drawing frames while the window is hidden or minimised and starts again when it comes
// back. A pause happens 5 s after it was asked for, so a window hidden only briefly never stops
// drawing; a resume cancels a pause that has not happened yet, and a pause that falls due while
// the window is shown does not happen: only hiding the window stops its frames.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QQuickWindow;

// Where frames come from: it can stop producing them, start again and be asked for one.
class FrameDispatcher {
public:
    virtual ~FrameDispatcher() = default;
    virtual void stopFrames() = 0;
    virtual void startFrames() = 0;
    virtual void requestFrame() = 0;
    // The window is on screen (shown and not minimised): its frames are never stopped.
    virtual bool shown() const { return false; }
};

// The frames of a Qt Quick window: while stopped, its update requests are held back.
class QuickWindowFrames : public QObject, public FrameDispatcher {
public:
    explicit QuickWindowFrames(QQuickWindow *window);
    void stopFrames() override;
    void startFrames() override;
    void requestFrame() override;
    bool shown() const override;

    // Runs when the pointer moves over the window or enters it.
    std::function<void()> onPointer;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> _window;
    bool _stopped = false;
};

class Render {
public:
    // Without a dispatcher pause and resume only keep their mark.
    void setDispatcher(FrameDispatcher *dispatcher) { _dispatcher = dispatcher; }

    void pause();
    void resume();
    // Draws again now, and stops 5 s later unless the window is shown by then.
    void active();
    bool paused() const { return _paused; }

private:
    void doPause();

    FrameDispatcher *_dispatcher = nullptr;
    bool _paused = false;
};

Render &render();
