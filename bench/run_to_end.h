#pragma once

// Runs a task to its end on the event loop of a benchmark; none when it failed (the failure is
// printed).

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>
#include <exception>
#include <optional>

template <typename T>
std::optional<T> runToEnd(QCoro::Task<T> task) {
    std::optional<T> out;
    bool done = false;
    auto body = [](QCoro::Task<T> t, std::optional<T> &result, bool &finished) -> QCoro::Task<> {
        try {
            result = co_await std::move(t);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
        }
        finished = true;
    };
    auto running = body(std::move(task), out, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return out;
}
