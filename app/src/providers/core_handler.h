#pragma once

#include "common/json.h"
#include "models/core_messages.h"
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
};

// Installs the process-wide controller that coreHandlerProvider yields; start-up does this once.
void setCoreHandler(CoreHandler *handler);

// Keep-alive derived cell: the process-wide core controller. Built once and never changes; actions
// and managers read it at each use.
extern const Cell<CoreHandler *> coreHandlerProvider;
