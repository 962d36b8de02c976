#pragma once

// Connects the application state to the operating-system side: closing and quitting, the ordered
// exit sequence, saving the settings with the window geometry, the local address, and the switches
// the tray menu and the hotkeys flip (launch at login, system proxy, TUN, window visibility).

#include "providers/actions/system_exit_coordinator.h"
#include "providers/cells.h"

#include <functional>
#include <memory>

// The desktop services the exit sequence releases. An empty slot is skipped.
struct SystemExitServices {
    // Releases the system DNS takeover.
    std::function<QCoro::Task<>()> shutdownSystemDns;
    // Switches the system proxy off; false when the user's settings could not be written back.
    std::function<QCoro::Task<bool>()> stopSystemProxy;
};
// Start-up installs the platform's services; until then (and in tests unless set) there are none.
void setSystemExitServices(SystemExitServices services);
// Replaces only the system proxy's switch-off (the proxy manager's queued stop while it runs).
void setSystemProxyExitStop(std::function<QCoro::Task<bool>()> stop);

class SystemAction : public Action {
public:
    static constexpr std::chrono::milliseconds forceExitTimeout{3000};
    static constexpr std::chrono::milliseconds localIpDelay{300};

    // The window's close request. With minimise-on-exit on, or exitAllowed false (the in-window close
    // shortcut), the settings are saved and the window hides; otherwise the application exits.
    QCoro::Task<> handleClose(bool exitAllowed = true);
    // Starts the exit sequence or joins the one running.
    QCoro::Task<> handleExit();
    // Settings, tray, system DNS and system proxy; fails with the first failure of the DNS or
    // proxy release after all of them ended.
    QCoro::Task<> cleanupExitResources();
    QCoro::Task<> exitApplication();
    QCoro::Task<> closeCore();
    QCoro::Task<> closeWindow();
    // Captures the window geometry, then stores the whole settings object; a failed store fails.
    QCoro::Task<> savePreferences();
    QCoro::Task<> updateLocalIp();
    // Hands the tray item the tray state, the newest traffic sample (zero when there is none) and
    // the container.
    QCoro::Task<> updateTray();
    void updateAutoLaunch();
    void updateSystemProxy();
    void updateTun();
    QCoro::Task<> updateVisible();

private:
    QCoro::Task<> _savePreferencesSafely();

    std::unique_ptr<SystemExitCoordinator> _coordinator;
};
extern const Cell<std::monostate, SystemAction> systemActionProvider;
