/*
 * Checks that waits on a SharedFuture leave nothing behind, whether they end by a result, a
 * time-out or a cancel. The tests start a small coroutine around firstSettled() or
 * settlesWithin(), settle one side, and compare waiterCount() before and after. No event loop runs
 * in between, so the waits must resume inside complete(), fail() or clock.advance().
 */
#include "core/core_waits.h"

#include <QTest>

using namespace std::chrono_literals;

// A race leaves nothing waiting on its loser: before, the loser kept a suspended waiter frame that
// held the loser's own state (a cycle that was never freed) and completed the race's gate if it
// ever settled.
class CoreWaitsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstSettledReleasesTheLoser_data() {
        QTest::addColumn<bool>("firstWins");
        QTest::addColumn<bool>("winnerFails");
        QTest::newRow("first wins") << true << false;
        QTest::newRow("second wins") << false << false;
        QTest::newRow("first wins by failing") << true << true;
    }
    void firstSettledReleasesTheLoser() {
        QFETCH(bool, firstWins);
        QFETCH(bool, winnerFails);
        SharedFuture<int> first;
        SharedFuture<> second;
        std::optional<int> winner;
        // The futures are passed by value so that the coroutine frame owns its copies. The result
        // goes out by reference, so winner has to outlive the task.
        auto race = [](SharedFuture<int> a, SharedFuture<> b, std::optional<int> &out) -> QCoro::Task<> {
            auto step = firstSettled(a, b);
            out = co_await step;
        };
        auto task = race(first, second, winner);
        QCOMPARE(first.waiterCount(), std::size_t(1));
        QCOMPARE(second.waiterCount(), std::size_t(1));
        if (firstWins && winnerFails)
            first.fail(std::make_exception_ptr(std::runtime_error("down")));
        else if (firstWins)
            first.complete(5);
        else
            second.complete();
        // The result is the index of the future that settled, 0 or 1. A failure counts as
        // settling: it gives 0 here and is not rethrown into the race.
        QCOMPARE(winner, std::optional<int>(firstWins ? 0 : 1));
        QCOMPARE(first.waiterCount(), std::size_t(0));
        QCOMPARE(second.waiterCount(), std::size_t(0));
        // The loser settling later changes nothing.
        if (firstWins)
            second.complete();
        else
            first.complete(1);
        QCOMPARE(winner, std::optional<int>(firstWins ? 0 : 1));
    }

    void settlesWithinReleasesTheFutureOnTimeOut() {
        FakeClock clock;
        SharedFuture<int> future;
        std::optional<bool> settled;
        auto wait = [](SharedFuture<int> f, Clock &c, std::optional<bool> &out) -> QCoro::Task<> {
            auto step = settlesWithin(f, 100ms, c);
            out = co_await step;
        };
        auto timedOut = wait(future, clock, settled);
        // Advancing by exactly the limit is enough to end the wait.
        clock.advance(100ms);
        QCOMPARE(settled, std::optional<bool>(false));
        QCOMPARE(future.waiterCount(), std::size_t(0));

        // The time-out left the future itself unsettled, so a second wait can use it and still see
        // it complete.
        settled.reset();
        auto inTime = wait(future, clock, settled);
        future.complete(3);
        QCOMPARE(settled, std::optional<bool>(true));
        QCOMPARE(clock.pendingTimers(), std::size_t(0)); // the timer went with the wait
    }

    void droppedSettleCallbackIsNeverCalled() {
        SharedFuture<int> future;
        int calls = 0;
        {
            SettleCallback kept = future.onSettled([&] { ++calls; });
            // The step of 100 tells the callbacks apart: a wrong call would make the total 101
            // instead of 1.
            SettleCallback dropped = future.onSettled([&] { calls += 100; });
            dropped.cancel();
            QCOMPARE(future.waiterCount(), std::size_t(1));
            future.complete(1);
        }
        QCOMPARE(calls, 1);
        // Registered after the result: called at once.
        SettleCallback late = future.onSettled([&] { ++calls; });
        QCOMPARE(calls, 2);
    }
};

QTEST_GUILESS_MAIN(CoreWaitsTest)
#include "core_waits_test.moc"
