#pragma once

// The Wi-Fi name service of the host as the application asks it: WifiSsidManager is the channel
// client, the permission check (manager/permissions.h) its user, tests hand in fakes.

#include "providers/state/runtime.h"

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

class WifiSsidService {
public:
    virtual ~WifiSsidService() = default;
    virtual QCoro::Task<WifiSsidPermission> checkPermission() = 0;
    virtual QCoro::Task<WifiSsidPermission> requestPermission() = 0;
    virtual QCoro::Task<std::optional<QString>> getSsid() = 0;
};
