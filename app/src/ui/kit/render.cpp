/*
 * Turns pause and resume requests into a flag and calls on a frame dispatcher; for a Qt Quick
 * window that dispatcher is an event filter which swallows update requests. pause schedules
 * doPause under a throttler tag, and resume cancels that tag before undoing a pause that took
 * effect.
 */
#include "ui/kit/render.h"

#include "common/common_print.h"
#include "common/throttler.h"
#include "enum/enum.h"

#include <QEvent>
#include <QQuickWindow>

using namespace std::chrono_literals;

QuickWindowFrames::QuickWindowFrames(QQuickWindow *window) : QObject(window), _window(window) {
    if (window)
        window->installEventFilter(this);
}

void QuickWindowFrames::stopFrames() { _stopped = true; }
void QuickWindowFrames::startFrames() { _stopped = false; }

void QuickWindowFrames::requestFrame() {
    if (_window)
        _window->requestUpdate();
}

bool QuickWindowFrames::shown() const {
    return _window && _window->isVisible() && !(_window->windowStates() & Qt::WindowMinimized);
}

bool QuickWindowFrames::eventFilter(QObject *watched, QEvent *event) {
    if (watched != _window)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::UpdateRequest:
        // Returning true ends the event here, so the window never sees the request and draws
        // nothing for it.
        if (_stopped)
            return true;
        break;
    case QEvent::Enter:
    case QEvent::MouseMove:
        if (onPointer)
            onPointer();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void Render::pause() {
    throttler().call(FunctionTag::renderPause, [this] { doPause(); }, ThrottleOptions{.duration = 5000ms, .fire = false});
}

void Render::doPause() {
    if (_paused || (_dispatcher && _dispatcher->shown()))
        return;
    _paused = true;
    if (_dispatcher)
        _dispatcher->stopFrames();
    commonPrint().log(QStringLiteral("pause"), LogLevel::info);
}

void Render::resume() {
    throttler().cancel(FunctionTag::renderPause);
    if (!_paused)
        return;
    _paused = false;
    if (_dispatcher) {
        // Frames must be let through before one is requested, or the filter could swallow it. The
        // request is needed because those swallowed during the pause are not repeated.
        _dispatcher->startFrames();
        _dispatcher->requestFrame();
    }
    commonPrint().log(QStringLiteral("resume"), LogLevel::info);
}

void Render::active() {
    // The order matters: resume cancels the pending pause, so calling it second would cancel the
    // one just scheduled.
    resume();
    pause();
}

Render &render() {
    static Render instance;
    return instance;
}
