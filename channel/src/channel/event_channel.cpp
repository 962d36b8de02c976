/*
 * Builds one-way event streams out of method calls: the consumer's "listen" and "cancel" travel as
 * calls, and the producer's events come back as plain messages on the same channel name. On the
 * producing side the installed call handler shares one ProducerState and hands out sinks that
 * point at a common SinkState. On the consuming side the subscription owns its state, while the
 * installed handlers refer to it weakly. Each side keeps its own active flag and clears it before
 * it reports the end to a callback or to the other side.
 */
#include "channel/event_channel.h"

#include "channel/channel_codec.h"

#include <QtDebug>
#include <atomic>

namespace channel_detail {

// Shared by the copies of one sink and by ProducerState, so clearing the flag here silences all
// those copies at once.
struct SinkState {
    SinkState(ChannelEndpoint *endpoint, QString channel) : endpoint(endpoint), channel(std::move(channel)) {}
    ChannelEndpoint *endpoint;
    QString channel;
    std::atomic<bool> active{true}; // a producer may send from its own threads
};

// The flag is a plain bool, so cancel, isActive and the message handler have to run on one thread.
// The object's address also serves as the owner mark of the installed message handler.
struct SubscriptionState {
    ChannelEndpoint *endpoint;
    QString channel;
    EventCallbacks callbacks;
    bool active = true;
};

// The producer's bookkeeping, shared by the installed call handler.
struct ProducerState {
    StreamHandler handler;
    std::shared_ptr<SinkState> sink;

    // Takes the sink out first, so a nested call made from onCancel finds nothing running. A
    // stream that ended through endOfStream is still stored here, so the next listen runs onCancel
    // for it too.
    std::optional<ChannelError> cancelRunning(const ChannelValue &arguments) {
        auto running = std::exchange(sink, nullptr);
        if (!running)
            return std::nullopt;
        running->active = false;
        return handler.onCancel ? handler.onCancel(arguments) : std::nullopt;
    }
};

} // namespace channel_detail

using namespace channel_detail;

void EventSink::success(const ChannelValue &event) const {
    if (!isActive())
        return;
    _state->endpoint->send(_state->channel, MethodChannel::encodeResponse(MethodResponse::success(event)));
}

void EventSink::error(const QString &code, const QString &message, const ChannelValue &details) const {
    if (!isActive())
        return;
    _state->endpoint->send(_state->channel,
                           MethodChannel::encodeResponse(MethodResponse::failure({code, message, details})));
}

void EventSink::endOfStream() const {
    // The exchange lets one caller win, so the end goes out once even if several threads end the
    // stream, and not at all after a cancel.
    if (_state && _state->active.exchange(false))
        _state->endpoint->send(_state->channel, {});
}

bool EventSink::isActive() const { return _state && _state->active; }

EventSubscription &EventSubscription::operator=(EventSubscription &&other) noexcept {
    if (this != &other) {
        // The old stream has to be cancelled while its state is still held; otherwise its producer
        // would never be told to stop.
        cancel();
        _state = std::move(other._state);
    }
    return *this;
}

void EventSubscription::cancel() {
    if (!isActive())
        return;
    // Cleared first, so a message still under way is dropped and a second cancel, such as the
    // destructor's, does nothing. The cancel call has no response handler, so an error from
    // onCancel is not seen here.
    _state->active = false;
    // A later listen on the same channel has taken the stream over: leave that one running.
    if (_state->endpoint->clearMessageHandler(_state->channel, _state.get()))
        MethodChannel(*_state->endpoint, _state->channel).invokeMethod(QStringLiteral("cancel"));
}

bool EventSubscription::isActive() const { return _state && _state->active; }

EventChannel::EventChannel(ChannelEndpoint &endpoint, QString name) : _endpoint(&endpoint), _name(std::move(name)) {}

void EventChannel::setStreamHandler(StreamHandler handler) {
    MethodChannel channel(*_endpoint, _name);
    // Only onListen decides: a handler that has just onCancel counts as empty.
    if (!handler.onListen) {
        channel.setMethodCallHandler({});
        return;
    }
    auto producer = std::make_shared<ProducerState>();
    producer->handler = std::move(handler);
    // Captures the endpoint pointer and a copy of the name instead of this, so the EventChannel
    // may be a temporary but the endpoint must outlive the handler.
    channel.setMethodCallHandler([producer, endpoint = _endpoint, name = _name](const MethodCall &call,
                                                                                  const MethodResult &result) {
        const auto answer = [&result](const std::optional<ChannelError> &error) {
            if (error)
                result.error(error->code, error->message, error->details);
            else
                result.success();
        };
        if (call.method == QLatin1String("listen")) {
            if (auto error = producer->cancelRunning({}))
                qWarning().noquote() << "channel" << name << ": cancelling the previous stream failed:" << error->message;
            // Stored and active before onListen runs, so the producer may already send from inside
            // it; such events leave ahead of the "listen" answer.
            producer->sink = std::make_shared<SinkState>(endpoint, name);
            auto error = producer->handler.onListen(call.arguments, EventSink(producer->sink));
            if (error)
                std::exchange(producer->sink, nullptr)->active = false;
            answer(error);
        } else if (call.method == QLatin1String("cancel")) {
            if (!producer->sink)
                answer(ChannelError{QStringLiteral("error"), QStringLiteral("no active stream to cancel"), {}});
            else
                answer(producer->cancelRunning(call.arguments));
        } else {
            result.notImplemented();
        }
    });
}

EventSubscription EventChannel::listen(const ChannelValue &arguments, EventCallbacks callbacks) {
    auto state = std::make_shared<SubscriptionState>(SubscriptionState{_endpoint, _name, std::move(callbacks)});
    // Weak, so the endpoint's handlers do not keep a dropped subscription and its callbacks alive.
    std::weak_ptr<SubscriptionState> weak = state;
    // Installed before the "listen" call is sent, so the first events find a handler.
    _endpoint->setMessageHandler(
        _name,
        [weak](const QByteArray &message, const ChannelReply &) {
            auto s = weak.lock();
            if (!s || !s->active)
                return;
            if (message.isEmpty()) {
                // The cleanup comes before onDone, so onDone may listen again on this channel
                // without losing its new handler.
                s->active = false;
                s->endpoint->clearMessageHandler(s->channel, s.get());
                if (s->callbacks.onDone)
                    s->callbacks.onDone();
                return;
            }
            MethodResponse event;
            try {
                event = MethodChannel::decodeResponse(message);
            } catch (const ChannelCodecError &e) {
                event = MethodResponse::failure({QStringLiteral("invalid-message"), QString::fromUtf8(e.what()), {}});
            }
            if (event.isSuccess()) {
                if (s->callbacks.onEvent)
                    s->callbacks.onEvent(event.value());
            } else if (s->callbacks.onError) {
                s->callbacks.onError(event.error());
            }
        },
        state.get());
    MethodChannel(*_endpoint, _name)
        .invokeMethod(QStringLiteral("listen"), arguments, [weak, name = _name](const MethodResponse &response) {
            auto s = weak.lock();
            // A successful answer needs no callback, and an answer that arrives after cancel is
            // dropped.
            if (!s || !s->active || response.isSuccess() || !s->callbacks.onError)
                return;
            if (response.isError())
                s->callbacks.onError(response.error());
            else
                s->callbacks.onError({QStringLiteral("not-implemented"),
                                      QStringLiteral("no stream handler on channel %1").arg(name), {}});
        });
    return EventSubscription(state);
}
