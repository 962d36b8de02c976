/*
 * Provides one-shot timers in two forms, one on QTimer and one on a sorted map that only advance()
 * works through, and builds sleepFor() on either. Each schedule() returns a handle whose cancel
 * function copes with a timer that has already gone.
 */
#include "common/clock.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <coroutine>

std::chrono::milliseconds SystemClock::elapsed() const {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return std::chrono::milliseconds(timer.elapsed());
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

TimerHandle SystemClock::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
        timer->deleteLater();
        fn();
    });
    timer->start(delay);
    // Becomes null once the timer is deleted, so a handle that outlives it cancels nothing.
    QPointer<QTimer> guard(timer);
    return TimerHandle([guard] {
        if (!guard)
            return;
        // On its own thread a timer that has not fired goes at once: a handle dropped after the
        // event loop has ended (an item torn down at exit) would leave a deferred deletion that
        // never runs. A fired timer has its deletion posted already.
        if (guard->thread() == QThread::currentThread() && guard->isActive()) {
            delete guard.data();
            return;
        }
        guard->stop();
        guard->deleteLater();
    });
}

TimerHandle FakeClock::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
    // The sequence number makes keys unique and lets timers due at the same moment fire in
    // scheduling order. A negative delay counts as zero.
    const Key key{_elapsed + std::max(delay, std::chrono::milliseconds(0)), _sequence++};
    _timers->emplace(key, std::move(fn));
    std::weak_ptr<std::map<Key, std::function<void()>>> timers = _timers;
    return TimerHandle([timers, key] {
        if (auto t = timers.lock())
            t->erase(key);
    });
}

void FakeClock::advance(std::chrono::milliseconds by) {
    const auto target = _elapsed + by;
    // The first entry is looked up anew each round because callbacks may add or cancel timers.
    // With advance(100) from 0, a timer due at 30 that schedules another 50 later fires both, at
    // 30 and 80, and time ends at 100.
    while (!_timers->empty() && _timers->begin()->first.first <= target) {
        auto node = _timers->extract(_timers->begin());
        _elapsed = std::max(_elapsed, node.key().first);
        node.mapped()();
    }
    _elapsed = target;
}

namespace {
Clock *currentClock = nullptr;
}

Clock &appClock() {
    static SystemClock systemClock;
    return currentClock ? *currentClock : systemClock;
}

void setAppClock(Clock *clock) { currentClock = clock; }

namespace {
struct SleepAwaiter {
    Clock &clock;
    std::chrono::milliseconds delay;
    TimerHandle handle;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        // The handle lives in the coroutine's frame, so destroying a suspended coroutine cancels
        // the timer before it could resume a dead frame.
        handle = clock.schedule(delay, [h] { h.resume(); });
    }
    void await_resume() noexcept { handle.release(); }
};
} // namespace

QCoro::Task<> sleepFor(Clock &clock, std::chrono::milliseconds delay) {
    co_await SleepAwaiter{clock, delay, {}};
}
