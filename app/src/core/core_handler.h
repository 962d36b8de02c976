#pragma once

#include "common/json.h"
#include "common/shared_future.h"
#include "common/state_error.h"
#include "common/ordered_map.h"
#include "core/desktop_core_lifecycle.h"
#include "enum/enum.h"

#include <functional>
#include <optional>

// The records the calls pass, declared only: a unit that reaches the handler without calling it
// does not read the model headers (models/core_messages.h, models/runtime.h).
struct ChangeProxyParams;
struct Delay;
struct ExternalProvider;
struct Group;
struct SetupParams;
struct TrackerInfo;
struct Traffic;
struct UpdateParams;
// proxy test address -> (proxy name -> delay in milliseconds), as in models/view_state.h
using DelayMap = OrderedMap<QString, OrderedMap<QString, qint64>>;

namespace core_handler_detail {
// The failure of an operation a handler does not implement.
template <typename T>
QCoro::Task<T> unsupported(const char *operation) {
    throw StateError(QStringLiteral("the core handler does not support ") + QLatin1String(operation));
    co_return T{};
}
} // namespace core_handler_detail

// What application state needs of the process-wide core controller: the core layer's port upward.
// The core subsystem's controller (CoreController) implements it; the state layer reaches the
// installed one through coreHandlerProvider (providers/core_handler.h), and tests seed that cell
// with a fake instead. The
// operations beyond the first few fail unless a handler implements them, so a fake only needs
// what its test reaches.
class CoreHandler {
public:
    virtual ~CoreHandler() = default;

    // The use-case actions' calls; each fails unless a handler implements it, so a fake only
    // needs what its test reaches.
    // Asks the core to download one geo database again, given its value name as a JSON text
    // ("MMDB", "ASN", "GEOIP", "GEOSITE"); the core's error text, empty on success.
    virtual QCoro::Task<QString> updateGeoData(Json value) {
        Q_UNUSED(value);
        co_return co_await core_handler_detail::unsupported<QString>("updateGeoData");
    }
    // The current per-second sample and the totals since the core started; onlyProxy counts only
    // proxied traffic. Fail when the core does not answer.
    virtual QCoro::Task<Traffic> getTraffic(bool onlyProxy);
    virtual QCoro::Task<Traffic> getTotalTraffic(bool onlyProxy);
    // The core's memory use in bytes, and a request to collect its garbage.
    virtual QCoro::Task<qint64> getMemory() { co_return co_await core_handler_detail::unsupported<qint64>("getMemory"); }
    virtual QCoro::Task<> requestGc() { co_await core_handler_detail::unsupported<bool>("requestGc"); }
    // Stops the core process and its socket server for good.
    virtual QCoro::Task<> shutdown() { co_await core_handler_detail::unsupported<bool>("shutdown"); }

    // Whether the running core was initialised.
    virtual QCoro::Task<bool> isInit() = 0;
    // Switch the core's inbound listeners on or off.
    virtual QCoro::Task<bool> startListener() = 0;
    virtual QCoro::Task<bool> stopListener() = 0;
    // The profile's configuration as parsed by the core.
    virtual QCoro::Task<Json> getConfig(qint64 profileId) = 0;
    // The core's external (proxy and rule) providers.
    virtual QCoro::Task<QList<ExternalProvider>> getExternalProviders() = 0;

    // The calls of the proxy selection and delay tests. A handler that does not offer one fails
    // with a StateError naming it (test fakes offer only what they need).
    // The core's groups as view groups, sorted as asked.
    virtual QCoro::Task<QList<Group>> getProxiesGroups(ProxiesSortType sortType, DelayMap delayMap,
                                                       OrderedMap<QString, QString> selectedMap,
                                                       QString defaultTestUrl);
    // Selects a member of a group; a non-empty answer is the core's refusal.
    virtual QCoro::Task<QString> changeProxy(ChangeProxyParams params);
    // The core's live connections; closing one by its id, or all of them.
    virtual QCoro::Task<QList<TrackerInfo>> getConnections();
    virtual QCoro::Task<> closeConnection(QString id);
    virtual QCoro::Task<> closeConnections();
    virtual QCoro::Task<> resetConnections();
    // One delay test of a proxy with a test URL; absent when the core gave no result.
    virtual QCoro::Task<std::optional<Delay>> getDelay(QString testUrl, QString proxyName);
    // A non-empty answer is the core's error text.
    virtual QCoro::Task<QString> updateExternalProvider(QString name);
    virtual QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name);
    virtual QCoro::Task<QString> sideLoadExternalProvider(QString providerName, QString data);

    // Starting and restarting the core process.
    virtual SharedFuture<CoreLifecycleResult> start();
    virtual SharedFuture<CoreLifecycleResult> restart();
    // Prepares the home directory and initialises the core.
    virtual QCoro::Task<bool> init(int version);
    // The core's verdict on a configuration file: empty when acceptable.
    virtual QCoro::Task<QString> validateConfig(QString path);
    // The same verdict on configuration text, checked through a private temporary file.
    virtual QCoro::Task<QString> validateConfigWithData(QString text);
    // Lets the core forget what it keeps for a deleted profile; the core's message, empty on success.
    virtual QCoro::Task<QString> clearEffect(qint64 profileId);
    // Sets up the written "config.yaml"; with an operation alongside, both run at once and both
    // settle before the answer (a failure of either is raised). A non-empty answer is a refusal.
    virtual QCoro::Task<QString> setupConfig(SetupParams params, std::function<QCoro::Task<>()> alongside);
    // Sends changed runtime parameters; a non-empty answer is a refusal.
    virtual QCoro::Task<QString> updateConfig(UpdateParams params);
    virtual void resetTraffic();
    virtual void startLog();
    virtual void stopLog();
};
