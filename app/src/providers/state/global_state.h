#pragma once

// The process-wide state object: the one state container, a few set-once fields, the wrappers
// that every user action runs in (safeRun, loadingRun), the application's user agent, and the
// ports through which shared code reaches the dialogs, the window, the tray, the navigation and
// the core's TUN rights.
// Every port starts empty: an unset port does nothing, so tests and early start-up need none.

#include "common/async.h"
#include "common/task_traits.h"
#include "common/errors.h"
#include "enum/enum.h"
#include "models/config.h"
#include "models/record.h"
#include "models/runtime.h"
#include "models/view_state.h"

#include <QString>

#include <functional>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

class Container;

// One line of a styled message: plain text with a text style and an optional colour, both named
// by the theme's roles ("headlineSmall", "primary").
struct MessageRun {
    QString text;
    QString style;
    QString color;

    friend bool operator==(const MessageRun &, const MessageRun &) = default;
};

// Modal dialogs and transient notices over the root view. The interface fills it.
class Dialogs {
public:
    struct MessageOptions {
        std::optional<QString> title;
        std::optional<QString> confirmText;
        std::optional<QString> cancelText;
        bool cancelable = true;
        // Whether a tap outside (or Escape) closes the dialog, answering nothing.
        bool dismissible = true;
        // Shown in place of the message's text when given; the text stays its plain form.
        QList<MessageRun> runs;
    };

    virtual ~Dialogs() = default;
    // A transient status message.
    virtual void showNotifier(const QString &text, MessageLevel level = MessageLevel::info) {
        Q_UNUSED(text);
        Q_UNUSED(level);
    }
    // A modal message: true when confirmed, false when cancelled, none when dismissed. The message
    // is plain text.
    virtual QCoro::Task<std::optional<bool>> showMessage(QString message, MessageOptions options) {
        Q_UNUSED(message);
        Q_UNUSED(options);
        co_return std::nullopt;
    }
};

// The main window.
class WindowPort {
public:
    virtual ~WindowPort() = default;
    // The props with the window's current position and size; none while maximised, full screen
    // or minimised.
    virtual std::optional<WindowProps> captureNormalGeometry(const WindowProps &props) {
        Q_UNUSED(props);
        return std::nullopt;
    }
    virtual QCoro::Task<> show() { co_return; }
    virtual QCoro::Task<> hide() { co_return; }
    virtual QCoro::Task<> toggle() { co_return; }
    virtual QCoro::Task<> close() { co_return; }
    // Ends the process with exit code 0.
    virtual void forceExit() {}
};

// The tray item.
class TrayPort {
public:
    virtual ~TrayPort() = default;
    virtual QCoro::Task<> update(Container &container, Traffic traffic, TrayState state) {
        Q_UNUSED(container);
        Q_UNUSED(traffic);
        Q_UNUSED(state);
        co_return;
    }
    virtual QCoro::Task<> shutdown() { co_return; }
};

// Whether the proxy core executable may run TUN mode, and asking for that right (AuthorizeCode:
// none when it had it, success when given now, error when refused). Used by the actions that start
// TUN mode. Unset, nothing grants the right: the check answers false and asking ends in error.
class CorePrivileges {
public:
    virtual ~CorePrivileges() = default;
    virtual QCoro::Task<bool> checkIsAdmin() { co_return false; }
    virtual QCoro::Task<AuthorizeCode> authorizeCore() { co_return AuthorizeCode::error; }
};

// One entry of the navigation; the interface maps the label to its icon and page.
struct NavigationItem {
    PageLabel label = PageLabel::dashboard;
    bool keep = true;
    QList<NavigationItemMode> modes;

    OSTREL_RECORD(NavigationItem,
                  OSTREL_FIELD(label),
                  OSTREL_FIELD(keep),
                  OSTREL_FIELD(modes))
};
OSTREL_RECORD_EXTERN(NavigationItem);

// The navigation items of the main views.
class NavigationPort {
public:
    virtual ~NavigationPort() = default;
    virtual QList<NavigationItem> getItems(bool openLogs, bool hasProxy) {
        Q_UNUSED(openLogs);
        Q_UNUSED(hasProxy);
        return {};
    }
    // Closes every route above the root navigator's first one; nothing when there is none.
    virtual void popToFirstRoute() {}
};

// The application package's information.
struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;
};

struct SafeRunOptions {
    std::optional<QString> title;
    // true: a failure shows as an error notice; false: as a dialog.
    bool silence = true;
    std::function<void()> onStart;
    std::function<void()> onEnd;
};

struct LoadingRunOptions {
    std::optional<QString> title;
    bool silence = false;
};

// What safeRun gives: the action's value, or none when it failed; for an action without a value,
// whether it succeeded.
template <typename T>
using SafeRunResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

class GlobalState {
public:
    // Environment marker shown in a corner banner; set once.
    const QString &appEnv() const;
    void setAppEnv(QString env);

    const PackageInfo &packageInfo() const;
    void setPackageInfo(PackageInfo info);

    // The one state container of the process; set once by start-up.
    Container &container() const;
    void setContainer(Container &container);
    bool hasContainer() const { return _container != nullptr; }

    // Cleared by the first start or stop of the proxy and by the core restart worker; while set,
    // the start-up status step still restores the stored running state.
    bool startupStatusPending = true;
    // MD5 of the last final configuration the core accepted.
    std::optional<QString> appliedConfigMd5;

    // From then on log lines also reach the in-app log list.
    bool attached() const { return _attached; }
    void setAttached();

    Dialogs &dialogs() const;
    void setDialogs(Dialogs *dialogs);
    WindowPort &windowPort() const;
    void setWindowPort(WindowPort *port);
    bool hasWindowPort() const { return _window != nullptr; }
    TrayPort &trayPort() const;
    void setTrayPort(TrayPort *port);
    NavigationPort &navigationPort() const;
    void setNavigationPort(NavigationPort *port);
    CorePrivileges &privilegesPort() const;
    void setPrivilegesPort(CorePrivileges *port);

    // The user agent of the application's own requests: the stored global user agent, trimmed,
    // when not blank; otherwise the package's default.
    QString ua() const;

    // Runs the action; a failure is logged "<title> ===> <compact error>, <stack>" at warning
    // level and shown: as an error notice when silent, else as a dialog titled with the title (or
    // the localised "tip"). onEnd always runs. Never lets the action's failure escape.
    template <typename F>
    auto safeRun(F action, SafeRunOptions options = {}) -> QCoro::Task<SafeRunResult<ValueOrTaskValueOf<F>>>;

    // safeRun with the tag's busy flag on while the action runs; failures show as a dialog unless
    // silent.
    template <typename F>
    auto loadingRun(F action, std::optional<LoadingTag> tag = std::nullopt, LoadingRunOptions options = {})
        -> QCoro::Task<SafeRunResult<ValueOrTaskValueOf<F>>>;

    // Logs and shows one failure as safeRun does. Fails only when showing fails.
    void reportFailure(const std::exception_ptr &error, const std::optional<QString> &title, bool silence) const;

    // Forgets everything; for tests only.
    void resetForTest();

private:
    void startLoading(LoadingTag tag) const;
    void stopLoading(LoadingTag tag) const;

    std::optional<QString> _appEnv;
    std::optional<PackageInfo> _packageInfo;
    Container *_container = nullptr;
    bool _attached = false;
    Dialogs *_dialogs = nullptr;
    WindowPort *_window = nullptr;
    TrayPort *_tray = nullptr;
    NavigationPort *_navigation = nullptr;
    CorePrivileges *_privileges = nullptr;
};

GlobalState &globalState();

// ---------------------------------------------------------------------------------------------

template <typename F>
auto GlobalState::safeRun(F action, SafeRunOptions options) -> QCoro::Task<SafeRunResult<ValueOrTaskValueOf<F>>> {
    using T = ValueOrTaskValueOf<F>;
    if (options.onStart)
        options.onStart();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await handleWatch(std::move(action));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (options.onEnd)
                options.onEnd();
            co_return true;
        }
    } else {
        std::optional<T> result;
        try {
            result.emplace(co_await handleWatch(std::move(action)));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            if (options.onEnd)
                options.onEnd();
            co_return result;
        }
    }
    try {
        reportFailure(failure, options.title, options.silence);
    } catch (...) {
        if (options.onEnd)
            options.onEnd();
        throw;
    }
    if (options.onEnd)
        options.onEnd();
    co_return SafeRunResult<T>{};
}

template <typename F>
auto GlobalState::loadingRun(F action, std::optional<LoadingTag> tag, LoadingRunOptions options)
    -> QCoro::Task<SafeRunResult<ValueOrTaskValueOf<F>>> {
    SafeRunOptions run{.title = std::move(options.title), .silence = options.silence};
    if (tag) {
        const LoadingTag loadingTag = *tag;
        run.onStart = [this, loadingTag] { startLoading(loadingTag); };
        run.onEnd = [this, loadingTag] { stopLoading(loadingTag); };
    }
    co_return co_await safeRun(std::move(action), std::move(run));
}
