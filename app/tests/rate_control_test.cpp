/*
 * Drives throttling, debouncing, retrying, serial running and a bounded pool with a FakeClock, so
 * that seconds pass without waiting and due times can be checked to the millisecond. A test first
 * submits its work, then calls clock.advance, which runs the timers that fall due and the
 * coroutines waiting on them before it returns. The callbacks write times, arguments or counts
 * into locals of the test function, which are compared between the steps. One test uses the
 * process-wide instances instead, and so has to swap the application clock and put it back.
 */
#include "console_capture.h"
#include "common/debouncer.h"
#include "common/retry.h"
#include "common/serial_task_scheduler.h"
#include "common/task_pool.h"
#include "common/throttler.h"
#include "enum/enum.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Two keys are enough to show that calls under one key do not affect the other.
enum class TestTag { save, apply };

QString tagText(const TestTag &tag) {
    return tag == TestTag::save ? QStringLiteral("TestTag.save") : QStringLiteral("TestTag.apply");
}

// One run of a scheduled function: when it ran and with what.
struct Run {
    // Milliseconds on the fake clock, not wall time.
    qint64 at;
    int arg;
    bool operator==(const Run &) const = default;
};

// The wait comes before the throw so that the failure arrives in a resumed coroutine, after the
// call that started it has returned. The clock is held by reference and must outlive the task.
QCoro::Task<int> failLater(Clock &clock) {
    co_await sleepFor(clock, 10ms);
    throw MessageException(QStringLiteral("boom"));
}

} // namespace

namespace QTest {
// Lets a failed comparison print a run as, for example, 1300ms:4. Qt Test frees the text with
// delete[], hence qstrdup. The specialisation has to stand ahead of the first comparison of runs.
template <>
char *toString(const Run &run) {
    return qstrdup(QByteArray(QByteArray::number(run.at) + "ms:" + QByteArray::number(run.arg)).constData());
}
} // namespace QTest

class RateControlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void throttleRunsFirstCallAtWindowEnd() {
        FakeClock clock;
        Throttler<TestTag> throttle(tagText, &clock);
        QList<Run> runs;
        // Takes absolute times and advances by the difference, so calls must come in rising order.
        // Timers due on the way fire before the new call is made. The argument is captured by copy
        // because the function runs after callAt has returned.
        auto callAt = [&](qint64 at, int arg) {
            clock.advance(std::chrono::milliseconds(at) - clock.elapsed());
            return throttle.call(TestTag::save, [&, arg] { runs << Run{clock.elapsed().count(), arg}; });
        };
        // False means the call opened a window, true that it was dropped because one was open.
        QCOMPARE(callAt(0, 1), false);
        QCOMPARE(callAt(100, 2), true);
        QCOMPARE(callAt(500, 3), true);
        QVERIFY(runs.isEmpty());
        QCOMPARE(callAt(700, 4), false); // the window ended at 600 ms with the first call's argument
        QCOMPARE(runs, (QList<Run>{{600, 1}}));
        // Another key has its own window.
        QCOMPARE(throttle.call(TestTag::apply, [&] { runs << Run{clock.elapsed().count(), 9}; }), false);
        // The clock stands at 700, where both keys opened a window, so both end at 1300.
        clock.advance(600ms);
        QCOMPARE(runs, (QList<Run>{{600, 1}, {1300, 4}, {1300, 9}}));
        QVERIFY(!throttle.isOpen(TestTag::save));
    }

    // With fire set, the function runs inside the call and the window only blocks later calls. The
    // one at 599 ms is dropped; the one at 600 ms runs, as the window has ended by then. Nothing
    // runs at a window's end, so the count stays at 2.
    void throttleFireRunsAtOnceAndDrops() {
        FakeClock clock;
        Throttler<TestTag> throttle(tagText, &clock);
        int runs = 0;
        QCOMPARE(throttle.call(TestTag::save, [&] { ++runs; }, {.fire = true}), false);
        QCOMPARE(runs, 1);
        clock.advance(599ms);
        QCOMPARE(throttle.call(TestTag::save, [&] { ++runs; }, {.fire = true}), true);
        clock.advance(1ms);
        QCOMPARE(throttle.call(TestTag::save, [&] { ++runs; }, {.duration = 50ms, .fire = true}), false);
        QCOMPARE(runs, 2);
        clock.advance(1s);
        QCOMPARE(runs, 2);
    }

    void throttleCancelDropsPendingRun() {
        FakeClock clock;
        Throttler<TestTag> throttle(tagText, &clock);
        int runs = 0;
        throttle.call(TestTag::save, [&] { ++runs; });
        clock.advance(300ms);
        // Cancelled at 300 ms, the run due at 600 must not happen. The next call, at 1300, opens a
        // fresh window and runs at 1900, which shows the key is usable again.
        throttle.cancel(TestTag::save);
        clock.advance(1s);
        QCOMPARE(runs, 0);
        QCOMPARE(throttle.call(TestTag::save, [&] { ++runs; }), false);
        clock.advance(600ms);
        QCOMPARE(runs, 1);
    }

    void debounceRunsLastCallAfterQuiet() {
        FakeClock clock;
        Debouncer<TestTag> debounce(tagText, &clock);
        QList<Run> runs;
        // Each call comes less than 600 ms after the one before and restarts the wait, so the
        // first two never run. The third, made at 800, runs at 1400.
        for (auto [at, arg] : {std::pair{0, 1}, {300, 2}, {800, 3}}) {
            clock.advance(std::chrono::milliseconds(at) - clock.elapsed());
            debounce.call(TestTag::save, [&, arg = arg] { runs << Run{clock.elapsed().count(), arg}; });
        }
        // This reaches 1399 ms, the last moment at which nothing may have run.
        clock.advance(599ms);
        QVERIFY(runs.isEmpty());
        clock.advance(1ms);
        QCOMPARE(runs, (QList<Run>{{1400, 3}}));
        clock.advance(5s);
        QCOMPARE(runs.size(), 1);

        // A custom duration, and cancel forgets the pending call.
        debounce.call(TestTag::apply, [&] { runs << Run{clock.elapsed().count(), 7}; }, {.duration = 5s});
        clock.advance(4s);
        debounce.cancel(TestTag::apply);
        QVERIFY(!debounce.isPending(TestTag::apply));
        clock.advance(10s);
        QCOMPARE(runs.size(), 1);
    }

    void scheduledFailuresAreLogged() {
        // The process-wide instances are keyed by FunctionTag and follow the application clock.
        FakeClock clock;
        // The clock has to be set before the shared debouncer is used, or its timers would not
        // follow this test's time.
        setAppClock(&clock);
        ConsoleCapture console;
        // The lambda only returns the task. The debouncer has to follow it to its end to see the
        // failure, which comes at 610 ms: 600 of quiet plus 10 in failLater.
        debouncer().call(FunctionTag::applyProfile, [&] { return failLater(clock); });
        clock.advance(600ms);
        QVERIFY(console.lines.isEmpty()); // the task fails 10 ms after it started
        clock.advance(10ms);
        QCOMPARE(console.lines.size(), 1);
        QVERIFY2(console.lines[0].startsWith(
                     QStringLiteral("[APP] Scheduled task FunctionTag.applyProfile failed: boom, #0 ")),
                 qPrintable(console.lines[0]));

        // With fire set, the exception is thrown during the call itself. It must end up in the log
        // and not reach the caller.
        throttler().call(FunctionTag::checkIp, [] { throw MessageException(QStringLiteral("sync")); }, {.fire = true});
        QCOMPARE(console.lines.size(), 2);
        QVERIFY(console.lines[1].startsWith(QStringLiteral("[APP] Scheduled task FunctionTag.checkIp failed: sync, ")));

        // Later calls are unaffected.
        int runs = 0;
        // The key that failed is used again, to show that a failure leaves no pending state
        // behind.
        debouncer().call(FunctionTag::applyProfile, [&] { ++runs; });
        clock.advance(600ms);
        QCOMPARE(runs, 1);
        // The application must not keep a pointer to a clock that ends with this function.
        setAppClock(nullptr);
    }

    void retryRunsUntilConditionOrLimit() {
        FakeClock clock;
        QList<qint64> startedAt;
        // Returns its own attempt number, taken from the number of recorded starts. Clearing
        // startedAt therefore also restarts the numbering for the second case.
        auto task = [&]() -> QCoro::Task<int> {
            startedAt << clock.elapsed().count();
            co_return int(startedAt.size());
        };
        std::optional<int> result;
        auto run = [&](auto condition, RetryOptions options) -> QCoro::Task<> {
            result = co_await retry(task, condition, options, &clock);
        };

        // The condition says whether to go on, not whether to stop. With the default options there
        // are three attempts, 200 ms apart, and reaching the limit returns the last result rather
        // than throwing.
        auto always = run([](int) { return true; }, {});
        clock.advance(1s);
        QCOMPARE(startedAt, (QList<qint64>{0, 200, 400}));
        QCOMPARE(result, std::optional<int>(3)); // the last result, although the condition still holds

        startedAt.clear();
        result.reset();
        // Attempt 1 satisfies the condition and is repeated after 50 ms; attempt 2 does not, so
        // only two of the five allowed attempts are used.
        auto untilTwo = run([](int attempt) { return attempt < 2; }, {.delay = 50ms, .maxAttempts = 5});
        clock.advance(1s);
        QCOMPARE(startedAt, (QList<qint64>{1000, 1050}));
        QCOMPARE(result, std::optional<int>(2));
    }

    void retryFailures() {
        FakeClock clock;
        QString error;
        int runs = 0;
        auto run = [&](auto task, RetryOptions options) -> QCoro::Task<> {
            try {
                co_await retry(task, [](int) { return true; }, options, &clock);
            } catch (const std::exception &e) {
                error = compactError(e);
            }
        };
        // With no attempts allowed there is no result to return, so retry throws at once, without
        // calling the task or needing the clock to move.
        auto none = run([&]() -> QCoro::Task<int> { co_return ++runs; }, {.maxAttempts = 0});
        QCOMPARE(error, QStringLiteral("RetryTimeoutException: retry gave up after 0 attempts"));
        QCOMPARE(runs, 0);

        // The co_return is never reached, but it makes the lambda a coroutine, so that the
        // exception is stored in the task instead of leaving the call directly.
        auto failing = run([&]() -> QCoro::Task<int> {
            ++runs;
            throw MessageException(QStringLiteral("down"));
            co_return 0;
        }, {});
        clock.advance(1s);
        QCOMPARE(error, QStringLiteral("down")); // not retried
        QCOMPARE(runs, 1);
    }

    void serialSchedulerRunsInOrderPastFailures() {
        FakeClock clock;
        SerialTaskScheduler scheduler;
        QStringList events;
        QStringList outcomes;
        // The inner coroutine reads its captures from the closure object, which must live until
        // the job ends. submit sees to that by taking the closure by value and so keeping it in
        // its own coroutine frame.
        auto job = [&](QString name, std::chrono::milliseconds length, bool fail) {
            return [&, name, length, fail]() -> QCoro::Task<QString> {
                events << name + QStringLiteral(" start ") + QString::number(clock.elapsed().count());
                co_await sleepFor(clock, length);
                events << name + QStringLiteral(" end");
                if (fail)
                    throw MessageException(name + QStringLiteral(" failed"));
                co_return name;
            };
        };
        auto submit = [&](auto task) -> QCoro::Task<> {
            try {
                outcomes << co_await scheduler.run(task);
            } catch (const std::exception &e) {
                outcomes << compactError(e);
            }
        };
        // All three are submitted at time 0. Job a runs until 100, b from 100 until it fails at
        // 110, and c from 110 to 120. The failure reaches only the submitter of b and does not
        // hold up c.
        auto a = submit(job(QStringLiteral("a"), 100ms, false));
        auto b = submit(job(QStringLiteral("b"), 10ms, true));
        auto c = submit(job(QStringLiteral("c"), 10ms, false));
        QVERIFY(scheduler.busy());
        clock.advance(1s);
        QCOMPARE(events, (QStringList{"a start 0", "a end", "b start 100", "b end", "c start 110", "c end"}));
        QCOMPARE(outcomes, (QStringList{"a", "b failed", "c"}));
        QVERIFY(!scheduler.busy());
    }

    void taskPoolBoundsConcurrencyInArrivalOrder() {
        FakeClock clock;
        TaskPool pool(16);
        QList<int> started;
        int finished = 0;
        std::vector<QCoro::Task<>> callers;
        for (int i = 0; i < 20; ++i) {
            // Task i takes 100 - i ms, so the later of the first 16 finish first.
            auto task = [&, i]() -> QCoro::Task<int> {
                started << i;
                co_await sleepFor(clock, std::chrono::milliseconds(100 - i));
                // The first task to finish is also the one that fails, so the pool must free a
                // slot after an exception too.
                if (i == 15)
                    throw MessageException(QStringLiteral("x"));
                co_return i;
            };
            // The lambda captures nothing and takes its values as parameters, which are kept in
            // the coroutine frame. The pool and the counter are passed by reference and outlive
            // the callers.
            callers.push_back([](TaskPool &p, auto t, int &done) -> QCoro::Task<> {
                try {
                    co_await p.run(t);
                } catch (const MessageException &) {
                }
                // Counts failed tasks as well, so the total must reach 20.
                ++done;
            }(pool, task, finished));
        }
        // The first 16 start inside run, before the clock moves; the other four wait.
        QCOMPARE(started.size(), 16);
        QCOMPARE(pool.running(), 16);
        QCOMPARE(pool.waiting(), 4);
        clock.advance(85ms); // task 15 (a failure) ends and hands its slot to task 16
        QCOMPARE(started.size(), 17);
        QCOMPARE(started.last(), 16);
        clock.advance(1s);
        // Slots come free at 85, 86, 87 and 88 ms as tasks 15 to 12 end, and the waiting tasks
        // take them in the order they arrived.
        QCOMPARE(started.mid(16), (QList<int>{16, 17, 18, 19}));
        QCOMPARE(finished, 20);
        QCOMPARE(pool.running(), 0);
    }

    // handleWatch accepts a function returning a plain value as well as one returning a task, and
    // awaiting it gives the bare int in both cases. The task's value arrives once its 5 ms have
    // passed.
    void handleWatchTakesValueOrTask() {
        FakeClock clock;
        QList<int> seen;
        auto watcher = [&]() -> QCoro::Task<> {
            seen << co_await handleWatch([] { return 1; });
            seen << co_await handleWatch([&]() -> QCoro::Task<int> {
                co_await sleepFor(clock, 5ms);
                co_return 2;
            });
        }();
        clock.advance(5ms);
        QCOMPARE(seen, (QList<int>{1, 2}));
    }
};

QTEST_GUILESS_MAIN(RateControlTest)
#include "rate_control_test.moc"
