#pragma once

#include "common/shared_future.h"
#include "common/task_traits.h"

#include <deque>
#include <memory>

// Runs at most `limit` tasks at once; callers beyond that wait and start in arrival order, before
// any later caller. Each caller gets its own task's result or failure. The tasks are interleaved
// coroutines on the event loop, not threads.
class TaskPool {
public:
    explicit TaskPool(int limit) : _state(std::make_shared<State>()) { _state->limit = limit < 1 ? 1 : limit; }

    // task: a factory F() -> QCoro::Task<T>, called when a slot is free.
    template <typename F>
    QCoro::Task<TaskValueOf<F>> run(F task) {
        std::shared_ptr<State> state = _state;
        if (state->running >= state->limit || !state->waiting.empty()) {
            SharedFuture<> turn;
            state->waiting.push_back(turn);
            co_await turn; // the finishing task hands its slot over
        } else {
            ++state->running;
        }
        struct Release {
            std::shared_ptr<State> state;
            ~Release() { state->release(); }
        } release{state};
        co_return co_await task();
    }

    int limit() const { return _state->limit; }
    int running() const { return _state->running; }
    int waiting() const { return static_cast<int>(_state->waiting.size()); }

private:
    struct State {
        int limit = 1;
        int running = 0;
        std::deque<SharedFuture<>> waiting;

        void release() {
            if (waiting.empty()) {
                --running;
                return;
            }
            SharedFuture<> next = waiting.front();
            waiting.pop_front();
            next.complete();
        }
    };
    std::shared_ptr<State> _state;
};
