#pragma once

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

// A scheduled callback; destroying or cancelling the handle stops it from firing.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    TimerHandle(TimerHandle &&other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
    TimerHandle &operator=(TimerHandle &&other) noexcept {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, {});
        }
        return *this;
    }
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;
    ~TimerHandle() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(_cancel, {}))
            c();
    }
    bool active() const { return static_cast<bool>(_cancel); }
    // Lets the timer fire even though nobody holds the handle any more.
    void release() { _cancel = {}; }

private:
    std::function<void()> _cancel;
};

// Time and timers, injected everywhere something waits, so tests run long limits in milliseconds.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary start.
    virtual std::chrono::milliseconds elapsed() const = 0;
    // Wall-clock time.
    virtual QDateTime now() const = 0;
    // Runs fn once on the event loop after delay.
    [[nodiscard]] virtual TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// The real clock: steady time, the system's wall clock and QTimer.
class SystemClock final : public Clock {
public:
    std::chrono::milliseconds elapsed() const override;
    QDateTime now() const override;
    TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> fn) override;
};

// A clock that only moves when told to; timers fire in due order during advance().
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC))
        : _start(std::move(start)) {}
    std::chrono::milliseconds elapsed() const override { return _elapsed; }
    QDateTime now() const override { return _start.addMSecs(_elapsed.count()); }
    TimerHandle schedule(std::chrono::milliseconds delay, std::function<void()> fn) override;

    // Moves time forward, firing every timer that falls due on the way (also those scheduled meanwhile).
    void advance(std::chrono::milliseconds by);
    std::size_t pendingTimers() const { return _timers->size(); }

private:
    using Key = std::pair<std::chrono::milliseconds, quint64>;
    QDateTime _start;
    std::chrono::milliseconds _elapsed{0};
    quint64 _sequence = 0;
    std::shared_ptr<std::map<Key, std::function<void()>>> _timers =
        std::make_shared<std::map<Key, std::function<void()>>>();
};

// The process-wide clock; tests replace it with a FakeClock (pass nullptr to restore the system clock).
Clock &appClock();
void setAppClock(Clock *clock);

// Suspends the calling coroutine for the delay on the given clock.
QCoro::Task<> sleepFor(Clock &clock, std::chrono::milliseconds delay);
