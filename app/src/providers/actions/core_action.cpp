/*
 * Runs the core's lifecycle for the application and carries the core's events into the cells. A
 * start or restart awaits a lifecycle result and passes it to one shared step that initialises the
 * core and publishes connected; a failure falls back to disconnected. A restart then resumes the
 * earlier run or applies the profile again, repeating while new requests come in. The listener
 * subscribes to cells when built and turns events into cell updates, delayed group refreshes and
 * notices. Work resumed after a wait checks a live token or the shared mounted flag before it
 * touches state.
 */
#include "providers/actions/core_action.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/debouncer.h"
#include "common/throttler.h"
#include "l10n/app_localizations.h"
#include "l10n/user_facing_error.h"
#include "providers/actions/geo_resource_action.h"
#include "providers/actions/setup_action.h"
#include "providers/core_handler.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

using namespace std::chrono_literals;

namespace {

constexpr auto errorNoticeWindow = 3000ms;
constexpr auto groupRefreshWindow = 5000ms;

CoreHandler &coreOf(Container &container) {
    return *container.read(coreHandlerProvider);
}

void setStatus(Container &container, CoreStatus status) {
    container.notifier(coreStatusProvider).setValue(status);
}

void showError(const QString &text) {
    globalState().dialogs().showNotifier(text, MessageLevel::error);
}

// Ends a coroutine whose action was disposed during a wait. Throwing instead of returning lets a
// caller that awaits the result see a failure rather than a false success.
[[noreturn]] void throwDiscarded() {
    throw StateError(QStringLiteral("the core action was discarded"));
}

QCoro::Task<> ignoreFullSetup(QCoro::Task<bool> task) {
    co_await std::move(task);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CoreAction

SharedFuture<CoreLifecycleResult> CoreAction::startLifecycle() {
    return coreOf(container()).start();
}

SharedFuture<CoreLifecycleResult> CoreAction::restartLifecycle() {
    return coreOf(container()).restart();
}

// The status turns connected only after initCore has returned, because the result is applied
// without statusFirst. A superseded result ends the method quietly and leaves the status as it
// stands.
QCoro::Task<> CoreAction::startCore() {
    const LiveToken token = liveToken();
    Container &c = container();
    setStatus(c, CoreStatus::connecting);
    std::exception_ptr failure;
    try {
        SharedFuture<CoreLifecycleResult> started = startLifecycle();
        const CoreLifecycleResult result = co_await started;
        if (!token.isLive())
            co_return;
        QCoro::Task<bool> applying = _applyLifecycleResult(result);
        co_await std::move(applying);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A discard during initialisation arrives here as a StateError; it must neither overwrite the
    // status nor appear as a notice.
    if (!token.isLive())
        co_return;
    setStatus(c, CoreStatus::disconnected);
    showError(userFacingErrorMessage(failure, currentAppLocalizations()));
}

// Gives false only for a superseded lifecycle, and then touches neither the status nor the core.
// With statusFirst, as the restart asks, connected is published before initCore runs; otherwise it
// comes after, once the action is known to be live.
QCoro::Task<bool> CoreAction::_applyLifecycleResult(CoreLifecycleResult result, bool statusFirst) {
    if (result.outcome == CoreLifecycleOutcome::superseded)
        co_return false;
    const LiveToken token = liveToken();
    Container &c = container();
    if (statusFirst) {
        setStatus(c, CoreStatus::connected);
        QCoro::Task<> initialising = initCore();
        co_await std::move(initialising);
    } else {
        QCoro::Task<> initialising = initCore();
        co_await std::move(initialising);
        if (!token.isLive())
            throwDiscarded();
        setStatus(c, CoreStatus::connected);
    }
    co_return true;
}

// Asks the core itself whether it is initialised instead of keeping a flag here, so the answer
// fits the process that is running now.
QCoro::Task<> CoreAction::initCore() {
    const LiveToken token = liveToken();
    Container &c = container();
    CoreHandler &core = coreOf(c);
    QCoro::Task<bool> asking = core.isInit();
    const bool isInit = co_await std::move(asking);
    if (!token.isLive())
        throwDiscarded();
    const int version = c.read(versionProvider);
    if (isInit) {
        QCoro::Task<> groups = c.notifier(proxiesActionProvider).updateGroups();
        co_await std::move(groups);
        co_return;
    }
    QCoro::Task<bool> initialising = core.init(version);
    const bool result = co_await std::move(initialising);
    commonPrint().log(QStringLiteral("init result: ") + (result ? QStringLiteral("true") : QStringLiteral("false")));
}

namespace {
// Runs one restart worker into its shared future; the action's slot is freed first, so a caller
// woken by the result can start the next restart.
QCoro::Task<> runRestartWorker(QCoro::Task<bool> work, SharedFuture<bool> result, std::function<void()> release) {
    try {
        const bool value = co_await std::move(work);
        release();
        result.complete(value);
    } catch (...) {
        release();
        result.fail(std::current_exception());
    }
}
} // namespace

SharedFuture<bool> CoreAction::restartCore() {
    ++_restartRequests;
    if (_restartWorker)
        return *_restartWorker;
    SharedFuture<bool> worker;
    // The slot is filled before the worker task is created, since a QCoro task runs at once up to
    // its first suspension. Filled later, a worker that finished without suspending would leave
    // its completed future behind for later callers to join.
    _restartWorker = worker;
    const LiveToken token = liveToken();
    detached(runRestartWorker(_restartWorkerTask(), worker,
                              [this, token] {
                                  if (token.isLive())
                                      _restartWorker.reset();
                              }),
             QStringLiteral("restartCore"));
    return worker;
}

// The result is that of the last restore pass, or false when superseded. A failure is rethrown for
// the shared future to carry; unlike startCore, no notice is shown here.
QCoro::Task<bool> CoreAction::_restartWorkerTask() {
    const LiveToken token = liveToken();
    Container &c = container();
    std::exception_ptr failure;
    try {
        setStatus(c, CoreStatus::connecting);
        SharedFuture<CoreLifecycleResult> restarting = restartLifecycle();
        const CoreLifecycleResult result = co_await restarting;
        if (!token.isLive())
            throwDiscarded();
        QCoro::Task<bool> applying = _applyLifecycleResult(result, true);
        const bool applied = co_await std::move(applying);
        if (!token.isLive())
            throwDiscarded();
        if (!applied)
            co_return false;

        // Restores the running state; a request that came meanwhile gives one more pass, never
        // a second restart of the core.
        int handled = 0;
        bool last = true;
        // The counter is at least 1 here, so one pass is certain. If it stands at 3, the pass
        // records 3 before it begins; two calls during that pass raise it to 5, and 3 < 5 gives a
        // single further pass for both. Recording after the pass would lose those calls.
        while (handled < _restartRequests) {
            handled = _restartRequests;
            SetupAction &setup = c.notifier(setupActionProvider);
            // A run asked for is started again, also one whose set-up had not come through yet.
            if (setup._startTime) {
                auto request = std::make_shared<_RunRequest>(_RunRequest{true, true, setup._startTime});
                setup._latestRunRequest = request;
                setup._setLocalRunning(true);
                globalState().startupStatusPending = false;
                QCoro::Task<bool> starting = setup._start(request);
                last = co_await std::move(starting);
            } else {
                QCoro::Task<bool> applying = setup.applyProfile({.force = true});
                last = co_await std::move(applying);
            }
            if (!token.isLive())
                throwDiscarded();
        }
        co_return last;
    } catch (...) {
        failure = std::current_exception();
    }
    // Connected may already have been published, as this path sets the status before initCore; a
    // failed initialisation or a throwing restore takes it back.
    if (token.isLive())
        setStatus(c, CoreStatus::disconnected);
    std::rethrow_exception(failure);
}

const Cell<std::monostate, CoreAction> coreActionProvider = actionCell<CoreAction>("coreActionProvider");

// ---------------------------------------------------------------------------------------------
// Core event listener

namespace {
// Only a GUI application has an activation state. Under a plain QCoreApplication the answer is
// true, so crash notices are not held back.
bool applicationInForeground() {
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return gui->applicationState() == Qt::ApplicationActive;
    return true;
}

// Subscriptions of different value types share one vector as shared_ptr<void>. The pointer
// remembers the deleter of the real type, so clearing the vector still runs the right destructor.
template <typename H, typename F>
std::shared_ptr<void> keep(Container &container, const H &handle, F &&onChange, bool fireImmediately = false) {
    return std::make_shared<CellSubscription<typename H::Value>>(
        container.listen(handle, std::forward<F>(onChange), fireImmediately));
}
} // namespace

// The cell callbacks capture the container's address and, where work is postponed, the mounted
// flag, but not this. The container therefore has to outlive the listener.
_CoreContainerState::_CoreContainerState(Container &container, CoreEventManager &events,
                                         std::function<bool()> isForeground)
    : _container(container), _events(events),
      _isForeground(isForeground ? std::move(isForeground) : std::function<bool()>(applicationInForeground)) {
    _events.addListener(this);
    _container.read(updatingActionProvider);

    Container *c = &_container;
    const std::shared_ptr<bool> mounted = _mounted;
    _subscriptions.push_back(keep(_container, currentProfileIdProvider,
                                  [c, mounted](const std::optional<qint64> *previous, const std::optional<qint64> &next) {
                                      if (previous && *previous == next)
                                          return;
                                      // Queued so that the set-up begins from the event loop and
                                      // not inside the notification of the profile change. The
                                      // listener may be destroyed before the queued call runs,
                                      // hence the test of the flag there.
                                      QMetaObject::invokeMethod(
                                          QCoreApplication::instance(),
                                          [c, mounted] {
                                              if (*mounted)
                                                  detached(ignoreFullSetup(c->notifier(setupActionProvider).fullSetup()),
                                                           QStringLiteral("fullSetup"));
                                          },
                                          Qt::QueuedConnection);
                                  }));
    _subscriptions.push_back(keep(_container, updateParamsProvider, [c](const UpdateParams *previous, const UpdateParams &next) {
        if (previous && *previous == next)
            return;
        c->notifier(setupActionProvider).updateConfigDebounce();
    }));
    _subscriptions.push_back(keep(
        _container, appSettingProvider,
        [c](const AppSettingProps *previous, const AppSettingProps &next) {
            // Only a flip of openLogs gets past this line once a previous value exists, so edits
            // to other settings send nothing to the core.
            if (previous && previous->openLogs == next.openLogs)
                return;
            // The core streams no log until asked: at start only "on" needs sending.
            if (!previous && !next.openLogs)
                return;
            if (next.openLogs)
                coreOf(*c).startLog();
            else
                coreOf(*c).stopLog();
        },
        true));
}

// The flag goes down first. Queued and debounced calls and a waiting _loaded hold their own
// pointer to it, so they can still read it after this object is gone and then do nothing.
_CoreContainerState::~_CoreContainerState() {
    *_mounted = false;
    _subscriptions.clear();
    _events.removeListener(this);
}

void _CoreContainerState::onLog(const Log &log) {
    _container.notifier(logsProvider).add(log);
    if (log.logLevel != LogLevel::error)
        return;
    const QString payload = log.payload;
    throttler().call(FunctionTag::coreErrorNotifier, [payload] { showError(payload); },
                     ThrottleOptions{.duration = errorNoticeWindow, .fire = true});
}

void _CoreContainerState::onRequest(const TrackerInfo &connection) {
    _container.notifier(requestsProvider).addRequest(connection);
}

// The delay is stored at once, while the costlier group refresh waits for a pause in the results,
// so a test of many proxies does not refresh once per proxy.
void _CoreContainerState::onDelay(const Delay &delay) {
    _container.notifier(proxiesActionProvider).setDelay(delay);
    Container *c = &_container;
    const std::shared_ptr<bool> mounted = _mounted;
    debouncer().call(
        FunctionTag::updateDelay,
        [c, mounted] {
            if (*mounted)
                c->notifier(proxiesActionProvider).updateGroupsDebounce();
        },
        DebounceOptions{.duration = groupRefreshWindow});
}

void _CoreContainerState::onLoaded(const QString &providerName) {
    detached(_loaded(providerName), QStringLiteral("onLoaded"));
}

QCoro::Task<> _CoreContainerState::_loaded(QString providerName) {
    const std::shared_ptr<bool> mounted = _mounted;
    QCoro::Task<std::optional<ExternalProvider>> fetching = coreOf(_container).getExternalProvider(providerName);
    const std::optional<ExternalProvider> provider = co_await std::move(fetching);
    // Tests the copy held in the coroutine frame: this may have been destroyed during the wait,
    // and then neither _mounted nor _container may be read through it.
    if (!*mounted)
        co_return;
    _container.notifier(providersProvider).setProvider(provider);
    Container *c = &_container;
    debouncer().call(
        FunctionTag::loadedProvider,
        [c, mounted] {
            if (*mounted)
                c->notifier(proxiesActionProvider).updateGroupsDebounce();
        },
        DebounceOptions{.duration = groupRefreshWindow});
}

// Only a connected core can be lost. A crash reported during connecting is left to the start or
// restart in progress, and a second report finds the status already disconnected and is ignored.
void _CoreContainerState::onCrash(const QString &message) {
    if (_container.read(coreStatusProvider) != CoreStatus::connected)
        return;
    setStatus(_container, CoreStatus::disconnected);
    // Nothing runs without the core: the run ends, so the card, the tray and the system proxy say so.
    _container.notifier(setupActionProvider).coreLost();
    if (_isForeground())
        showError(message);
}

void _CoreContainerState::onGeoUpdate(const QString &type, bool updating, bool skipped,
                                      const std::optional<QString> &error) {
    _container.notifier(geoResourceActionProvider).handleCoreUpdate(type, updating, skipped, error);
}

CoreManager::CoreManager(Container &container, CoreEventManager &events, std::function<bool()> isForeground)
    : _state(container, events, std::move(isForeground)) {}
