#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "common/task_traits.h"

#include <chrono>

// retry was given no attempt to make.
class RetryTimeoutException : public AppException {
public:
    explicit RetryTimeoutException(QString message) : AppException(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("RetryTimeoutException"); }
};

struct RetryOptions {
    std::chrono::milliseconds delay{200};
    int maxAttempts = 3;
};

// Runs task() until retryIf(result) is false or maxAttempts runs were made, waiting `delay`
// between runs; answers the last result, also when the condition still holds. A failure of the
// task ends the retry with that failure. No attempts at all fail with RetryTimeoutException
// "retry gave up after <n> attempts".
template <typename F, typename Condition>
QCoro::Task<TaskValueOf<F>> retry(F task, Condition retryIf, RetryOptions options = {}, Clock *clock = nullptr) {
    Clock &timers = clock ? *clock : appClock();
    int attempts = 0;
    while (attempts < options.maxAttempts) {
        auto result = co_await task();
        ++attempts;
        if (std::invoke(retryIf, std::as_const(result)) && attempts < options.maxAttempts) {
            co_await sleepFor(timers, options.delay);
            continue;
        }
        co_return result;
    }
    throw RetryTimeoutException(QStringLiteral("retry gave up after %1 attempts").arg(options.maxAttempts));
}
