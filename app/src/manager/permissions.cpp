/*
 * Checks whether the Wi-Fi name may be read, stores the status in locationPermissionsProvider and,
 * when it is denied, may ask for the permission. check() starts both checks detached, so calls can
 * overlap; _requesting keeps a second request from starting while one is open. Battery
 * optimisation has no real check here: its two cells are just set to false.
 */
#include "manager/permissions.h"

#include "common/async.h"
#include "common/common_print.h"
#include "providers/state/settings.h"

namespace {
void storeStatus(Container &container, WifiSsidPermission status) {
    auto &cell = container.notifier(locationPermissionsProvider);
    // A refusal stays until the system grants access.
    if (cell.value() == WifiSsidPermission::permanentlyDenied && status != WifiSsidPermission::granted)
        return;
    cell.setValue(status);
}
} // namespace

void Permissions::check(Container &container) {
    detached(checkLocationPermissions(container), QStringLiteral("checkLocationPermissions"));
    detached(checkBatteryOptimizationDisable(container), QStringLiteral("checkBatteryOptimizationDisable"));
}

QCoro::Task<> Permissions::checkLocationPermissions(Container &container) {
    if (!_wifi)
        co_return;
    const WifiSsidPermission status = co_await _wifi->checkPermission();
    storeStatus(container, status);
    // Read after the await, so it is the list as it stands now.
    const bool listNonEmpty = !container.read(excludeSSIDsProvider).isEmpty();
    if (listNonEmpty && !_listWasNonEmpty)
        _asked = false;
    _listWasNonEmpty = listNonEmpty;
    if (status != WifiSsidPermission::denied || !listNonEmpty || _asked || _requesting)
        co_return;
    _requesting = true;
    try {
        const WifiSsidPermission answer = co_await _wifi->requestPermission();
        // Set only after an answer, so a request that throws can be repeated by a later check.
        _asked = true;
        storeStatus(container, answer);
        if (answer == WifiSsidPermission::granted)
            container.notifier(currentSSIDProvider).setValue(co_await _wifi->getSsid());
    } catch (const PlatformChannelException &error) {
        commonPrint().log(QStringLiteral("requestPermission error ") + error.toString(), LogLevel::warning);
    } catch (...) {
        // Must be cleared before rethrowing; left set, it would block later requests.
        _requesting = false;
        throw;
    }
    _requesting = false;
}

QCoro::Task<> Permissions::checkBatteryOptimizationDisable(Container &container) {
    _batteryCheckRunning = true;
    container.notifier(batteryOptimizationDisableProvider).setValue(false);
    container.notifier(loadingProvider(LoadingTag::batteryOptimization)).setValue(false);
    _batteryCheckRunning = false;
    co_return;
}

Permissions &permissions() {
    static Permissions instance;
    return instance;
}
