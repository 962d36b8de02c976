/*
 * Turns the core's callback data into typed events and calls the matching listener method.
 * coreEventsFromData does the parsing and queues nothing itself; an event reaches listeners
 * through sendEvent, whose queue feeds the subscription made in the constructor. That subscription
 * runs _dispatch, which calls _deliver for each listener to decode the payload and pick the
 * callback. Bad input is logged and costs one event or one listener call, not the rest.
 */
#include "core/core_event_manager.h"

#include "common/common_print.h"
#include "common/errors.h"

#include <algorithm>

namespace {

// A null also fails here, so a required key that memberOrNull did not find is reported under the
// name in what.
QString requireText(const Json &value, const char *what) {
    if (!value.is_string())
        throw FormatException(QStringLiteral("%1 is not a text").arg(QLatin1String(what)));
    return QString::fromStdString(value.get_ref<const std::string &>());
}

bool requireBool(const Json &value, const char *what) {
    if (!value.is_boolean())
        throw FormatException(QStringLiteral("%1 is not a boolean").arg(QLatin1String(what)));
    return value.get<bool>();
}

// Makes a missing key look like an explicit null. The result refers into object or to the static
// null, so it must not be used after object is gone.
const Json &memberOrNull(const Json &object, const char *key) {
    static const Json null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

} // namespace

CoreEventManager::CoreEventManager() {
    // The callback holds this, so the manager must stay at one address. _subscription is declared
    // after _queue and is therefore destroyed before it.
    _subscription = _queue.stream().listen([this](const CoreEvent &event) { _dispatch(event); });
}

// The pointer is not owned; a listener must be removed before it is destroyed.
void CoreEventManager::addListener(CoreEventListener *listener) { _listeners.push_back(listener); }

void CoreEventManager::removeListener(CoreEventListener *listener) {
    const auto it = std::find(_listeners.begin(), _listeners.end(), listener);
    if (it != _listeners.end())
        _listeners.erase(it);
}

void CoreEventManager::sendEvent(CoreEvent event) { _queue.add(std::move(event)); }

void CoreEventManager::_dispatch(const CoreEvent &event) {
    // A callback may add or remove listeners, which would invalidate iteration over _listeners
    // itself. With the copy, a listener removed during this loop is still called for the current
    // event, and an added one waits for the next.
    const std::vector<CoreEventListener *> listeners = _listeners;
    for (CoreEventListener *listener : listeners) {
        try {
            _deliver(*listener, event);
        } catch (...) {
            commonPrint().log(QStringLiteral("Unable to dispatch Core event %1: %2")
                                  .arg(enumWire(event.type), compactError(std::current_exception())),
                              LogLevel::error);
        }
    }
}

// Decoding happens once per listener, so a malformed payload with three listeners registered is
// logged three times.
void CoreEventManager::_deliver(CoreEventListener &listener, const CoreEvent &event) {
    const Json data = event.data.value_or(Json());
    switch (event.type) {
    case CoreEventType::log:
        listener.onLog(Log::fromJson(data));
        return;
    case CoreEventType::delay:
        listener.onDelay(Delay::fromJson(data));
        return;
    case CoreEventType::request:
        listener.onRequest(TrackerInfo::fromJson(data));
        return;
    case CoreEventType::loaded:
        listener.onLoaded(requireText(data, "loaded data"));
        return;
    case CoreEventType::crash:
        listener.onCrash(requireText(data, "crash data"));
        return;
    case CoreEventType::geoUpdate: {
        if (!data.is_object())
            throw FormatException(QStringLiteral("geoUpdate data is not an object"));
        const QString type = requireText(memberOrNull(data, "type"), "geoUpdate type");
        const bool updating = requireBool(memberOrNull(data, "updating"), "geoUpdate updating");
        const Json &skippedJson = memberOrNull(data, "skipped");
        // Absent or null counts as false, but another non-boolean throws.
        // {"type":"ASN","updating":true} arrives as ("ASN", true, false, no error).
        const bool skipped = skippedJson.is_null() ? false : requireBool(skippedJson, "geoUpdate skipped");
        const Json &errorJson = memberOrNull(data, "error");
        const std::optional<QString> error =
            errorJson.is_null() ? std::nullopt : std::optional<QString>(requireText(errorJson, "geoUpdate error"));
        listener.onGeoUpdate(type, updating, skipped, error);
        return;
    }
    }
}

CoreEventManager &coreEventManager() {
    static CoreEventManager instance;
    return instance;
}

QList<CoreEvent> coreEventsFromData(const Json &data) {
    QList<CoreEvent> events;
    auto take = [&events](const Json &element) {
        if (!element.is_object())
            return;
        // The try covers one element, so a bad object in a list does not lose the events around
        // it.
        try {
            events.append(CoreEvent::fromJson(element));
        } catch (...) {
            commonPrint().log(QStringLiteral("Unable to parse Core event: %1").arg(compactError(std::current_exception())),
                              LogLevel::error);
        }
    };
    if (data.is_array()) {
        for (const Json &element : data)
            take(element);
    } else {
        take(data);
    }
    return events;
}
