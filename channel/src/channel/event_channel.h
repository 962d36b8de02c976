#pragma once

#include "channel/method_channel.h"

#include <functional>
#include <memory>
#include <optional>

namespace channel_detail {
struct SinkState;
struct SubscriptionState;
} // namespace channel_detail

// The producer's handle on one listening stream, usable from any thread. Events sent after the
// stream was cancelled or ended are dropped.
class EventSink {
public:
    EventSink() = default;

    void success(const ChannelValue &event) const;
    void error(const QString &code, const QString &message = {}, const ChannelValue &details = {}) const;
    void endOfStream() const;
    bool isActive() const;

private:
    friend class EventChannel;
    explicit EventSink(std::shared_ptr<channel_detail::SinkState> state) : _state(std::move(state)) {}
    std::shared_ptr<channel_detail::SinkState> _state;
};

// The producer side of an event channel. An error returned by a callback becomes the error
// answer of the "listen" or "cancel" call.
struct StreamHandler {
    std::function<std::optional<ChannelError>(const ChannelValue &arguments, const EventSink &events)> onListen;
    std::function<std::optional<ChannelError>(const ChannelValue &arguments)> onCancel;
};

// The consumer's side of one stream; destroying it cancels the stream.
class EventSubscription {
public:
    EventSubscription() = default;
    EventSubscription(EventSubscription &&) noexcept = default;
    EventSubscription &operator=(EventSubscription &&other) noexcept;
    ~EventSubscription() { cancel(); }

    void cancel();
    bool isActive() const;

private:
    friend class EventChannel;
    explicit EventSubscription(std::shared_ptr<channel_detail::SubscriptionState> state) : _state(std::move(state)) {}
    std::shared_ptr<channel_detail::SubscriptionState> _state;
};

struct EventCallbacks {
    std::function<void(const ChannelValue &event)> onEvent;
    std::function<void(const ChannelError &error)> onError; // stream errors, and a refused "listen"
    std::function<void()> onDone;                           // the producer ended the stream
};

// A named stream of events from one side to the other.
//
// Wire form: the consumer calls "listen" and "cancel" (with an argument) as method calls on the
// channel; the producer sends each event as a success answer envelope, each error as an error
// envelope and the end of the stream as the empty message, on the same channel name.
// One stream per channel: a new "listen" cancels the running one first.
class EventChannel {
public:
    EventChannel(ChannelEndpoint &endpoint, QString name);

    const QString &name() const { return _name; }

    // Producer side; an empty handler removes it.
    void setStreamHandler(StreamHandler handler);

    // Consumer side.
    EventSubscription listen(const ChannelValue &arguments, EventCallbacks callbacks);

private:
    ChannelEndpoint *_endpoint;
    QString _name;
};
