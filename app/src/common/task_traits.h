#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "common/async.h"

template <typename T>
struct IsQCoroTask : std::false_type {};
template <typename T>
struct IsQCoroTask<QCoro::Task<T>> : std::true_type {
    using ValueType = T;
};

// The value type of the task a task factory returns: F is callable as F() -> QCoro::Task<T>.
template <typename F>
using TaskValueOf = typename IsQCoroTask<std::invoke_result_t<F &>>::ValueType;

// Wraps a function that returns a value or a task into a runner that never throws: a failure,
// thrown at once or by the task later, is logged "<what> failed: <error>, <stack>" at warning level.
template <typename F>
std::function<void()> makeLoggedRunner(F &&fn, QString what) {
    auto held = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
    return [held, what = std::move(what)] {
        try {
            using Result = std::invoke_result_t<std::decay_t<F> &>;
            if constexpr (IsQCoroTask<Result>::value)
                detached((*held)(), what);
            else
                (*held)();
        } catch (...) {
            logDetachedFailure(std::current_exception(), what);
        }
    };
}

template <typename R>
struct ValueOrTaskValue {
    using Type = R;
};
template <typename T>
struct ValueOrTaskValue<QCoro::Task<T>> {
    using Type = T;
};
template <typename F>
using ValueOrTaskValueOf = typename ValueOrTaskValue<std::invoke_result_t<F &>>::Type;

// Calls a function that returns a value or a task and awaits its result.
template <typename F>
QCoro::Task<ValueOrTaskValueOf<F>> handleWatch(F fn) {
    if constexpr (IsQCoroTask<std::invoke_result_t<F &>>::value)
        co_return co_await fn();
    else
        co_return fn();
}
