/*
 * Stops and restarts the drawing of a window by swallowing its update requests in an event filter.
 * Render decides when: a pause goes through the throttler with a duration of 5000 ms, while a
 * resume cancels it, lets requests through and asks for a frame. The _paused flag keeps repeated
 * calls from acting twice.
 */
#include "ui/render.h"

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

bool QuickWindowFrames::eventFilter(QObject *watched, QEvent *event) {
    if (_stopped && watched == _window && event->type() == QEvent::UpdateRequest)
        return true;
    return QObject::eventFilter(watched, event);
}

void Render::pause() {
    throttler().call(FunctionTag::renderPause, [this] { doPause(); }, ThrottleOptions{.duration = 5000ms, .fire = false});
}

void Render::doPause() {
    if (_paused)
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
        // Requests swallowed during the pause are gone, so a new one is needed, and only after the
        // filter lets it through.
        _dispatcher->startFrames();
        _dispatcher->requestFrame();
    }
    commonPrint().log(QStringLiteral("resume"), LogLevel::info);
}

void Render::active() {
    // Resuming first cancels the waiting pause; in the reverse order it would cancel the one just
    // requested.
    resume();
    pause();
}

Render &render() {
    static Render instance;
    return instance;
}
