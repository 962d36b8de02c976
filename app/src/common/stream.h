#pragma once

#include "common/state_error.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

// Asynchronous event streams on the event loop: a controller emits values, errors and the end; each
// listener receives them in a later loop turn, in the order emitted. A broadcast stream delivers an
// event to the listeners present when it is emitted (a later listener sees only later events); a
// single-subscription stream keeps its events until its one listener arrives. A controller made with
// StreamDelivery::immediate hands each event to the listeners inside add() instead, once they are
// listening and nothing posted earlier is still on its way (the order stays as emitted).

// A listener's hold on a stream; cancelling it (or destroying the handle) stops all further delivery.
class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    StreamSubscription(StreamSubscription &&other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
    StreamSubscription &operator=(StreamSubscription &&other) noexcept {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, {});
        }
        return *this;
    }
    StreamSubscription(const StreamSubscription &) = delete;
    StreamSubscription &operator=(const StreamSubscription &) = delete;
    ~StreamSubscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(_cancel, {}))
            c();
    }
    bool active() const { return static_cast<bool>(_cancel); }

private:
    std::function<void()> _cancel;
};

enum class StreamMode { broadcast, single };
enum class StreamDelivery { posted, immediate };

namespace detail {

struct StreamDone {};

template <typename T>
struct StreamState {
    using Event = std::variant<T, std::exception_ptr, StreamDone>;
    struct Listener {
        std::function<void(const T &)> onData;
        std::function<void(const std::exception_ptr &)> onError;
        std::function<void()> onDone;
        bool active = true;
    };

    explicit StreamState(StreamMode m, StreamDelivery d = StreamDelivery::posted) : mode(m), delivery(d) {}

    StreamMode mode;
    StreamDelivery delivery;
    bool closed = false;
    bool listenedOnce = false;
    std::vector<std::shared_ptr<Listener>> listeners;
    std::vector<Event> buffer; // single-subscription events waiting for the listener
    std::function<void()> onCancel;
    std::shared_ptr<int> inFlight = std::make_shared<int>(0); // posted events not yet delivered

    static void deliver(const std::shared_ptr<Listener> &listener, const Event &event) {
        if (!listener->active)
            return;
        if (const T *value = std::get_if<T>(&event)) {
            if (listener->onData)
                listener->onData(*value);
        } else if (const auto *error = std::get_if<std::exception_ptr>(&event)) {
            if (listener->onError)
                listener->onError(*error);
        } else {
            listener->active = false;
            if (listener->onDone)
                listener->onDone();
        }
    }

    void post(std::shared_ptr<Listener> listener, Event event) {
        ++*inFlight;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [listener = std::move(listener), event = std::move(event), count = inFlight] {
                --*count;
                deliver(listener, event);
            },
            Qt::QueuedConnection);
    }

    void push(Event event) {
        if (mode == StreamMode::single && !listenedOnce) {
            buffer.push_back(std::move(event));
            return;
        }
        if (delivery == StreamDelivery::immediate && *inFlight == 0) {
            // A copy: a listener may cancel (and so change the list) while it is called.
            const std::vector<std::shared_ptr<Listener>> now = listeners;
            if (std::holds_alternative<StreamDone>(event))
                listeners.clear();
            for (const auto &listener : now)
                deliver(listener, event);
            return;
        }
        for (const auto &listener : listeners)
            post(listener, event);
        if (std::holds_alternative<StreamDone>(event))
            listeners.clear();
    }
};

} // namespace detail

template <typename T>
class Stream {
public:
    using State = detail::StreamState<T>;

    Stream() = default;
    explicit Stream(std::shared_ptr<State> state) : _state(std::move(state)) {}

    bool isValid() const { return static_cast<bool>(_state); }
    bool isBroadcast() const { return _state && _state->mode == StreamMode::broadcast; }

    // Starts listening. A single-subscription stream accepts one listener only (a second fails with a
    // StateError); listening to a closed broadcast stream gets only its end.
    [[nodiscard]] StreamSubscription listen(std::function<void(const T &)> onData,
                                            std::function<void(const std::exception_ptr &)> onError = {},
                                            std::function<void()> onDone = {}) const {
        if (!_state)
            throw StateError(QStringLiteral("Stream is not set"));
        if (_state->mode == StreamMode::single && _state->listenedOnce)
            throw StateError(QStringLiteral("Stream has already been listened to"));
        auto listener = std::make_shared<typename State::Listener>();
        listener->onData = std::move(onData);
        listener->onError = std::move(onError);
        listener->onDone = std::move(onDone);
        _state->listenedOnce = true;
        if (_state->mode == StreamMode::single) {
            for (auto &event : std::exchange(_state->buffer, {}))
                _state->post(listener, std::move(event));
            if (!_state->closed)
                _state->listeners.push_back(listener);
        } else if (_state->closed) {
            _state->post(listener, detail::StreamDone{});
        } else {
            _state->listeners.push_back(listener);
        }
        std::weak_ptr<State> weak = _state;
        return StreamSubscription([weak, listener] {
            listener->active = false;
            auto state = weak.lock();
            if (!state)
                return;
            auto &all = state->listeners;
            const auto before = all.size();
            std::erase(all, listener);
            if (all.size() != before && all.empty() && state->onCancel)
                state->onCancel();
        });
    }

private:
    std::shared_ptr<State> _state;
};

template <typename T>
class StreamController {
public:
    explicit StreamController(StreamMode mode = StreamMode::broadcast, StreamDelivery delivery = StreamDelivery::posted)
        : _state(std::make_shared<detail::StreamState<T>>(mode, delivery)) {}

    Stream<T> stream() const { return Stream<T>(_state); }

    // Emitting after close is ignored.
    void add(T value) {
        if (!_state->closed)
            _state->push(std::move(value));
    }
    void addError(std::exception_ptr error) {
        if (!_state->closed)
            _state->push(std::move(error));
    }
    void close() {
        if (_state->closed)
            return;
        _state->closed = true;
        _state->push(detail::StreamDone{});
    }

    bool isClosed() const { return _state->closed; }
    bool hasListener() const { return !_state->listeners.empty(); }
    // Called when the last listener cancels its subscription.
    void setOnCancel(std::function<void()> onCancel) { _state->onCancel = std::move(onCancel); }

private:
    std::shared_ptr<detail::StreamState<T>> _state;
};
