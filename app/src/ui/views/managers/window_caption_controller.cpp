/*
 * Mirrors the main window's state for the caption strip and passes the strip's actions to the
 * window service. The state is read once at construction and then changed by the service's events;
 * setValue drops values that are equal, so listeners hear real changes only.
 */
#include "ui/views/managers/window_caption_controller.h"

#include "manager/window_manager.h"

WindowCaptionController::WindowCaptionController(QObject *parent)
    : WindowCaptionController(WindowService::current(), parent) {}

WindowCaptionController::WindowCaptionController(WindowService *service, QObject *parent)
    : QObject(parent), _service(service) {
    if (!_service)
        return;
    // The listener captures this, so the destructor has to remove it.
    _listener = _service->addListener([this](WindowEvent event) { onEvent(event); });
    const WindowOperations &ops = _service->operations();
    setValue({ops.isAlwaysOnTop(), ops.isMaximized(), ops.isFullScreen()});
}

WindowCaptionController::~WindowCaptionController() {
    _disposed = true;
    if (_service && _listener >= 0)
        _service->removeListener(_listener);
}

void WindowCaptionController::setValue(const WindowCaptionState &value) {
    if (_disposed || value == _value)
        return;
    _value = value;
    Q_EMIT valueChanged();
}

void WindowCaptionController::onEvent(WindowEvent event) {
    switch (event) {
    case WindowEvent::maximize:
        // An empty optional keeps that flag as it was.
        setValue(_value.copyWith(true, std::nullopt));
        break;
    case WindowEvent::unmaximize:
        setValue(_value.copyWith(false, std::nullopt));
        break;
    case WindowEvent::enterFullScreen:
        setValue(_value.copyWith(std::nullopt, true));
        break;
    case WindowEvent::leaveFullScreen:
        setValue(_value.copyWith(std::nullopt, false));
        break;
    default:
        break;
    }
}

void WindowCaptionController::toggleMaximized() {
    if (!_service)
        return;
    WindowOperations &ops = _service->operations();
    // Full screen is tested first, so a window that is also maximised only leaves full screen. The
    // stored value is not touched here; it follows the window's events.
    if (ops.isFullScreen())
        ops.setFullScreen(false);
    else
        ops.setMaximized(!ops.isMaximized());
}

void WindowCaptionController::startDrag() {
    if (_service)
        _service->operations().startMove();
}
