#pragma once

#include <exception>
#include <functional>
#include <utility>

// Ends a stream subscription when cancelled or destroyed.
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

private:
    std::function<void()> _cancel;
};

// A source of values over time (a watched database query): listening delivers each element on the
// GUI thread until the subscription ends. Elements may arrive during listen() itself.
template <typename T>
class Stream {
public:
    using OnData = std::function<void(T)>;
    using OnError = std::function<void(std::exception_ptr)>;
    using Subscribe = std::function<StreamSubscription(OnData, OnError)>;

    Stream() = default;
    explicit Stream(Subscribe subscribe) : _subscribe(std::move(subscribe)) {}

    StreamSubscription listen(OnData onData, OnError onError = {}) const {
        if (!_subscribe)
            return {};
        return _subscribe(std::move(onData), std::move(onError));
    }

private:
    Subscribe _subscribe;
};
