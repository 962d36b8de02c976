#pragma once

#include "common/json.h"
#include "common/shared_future.h"
#include "core/desktop_core_lifecycle.h"
#include "models/core_messages.h"
#include "models/runtime.h"
#include "providers/cells.h"

#include <functional>
#include <optional>

// What application state needs of the process-wide core controller. The core subsystem's controller
// implements it (CoreControllerHandler); tests seed coreHandlerProvider with a fake instead. The
// operations beyond the first few fail unless a handler implements them, so a fake only needs
// what its test reaches.
class CoreHandler {
public:
    virtual ~CoreHandler() = default;

    // The calls of the geo, traffic and exit actions; the core controller's handler passes them
    // on, any other handler fails them unless it implements them.
    // Asks the core to download one geo database again, by its value name ("MMDB", "ASN", "GEOIP",
    // "GEOSITE"); the core's error text, empty on success.
    virtual QCoro::Task<QString> updateGeoData(QString name);
    // The current per-second sample and the totals since the core started; onlyProxy counts only
    // proxied traffic. Fail when the core does not answer.
    virtual QCoro::Task<Traffic> getTraffic(bool onlyProxy);
    virtual QCoro::Task<Traffic> getTotalTraffic(bool onlyProxy);
    // Stops the core process and its socket server for good.
    virtual QCoro::Task<> close();

    // Whether the running core was initialised.
    virtual QCoro::Task<bool> isInit() = 0;
    // Switch the core's inbound listeners on or off.
    virtual QCoro::Task<bool> startListener() = 0;
    virtual QCoro::Task<bool> stopListener() = 0;
    // The profile's configuration as parsed by the core.
    virtual QCoro::Task<Json> getConfig(qint64 profileId) = 0;
    // The core's external (proxy and rule) providers.
    virtual QCoro::Task<QList<ExternalProvider>> getExternalProviders() = 0;

    // Starting and restarting the core process.
    virtual SharedFuture<CoreLifecycleResult> start();
    virtual SharedFuture<CoreLifecycleResult> restart();
    // Prepares the home directory and initialises the core.
    virtual QCoro::Task<bool> init(int version);
    // The core's verdict on a configuration file: empty when acceptable.
    virtual QCoro::Task<QString> validateConfig(QString path);
    // Sets up the written "config.yaml"; with an operation alongside, both run at once and both
    // settle before the answer (a failure of either is raised). A non-empty answer is a refusal.
    virtual QCoro::Task<QString> setupConfig(SetupParams params, std::function<QCoro::Task<>()> alongside);
    // Sends changed runtime parameters; a non-empty answer is a refusal.
    virtual QCoro::Task<QString> updateConfig(UpdateParams params);
    virtual QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name);
    virtual void resetTraffic();
    virtual void startLog();
    virtual void stopLog();
};

// Installs the process-wide controller that coreHandlerProvider yields; start-up does this once.
void setCoreHandler(CoreHandler *handler);

// Keep-alive derived cell: the process-wide core controller. Built once and never changes; actions
// and managers read it at each use.
extern const Cell<CoreHandler *> coreHandlerProvider;
