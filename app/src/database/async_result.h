#pragma once

// A result that another thread produces and the creator's thread delivers to one awaiting
// coroutine. The awaiter holds a plain pointer, and nothing in the awaiting coroutine's co_await
// expression needs destroying: GCC 12 may destroy such temporaries twice.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <thread>

#include <qcoro/qcorotask.h>

template <typename T>
struct AsyncResult {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;

    // Only on the thread of the awaiting coroutine.
    void finish() {
        done = true;
        if (auto h = std::exchange(waiter, nullptr))
            h.resume();
    }

    struct Awaiter {
        AsyncResult *state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        T await_resume() const {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };

    // Forgets the waiting coroutine when its frame goes away before the result arrives.
    struct Guard {
        AsyncResult *state;
        ~Guard() { state->waiter = nullptr; }
    };
};

// Awaits a result that a post to this thread will finish.
template <typename T>
QCoro::Task<T> awaitResult(std::shared_ptr<AsyncResult<T>> state) {
    const typename AsyncResult<T>::Guard guard{state.get()};
    if constexpr (std::is_void_v<T>) {
        co_await typename AsyncResult<T>::Awaiter{state.get()};
    } else {
        T result = co_await typename AsyncResult<T>::Awaiter{state.get()};
        co_return result;
    }
}

// Runs fn on a thread of its own and resumes the caller on the application's thread with a copy of
// its result. fn must touch nothing but the plain data it was given.
template <typename T>
QCoro::Task<T> runInBackground(std::function<T()> fn) {
    auto state = std::make_shared<AsyncResult<T>>();
    std::thread([state, fn = std::move(fn)] {
        std::function<void()> deliver;
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                deliver = [state] {
                    state->value = true;
                    state->finish();
                };
            } else {
                auto value = std::make_shared<T>(fn());
                deliver = [state, value] {
                    state->value.emplace(std::move(*value));
                    state->finish();
                };
            }
        } catch (...) {
            deliver = [state, error = std::current_exception()] {
                state->error = error;
                state->finish();
            };
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(deliver), Qt::QueuedConnection);
    }).detach();
    return awaitResult<T>(std::move(state));
}
