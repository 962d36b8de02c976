#pragma once

// Runs a task to completion on the event loop and hands back its result or rethrows its error
// (QCoro::waitFor loses errors). The time limit only catches a task that never ends: tasks that
// start processes take seconds on a loaded machine.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 60000) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value.emplace(true);
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto runner = run();
    QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!done)
        throw std::runtime_error("task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// Delivers the events already posted (queued notifications, deferred deletes) without waiting.
inline void settle() {
    QCoreApplication::processEvents();
}
