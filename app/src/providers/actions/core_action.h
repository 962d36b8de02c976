#pragma once

// The core process as the application state sees it. CoreAction starts the core at start-up,
// restarts it (one restart at a time, joined by concurrent callers), initialises a fresh core and
// keeps coreStatusProvider in step. CoreManager moves the core's events into the cells and reacts
// to the current profile, the runtime parameters and the log setting.

#include "common/shared_future.h"
#include "core/core_event_manager.h"
#include "core/desktop_core_lifecycle.h"
#include "providers/cells.h"

#include <functional>
#include <memory>
#include <optional>

class CoreAction : public Action {
public:
    // Starts the core at start-up; a failure leaves the status disconnected and shows a notice.
    QCoro::Task<> startCore();
    // Joins the restart in progress or starts one; false when superseded or when restoring the
    // running state failed.
    SharedFuture<bool> restartCore();
    // Initialises a core that is not yet initialised, else refreshes the groups.
    QCoro::Task<> initCore();
    SharedFuture<CoreLifecycleResult> startLifecycle();
    SharedFuture<CoreLifecycleResult> restartLifecycle();

    int restartRequests() const { return _restartRequests; }

private:
    QCoro::Task<bool> _applyLifecycleResult(CoreLifecycleResult result, bool statusFirst = false);
    QCoro::Task<bool> _restartWorkerTask();

    int _restartRequests = 0;
    std::optional<SharedFuture<bool>> _restartWorker;
};

extern const Cell<std::monostate, CoreAction> coreActionProvider;

// The core event listener of the application state: registered while it lives.
class _CoreContainerState final : public CoreEventListener {
public:
    _CoreContainerState(Container &container, CoreEventManager &events, std::function<bool()> isForeground);
    ~_CoreContainerState() override;

    void onLog(const Log &log) override;
    void onRequest(const TrackerInfo &connection) override;
    void onDelay(const Delay &delay) override;
    void onLoaded(const QString &providerName) override;
    void onCrash(const QString &message) override;
    void onGeoUpdate(const QString &type, bool updating, bool skipped, const std::optional<QString> &error) override;

private:
    QCoro::Task<> _loaded(QString providerName);

    Container &_container;
    CoreEventManager &_events;
    std::function<bool()> _isForeground;
    std::shared_ptr<bool> _mounted = std::make_shared<bool>(true);
    std::vector<std::shared_ptr<void>> _subscriptions;
};

// Owned by start-up for the life of the interface: listens to the core from construction to
// destruction.
class CoreManager {
public:
    // isForeground: whether the application is in the foreground; the application state of the
    // GUI when not given.
    explicit CoreManager(Container &container, CoreEventManager &events = coreEventManager(),
                         std::function<bool()> isForeground = {});

    CoreEventListener &listener() { return _state; }

private:
    _CoreContainerState _state;
};
