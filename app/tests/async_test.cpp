/*
 * Drives the coroutine helpers and the shared log from one thread, with a fake clock that moves
 * only when a test advances it, so delays cost no real time. Two small coroutines supply tasks
 * that fail or answer after a delay. Tests start them, advance the clock and check what arrived in
 * local lists or optionals passed by reference. The log sink outlives a single call, so the tests
 * that set one also clear it before their locals go away.
 */
#include "console_capture.h"
#include "common/async.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <thread>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace {

// Returns Task<int> although it never yields a value, so it fits in the same vector as valueAfter
// in the race test. The exception stays in the task and surfaces where the task is awaited.
QCoro::Task<int> failAfter(Clock &clock, std::chrono::milliseconds delay) {
    co_await sleepFor(clock, delay);
    throw MessageException(QStringLiteral("boom"));
}

QCoro::Task<int> valueAfter(Clock &clock, std::chrono::milliseconds delay, int value) {
    co_await sleepFor(clock, delay);
    co_return value;
}

} // namespace

class AsyncTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sharedFutureResumesEveryAwaiterOnce() {
        SharedFuture<int> future;
        QList<int> seen;
        // Captures nothing: parameters are kept in the coroutine frame, while captures would live
        // in the lambda object. The list is passed by reference and must outlive the task.
        auto waiter = [](SharedFuture<int> f, QList<int> &out) -> QCoro::Task<> { out << co_await f; };
        auto a = waiter(future, seen);
        auto b = waiter(future, seen);
        QVERIFY(seen.isEmpty());
        QVERIFY(future.complete(7));
        QVERIFY(!future.complete(8)); // completes once
        auto c = waiter(future, seen); // awaiting after completion returns at once
        // No event loop turn happens in between, so complete resumes both waiters before it
        // returns. An 8 here would mean the refused second completion got through.
        QCOMPARE(seen, (QList<int>{7, 7, 7}));
    }

    void sharedFutureCarriesFailureToEveryAwaiter() {
        SharedFuture<void> future;
        QStringList errors;
        auto waiter = [](SharedFuture<void> f, QStringList &out) -> QCoro::Task<> {
            try {
                co_await f;
            } catch (const std::exception &e) {
                out << compactError(e);
            }
        };
        auto a = waiter(future, errors);
        auto b = waiter(future, errors);
        // One stored exception is rethrown at each waiter's own co_await, so both catch blocks
        // run.
        future.fail(std::make_exception_ptr(MessageException(QStringLiteral("gone"))));
        QCOMPARE(errors, (QStringList{QStringLiteral("gone"), QStringLiteral("gone")}));
    }

    void detachedLogsFailure() {
        FakeClock clock;
        ConsoleCapture console;
        detached(failAfter(clock, 10ms));
        // The optional label changes the line: without it the log reads "exception: ... stack:",
        // with it "applyProfile failed: ...".
        detached(failAfter(clock, 10ms), QStringLiteral("applyProfile"));
        QVERIFY(console.lines.isEmpty());
        clock.advance(10ms);
        QCOMPARE(console.lines.size(), 2);
        QVERIFY(console.lines[0].startsWith(QStringLiteral("[APP] exception: boom stack: ")));
        QVERIFY(console.lines[1].startsWith(QStringLiteral("[APP] applyProfile failed: boom, ")));
        // The stack of the throw is logged.
        QVERIFY2(console.lines[0].contains(QStringLiteral("#0 ")), qPrintable(console.lines[0]));
    }

    void raceTakesFirstSuccessAndTimesOut() {
        FakeClock clock;
        // The outer optional tells whether the race has ended, the inner one whether any task won.
        std::optional<std::optional<int>> result;
        auto run = [](std::vector<QCoro::Task<int>> tasks, Clock &c, auto &out) -> QCoro::Task<> {
            out = co_await raceFirst(std::move(tasks), 100ms, c);
        };

        std::vector<QCoro::Task<int>> tasks;
        tasks.push_back(failAfter(clock, 5ms));
        tasks.push_back(valueAfter(clock, 30ms, 2));
        tasks.push_back(valueAfter(clock, 20ms, 1));
        auto r = run(std::move(tasks), clock, result);
        // At 25ms the 5ms failure has been passed over and the 20ms task has answered 1, while the
        // 30ms task still waits. The winner is the earliest success, not the first in the vector.
        clock.advance(25ms);
        QVERIFY(result.has_value());
        QCOMPARE(*result, std::optional<int>(1));
        clock.advance(100ms); // the later answer and the time-out change nothing

        result.reset();
        std::vector<QCoro::Task<int>> slow;
        slow.push_back(valueAfter(clock, 500ms, 3));
        auto r2 = run(std::move(slow), clock, result);
        // Checks the edge of the 100ms limit: still open at 99ms, ended with an empty result at
        // exactly 100ms.
        clock.advance(99ms);
        QVERIFY(!result.has_value());
        clock.advance(1ms);
        QVERIFY(result.has_value());
        QVERIFY(!result->has_value());
        // Lets the 500ms task run out while result and r2 are still alive.
        clock.advance(500ms);

        result.reset();
        std::vector<QCoro::Task<int>> failing;
        failing.push_back(failAfter(clock, 1ms));
        failing.push_back(failAfter(clock, 2ms));
        auto r3 = run(std::move(failing), clock, result);
        clock.advance(2ms);
        QVERIFY(result.has_value() && !result->has_value()); // all failed before the time-out
    }

    void compactErrorForms() {
        QCOMPARE(compactError(MessageException(QStringLiteral("plain text"))), QStringLiteral("plain text"));
        QCOMPARE(compactError(AppException(QStringLiteral("x"))), QStringLiteral("AppException: x"));
        QCOMPARE(compactError(std::runtime_error("std failure")), QStringLiteral("std failure"));
        QCOMPARE(compactError(std::exception_ptr()), QStringLiteral("null"));
    }

    void commonPrintWritesConsoleAndSinkOnceAttached() {
        ConsoleCapture console;
        QList<std::pair<QString, LogLevel>> list;
        commonPrint().log(QStringLiteral("early"));
        QCOMPARE(console.lines, QStringList{QStringLiteral("[APP] early")});
        QVERIFY(list.isEmpty());
        commonPrint().setSink([&](const QString &line, LogLevel level) { list.append({line, level}); });
        commonPrint().log(QStringLiteral("late"), LogLevel::error);
        // Cleared ahead of the checks, because a failing QCOMPARE returns at once and would leave
        // a sink that refers to the dead list.
        commonPrint().setSink({});
        QCOMPARE(console.lines.last(), QStringLiteral("[APP] late"));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].first, QStringLiteral("[APP] late"));
        QVERIFY(list[0].second == LogLevel::error);
    }

    void commonPrintHandsLinesFromOtherThreadsToTheSinkThread() {
        ConsoleCapture console;
        QStringList lines;
        QList<QThread *> threads;
        // The sink appends without a lock, which holds only because it runs on the thread that set
        // it.
        commonPrint().setSink([&](const QString &line, LogLevel) {
            lines << line;
            threads << QThread::currentThread();
        });
        std::thread worker([] {
            for (int i = 0; i < 3; ++i)
                commonPrint().log(QStringLiteral("worker %1").arg(i));
        });
        worker.join();
        QVERIFY(lines.isEmpty()); // nothing reached the sink on the worker
        QCOMPARE(console.lines.size(), 3); // the console has them at once
        // Delivers the queued lines to the sink, so it has to run before the sink is cleared.
        QCoreApplication::processEvents();
        commonPrint().setSink({});
        QCOMPARE(lines, (QStringList{QStringLiteral("[APP] worker 0"), QStringLiteral("[APP] worker 1"),
                                     QStringLiteral("[APP] worker 2")}));
        QCOMPARE(threads, QList<QThread *>(3, QThread::currentThread()));
    }
};

QTEST_GUILESS_MAIN(AsyncTest)
#include "async_test.moc"
