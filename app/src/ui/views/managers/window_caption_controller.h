#pragma once

// The state of the application's own caption strip: whether the main window is kept on top,
// maximised or full screen, followed through the window service's events, and the two things the
// strip does with the window (move it with the pointer, maximise or restore it).

#include "manager/window_manager.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <optional>

struct WindowCaptionState {
    bool alwaysOnTop = false;
    bool isMaximized = false;
    bool isFullScreen = false;

    WindowCaptionState copyWith(std::optional<bool> maximized, std::optional<bool> fullScreen) const {
        return {alwaysOnTop, maximized.value_or(isMaximized), fullScreen.value_or(isFullScreen)};
    }
    friend bool operator==(const WindowCaptionState &, const WindowCaptionState &) = default;
};

class WindowCaptionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool alwaysOnTop READ alwaysOnTop NOTIFY valueChanged)
    Q_PROPERTY(bool maximized READ maximized NOTIFY valueChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen NOTIFY valueChanged)
    // The caption's text: the application's name.
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    // On the main window's service (WindowService::current()); without one it does nothing.
    explicit WindowCaptionController(QObject *parent = nullptr);
    explicit WindowCaptionController(WindowService *service, QObject *parent = nullptr);
    // Disposal: from here on no event changes the value.
    ~WindowCaptionController() override;

    const WindowCaptionState &value() const { return _value; }
    bool alwaysOnTop() const { return _value.alwaysOnTop; }
    bool maximized() const { return _value.isMaximized; }
    bool fullScreen() const { return _value.isFullScreen; }
    static QString title() { return QStringLiteral("Kyv Access"); }

    // Full screen: leave it; else maximised: restore; else maximise (in both directions).
    Q_INVOKABLE void toggleMaximized();
    // The window follows the pointer until the button is released.
    Q_INVOKABLE void startDrag();

Q_SIGNALS:
    void valueChanged();

private:
    void onEvent(WindowEvent event);
    void setValue(const WindowCaptionState &value);

    QPointer<WindowService> _service;
    int _listener = -1;
    bool _disposed = false;
    WindowCaptionState _value;
};
