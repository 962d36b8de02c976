#pragma once

// The application's side of the host's "wifi_ssid" channel.

#include "plugins/wifi_ssid_service.h"

#include <channel/method_channel.h>

#include <optional>

#include <qcoro/qcorotask.h>

class WifiSsidManager : public WifiSsidService {
public:
    explicit WifiSsidManager(ChannelEndpoint &endpoint);

    static WifiSsidManager &instance();

    // The current network's name, or none.
    QCoro::Task<std::optional<QString>> getSsid() override;
    QCoro::Task<WifiSsidPermission> checkPermission() override;
    QCoro::Task<WifiSsidPermission> requestPermission() override;

    // 0 granted, 1 or nil denied, 2 permanently denied; anything else fails with a
    // ChannelCallException coded "INVALID_PERMISSION_STATE".
    static WifiSsidPermission decodePermission(const ChannelValue &value);

private:
    MethodChannel _channel;
};
