#pragma once

#include "common/shared_future.h"
#include "common/task_traits.h"

// Runs tasks one at a time in the order they were handed in. Each caller gets its own task's
// result or failure; a failure does not stop the queue. Event loop only.
class SerialTaskScheduler {
public:
    SerialTaskScheduler() { _last.complete(); }

    // task: a factory F() -> QCoro::Task<T>, called when the previous task has finished.
    template <typename F>
    QCoro::Task<TaskValueOf<F>> run(F task) {
        SharedFuture<> previous = _last;
        SharedFuture<> done;
        _last = done;
        co_await previous; // never fails: it only signals that the previous task ended
        // Hands the queue on however this task ends.
        struct Finish {
            SharedFuture<> done;
            ~Finish() { done.complete(); }
        } finish{done};
        co_return co_await task();
    }

    // True while a task runs or waits.
    bool busy() const { return !_last.isDone(); }

private:
    SharedFuture<> _last;
};
