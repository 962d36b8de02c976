/*
 * Drives the application's window and reports what happens to it. QuickWindowOperations applies
 * changes to the Qt window, while WindowService filters that window's events, takes calls from a
 * method channel and passes both on to its listeners as WindowEvents. Window offers show, hide and
 * toggle, which WindowVisibilityController sends through one queue together with the delayed
 * removal of the taskbar entry. WindowManager listens to the service, runs the hooks for closing,
 * exit and rendering, and writes the window's geometry to the settings once it has stopped
 * changing. A close request is stopped in the event filter, so its outcome depends on the
 * handleClose hook.
 */
#include "manager/window_manager.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/debouncer.h"
#include "common/errors.h"
#include "enum/enum.h"
#include "providers/container.h"
#include "providers/state/settings.h"

#include <channel/channel_names.h>
#include <channel/method_channel.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include <cmath>

// ---------------------------------------------------------------------------------------------
// The real window

bool QuickWindowOperations::isVisible() const { return _window && _window->isVisible(); }
// The states are a set of flags, and a minimized window can still carry the maximized one, so the
// bit is tested instead of comparing the whole value.
bool QuickWindowOperations::isMaximized() const { return _window && (_window->windowStates() & Qt::WindowMaximized); }
bool QuickWindowOperations::isFullScreen() const { return _window && (_window->windowStates() & Qt::WindowFullScreen); }
bool QuickWindowOperations::isMinimized() const { return _window && (_window->windowStates() & Qt::WindowMinimized); }
bool QuickWindowOperations::isAlwaysOnTop() const { return _window && (_window->flags() & Qt::WindowStaysOnTopHint); }
// Without a window the rectangle is empty, which captureNormalGeometry rejects. The geometry
// excludes the window frame, as does the one setBounds takes, so saved bounds can be fed back
// unchanged.
QRect QuickWindowOperations::bounds() const { return _window ? _window->geometry() : QRect(); }

void QuickWindowOperations::setBounds(const QRect &bounds) {
    if (_window)
        _window->setGeometry(bounds);
}

void QuickWindowOperations::setMinimumSize(const QSize &size) {
    if (_window)
        _window->setMinimumSize(size);
}

QList<QRect> QuickWindowOperations::screens() const {
    QList<QRect> areas;
    // Qt lists the primary screen first, and restoredBounds relies on that when it centres a
    // window. The available area leaves out space reserved by panels and docks.
    for (const QScreen *screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

void QuickWindowOperations::show() {
    if (!_window)
        return;
    // Only the minimized bit is cleared, so a window that was maximized before it was minimized
    // comes back maximized.
    if (_window->windowStates() & Qt::WindowMinimized)
        _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    _window->show();
}

void QuickWindowOperations::hide() {
    if (_window)
        _window->hide();
}

void QuickWindowOperations::minimize() {
    if (_window)
        _window->showMinimized();
}

void QuickWindowOperations::focus() {
    if (!_window)
        return;
    // Raising changes the stacking order and activating asks for the keyboard focus; neither
    // includes the other.
    _window->raise();
    _window->requestActivate();
}

void QuickWindowOperations::setSkipTaskbar(bool skip) {
    if (!_window)
        return;
    // A tool window has no taskbar entry; the flag only changes while the window is hidden, so
    // that it never flickers.
    const Qt::WindowFlags flags = skip ? (_window->flags() | Qt::Tool) & ~Qt::Window : (_window->flags() & ~Qt::Tool) | Qt::Window;
    if (!_window->isVisible() && flags != _window->flags())
        _window->setFlags(flags);
}

void QuickWindowOperations::close() {
    if (_window)
        _window->close();
}

void QuickWindowOperations::setMaximized(bool maximized) {
    if (!_window)
        return;
    // Full screen is dropped in both directions: asking a full-screen window to maximize leaves it
    // maximized only. setFullScreen keeps the other bits instead, so leaving full screen returns
    // to a maximized window if it was one before.
    const Qt::WindowStates states = _window->windowStates() & ~Qt::WindowFullScreen;
    _window->setWindowStates(maximized ? states | Qt::WindowMaximized : states & ~Qt::WindowMaximized);
}

void QuickWindowOperations::setFullScreen(bool fullScreen) {
    if (!_window)
        return;
    const Qt::WindowStates states = _window->windowStates();
    _window->setWindowStates(fullScreen ? states | Qt::WindowFullScreen : states & ~Qt::WindowFullScreen);
}

void QuickWindowOperations::startMove() {
    // The window system takes over the drag, so this has to be called while the pointer button is
    // held down.
    if (_window)
        _window->startSystemMove();
}

// ---------------------------------------------------------------------------------------------
// Service

namespace {
// Returns a reference to the pointer itself, so the constructor and destructor can assign through
// the call.
WindowService *&currentService() {
    static WindowService *service = nullptr;
    return service;
}
} // namespace

WindowService *WindowService::current() { return currentService(); }

WindowService::WindowService(WindowOperations &operations, QQuickWindow *window, ChannelEndpoint *endpoint)
    : _operations(operations), _window(window), _endpoint(endpoint) {
    // The service constructed last is the current one.
    currentService() = this;
    if (_window) {
        // Seeds the comparison in eventFilter, so the first state change is measured against the
        // state the window really had.
        _lastState = _window->windowStates();
        _window->installEventFilter(this);
    }
    if (_endpoint) {
        MethodChannel(*_endpoint, ChannelNames::windowManager)
            .setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
                const ChannelMap *arguments = call.arguments.asMap();
                // Missing arguments, or arguments that are not a map, give an empty name, which is
                // then compared like any other.
                const QString name = arguments ? arguments->value(WindowEvents::eventNameKey).asString().value_or(QString()) : QString();
                if (call.method != WindowEvents::method) {
                    result.notImplemented();
                    return;
                }
                if (name == WindowEvents::shouldTerminate)
                    emitEvent(WindowEvent::shouldTerminate);
                else if (name == WindowEvents::activate)
                    emitEvent(WindowEvent::activate);
                result.success();
            });
    }
}

WindowService::~WindowService() {
    // A service created later may have taken the place already, and must keep it when this one
    // goes.
    if (currentService() == this)
        currentService() = nullptr;
    // The handler captured this, so it is replaced before the object is gone.
    if (_endpoint)
        MethodChannel(*_endpoint, ChannelNames::windowManager).setMethodCallHandler({});
    detachWindow();
}

// Also usable before destruction, when the window goes first. A second call finds no window and
// does nothing, and the operations on the service's own pointer stop with the first.
void WindowService::detachWindow() {
    if (_window)
        _window->removeEventFilter(this);
    _window.clear();
}

int WindowService::addListener(Listener listener) {
    // Ids grow with each registration and are not reused after a removal, so a stale id cannot
    // remove somebody else's listener.
    _listeners[++_nextId] = std::move(listener);
    return _nextId;
}

void WindowService::removeListener(int id) { _listeners.erase(id); }

void WindowService::emitEvent(WindowEvent event) {
    // Copied: a listener may remove itself.
    const auto listeners = _listeners;
    for (const auto &[id, listener] : listeners) {
        // Skips a listener that an earlier one removed during this same pass. One added during the
        // pass is not in the copy and first hears the next event.
        if (_listeners.contains(id))
            listener(event);
    }
}

bool WindowService::eventFilter(QObject *watched, QEvent *event) {
    if (watched != _window)
        return false;
    switch (event->type()) {
    case QEvent::Close:
        // The close button does not close the window: the application decides (hide or exit).
        event->ignore();
        emitEvent(WindowEvent::close);
        // Returning true keeps the event from the window itself. A close requested through
        // Window::close arrives here as well, so it too becomes a WindowEvent::close.
        return true;
    case QEvent::FocusIn:
        emitEvent(WindowEvent::focus);
        break;
    case QEvent::FocusOut:
        emitEvent(WindowEvent::blur);
        break;
    case QEvent::Move:
        emitEvent(WindowEvent::move);
        break;
    case QEvent::Resize:
        emitEvent(WindowEvent::resize);
        break;
    case QEvent::WindowStateChange: {
        const Qt::WindowStates now = _window->windowStates();
        const Qt::WindowStates before = std::exchange(_lastState, now);
        // Events are sent for bits that changed, not for the state as a whole. Going from
        // maximized to minimized and maximized emits only minimize, and the way back only restore.
        // One change can emit two: from full screen to maximized gives maximize, then
        // leaveFullScreen.
        auto entered = [&](Qt::WindowState s) { return (now & s) && !(before & s); };
        auto left = [&](Qt::WindowState s) { return !(now & s) && (before & s); };
        if (entered(Qt::WindowMinimized))
            emitEvent(WindowEvent::minimize);
        if (left(Qt::WindowMinimized))
            emitEvent(WindowEvent::restore);
        if (entered(Qt::WindowMaximized))
            emitEvent(WindowEvent::maximize);
        if (left(Qt::WindowMaximized))
            emitEvent(WindowEvent::unmaximize);
        if (entered(Qt::WindowFullScreen))
            emitEvent(WindowEvent::enterFullScreen);
        if (left(Qt::WindowFullScreen))
            emitEvent(WindowEvent::leaveFullScreen);
        break;
    }
    default:
        break;
    }
    // Everything except the close event goes on to the window.
    return false;
}

QRect WindowService::restoredBounds(const WindowProps &props, const QList<QRect> &screens) {
    const QSizeF wanted = WindowPropsExt::size(props);
    // A saved size below the minimum is raised to it, each side on its own.
    const QSize size(std::max(qRound(wanted.width()), minimumSize.width()), std::max(qRound(wanted.height()), minimumSize.height()));
    // Both coordinates must be present and finite; otherwise the position counts as not saved and
    // the window is centred.
    if (props.top && props.left && std::isfinite(*props.top) && std::isfinite(*props.left)) {
        const QRect saved(QPoint(qRound(*props.left), qRound(*props.top)), size);
        // Only onto a screen that still shows the window's top-left corner region.
        for (const QRect &screen : screens) {
            // The tested point lies 40 to the right of and 20 below the corner, or half the size
            // if that is less. For an 800x600 window and a screen starting at 0,0, a saved
            // position of -30,0 tests 10,20 and is kept; -50,0 tests -10,20 and is rejected.
            if (screen.contains(saved.topLeft() + QPoint(std::min(40, size.width() / 2), std::min(20, size.height() / 2))))
                return saved;
        }
    }
    // With no screen known, the window stays at the origin with the wanted size.
    QRect centred(QPoint(0, 0), size);
    if (!screens.isEmpty())
        centred.moveCenter(screens.first().center());
    return centred;
}

// ---------------------------------------------------------------------------------------------
// Visibility queue

WindowVisibilityController::WindowVisibilityController(Operations operations, Clock &clock, std::chrono::milliseconds settleDelay)
    : _ops(std::move(operations)), _clock(clock), _settleDelay(settleDelay) {}

// Completes when the body has run in the queue; it does not wait for the settle timer.
QCoro::Task<> WindowVisibilityController::show() {
    co_await _queue.run([this]() -> QCoro::Task<> {
        showBody();
        co_return;
    });
}

QCoro::Task<> WindowVisibilityController::hide() {
    co_await _queue.run([this]() -> QCoro::Task<> { co_await hideBody(); });
}

QCoro::Task<> WindowVisibilityController::toggle() {
    co_await _queue.run([this]() -> QCoro::Task<> {
        // Asked inside the queued body, not when toggle is called, so the answer includes the
        // effect of requests queued earlier. Two quick toggles of a hidden window thus show it and
        // hide it again.
        if (_ops.isWindowVisible())
            co_await hideBody();
        else
            showBody();
    });
}

void WindowVisibilityController::showBody() {
    // Withdraws a taskbar removal left over from an earlier hide, which would otherwise hit the
    // window now being shown.
    _hidePending = false;
    _ops.showWindow();
    _ops.setSkipTaskbar(false);
    _settleTimer = _clock.schedule(_settleDelay, [this] { settled(); });
}

QCoro::Task<> WindowVisibilityController::hideBody() {
    bool canHide = true;
    // Without this operation hiding is allowed.
    if (_ops.canHide) {
        // Named first: GCC 12 mishandles a task made inside the awaiting condition.
        QCoro::Task<bool> asking = _ops.canHide();
        canHide = co_await std::move(asking);
    }
    if (!canHide) {
        // Hidden, the window could not be brought back: it goes to the taskbar instead.
        _hidePending = false;
        if (_ops.minimizeWindow)
            _ops.minimizeWindow();
        co_return;
    }
    // Has to come before setSkipTaskbar, which changes the window's flags only while it is hidden.
    _ops.hideWindow();
    // Soon after a show the taskbar change is left to the timer. With a settle delay of 500 ms, a
    // hide 200 ms after the show only sets the mark, and settled removes the entry about 300 ms
    // later.
    if (_settleTimer.active())
        _hidePending = true;
    else
        _ops.setSkipTaskbar(true);
}

void WindowVisibilityController::settled() {
    _settleTimer.release();
    if (!_hidePending)
        return;
    // The change goes through the queue like the requests do, and the mark is tested again there:
    // a show that ran in between has cleared it, and the entry must then stay.
    detached(_queue.run([this]() -> QCoro::Task<> {
                 if (_hidePending) {
                     _hidePending = false;
                     _ops.setSkipTaskbar(true);
                 }
                 co_return;
             }),
             QStringLiteral("hide taskbar entry"));
}

// ---------------------------------------------------------------------------------------------
// Window

Window::Window(WindowService &service, Clock &clock)
    : exitProcess([](int code) { QCoreApplication::exit(code); }),
      _service(service),
      _visibility({.showWindow = [this] {
                       // The render hooks and canHide are members read at each call, so they can
                       // be set after construction. Rendering resumes before the window appears
                       // and, in the two operations below, pauses before it goes away.
                       if (renderResume)
                           renderResume();
                       _service.operations().show();
                       _service.operations().focus();
                   },
                   .hideWindow = [this] {
                       if (renderPause)
                           renderPause();
                       _service.operations().hide();
                   },
                   .minimizeWindow = [this] {
                       if (renderPause)
                           renderPause();
                       _service.operations().minimize();
                   },
                   .isWindowVisible = [this] {
                       const WindowOperations &ops = _service.operations();
                       // A minimized window counts as not visible, so toggle brings it back
                       // instead of hiding it.
                       const bool visible = ops.isVisible() && !ops.isMinimized();
                       commonPrint().log(QStringLiteral("window visible check: ") + (visible ? QStringLiteral("true") : QStringLiteral("false")));
                       return visible;
                   },
                   .setSkipTaskbar = [this](bool skip) { _service.operations().setSkipTaskbar(skip); },
                   .canHide = [this]() -> QCoro::Task<bool> {
                       if (!canHide)
                           co_return true;
                       QCoro::Task<bool> asking = canHide();
                       co_return co_await std::move(asking);
                   }},
                  clock) {}

void Window::init(const WindowProps &props, const std::function<bool()> &acquireLock) {
    // The lock comes first, before the window is touched. The default exitProcess only asks the
    // event loop to end and then returns, so the return below is needed to skip the rest. The
    // function must be set, as calling an empty one throws.
    if (!acquireLock()) {
        commonPrint().log(QStringLiteral("another instance owns the data directory, exiting"));
        exitProcess(0);
        return;
    }
    WindowOperations &ops = _service.operations();
    ops.setMinimumSize(WindowService::minimumSize);
    ops.setBounds(WindowService::restoredBounds(props, ops.screens()));
}

// Works directly on the operations, without the visibility queue or the render hooks, and leaves a
// window that is already visible as it is. A failure here is only logged, so it does not hide the
// one being reported.
void Window::showInitFailure() {
    try {
        WindowOperations &ops = _service.operations();
        if (ops.isVisible())
            return;
        // No position is given, so restoredBounds centres the window.
        ops.setBounds(WindowService::restoredBounds(WindowProps{.width = 680, .height = 580}, ops.screens()));
        ops.show();
        ops.focus();
    } catch (...) {
        commonPrint().log(QStringLiteral("show init failure window failed ") + compactError(std::current_exception()), LogLevel::warning);
    }
}

QCoro::Task<> Window::show() { co_await _visibility.show(); }
QCoro::Task<> Window::hide() { co_await _visibility.hide(); }
QCoro::Task<> Window::toggle() { co_await _visibility.toggle(); }

QCoro::Task<> Window::close() {
    _service.operations().close();
    co_return;
}

void Window::forceExit() { exitProcess(0); }

std::optional<WindowProps> Window::captureNormalGeometry(const WindowProps &props) {
    const WindowOperations &ops = _service.operations();
    // In these states the bounds are not those of the normal window. Saving them would, for
    // instance, make the next start open an unmaximized window as large as the screen.
    if (ops.isMaximized() || ops.isFullScreen() || ops.isMinimized())
        return std::nullopt;
    const QRect bounds = ops.bounds();
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return std::nullopt;
    // Starts from the given settings, so fields other than size and place keep their values.
    WindowProps captured = props;
    captured.width = bounds.width();
    captured.height = bounds.height();
    // The place too, so that the next start opens the window where it was.
    captured.left = bounds.x();
    captured.top = bounds.y();
    return captured;
}

// ---------------------------------------------------------------------------------------------
// Manager

WindowManager::WindowManager(WindowService &service, Hooks hooks, Clock &clock)
    : _service(service), _hooks(std::move(hooks)), _clock(clock) {}

WindowManager::~WindowManager() { stop(); }

void WindowManager::start(Container &container) {
    // Kept as a plain pointer and used by later captures, so the container has to live until stop.
    _container = &container;
    _listener = _service.addListener([this](WindowEvent event) { onEvent(event); });
    _autoLaunch = container.read(appSettingProvider).autoLaunch;
    _cells.listen(container, appSettingProvider,
                  [this](const AppSettingProps *, const AppSettingProps &next) { onAutoLaunch(next.autoLaunch); });
}

void WindowManager::stop() {
    // Drops a capture still waiting on the timer, which would otherwise find the manager stopped.
    invalidateCapture();
    if (_listener >= 0)
        _service.removeListener(std::exchange(_listener, -1));
    _cells.clear();
    _container = nullptr;
}

void WindowManager::onAutoLaunch(bool enabled) {
    // The settings cell reports changes to other settings too; those end here.
    if (_autoLaunch == enabled)
        return;
    _autoLaunch = enabled;
    if (!_hooks.updateAutoLaunch)
        return;
    // The closure holds copies of the hook and the value and not this, so a delayed call does not
    // depend on the manager still existing.
    debouncer().call(FunctionTag::autoLaunch, [update = _hooks.updateAutoLaunch, enabled] { return update(enabled); });
}

void WindowManager::onEvent(WindowEvent event) {
    auto run = [](const std::function<void()> &fn) {
        if (fn)
            fn();
    };
    switch (event) {
    case WindowEvent::close:
        if (_hooks.handleClose)
            detached(_hooks.handleClose(), QStringLiteral("handle close"));
        break;
    case WindowEvent::shouldTerminate:
        if (_hooks.handleExit)
            detached(_hooks.handleExit(), QStringLiteral("handle exit"));
        break;
    case WindowEvent::activate:
        if (globalState().hasWindowPort())
            detached(globalState().windowPort().show(), QStringLiteral("show window"));
        break;
    case WindowEvent::focus:
        commonPrint().log(QStringLiteral("focus"));
        run(_hooks.renderResume);
        break;
    case WindowEvent::minimize:
        // A move or resize just before may have scheduled a capture, which is of no use for a
        // minimized window; restore schedules a new one.
        invalidateCapture();
        run(_hooks.savePreferencesDebounce);
        commonPrint().log(QStringLiteral("minimize"));
        run(_hooks.renderPause);
        break;
    case WindowEvent::restore:
        commonPrint().log(QStringLiteral("restore"));
        run(_hooks.renderResume);
        scheduleCapture();
        break;
    case WindowEvent::maximize:
    case WindowEvent::enterFullScreen:
        // The resize that comes with the change can arrive later and schedule a capture again;
        // captureNormalGeometry then refuses it because of the window's state.
        invalidateCapture();
        break;
    case WindowEvent::unmaximize:
    case WindowEvent::leaveFullScreen:
    case WindowEvent::move:
    case WindowEvent::resize:
        // Each event of a drag restarts the wait, so the settings are written once, after the last
        // of them. When full screen turns into maximized, leaveFullScreen also ends up here, and
        // the capture is refused later.
        scheduleCapture();
        break;
    case WindowEvent::blur:
        break;
    }
}

void WindowManager::scheduleCapture() {
    // The callback carries the number current at scheduling. If it was scheduled as 5 and another
    // event has since raised the counter to 6, its capture does nothing.
    const quint64 generation = ++_generation;
    _captureTimer = _clock.schedule(captureDelay, [this, generation] {
        _captureTimer.release();
        capture(generation);
    });
}

void WindowManager::invalidateCapture() {
    // Raising the number also disarms a callback that the cancelled timer can no longer hold back.
    ++_generation;
    _captureTimer.cancel();
}

void WindowManager::capture(quint64 generation) {
    try {
        // The window port and the container may be gone by the time the delay ends, so both are
        // tested before use.
        if (!_container || !globalState().hasWindowPort() || generation != _generation)
            return;
        const WindowProps current = _container->read(windowSettingProvider);
        const std::optional<WindowProps> captured = globalState().windowPort().captureNormalGeometry(current);
        // Tested again because the capture may have been invalidated while the geometry was being
        // read; an outdated result is dropped, not stored.
        if (!captured || generation != _generation)
            return;
        _container->notifier(windowSettingProvider).setValue(*captured);
    } catch (...) {
        // The exception stops here, since this runs from a timer with no caller to handle it; the
        // settings keep their earlier geometry.
        commonPrint().log(QStringLiteral("Window geometry capture failed: ") + compactError(std::current_exception()), LogLevel::warning);
    }
}
