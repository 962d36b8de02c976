#pragma once

// Waits that race a shared future against a timer or against another future. Every limit runs on
// an injected clock.
//
// Throughout the core control, a task is started into a variable and then awaited: GCC 12 may
// destroy a temporary of a co_await expression twice.

#include "common/clock.h"
#include "common/shared_future.h"

#include <chrono>

#include <qcoro/qcorotask.h>

namespace core_waits_detail {

// Completes gate with tag once source settles (with a value or an error). The race ends with the
// returned handle: a loser that never settles keeps nothing of the race alive.
template <typename T>
[[nodiscard]] SettleCallback signalWhenSettled(const SharedFuture<T> &source, SharedFuture<int> gate, int tag) {
    return source.onSettled([gate, tag]() mutable { gate.complete(tag); });
}

} // namespace core_waits_detail

// True when the future settles within the limit, false when the limit passes first. The future's
// outcome is left in it.
template <typename T>
QCoro::Task<bool> settlesWithin(SharedFuture<T> future, std::chrono::milliseconds limit, Clock &clock) {
    if (future.isDone())
        co_return true;
    SharedFuture<int> gate;
    const SettleCallback settled = core_waits_detail::signalWhenSettled(future, gate, 1);
    TimerHandle timer = clock.schedule(std::max(limit, std::chrono::milliseconds(0)), [gate]() mutable { gate.complete(0); });
    const int winner = co_await gate;
    co_return winner == 1;
}

// 0 when the first future settles first (or both are already settled), 1 when the second does.
template <typename A, typename B>
QCoro::Task<int> firstSettled(SharedFuture<A> first, SharedFuture<B> second) {
    if (first.isDone())
        co_return 0;
    if (second.isDone())
        co_return 1;
    SharedFuture<int> gate;
    const SettleCallback firstDone = core_waits_detail::signalWhenSettled(first, gate, 0);
    const SettleCallback secondDone = core_waits_detail::signalWhenSettled(second, gate, 1);
    const int winner = co_await gate;
    co_return winner;
}

// Completes with nothing after the delay; for racing a future against time with firstSettled.
inline SharedFuture<> timerFuture(Clock &clock, std::chrono::milliseconds delay, TimerHandle &handle) {
    SharedFuture<> done;
    handle = clock.schedule(std::max(delay, std::chrono::milliseconds(0)), [done]() mutable { done.complete(); });
    return done;
}
