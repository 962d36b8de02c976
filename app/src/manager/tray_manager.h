#pragma once

// The application's tray: the icon of the proxy's state, the live speed as the title, and the
// menu with the main switches, the outbound mode, one submenu per proxy group and exit; and the
// manager that follows the state and answers the tray's events.

#include "common/stream.h"
#include "manager/cell_subscriptions.h"
#include "l10n/locale.h"
#include "models/view_state.h"
#include "plugins/tray.h"
#include "providers/cells.h"
#include "providers/state/global_state.h"

#include <functional>
#include <optional>

class Container;

// What the menu entries do; filled by the start-up with the application's actions. An unset
// entry does nothing.
struct TrayActions {
    std::function<void()> showWindow;
    std::function<void()> toggleRunning;
    std::function<void()> updateSpeedStatistics;
    std::function<void(Mode)> changeMode;
    std::function<void(QString group, QString proxy)> changeProxy;
    std::function<void()> updateTun;
    std::function<void()> updateSystemProxy;
    std::function<void()> updateAutoLaunch;
    std::function<void(QString text)> copyText;
    std::function<void()> exit;
};

class AppTray : public TrayPort {
public:
    AppTray(Tray &tray, TrayActions actions);

    // The process-wide tray over Tray::instance(), with the actions the start-up installs.
    static AppTray &instance();
    void setActions(TrayActions actions) { _actions = std::move(actions); }

    QCoro::Task<> update(Container &container, Traffic traffic, TrayState state) override;
    QCoro::Task<> updateTitle(bool showTrayTitle, Traffic traffic);
    // At exit: hides the item; later updates do nothing.
    QCoro::Task<> shutdown() override;

    static QString getTrayIcon(bool isStart, bool tunEnable);
    // The checks of the proxy-group submenus are the groups' selections as the container has
    // them now.
    std::vector<TrayMenuItem> buildMenu(Container &container, const TrayState &state) const;
    TraySpec buildSpec(Container &container, const TrayState &state) const;

private:
    Tray &_tray;
    TrayActions _actions;
    bool _closed = false;
};

// Follows the tray state, the language and the live title, and turns tray events into actions.
class TrayManager {
public:
    struct Hooks {
        // The tray update of the system actions (updates the tray from the current state).
        std::function<QCoro::Task<>()> updateTray;
        std::function<QCoro::Task<>()> showWindow;
        // The application became active again (rendering resumes).
        std::function<void()> active;
    };

    TrayManager(Tray &tray, AppTray &appTray, Hooks hooks);

    // Subscribes to the tray's events and to the tray state, the language and the title state;
    // none of them notifies at once.
    void start(Container &container);
    void stop();

private:
    void onTrayState(const TrayState &state);
    void onLocale(const std::optional<Locale> &locale);
    void onTrayTitleState(const TrayTitleState &state);
    void onEvent(TrayEvent event);

    void watch(QCoro::Task<> &&task);

    Tray &_tray;
    AppTray &_appTray;
    Hooks _hooks;
    StreamSubscription _events;
    CellSubscriptions _cells;
    std::optional<TrayState> _trayState;
    std::optional<Locale> _locale;
    std::optional<TrayTitleState> _titleState;
};
