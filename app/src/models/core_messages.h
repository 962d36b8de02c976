#pragma once

// The arguments of the application's calls to the proxy core and the records read from the
// core's answers and events, with the keys spelled as the core expects and sends them.

#include "enum/enum.h"
#include "models/patch_dravo_config.h"
#include "models/profile.h"
#include "models/record.h"

// Requests: only ever written.

struct InitParams {
    QString homeDir;
    int version = 0;

    OSTREL_RECORD(InitParams,
                  OSTREL_FIELD(homeDir).key("home-dir"),
                  OSTREL_FIELD(version))
};
OSTREL_RECORD_EXTERN(InitParams);

struct SetupParams {
    OrderedMap<QString, QString> selectedMap;
    QString testUrl;

    OSTREL_RECORD(SetupParams,
                  OSTREL_FIELD(selectedMap).key("selected-map"),
                  OSTREL_FIELD(testUrl).key("test-url"))
};
OSTREL_RECORD_EXTERN(SetupParams);

// Runtime parameters of a running core; the credentials are never shown in the text form.
struct UpdateParams {
    Tun tun;
    int mixedPort = 7890;
    bool allowLan = true;
    FindProcessMode findProcessMode = FindProcessMode::always;
    Mode mode = Mode::rule;
    LogLevel logLevel = LogLevel::error;
    bool ipv6 = false;
    bool tcpConcurrent = true;
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    bool unifiedDelay = true;
    QList<QString> authentication;
    bool geoAutoUpdate = false;
    int geoUpdateInterval = 24;

    // A copy in which only the TUN settings are changed.
    template <typename F>
    UpdateParams copyWithTun(F &&change) const {
        return copyWith([&](UpdateParams &c) { c.tun = c.tun.copyWith(std::forward<F>(change)); });
    }

    OSTREL_RECORD(UpdateParams,
                  OSTREL_FIELD(tun),
                  OSTREL_FIELD(mixedPort).key("mixed-port"),
                  OSTREL_FIELD(allowLan).key("allow-lan"),
                  OSTREL_FIELD(findProcessMode).key("find-process-mode"),
                  OSTREL_FIELD(mode),
                  OSTREL_FIELD(logLevel).key("log-level"),
                  OSTREL_FIELD(ipv6),
                  OSTREL_FIELD(tcpConcurrent).key("tcp-concurrent"),
                  OSTREL_FIELD(externalController).key("external-controller"),
                  OSTREL_FIELD(unifiedDelay).key("unified-delay"),
                  OSTREL_FIELD(authentication).secret(),
                  OSTREL_FIELD(geoAutoUpdate).key("geo-auto-update"),
                  OSTREL_FIELD(geoUpdateInterval).key("geo-update-interval"))
};
OSTREL_RECORD_EXTERN(UpdateParams);

struct ChangeProxyParams {
    QString groupName;
    QString proxyName;

    OSTREL_RECORD(ChangeProxyParams,
                  OSTREL_FIELD(groupName).key("group-name"),
                  OSTREL_FIELD(proxyName).key("proxy-name"))
};
OSTREL_RECORD_EXTERN(ChangeProxyParams);

// Results.

// One event pushed by the core (or raised locally for a lost core); `data` is taken unchanged.
struct CoreEvent {
    CoreEventType type = CoreEventType::log;
    std::optional<Json> data;

    OSTREL_RECORD(CoreEvent,
                  OSTREL_FIELD(type).required(),
                  OSTREL_FIELD(data))
};
OSTREL_RECORD_EXTERN(CoreEvent);

// The answer of getProxies: every proxy and group by name, and the group names in the core's order.
struct ProxiesData {
    OrderedMap<QString, Json> proxies;
    QList<QString> all;

    OSTREL_RECORD(ProxiesData,
                  OSTREL_FIELD(proxies).required(),
                  OSTREL_FIELD(all).required())
};
OSTREL_RECORD_EXTERN(ProxiesData);

// The core's subscription block of a provider ("Upload", "Download", "Total", "Expire");
// absent or null gives absent.
std::optional<SubscriptionInfo> subscriptionInfoFormCore(const Json &json);

struct ExternalProvider {
    QString name;
    QString type;
    std::optional<QString> path;
    qint64 count = 0;
    std::optional<SubscriptionInfo> subscriptionInfo;
    QString vehicleType;
    QDateTime updateAt;

    OSTREL_RECORD(ExternalProvider,
                  OSTREL_FIELD(name).required(),
                  OSTREL_FIELD(type).required(),
                  OSTREL_FIELD(path),
                  OSTREL_FIELD(count).required(),
                  OSTREL_FIELD(subscriptionInfo).key("subscription-info").read(&subscriptionInfoFormCore),
                  OSTREL_FIELD(vehicleType).key("vehicle-type").required(),
                  OSTREL_FIELD(updateAt).key("update-at").required())
};
OSTREL_RECORD_EXTERN(ExternalProvider);

namespace ExternalProviderExt {
// "provider_<name>": the key of the provider's updating mark.
QString updatingKey(const ExternalProvider &provider);
} // namespace ExternalProviderExt

// One delay test: the delay in milliseconds as the core reports it (absent when none came).
struct Delay {
    QString name;
    QString url;
    std::optional<qint64> value;

    OSTREL_RECORD(Delay,
                  OSTREL_FIELD(name).required(),
                  OSTREL_FIELD(url).required(),
                  OSTREL_FIELD(value))
};
OSTREL_RECORD_EXTERN(Delay);
