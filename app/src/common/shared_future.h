#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// A callback registered on a SharedFuture with onSettled(). Destroying it (or cancel()) before
// the future settles removes the callback and whatever it holds from the future: a race whose
// loser never settles leaves nothing behind.
class SettleCallback {
public:
    SettleCallback() = default;
    SettleCallback(std::shared_ptr<bool> active, std::function<void()> detach)
        : _active(std::move(active)), _detach(std::move(detach)) {}
    SettleCallback(SettleCallback &&other) noexcept = default;
    SettleCallback &operator=(SettleCallback &&other) noexcept {
        if (this != &other) {
            cancel();
            _active = std::move(other._active);
            _detach = std::move(other._detach);
        }
        return *this;
    }
    SettleCallback(const SettleCallback &) = delete;
    SettleCallback &operator=(const SettleCallback &) = delete;
    ~SettleCallback() { cancel(); }

    void cancel() {
        if (_active)
            *_active = false;
        if (auto detach = std::exchange(_detach, nullptr))
            detach();
        _active.reset();
    }

private:
    std::shared_ptr<bool> _active;
    std::function<void()> _detach;
};

// A result that completes once and that any number of coroutines can await, before or after it
// completes. Copies share one state. A second completion is ignored.
template <typename T = void>
class SharedFuture {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    // A suspended coroutine, or a callback registered with onSettled (keyed by its active flag).
    struct Waiter {
        std::coroutine_handle<> handle;
        std::function<void()> callback;
        const bool *key = nullptr;
    };

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<Waiter> waiters;
        bool done() const { return value.has_value() || error; }
    };

public:
    SharedFuture() : _state(std::make_shared<State>()) {}

    bool isDone() const { return _state->done(); }
    bool hasError() const { return static_cast<bool>(_state->error); }
    // How many coroutines and callbacks wait for the result.
    std::size_t waiterCount() const { return _state->waiters.size(); }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool complete(U value) {
        if (_state->done())
            return false;
        _state->value.emplace(std::move(value));
        resumeAll();
        return true;
    }

    template <typename U = T>
        requires std::is_void_v<U>
    bool complete() {
        if (_state->done())
            return false;
        _state->value.emplace();
        resumeAll();
        return true;
    }

    bool fail(std::exception_ptr error) {
        if (_state->done() || !error)
            return false;
        _state->error = std::move(error);
        resumeAll();
        return true;
    }

    // The result once done; rethrows the failure. Only valid when isDone().
    T result() const {
        if (_state->error)
            std::rethrow_exception(_state->error);
        if constexpr (!std::is_void_v<T>)
            return *_state->value;
    }

    // Calls fn once the future settles (at once when it has), in turn with the awaiting
    // coroutines, unless the returned handle is gone or cancelled before.
    [[nodiscard]] SettleCallback onSettled(std::function<void()> fn) const {
        if (_state->done()) {
            fn();
            return {};
        }
        auto active = std::make_shared<bool>(true);
        _state->waiters.push_back({{}, [active, fn = std::move(fn)] {
                                       if (*active)
                                           fn();
                                   },
                                   active.get()});
        std::weak_ptr<State> weak = _state;
        const bool *key = active.get();
        return SettleCallback(std::move(active), [weak, key] {
            if (auto state = weak.lock())
                std::erase_if(state->waiters, [key](const Waiter &waiter) { return waiter.key == key; });
        });
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done(); }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back({h, {}, nullptr}); }
            T await_resume() const {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value;
            }
        };
        return Awaiter{_state};
    }

private:
    void resumeAll() {
        auto keep = _state;
        auto waiters = std::exchange(keep->waiters, {});
        for (auto &waiter : waiters) {
            if (waiter.handle)
                waiter.handle.resume();
            else
                waiter.callback();
        }
    }

    std::shared_ptr<State> _state;
};
