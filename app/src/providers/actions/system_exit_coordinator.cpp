#include "providers/actions/system_exit_coordinator.h"

#include "common/async.h"

namespace {

// Runs one step; a failure, also one thrown before the step's task exists, is kept when it is
// the first.
QCoro::Task<> guarded(SystemExitCoordinator::Step step, std::exception_ptr &firstFailure) {
    try {
        co_await step();
    } catch (...) {
        if (!firstFailure)
            firstFailure = std::current_exception();
    }
}

QCoro::Task<> awaitSettled(SharedFuture<void> future) { co_await future; }

} // namespace

SystemExitCoordinator::SystemExitCoordinator(std::chrono::milliseconds forceExitTimeout, Step closeWindow,
                                             Step closeCore, Step exitApplication, Clock *clock)
    : _forceExitTimeout(forceExitTimeout), _closeWindow(std::move(closeWindow)), _closeCore(std::move(closeCore)),
      _exitApplication(std::move(exitApplication)), _clock(clock) {}

SharedFuture<void> SystemExitCoordinator::exit(Step cleanup) {
    if (!_runResult)
        _runResult = share(_run(std::move(cleanup)));
    return *_runResult;
}

SharedFuture<void> SystemExitCoordinator::_exitApplicationOnce() {
    if (!_exitApplicationResult) {
        Step step = _exitApplication;
        _exitApplicationResult = share([](Step run) -> QCoro::Task<> { co_await run(); }(std::move(step)));
    }
    return *_exitApplicationResult;
}

QCoro::Task<> SystemExitCoordinator::_run(Step cleanup) {
    // The process ends even when a step below never completes.
    // Its failure is ignored: nothing is left to report it to.
    TimerHandle forceExit = clock().schedule(_forceExitTimeout, [this] { (void)_exitApplicationOnce(); });
    std::exception_ptr firstFailure;
    co_await guarded(cleanup, firstFailure);
    co_await guarded(_closeWindow, firstFailure);
    co_await guarded(_closeCore, firstFailure);
    forceExit.cancel();
    co_await guarded([this] { return awaitSettled(_exitApplicationOnce()); }, firstFailure);
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}
