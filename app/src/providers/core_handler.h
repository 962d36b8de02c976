#pragma once

#include "common/json.h"
#include "models/core_messages.h"
#include "models/view_state.h"
#include "providers/cells.h"

// What application state needs of the process-wide core controller. The core subsystem's controller
// implements it; tests seed coreHandlerProvider with a fake instead.
class CoreHandler {
public:
    virtual ~CoreHandler() = default;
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
    virtual QCoro::Task<> closeConnections();
    virtual QCoro::Task<> resetConnections();
    // One delay test of a proxy with a test URL; absent when the core gave no result.
    virtual QCoro::Task<std::optional<Delay>> getDelay(QString testUrl, QString proxyName);
    // A non-empty answer is the core's error text.
    virtual QCoro::Task<QString> updateExternalProvider(QString name);
    virtual QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name);
    virtual QCoro::Task<QString> sideLoadExternalProvider(QString providerName, QString data);
};

// Installs the process-wide controller that coreHandlerProvider yields; start-up does this once.
void setCoreHandler(CoreHandler *handler);

// Keep-alive derived cell: the process-wide core controller. Built once and never changes; actions
// and managers read it at each use.
extern const Cell<CoreHandler *> coreHandlerProvider;
