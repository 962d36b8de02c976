#pragma once

// The main window: the window service over the QQuickWindow (its operations and events), the
// serial show/hide/toggle queue with the taskbar settle delay, the window object of the rest of the
// application (`Window`, the window port), and the manager that turns window events into actions,
// keeps the saved window geometry current and forwards the launch-at-login setting.

#include "common/clock.h"
#include "common/serial_task_scheduler.h"
#include "manager/cell_subscriptions.h"
#include "models/config.h"
#include "providers/state/global_state.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ChannelEndpoint;
class Container;
#include <QQuickWindow>

// What the application does with its window; QuickWindowOperations is the real one.
class WindowOperations {
public:
    virtual ~WindowOperations() = default;
    virtual bool isVisible() const = 0;
    virtual bool isMaximized() const = 0;
    virtual bool isFullScreen() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isAlwaysOnTop() const { return false; }
    // The frame's geometry in screen coordinates.
    virtual QRect bounds() const = 0;
    virtual void setBounds(const QRect &bounds) = 0;
    virtual void setMinimumSize(const QSize &size) = 0;
    // The available areas of the screens that exist now.
    virtual QList<QRect> screens() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Into the taskbar (iconified); the window stays reachable from there.
    virtual void minimize() {}
    virtual void focus() = 0;
    // true keeps the window out of the taskbar.
    virtual void setSkipTaskbar(bool skip) = 0;
    virtual void close() = 0;
    // The caption strip's operations; a window without them ignores them.
    virtual void setMaximized(bool maximized) { Q_UNUSED(maximized); }
    virtual void setFullScreen(bool fullScreen) { Q_UNUSED(fullScreen); }
    // The window follows the pointer until the button is released (the system's own move).
    virtual void startMove() {}
};

class QuickWindowOperations : public WindowOperations {
public:
    explicit QuickWindowOperations(QQuickWindow *window) : _window(window) {}
    bool isVisible() const override;
    bool isMaximized() const override;
    bool isFullScreen() const override;
    bool isMinimized() const override;
    bool isAlwaysOnTop() const override;
    QRect bounds() const override;
    void setBounds(const QRect &bounds) override;
    void setMinimumSize(const QSize &size) override;
    QList<QRect> screens() const override;
    void show() override;
    void hide() override;
    void minimize() override;
    void focus() override;
    void setSkipTaskbar(bool skip) override;
    void close() override;
    void setMaximized(bool maximized) override;
    void setFullScreen(bool fullScreen) override;
    void startMove() override;

private:
    QPointer<QQuickWindow> _window;
};

enum class WindowEvent {
    close, shouldTerminate, activate, focus, blur, minimize, restore, maximize, unmaximize,
    enterFullScreen, leaveFullScreen, move, resize
};

// The window events: state changes of the QQuickWindow and the host's "should-terminate" and
// "activate" on the window-management channel, delivered to the registered listeners.
class WindowService : public QObject {
    Q_OBJECT

public:
    using Listener = std::function<void(WindowEvent)>;

    // window may be null (tests feed events through emitEvent).
    WindowService(WindowOperations &operations, QQuickWindow *window, ChannelEndpoint *endpoint);
    ~WindowService() override;
    // Stops watching the window, before the host destroys it: a dying window still sends events
    // (hide, focus, surface) while only its QWindow part is left.
    void detachWindow();

    // The service of the main window (the one constructed last and still alive); null before.
    static WindowService *current();

    WindowOperations &operations() { return _operations; }
    int addListener(Listener listener);
    void removeListener(int id);
    void emitEvent(WindowEvent event);

    // Geometry to open at: the saved size, at the saved place when that lies on a screen that
    // still exists, else centred on the first screen. Never smaller than the minimum size.
    static QRect restoredBounds(const WindowProps &props, const QList<QRect> &screens);
    static inline const QSize minimumSize{380, 400};

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowOperations &_operations;
    QPointer<QQuickWindow> _window;
    ChannelEndpoint *_endpoint;
    std::map<int, Listener> _listeners;
    int _nextId = 0;
    Qt::WindowStates _lastState;
};

// Every show, hide and toggle runs one at a time in arrival order. The taskbar entry follows the
// window, except that a hide within the settle delay of the last show removes it only when the
// delay has passed and no show came in between. Without a tray to bring the window back, hiding
// minimises it instead and the taskbar entry stays.
class WindowVisibilityController {
public:
    struct Operations {
        std::function<void()> showWindow;
        std::function<void()> hideWindow;
        std::function<void()> minimizeWindow;
        // Shown on screen: visible and not minimised.
        std::function<bool()> isWindowVisible;
        std::function<void(bool)> setSkipTaskbar;
        // Whether something (a tray item) can show a hidden window again; empty: always.
        std::function<QCoro::Task<bool>()> canHide;
    };

    WindowVisibilityController(Operations operations, Clock &clock,
                               std::chrono::milliseconds settleDelay = std::chrono::seconds(1));

    QCoro::Task<> show();
    QCoro::Task<> hide();
    QCoro::Task<> toggle();

private:
    void showBody();
    QCoro::Task<> hideBody();
    void settled();

    Operations _ops;
    Clock &_clock;
    std::chrono::milliseconds _settleDelay;
    SerialTaskScheduler _queue;
    TimerHandle _settleTimer;
    bool _hidePending = false;
};

// The window object of the application (the window port).
class Window : public WindowPort {
public:
    Window(WindowService &service, Clock &clock);

    // Takes the single-instance lock (another instance: logs and ends the process with 0), then
    // opens the window hidden at the restored geometry.
    void init(const WindowProps &props, const std::function<bool()> &acquireLock);
    // The window after a failed start: 680 x 580, centred, shown.
    void showInitFailure();

    QCoro::Task<> show() override;
    QCoro::Task<> hide() override;
    QCoro::Task<> toggle() override;
    QCoro::Task<> close() override;
    void forceExit() override;
    // The props with the window's current place and size; none unless the window is in its
    // normal state with a positive size.
    std::optional<WindowProps> captureNormalGeometry(const WindowProps &props) override;

    // Called to end the process; QCoreApplication::exit by default.
    std::function<void(int)> exitProcess;
    // Whether a hidden window can be brought back (a tray shows the application's item); without
    // it a hide minimises. Empty: hiding always hides.
    std::function<QCoro::Task<bool>()> canHide;
    // Rendering stops a while after the window leaves the screen and resumes when it is shown.
    std::function<void()> renderResume;
    std::function<void()> renderPause;

private:
    WindowService &_service;
    WindowVisibilityController _visibility;
};

// Turns window events into actions and keeps the saved geometry current: a capture runs 120 ms
// after the last move or resize and is dropped when the window leaves its normal state meanwhile.
class WindowManager {
public:
    struct Hooks {
        std::function<QCoro::Task<>()> handleClose;
        std::function<QCoro::Task<>()> handleExit;
        std::function<void()> savePreferencesDebounce;
        // Launch at login follows the setting (debounced here).
        std::function<QCoro::Task<>(bool)> updateAutoLaunch;
        std::function<void()> renderResume;
        std::function<void()> renderPause;
    };

    WindowManager(WindowService &service, Hooks hooks, Clock &clock);
    ~WindowManager();

    void start(Container &container);
    void stop();

    void onEvent(WindowEvent event);
    void onAutoLaunch(bool enabled);

    static constexpr std::chrono::milliseconds captureDelay{120};

private:
    void scheduleCapture();
    void invalidateCapture();
    void capture(quint64 generation);

    WindowService &_service;
    Hooks _hooks;
    Clock &_clock;
    Container *_container = nullptr;
    CellSubscriptions _cells;
    int _listener = -1;
    TimerHandle _captureTimer;
    quint64 _generation = 0;
    std::optional<bool> _autoLaunch;
};
