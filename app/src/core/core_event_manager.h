#pragma once

// The core's pushed events: parsing them from a callback and handing each to the registered
// listeners, one event per loop turn, in the order queued.

#include "common/stream.h"
#include "models/core_messages.h"
#include "models/runtime.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

// Receives the core's events. Errors a listener raises are logged and do not stop delivery to the
// other listeners.
class CoreEventListener {
public:
    virtual ~CoreEventListener() = default;
    virtual void onDelay(const Delay &delay) = 0;
    virtual void onLog(const Log &log) = 0;
    virtual void onRequest(const TrackerInfo &connection) = 0;
    virtual void onLoaded(const QString &providerName) = 0;
    virtual void onCrash(const QString &message) = 0;
    virtual void onGeoUpdate(const QString &type, bool updating, bool skipped, const std::optional<QString> &error) = 0;
};

// One per process (coreEventManager()); lives for the whole process.
class CoreEventManager {
public:
    CoreEventManager();
    CoreEventManager(const CoreEventManager &) = delete;
    CoreEventManager &operator=(const CoreEventManager &) = delete;

    // The same listener may be registered twice and is then called twice.
    void addListener(CoreEventListener *listener);
    // Removes one registration, the earliest.
    void removeListener(CoreEventListener *listener);
    // Queues the event for delivery exactly as if the core had sent it.
    void sendEvent(CoreEvent event);

private:
    void _dispatch(const CoreEvent &event);
    static void _deliver(CoreEventListener &listener, const CoreEvent &event);

    std::vector<CoreEventListener *> _listeners;
    StreamController<CoreEvent> _queue{StreamMode::single};
    StreamSubscription _subscription;
};

CoreEventManager &coreEventManager();

// The events of a "message" callback's arguments: a list, or one value taken as a one-element list.
// Elements that are not objects are skipped silently; objects that are not events are logged and skipped.
QList<CoreEvent> coreEventsFromData(const Json &data);
