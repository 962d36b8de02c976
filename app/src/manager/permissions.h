#pragma once

// The location permission, which the system requires before it tells an application the name of
// the current Wi-Fi network: the application needs that name as soon as the user keeps a list of
// Wi-Fi networks on which the proxy is suspended, and asks for the permission once each time that
// list turns from empty to non-empty. Battery optimisation does not exist on the desktop.

#include "plugins/wifi_ssid_service.h"
#include "providers/state/runtime.h"

#include <optional>

class Container;

// A failure of the channel to the host while asking for the permission: logged, not raised.
class PlatformChannelException : public AppException {
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("PlatformChannelException"); }
};

class Permissions {
public:
    void setWifiSsidManager(WifiSsidService *manager) { _wifi = manager; }

    // Starts both checks without waiting; their failures are logged.
    void check(Container &container);
    QCoro::Task<> checkLocationPermissions(Container &container);
    QCoro::Task<> checkBatteryOptimizationDisable(Container &container);
    bool isSupported() const { return true; }

private:
    WifiSsidService *_wifi = nullptr;
    bool _requesting = false;
    bool _asked = false;
    bool _listWasNonEmpty = false;
    bool _batteryCheckRunning = false;
};

Permissions &permissions();
