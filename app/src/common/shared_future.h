#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// A result that completes once and that any number of coroutines can await, before or after it
// completes. Copies share one state. A second completion is ignored.
template <typename T = void>
class SharedFuture {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error; }
    };

public:
    SharedFuture() : _state(std::make_shared<State>()) {}

    bool isDone() const { return _state->done(); }
    bool hasError() const { return static_cast<bool>(_state->error); }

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

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done(); }
            void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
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
        for (auto h : waiters)
            h.resume();
    }

    std::shared_ptr<State> _state;
};
