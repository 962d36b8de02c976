#pragma once

// Background workers for heavy pure transformations: the function runs on a pool thread with the
// plain copies it captured, and its result or error is awaited back on the event loop. The
// function must not touch QObjects, state cells or the logger.

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace worker_detail {
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
};
} // namespace worker_detail

// Runs fn() in a worker; completes with its result or fails with its own exception (unwrapped,
// with the stack it captured in the worker).
//
// Callers: start the task into a variable and then await it. GCC 12 may destroy a temporary of a
// co_await expression twice, so `co_await runInWorker([copy] {...})` with a capturing lambda is unsafe.
template <typename F>
QCoro::Task<std::invoke_result_t<F>> runInWorker(F fn) {
    using T = std::invoke_result_t<F>;
    using Outcome = worker_detail::Outcome<T>;
    QFuture<Outcome> future = QtConcurrent::run([job = std::move(fn)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<T>)
                job();
            else
                outcome.value.emplace(job());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}
