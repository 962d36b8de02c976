#pragma once

// Runs the exit sequence at most once, in a fixed order, and ends the process even when a step
// hangs: a timer started with the run calls exitApplication after the force-exit timeout.

#include "common/clock.h"
#include "common/shared_future.h"

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class SystemExitCoordinator {
public:
    using Step = std::function<QCoro::Task<>()>;

    // clock: null follows appClock().
    SystemExitCoordinator(std::chrono::milliseconds forceExitTimeout, Step closeWindow, Step closeCore,
                          Step exitApplication, Clock *clock = nullptr);

    // The one run: the first call starts it with the cleanup; later calls get the same result and
    // their cleanup is ignored. The run fails with the first failure of its steps, after every
    // step has run.
    SharedFuture<void> exit(Step cleanup);

private:
    QCoro::Task<> _run(Step cleanup);
    SharedFuture<void> _exitApplicationOnce();
    Clock &clock() const { return _clock ? *_clock : appClock(); }

    std::chrono::milliseconds _forceExitTimeout;
    Step _closeWindow;
    Step _closeCore;
    Step _exitApplication;
    Clock *_clock;
    std::optional<SharedFuture<void>> _runResult;
    std::optional<SharedFuture<void>> _exitApplicationResult;
};
