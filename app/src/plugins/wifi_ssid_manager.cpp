/*
 * Forwards each Wi-Fi question to the host's channel and converts the reply into the service's
 * types. Both permission calls share decodePermission, so a check and a request read the host's
 * numbers by the same rules. Nothing is cached here: each call asks the host anew.
 */
#include "plugins/wifi_ssid_manager.h"

#include <channel/channel_messenger.h>
#include <channel/channel_names.h>

WifiSsidManager::WifiSsidManager(ChannelEndpoint &endpoint) : _channel(endpoint, ChannelNames::wifiSsid) {}

WifiSsidManager &WifiSsidManager::instance() {
    static WifiSsidManager *manager = new WifiSsidManager(ChannelMessenger::process().app());
    return *manager;
}

QCoro::Task<std::optional<QString>> WifiSsidManager::getSsid() {
    const ChannelValue reply = co_await _channel.call(QStringLiteral("getSsid"));
    // A reply that holds no string becomes an empty optional, not an error.
    co_return reply.asString();
}

QCoro::Task<WifiSsidPermission> WifiSsidManager::checkPermission() {
    const ChannelValue reply = co_await _channel.call(QStringLiteral("checkPermission"));
    co_return decodePermission(reply);
}

QCoro::Task<WifiSsidPermission> WifiSsidManager::requestPermission() {
    const ChannelValue reply = co_await _channel.call(QStringLiteral("requestPermission"));
    co_return decodePermission(reply);
}

WifiSsidPermission WifiSsidManager::decodePermission(const ChannelValue &value) {
    // Tested first, because a null has no integer and would otherwise end in the default branch
    // and throw.
    if (value.isNull())
        return WifiSsidPermission::denied;
    // A reply without an integer becomes -1, which matches no case, so it fails just as an unknown
    // number such as 3 does.
    switch (value.asInt().value_or(-1)) {
    case 0:
        return WifiSsidPermission::granted;
    case 1:
        return WifiSsidPermission::denied;
    case 2:
        return WifiSsidPermission::permanentlyDenied;
    default:
        throw ChannelCallException(ChannelNames::wifiSsid, QStringLiteral("checkPermission"),
                                   ChannelError{QStringLiteral("INVALID_PERMISSION_STATE"),
                                                QStringLiteral("Native wifi_ssid returned an invalid permission state."), value});
    }
}
