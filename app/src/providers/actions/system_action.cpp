/*
 * Handles closing, quitting and saving, and flips the settings behind the desktop switches. A quit
 * goes through one coordinator, which calls back into this object for the cleanup, the window, the
 * core and the end of the process, in that order. The cleanup takes its DNS and proxy steps from a
 * process-wide set of services, so these must be installed before it reads them. The switches for
 * launch, proxy and TUN only write a settings cell and do not touch the system here.
 */
#include "providers/actions/system_action.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/network_interface_ext.h"
#include "providers/actions/store_action.h"
#include "providers/core_handler.h"
#include "providers/state/derived_cells.h"
#include "providers/state/global_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

namespace {

// Built on the first call, so a setter can run at any point of start-up without depending on the
// order of static initialisation.
SystemExitServices &installedServices() {
    static SystemExitServices services;
    return services;
}

QCoro::Task<> awaitFuture(SharedFuture<void> future) { co_await future; }

// Turns a false result into an exception, so the cleanup handles both kinds of failure in one way.
// The callable is taken by value to keep its captures alive while its task is suspended.
QCoro::Task<> stopProxyOrFail(std::function<QCoro::Task<bool>()> stop) {
    // Named first: GCC 12 mishandles a task made inside the awaiting condition.
    QCoro::Task<bool> stopping = stop();
    if (!co_await std::move(stopping))
        throw StateError(QStringLiteral("the system proxy settings could not be restored"));
}

} // namespace

// Replaces both slots, including a stop set earlier through setSystemProxyExitStop, so that setter
// has to run after this one.
void setSystemExitServices(SystemExitServices services) { installedServices() = std::move(services); }

void setSystemProxyExitStop(std::function<QCoro::Task<bool>()> stop) { installedServices().stopSystemProxy = std::move(stop); }

QCoro::Task<> SystemAction::handleClose(bool exitAllowed) {
    const LiveToken live = liveToken();
    if (container().read(appSettingProvider).minimizeOnExit || !exitAllowed) {
        co_await _savePreferencesSafely();
        // The action may have been disposed while the save was suspended, so the container's state
        // is used again only after this check.
        if (live.isLive() && globalState().hasWindowPort())
            co_await globalState().windowPort().hide();
        co_return;
    }
    co_await handleExit();
}

QCoro::Task<> SystemAction::handleExit() {
    // The coordinator is kept after the run; a second quit therefore gets the first run's result
    // instead of repeating the cleanup.
    if (!_coordinator) {
        _coordinator = std::make_unique<SystemExitCoordinator>(
            forceExitTimeout, [this] { return closeWindow(); }, [this] { return closeCore(); },
            [this] { return exitApplication(); });
    }
    co_await awaitFuture(_coordinator->exit([this] { return cleanupExitResources(); }));
}

QCoro::Task<> SystemAction::cleanupExitResources() {
    // The save starts before the tray shutdown is awaited and is collected further down with the
    // other parts.
    SharedFuture<void> saving = share(_savePreferencesSafely());
    try {
        co_await globalState().trayPort().shutdown();
    } catch (...) {
        commonPrint().log(QStringLiteral("Tray shutdown failed: ") + compactError(std::current_exception()),
                          LogLevel::error);
    }
    // A copy, so a setter called while this coroutine is suspended cannot replace a callable in
    // use.
    const SystemExitServices services = installedServices();
    // The parts are started before the first is awaited, so their waits overlap: a save of 1 s and
    // a proxy stop of 2 s take about 2 s, not 3 s. This matters because the force-exit timer is
    // already running.
    std::vector<SharedFuture<void>> parts{saving};
    if (services.shutdownSystemDns)
        parts.push_back(share(services.shutdownSystemDns()));
    if (services.stopSystemProxy)
        parts.push_back(share(stopProxyOrFail(services.stopSystemProxy)));
    std::exception_ptr firstFailure;
    // Failures are taken in list order, not by time: if the proxy fails after 100 ms and the DNS
    // after 900 ms, the DNS failure is rethrown. The save logs its own failure and adds none.
    for (SharedFuture<void> &part : parts) {
        try {
            co_await part;
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

QCoro::Task<> SystemAction::exitApplication() {
    // The operating system's own exit hook has nothing to do on this platform.
    if (globalState().hasWindowPort())
        globalState().windowPort().forceExit();
    co_return;
}

QCoro::Task<> SystemAction::closeCore() {
    CoreHandler *core = container().read(coreHandlerProvider);
    co_await core->shutdown();
    commonPrint().log(QStringLiteral("exit"), LogLevel::info);
}

QCoro::Task<> SystemAction::closeWindow() {
    if (globalState().hasWindowPort())
        co_await globalState().windowPort().close();
}

// The geometry goes into its cell before the settings are read for the store. A failed or empty
// capture keeps the previous geometry and the save still runs.
QCoro::Task<> SystemAction::savePreferences() {
    if (globalState().hasWindowPort()) {
        try {
            const auto captured =
                globalState().windowPort().captureNormalGeometry(container().read(windowSettingProvider));
            if (captured)
                container().notifier(windowSettingProvider).setValue(*captured);
        } catch (...) {
            commonPrint().log(QStringLiteral("Window geometry capture failed: ") +
                                  compactError(std::current_exception()),
                              LogLevel::warning);
        }
    }
    co_await saveConfigToPreferences(container().read(configProvider));
}

// For closing and quitting, where a failed save must not keep the window open or stop the exit.
QCoro::Task<> SystemAction::_savePreferencesSafely() {
    try {
        co_await savePreferences();
    } catch (...) {
        commonPrint().log(QStringLiteral("Preferences save failed: ") + compactError(std::current_exception()),
                          LogLevel::error);
    }
}

QCoro::Task<> SystemAction::updateLocalIp() {
    const LiveToken live = liveToken();
    // Cleared first, so the old address is not shown during the delay and the lookup.
    container().notifier(localIpProvider).setValue(std::nullopt);
    co_await sleepFor(appClock(), localIpDelay);
    if (!live.isLive())
        co_return;
    const QString tunDevice = container().read(patchDravoConfigProvider).tun.device;
    const QString address = co_await getLocalIpAddress(tunDevice);
    if (live.isLive())
        container().notifier(localIpProvider).setValue(address);
}

QCoro::Task<> SystemAction::updateTray() {
    const FixedList<Traffic> &traffics = container().read(trafficsProvider);
    const Traffic newest = traffics.isEmpty() ? Traffic{} : traffics.list().last();
    TrayState state = container().read(trayStateProvider);
    co_await globalState().trayPort().update(container(), newest, std::move(state));
}

void SystemAction::updateAutoLaunch() {
    container().notifier(appSettingProvider).update([](const AppSettingProps &props) {
        return props.copyWith([](AppSettingProps &c) { c.autoLaunch = !c.autoLaunch; });
    });
}

void SystemAction::updateSystemProxy() {
    container().notifier(networkSettingProvider).update([](const NetworkProps &props) {
        return props.copyWith([](NetworkProps &c) { c.systemProxy = !c.systemProxy; });
    });
}

void SystemAction::updateTun() {
    container().notifier(patchDravoConfigProvider).update([](const PatchDravoConfig &patch) {
        return patch.copyWithTun([](Tun &tun) { tun.enable = !tun.enable; });
    });
}

QCoro::Task<> SystemAction::updateVisible() {
    if (globalState().hasWindowPort())
        co_await globalState().windowPort().toggle();
}

const Cell<std::monostate, SystemAction> systemActionProvider = actionCell<SystemAction>("systemActionProvider");
