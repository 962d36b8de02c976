#pragma once

#include "common/clock.h"
#include "common/common_print.h"
#include "common/errors.h"
#include "common/shared_future.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// Logs a failure of work nobody awaits: "exception: <error> stack: <stack>", or, when the work is
// named, "<what> failed: <error>, <stack>"; both at warning level.
void logDetachedFailure(const std::exception_ptr &error, const QString &what = {});

namespace detail {
template <typename T>
QCoro::Task<> runDetached(QCoro::Task<T> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        logDetachedFailure(std::current_exception(), what);
    }
}

template <typename T>
QCoro::Task<> feedFuture(QCoro::Task<T> task, SharedFuture<T> future) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            future.complete();
        } else {
            future.complete(co_await std::move(task));
        }
    } catch (...) {
        future.fail(std::current_exception());
    }
}
} // namespace detail

// Starts work that nobody awaits; its failure is logged instead of lost.
template <typename T>
void detached(QCoro::Task<T> &&task, const QString &what = {}) {
    detail::runDetached<T>(std::move(task), what);
}

// Turns a task into a shared future that several callers can await.
template <typename T>
SharedFuture<T> share(QCoro::Task<T> &&task) {
    SharedFuture<T> future;
    detail::feedFuture<T>(std::move(task), future);
    return future;
}

// The first of several tasks to succeed, or absent when none succeeded before the time-out
// (or all failed). Results that arrive later are dropped.
template <typename T>
QCoro::Task<std::optional<T>> raceFirst(std::vector<QCoro::Task<T>> tasks, std::chrono::milliseconds timeout,
                                        Clock &clock = appClock()) {
    static_assert(!std::is_void_v<T>, "raceFirst needs a value");
    struct RaceState {
        SharedFuture<std::optional<T>> winner;
        std::size_t pending = 0;
    };
    auto state = std::make_shared<RaceState>();
    state->pending = tasks.size();
    if (tasks.empty())
        co_return std::nullopt;

    auto contender = [](QCoro::Task<T> task, std::shared_ptr<RaceState> s) -> QCoro::Task<> {
        try {
            s->winner.complete(std::optional<T>(co_await std::move(task)));
        } catch (...) {
            if (--s->pending == 0)
                s->winner.complete(std::nullopt);
        }
    };
    for (auto &task : tasks)
        contender(std::move(task), state);
    TimerHandle timer = clock.schedule(timeout, [state] { state->winner.complete(std::nullopt); });
    co_return co_await state->winner;
}
