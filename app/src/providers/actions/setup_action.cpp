/*
 * Builds the core's configuration from the current profile and settings, hands it to the core, and
 * switches the proxy's listeners on and off. An apply goes through the setup queue: profile, TUN
 * authorisation, build, digest comparison, then file write and core call. A start or stop creates
 * a run request, changes the local running state at once and then switches the listeners through a
 * second queue; steps compare their request with the latest one to see whether they are stale. The
 * two sides meet in a start, which counts as listening only after an apply has succeeded. Since
 * the action can go away during a wait, coroutines take a live token beforehand and check it
 * before touching members again.
 */
#include "providers/actions/setup_action.h"

#include "common/app_path.h"
#include "common/async.h"
#include "common/common_print.h"
#include "common/debouncer.h"
#include "common/errors.h"
#include "common/file_ext.h"
#include "profile_and_network/profile_ops.h"
#include "profile_and_network/request.h"
#include "common/script_evaluator.h"
#include "l10n/app_localizations.h"
#include "native_bridge/native_bridge.h"
#include "l10n/user_facing_error.h"
#include "providers/actions/common_action.h"
#include "providers/actions/core_action.h"
#include "providers/core_handler.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"

#include <QCoreApplication>
#include <QMetaObject>

using namespace std::chrono_literals;

namespace {

// Period of the run timer; each tick refreshes the run time and the traffic.
constexpr auto runTick = 1000ms;

CoreHandler &coreOf(Container &container) {
    return *container.read(coreHandlerProvider);
}

// Runs fn once the event loop has finished the current turn (the next frame of the interface).
void afterNextFrame(std::function<void()> fn) {
    // The queued connection defers fn even when the caller is already on the application's thread,
    // so fn never runs nested inside its caller.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// A delayed call that finds its action gone does nothing.
QCoro::Task<> whileLive(LiveToken token, std::function<QCoro::Task<>()> work) {
    // The work passed in captures a raw action pointer, so the token has to be checked before the
    // call. It covers only the beginning: the work must check again after its own waits.
    if (!token.isLive())
        co_return;
    QCoro::Task<> running = work();
    co_await std::move(running);
}

// Turns a task with a result into one without, the form needed for a detached run. An exception
// still passes through the await.
QCoro::Task<> ignoreResult(QCoro::Task<bool> task) {
    co_await std::move(task);
}

// Ends a step that has no meaningful value to return once the action is gone; the exception also
// unwinds the steps that are waiting for it.
[[noreturn]] void throwDiscarded() {
    throw StateError(QStringLiteral("the setup action was discarded"));
}

} // namespace

SetupAction::SetupAction() = default;

void SetupAction::build() {
    // The timer callback captures this, so a tick left armed after disposal would run on a dead
    // action.
    ref().onDispose([this] { _runTimer.cancel(); });
}

// ---------------------------------------------------------------------------------------------
// Apply side

QCoro::Task<bool> SetupAction::applyProfile(ApplyProfileOptions options) {
    return _runSetup(std::move(options));
}

// Gives true when the configuration is in place, including when it was unchanged and nothing was
// sent. An action that goes away before its turn in the queue raises; one that goes away during
// the set-up gives false.
QCoro::Task<bool> SetupAction::_runSetup(ApplyProfileOptions options) {
    const LiveToken token = liveToken();
    QCoro::Task<_SetupTaskResult> queued = _setupScheduler.run([this, token, options]() -> QCoro::Task<_SetupTaskResult> {
        if (!token.isLive())
            throwDiscarded();
        return _setupConfig(options, [this] { return _afterSetup(); });
    });
    _SetupTaskResult result = co_await std::move(queued);
    if (!token.isLive())
        co_return false;
    // The restart re-applies through the setup queue, which this apply has left by now.
    if (result == _SetupTaskResult::handoffToCoreRestart) {
        // Awaiting this inside the queued job would block both sides: the job would wait for the
        // restart, and the restart's apply would wait for the job to leave the queue.
        QCoro::Task<_SetupTaskResult> restart = _restartCoreAfterAuthorization();
        result = co_await std::move(restart);
    }
    co_return result != _SetupTaskResult::failed;
}

// Restarts the core so that newly granted rights take effect, and translates the outcome into a
// set-up result. An exception is passed on after the authorisation state has been reset.
QCoro::Task<_SetupTaskResult> SetupAction::_restartCoreAfterAuthorization() {
    const LiveToken token = liveToken();
    Container &c = container();
    std::exception_ptr failure;
    try {
        SharedFuture<bool> restart = c.notifier(coreActionProvider).restartCore();
        const bool restarted = co_await restart;
        co_return restarted ? _SetupTaskResult::completed : _SetupTaskResult::failed;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed restart asks for the authorisation again next time.
    if (token.isLive())
        c.notifier(authorizedTunEnableProvider).setValue(TunAuthorizationState::none);
    std::rethrow_exception(failure);
}

// Runs as one job of the setup queue. Having no profile is a valid case: the profile id then stays
// empty down to the build. State may change during each wait, so the token is checked and the
// profile entry is read again afterwards.
QCoro::Task<_SetupTaskResult> SetupAction::_setupConfig(ApplyProfileOptions options,
                                                        std::function<QCoro::Task<>()> afterSetup) {
    const LiveToken token = liveToken();
    Container &c = container();

    std::optional<Profile> profile = c.read(currentProfileProvider);
    if (!profile)
        profile = recoverMissingProfile();

    // A profile whose file is gone is fetched again from its URL before the build.
    if (profile) {
        CoreHandler *core = &coreOf(c);
        const Profile current = *profile;
        auto checking = globalState().safeRun([current, core]() {
            return ProfileExtension::checkAndUpdateAndCopy(current, [core](const QString &path) {
                return core->validateConfig(path);
            });
        });
        const auto checked = co_await std::move(checking);
        if (!token.isLive())
            throwDiscarded();
        // Two levels can be empty: the outer one when the safe run failed, the inner one when the
        // check brought back no profile. In both cases the set-up goes on with the profile it
        // already has.
        if (checked && *checked) {
            // The download took a while: its results join the entry as it is now (edits and
            // picks made meanwhile stay), and a profile deleted meanwhile stays deleted, its
            // file too; the setup then goes on with the profile current now.
            const Profile &downloaded = **checked;
            const std::optional<Profile> entry = ProfilesExt::getProfile(c.read(profilesProvider), downloaded.id);
            if (entry) {
                profile = ProfileExtension::mergeUpdate(*entry, downloaded);
                c.notifier(profilesProvider).put(*profile);
            } else {
                FileExt::safeDelete(appPath().getProfilePath(downloaded.id));
                profile = c.read(currentProfileProvider);
            }
        }
    }
    commonPrint().log(QStringLiteral("setup ===> ") + (profile ? ProfileExtension::realLabel(*profile) : QStringLiteral("null")));

    const PatchDravoConfig patch = c.read(patchDravoConfigProvider);
    // Asked with the user's own TUN choice and before the build, because the answer decides
    // whether TUN is on in the configuration being built.
    QCoro::Task<bool> admission = requestAdmin(patch.tun.enable);
    const bool admitted = co_await std::move(admission);
    if (!token.isLive())
        throwDiscarded();
    // False does not mean refused: the rights were just granted and this core process lacks them.
    // A refusal gives true and the set-up continues with TUN off.
    if (!admitted)
        co_return _SetupTaskResult::handoffToCoreRestart;
    const bool tunEnable = _getEffectiveTunEnable(patch.tun.enable);
    const PatchDravoConfig realPatch = patch.copyWithTun([tunEnable](Tun &tun) { tun.enable = tunEnable; });

    // Kept as an id so that the set-up state is read for the profile chosen above, which may
    // differ from the one current when the apply was requested.
    const std::optional<qint64> profileId = profile ? std::optional<qint64>(profile->id) : std::nullopt;
    auto building = globalState().safeRun(
        [this, &c, realPatch, profileId]() -> QCoro::Task<RealProfile> {
            const LiveToken live = liveToken();
            QCoro::Task<SetupState> reading = c.future(setupStateProvider(profileId));
            const SetupState state = co_await std::move(reading);
            if (!live.isLive())
                throwDiscarded();
            QCoro::Task<RealProfile> making = getProfile(realPatch, state);
            co_return co_await std::move(making);
        },
        SafeRunOptions{.title = QStringLiteral("build profile")});
    const std::optional<RealProfile> built = co_await std::move(building);
    if (!token.isLive())
        throwDiscarded();
    // A failed build writes nothing and sets up nothing: the core keeps its last good configuration.
    if (!built)
        co_return _SetupTaskResult::failed;
    // The pair holds the digest first and the configuration text second.
    const QString md5 = built->first;
    const QString text = built->second;
    // An unforced apply with an unchanged digest ends here as completed: no file is written, the
    // core is not called and groups and providers are not refreshed.
    if (!options.force && globalState().appliedConfigMd5 == md5)
        co_return _SetupTaskResult::completed;

    // The outcome leaves the loading run through these two locals. The lambda captures them by
    // reference, which holds because the run is awaited before this coroutine ends.
    bool setupFailed = false;
    std::exception_ptr kept;
    const PreloadInvoke preload = options.preloadInvoke;
    auto loading = globalState().loadingRun(
        [&]() -> QCoro::Task<> {
            try {
                // Must come before the core call: the parameters carry only the proxy selection
                // and the test address, not the configuration text.
                FileExt::safeWriteAsString(appPath().configFilePath(), text);
                if (profileId)
                    appPath().ensureProviderDirs(*profileId);
                const SetupParams params{_selectedMap(), c.read(appSettingProvider).testUrl};
                QCoro::Task<QString> request = coreOf(c).setupConfig(params, preload);
                const QString answer = co_await std::move(request);
                // A non-empty answer is the core's refusal. Raising it sends it down the same
                // failure path as a failed write or a failed call.
                if (!answer.isEmpty())
                    throw MessageException(answer);
            } catch (...) {
                setupFailed = true;
                // Only an apply with a preload step gets the exception itself back; other callers
                // learn of the failure from the result.
                if (preload)
                    kept = std::current_exception();
                throw;
            }
            // The result still reads as completed here, but the token check in _runSetup turns it
            // into false for the caller.
            if (!token.isLive())
                co_return;
            // Recorded only after the core has accepted the text, so a refused configuration is
            // not mistaken for an applied one and is sent again next time.
            globalState().appliedConfigMd5 = md5;
            c.notifier(checkIpNumProvider).add();
            // Outside the try block on purpose of order: a failure while refreshing groups or
            // providers does not mark the set-up as failed, since the core already runs the new
            // configuration.
            QCoro::Task<> after = afterSetup();
            co_await std::move(after);
        },
        options.silence ? std::nullopt : std::optional<LoadingTag>(LoadingTag::proxies),
        LoadingRunOptions{.silence = true});
    co_await std::move(loading);
    if (kept)
        std::rethrow_exception(kept);
    co_return setupFailed ? _SetupTaskResult::failed : _SetupTaskResult::completed;
}

// Refreshes the proxy groups and then the providers from the newly configured core. It is awaited
// inside the queued set-up, so the apply is not finished until both are done.
QCoro::Task<> SetupAction::_afterSetup() {
    const LiveToken token = liveToken();
    QCoro::Task<> groups = _updateGroups();
    co_await std::move(groups);
    if (!token.isLive())
        co_return;
    QCoro::Task<> providers = container().notifier(providersProvider).syncProviders();
    co_await std::move(providers);
}

// Shares its tag with the cancel in _setLocalRunning, so a stop also drops an apply that is still
// waiting for the quiet period.
void SetupAction::applyProfileDebounce(bool force) {
    const LiveToken token = liveToken();
    debouncer().call(FunctionTag::applyProfile, [this, token, force] {
        return whileLive(token, [this, force] { return _applyDebounced(force); });
    });
}

// A start switches the listeners on at once and sets up after the quiet; only once that set-up
// came through does the core listen on the ports, and only then is the run up (the card says
// "Connected", the desktop proxy points at the port). When it fails (the profile does not build,
// the core refuses it) the start ends not started and nothing of it reached the desktop.
QCoro::Task<> SetupAction::_applyDebounced(bool force) {
    const LiveToken token = liveToken();
    // Taken out before the first wait, so one apply settles one start. A start that arrives while
    // this apply runs stores its own request and is settled by the apply it schedules.
    const std::shared_ptr<_RunRequest> start = std::exchange(_startAwaitingSetup, nullptr);
    bool applied = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> applying = applyProfile({.force = force, .silence = true});
        applied = co_await std::move(applying);
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is kept and the stop
        // below is awaited outside it.
        failure = std::current_exception();
    }
    if (token.isLive() && applied && start)
        _markListening(start);
    // The comparison with the latest request keeps the failure of an old start from stopping a
    // newer one.
    if (token.isLive() && !applied && start && _latestRunRequest == start) {
        commonPrint().log(QStringLiteral("setup failed after start, stopping"), LogLevel::warning);
        auto stopping = globalState().safeRun([this] { return setRunning(false); });
        co_await std::move(stopping);
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Waits for the next turn of the event loop and then applies without force, so a build with an
// unchanged digest never reaches the core.
void SetupAction::autoApplyProfile() {
    const LiveToken token = liveToken();
    afterNextFrame([this, token] {
        if (token.isLive())
            detached(ignoreResult(applyProfile()), QStringLiteral("autoApplyProfile"));
    });
}

// True means carry on, with or without TUN; false means restart the core first. The user's system
// is asked only when TUN is wanted and the state is none, so an earlier answer, even a refusal,
// stands until the state is reset.
QCoro::Task<bool> SetupAction::requestAdmin(bool enableTun) {
    Container &c = container();
    if (!enableTun || c.read(authorizedTunEnableProvider) != TunAuthorizationState::none)
        co_return true;
    const LiveToken token = liveToken();
    // Set before the wait so that a second caller arriving meanwhile does not ask again; it passes
    // at once and treats TUN as off.
    c.notifier(authorizedTunEnableProvider).setValue(TunAuthorizationState::unauthorized);
    QCoro::Task<AuthorizeCode> asking = authorizeCore();
    const AuthorizeCode code = co_await std::move(asking);
    if (!token.isLive())
        throwDiscarded();
    switch (code) {
    // The core already has the rights, so no restart is needed.
    case AuthorizeCode::none:
        c.notifier(authorizedTunEnableProvider).setValue(TunAuthorizationState::authorized);
        co_return true;
    case AuthorizeCode::success:
        // Newly granted: the core must be restarted to gain the rights.
        c.notifier(authorizedTunEnableProvider).setValue(TunAuthorizationState::authorized);
        // The state is already authorized at this point, so the apply that follows the restart
        // passes this check without asking and builds with TUN on.
        co_return false;
    case AuthorizeCode::error:
        c.notifier(authorizedTunEnableProvider).setValue(TunAuthorizationState::unauthorized);
        co_return true;
    }
    co_return true;
}

// A privileges object set on the action takes precedence over the global one.
QCoro::Task<AuthorizeCode> SetupAction::authorizeCore() {
    CorePrivileges &privileges = _privileges ? *_privileges : globalState().privilegesPort();
    return privileges.authorizeCore();
}

// The user's choice counts only with authorisation: TUN chosen but unauthorized gives false, and
// TUN not chosen gives false whatever the state.
bool SetupAction::_getEffectiveTunEnable(bool enableTun) {
    return enableTun && container().read(authorizedTunEnableProvider) == TunAuthorizationState::authorized;
}

// Expects that the caller has already found no current profile; it does not check this itself.
// With current id 7 gone and profiles 3 and 5 left, profile 3 becomes current. Without a stored id
// or without profiles it changes nothing.
std::optional<Profile> SetupAction::recoverMissingProfile() {
    Container &c = container();
    const std::optional<qint64> missing = c.read(currentProfileIdProvider);
    const QList<Profile> profiles = c.read(profilesProvider);
    if (!missing || profiles.isEmpty())
        return std::nullopt;
    const Profile first = profiles.first();
    commonPrint().log(QStringLiteral("profile %1 is missing, falling back to %2").arg(*missing).arg(first.id),
                      LogLevel::warning);
    c.notifier(currentProfileIdProvider).setValue(first.id);
    return first;
}

// Builds the digest and text without writing a file or setting up the core, so it serves both the
// apply and the plain view of a configuration. A set-up state without a profile id gives an empty
// pair.
QCoro::Task<RealProfile> SetupAction::getProfile(PatchDravoConfig patchConfig, SetupState setupState) {
    if (!setupState.profileId)
        co_return RealProfile{};
    const LiveToken token = liveToken();
    Container &c = container();
    const qint64 profileId = *setupState.profileId;
    const QString defaultUA = PackageInfoExtension::ua();
    // These settings are read before the first wait, so a change made while the core parses the
    // profile does not mix into this build.
    const NetworkProps network = c.read(networkSettingProvider);
    const bool overrideDns = c.read(overrideDnsProvider);
    QCoro::Task<Json> parsing = coreOf(c).getConfig(profileId);
    Json rawConfig = co_await std::move(parsing);
    if (!token.isLive())
        throwDiscarded();

    std::optional<QString> script;
    QList<Rule> addedRules;
    QList<ProxyGroup> proxyGroups;
    QList<Rule> rules;
    // Only the values of the chosen overwrite type are filled in. The others stay empty, so rules
    // or groups stored for another type do not reach the result.
    switch (setupState.overwriteType) {
    case OverwriteType::script:
        if (setupState.script)
            script = ScriptExt::content(*setupState.script);
        break;
    case OverwriteType::standard:
        addedRules = setupState.addedRules;
        break;
    case OverwriteType::custom:
        proxyGroups = setupState.proxyGroups;
        rules = setupState.rules;
        break;
    }
    // Changes a copy: the TUN section is adapted to the route mode for this build, while the
    // stored settings keep what the user entered.
    const PatchDravoConfig realPatch = patchConfig.copyWith(
        [&network](PatchDravoConfig &patch) { patch.tun = TunExt::getRealTun(patch.tun, network.routeMode); });
    // The script sees the profile as the core parsed it, before settings, rules and groups are
    // merged in. Its result replaces the raw configuration for the build below.
    if (script && !script->isEmpty()) {
        QCoro::Task<Json> evaluating = handleEvaluate(*script, std::move(rawConfig), &evaluateScript);
        rawConfig = co_await std::move(evaluating);
        if (!token.isLive())
            throwDiscarded();
    }

    MakeRealProfileState state;
    state.profilesPath = appPath().profilesPath();
    state.profileId = profileId;
    state.rawConfig = std::move(rawConfig);
    state.realPatchConfig = realPatch;
    state.overrideDns = overrideDns;
    state.appendSystemDns = network.appendSystemDns;
    state.proxyGroups = proxyGroups;
    state.rules = rules;
    state.addedRules = addedRules;
    state.defaultUA = defaultUA;
    state.authentication = AuthenticationPropsExt::credentials(network.authentication);
    state.matchTarget = setupState.matchTarget;
    QCoro::Task<RealProfile> making = makeRealProfileTask(std::move(state));
    co_return co_await std::move(making);
}

// Gives the configuration text of any stored profile, current or not. A failure is shown to the
// user and gives an empty text instead of an exception.
QCoro::Task<QString> SetupAction::getProfileWithId(qint64 profileId) {
    std::exception_ptr failure;
    try {
        const LiveToken token = liveToken();
        Container &c = container();
        QCoro::Task<SetupState> reading = c.future(setupStateProvider(std::optional<qint64>(profileId)));
        const SetupState state = co_await std::move(reading);
        if (!token.isLive())
            throwDiscarded();
        // The patch as the user set it: TUN as chosen, not reduced by the authorisation.
        QCoro::Task<RealProfile> making = getProfile(c.read(patchDravoConfigProvider), state);
        const RealProfile built = co_await std::move(making);
        co_return built.second;
    } catch (...) {
        failure = std::current_exception();
    }
    globalState().dialogs().showNotifier(userFacingErrorMessage(failure, currentAppLocalizations()),
                                         MessageLevel::error);
    co_return QString();
}

// Sends changed parameters to the running core without rebuilding the configuration file or
// touching the applied digest. Errors stay within the safe run.
QCoro::Task<> SetupAction::updateConfig() {
    auto updating = globalState().safeRun([this]() -> QCoro::Task<> {
        const LiveToken token = liveToken();
        Container &c = container();
        UpdateParams params = c.read(updateParamsProvider);
        QCoro::Task<bool> admission = requestAdmin(params.tun.enable);
        const bool admitted = co_await std::move(admission);
        if (!token.isLive())
            co_return;
        // The parameters are not sent in this case; the restart applies the whole configuration
        // anew.
        if (!admitted) {
            QCoro::Task<_SetupTaskResult> restart = _restartCoreAfterAuthorization();
            co_await std::move(restart);
            co_return;
        }
        const bool tunEnable = _getEffectiveTunEnable(params.tun.enable);
        params = params.copyWithTun([tunEnable](Tun &tun) { tun.enable = tunEnable; });
        QCoro::Task<QString> request = coreOf(c).updateConfig(params);
        const QString answer = co_await std::move(request);
        if (!token.isLive())
            co_return;
        // Counted before the answer is examined, so a refused update also asks for a new address
        // check.
        c.notifier(checkIpNumProvider).add();
        if (!answer.isEmpty())
            throw MessageException(answer);
    });
    co_await std::move(updating);
}

// Has a tag of its own, so a pending parameter update and a pending apply do not cancel each
// other.
void SetupAction::updateConfigDebounce() {
    const LiveToken token = liveToken();
    debouncer().call(FunctionTag::updateConfig,
                     [this, token] { return whileLive(token, [this] { return updateConfig(); }); });
}

// Forces a complete apply and empties the data gathered under the old configuration. Before
// start-up has finished it does nothing and reports true. A failure is logged and returned as
// false.
QCoro::Task<bool> SetupAction::fullSetup() {
    Container &c = container();
    if (!c.read(initProvider))
        co_return true;
    // Cancelled before the map is emptied; a test still running could otherwise put an old delay
    // back into it.
    _cancelDelayTests();
    c.notifier(delayDataSourceProvider).setValue(DelayMap{});
    // A QCoro task starts running when it is created, so the logs and requests below are emptied
    // while the apply is under way, not after it.
    QCoro::Task<bool> apply = applyProfile({.force = true});
    c.notifier(logsProvider).setValue(FixedList<Log>(runtime_limits::maxLogs));
    c.notifier(requestsProvider).setValue(FixedList<TrackerInfo>(runtime_limits::maxRequests));
    std::exception_ptr failure;
    try {
        co_return co_await std::move(apply);
    } catch (...) {
        failure = std::current_exception();
    }
    commonPrint().log(QStringLiteral("fullSetup ===> ") + compactError(failure) + QStringLiteral(", ") +
                          errorStack(failure),
                      LogLevel::info);
    co_return false;
}

// Changes the stored settings only; no call to the core is made here. Global mode also moves the
// proxies view to the GLOBAL group.
void SetupAction::changeMode(Mode mode) {
    container().notifier(patchDravoConfigProvider).update([mode](const PatchDravoConfig &patch) {
        return patch.copyWith([mode](PatchDravoConfig &c) { c.mode = mode; });
    });
    if (mode == Mode::global)
        _updateCurrentGroupName(QStringLiteral("GLOBAL"));
}

void SetupAction::tryCheckIp() {
    Container &c = container();
    const NetworkDetectionState &state = c.read(networkDetectionProvider);
    // Asks for a check only when there is neither a result nor a check in progress, so repeated
    // calls do not pile up.
    if (!state.ipInfo && !state.isLoading)
        c.notifier(checkIpNumProvider).add();
}

// ---------------------------------------------------------------------------------------------
// Running side

QCoro::Task<bool> SetupAction::setRunning(bool isStart, bool initialize) {
    Container &c = container();
    // Before start-up finished only an initialising start may switch the proxy on.
    if (isStart && !initialize && !c.read(initProvider))
        co_return true;
    // Without a core (it died or never started) there are no listeners to switch: a stop is only
    // local, and a start starts the core again, whose restart brings the running state back.
    if (c.read(coreStatusProvider) == CoreStatus::disconnected) {
        // Returns before a normal request is made, because the listener switch further down needs
        // a connected core.
        if (!isStart) {
            coreLost();
            co_return true;
        }
        QCoro::Task<bool> restarting = _startWithNewCore();
        co_return co_await std::move(restarting);
    }
    // The request stores the start and listening times as they are now, for a rollback, so it has
    // to be built before _setLocalRunning changes them. Later steps compare the pointer, not the
    // contents: two starts with equal values are still different requests.
    auto request = std::make_shared<_RunRequest>(_RunRequest{isStart, isStart && initialize, _startTime, _listeningSince});
    _latestRunRequest = request;
    // The running state changes before the core is asked, so the interface reacts at once; a
    // failed switch is undone by _rollbackRunning.
    _setLocalRunning(isStart);
    if (request->initialize)
        globalState().startupStatusPending = false;
    QCoro::Task<bool> step = isStart ? _start(request) : _stop(request);
    co_return co_await std::move(step);
}

// Does nothing when no run is on, so repeated reports of a lost core are harmless. No listener is
// switched, since there is no core to ask.
void SetupAction::coreLost() {
    if (!_startTime)
        return;
    // A request of its own, so the steps of earlier starts and stops see that they are stale.
    _latestRunRequest = std::make_shared<_RunRequest>(_RunRequest{false, false, _startTime});
    _setLocalRunning(false);
}

QCoro::Task<bool> SetupAction::_startWithNewCore() {
    const LiveToken token = liveToken();
    auto request = std::make_shared<_RunRequest>(_RunRequest{true, true, _startTime});
    _latestRunRequest = request;
    // The run has to be marked as on before the restart, which brings back the running state it
    // finds.
    _setLocalRunning(true);
    globalState().startupStatusPending = false;
    bool started = false;
    std::exception_ptr failure;
    try {
        SharedFuture<bool> restart = container().notifier(coreActionProvider).restartCore();
        started = co_await restart;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!token.isLive())
        co_return false;
    // The restart's own start has replaced the request when it got that far; otherwise nothing runs.
    if (!started && _latestRunRequest == request)
        _rollbackRunning(request);
    if (failure)
        std::rethrow_exception(failure);
    co_return started;
}

// Changes only the action's own state, not the core. A start keeps an existing start time, so a
// second start does not reset it; a stop clears both times and drops a pending apply.
void SetupAction::_setLocalRunning(bool isStart) {
    // Cancelled first in both directions, so that a repeated start does not leave two timer chains
    // ticking.
    _runTimer.cancel();
    if (!isStart) {
        _startTime.reset();
        _listeningSince.reset();
        debouncer().cancel(FunctionTag::applyProfile);
        _refreshRunningState();
        return;
    }
    if (!_startTime)
        _startTime = appClock().now();
    _refreshRunningState();
    _armRunTimer();
}

// The timer fires once, so each tick arms the next one. The chain ends when _setLocalRunning or
// the disposal cancels it.
void SetupAction::_armRunTimer() {
    _runTimer = appClock().schedule(runTick, [this] {
        _runTimer.release();
        _armRunTimer();
        _refreshRunningState();
    });
}

void SetupAction::_refreshRunningState() {
    _updateRunTime();
    // Detached so that a slow traffic query does not hold up the tick or the start or stop that
    // called this.
    detached(container().notifier(commonActionProvider).updateTraffic(), QStringLiteral("updateTraffic"));
}

// Counts from the moment the core listens, not from the start request: listening since 10,000 ms
// and now 13,000 ms gives 3,000 ms. While a start still waits for its set-up the value is empty.
void SetupAction::_updateRunTime() {
    std::optional<qint64> runTime;
    if (_startTime && _listeningSince)
        runTime = appClock().now().toMSecsSinceEpoch() - _listeningSince->toMSecsSinceEpoch();
    container().notifier(runTimeProvider).setValue(runTime);
}

bool SetupAction::_isRunning() const {
    return _startTime && *_startTime < appClock().now();
}

// Undoes the local change of a failed request, unless a newer request has taken over the state.
void SetupAction::_rollbackRunning(const std::shared_ptr<_RunRequest> &request) {
    if (_latestRunRequest != request)
        return;
    // Restored before _setLocalRunning, which keeps a time it finds. After a failed stop at 10:00
    // of a run begun at 9:00, the start time is 9:00 again instead of 10:00.
    _startTime = request->previousStartTime;
    if (!request->isStart)
        _listeningSince = request->previousListeningSince; // the listeners stayed on
    _setLocalRunning(!request->isStart);
}

// The set-up of a start came through with the listeners on: the core now listens on its ports.
void SetupAction::_markListening(const std::shared_ptr<_RunRequest> &request) {
    // Ignores a stale request and a run that has ended. A run already listening keeps its first
    // time, so later applies do not set the run time back to zero.
    if (_latestRunRequest != request || !_startTime || _listeningSince)
        return;
    _listeningSince = appClock().now();
    _runTimer.cancel();
    _refreshRunningState();
    _armRunTimer(); // the clock ticks whole seconds of the run
}

// An initialising start switches the listeners from within the set-up, through the preload step,
// and waits for the result. An ordinary start switches them first and leaves the set-up to the
// debounced apply, so its true does not yet mean the run is up.
QCoro::Task<bool> SetupAction::_start(std::shared_ptr<_RunRequest> request) {
    const LiveToken token = liveToken();
    if (request->initialize) {
        bool applied = false;
        try {
            QCoro::Task<bool> apply =
                applyProfile({.force = true, .preloadInvoke = [this, request] { return _setCoreRunning(request); }});
            applied = co_await std::move(apply);
        } catch (...) {
            // The reason does not travel further from here; for the start, an exception and a
            // false result both mean not applied.
            applied = false;
        }
        if (!token.isLive())
            co_return false;
        if (applied)
            _markListening(request);
        else if (_latestRunRequest == request) {
            auto stopping = globalState().safeRun([this] { return setRunning(false); });
            co_await std::move(stopping);
        }
        co_return applied;
    }
    QCoro::Task<bool> switching = _switchListeners(request);
    const bool live = co_await std::move(switching);
    if (!live)
        co_return true;
    // A stop or another start may have arrived during the switch; this request then schedules
    // nothing.
    if (_latestRunRequest == request) {
        // A start whose run is not up yet waits for the set-up; one while the core listens keeps
        // running on the configuration it has.
        if (!_listeningSince)
            _startAwaitingSetup = request;
        // Forced, so the core is set up even when the digest matches the last applied one. The
        // awaiting request is stored first because the apply picks it up when it begins.
        applyProfileDebounce(true);
    }
    co_return true;
}

QCoro::Task<bool> SetupAction::_stop(std::shared_ptr<_RunRequest> request) {
    QCoro::Task<bool> switching = _switchListeners(request);
    const bool live = co_await std::move(switching);
    if (!live)
        co_return true;
    // If a start has replaced this stop meanwhile, its traffic figures must not be wiped.
    if (_latestRunRequest != request)
        co_return true;
    Container &c = container();
    // The core's counters are reset before the displayed figures are cleared.
    resetCoreTraffic();
    c.notifier(trafficsProvider).clear();
    c.notifier(totalTrafficProvider).setValue(Traffic{});
    c.notifier(checkIpNumProvider).add();
    co_return true;
}

// Switches the listeners for a run request; a failure rolls the running state back and is raised.
// False when the action went away meanwhile (nothing more may run then).
QCoro::Task<bool> SetupAction::_switchListeners(std::shared_ptr<_RunRequest> request) {
    const LiveToken token = liveToken();
    std::exception_ptr failure;
    try {
        QCoro::Task<> switching = _setCoreRunning(request);
        co_await std::move(switching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!token.isLive())
        co_return false;
    if (failure) {
        // Harmless for a stale request, which the rollback ignores; the exception is raised either
        // way.
        _rollbackRunning(request);
        std::rethrow_exception(failure);
    }
    co_return true;
}

// Queues the switch and decides only when its turn comes whether it is still wanted. If start,
// stop and start are requested before the first has its turn, the first two do nothing and the
// last one switches. A skipped switch ends normally, so callers check the latest request
// themselves.
QCoro::Task<> SetupAction::_setCoreRunning(std::shared_ptr<_RunRequest> request) {
    const LiveToken token = liveToken();
    QCoro::Task<> queued = _runningScheduler.run([this, token, request]() -> QCoro::Task<> {
        if (!token.isLive() || _latestRunRequest != request)
            co_return;
        // While suspended the listeners stay off; the running state stays on.
        if (request->isStart && container().read(suspendProvider))
            co_return;
        QCoro::Task<> switching = setCoreRunning(request->isStart);
        co_await std::move(switching);
    });
    co_await std::move(queued);
}

// The bare switch, without queue, staleness or suspend check; run requests go through
// _setCoreRunning to get these.
QCoro::Task<> SetupAction::setCoreRunning(bool isStart) {
    CoreHandler &core = coreOf(container());
    QCoro::Task<bool> switching = isStart ? core.startListener() : core.stopListener();
    co_await std::move(switching);
}

void SetupAction::resetCoreTraffic() {
    coreOf(container()).resetTraffic();
}

// Settles the state at start-up. An initialising start made earlier has cleared the pending flag,
// and then nothing is left to do.
QCoro::Task<> SetupAction::initStatus() {
    if (!globalState().startupStatusPending) {
        commonPrint().log(QStringLiteral("init status cancel"));
        co_return;
    }
    commonPrint().log(QStringLiteral("init status"));
    // An existing run or the automatic start option leads to an initialising start, which is
    // allowed before start-up has finished. Otherwise the core is only configured and the
    // listeners are not switched on.
    if (_isRunning() || container().read(appSettingProvider).autoRun) {
        QCoro::Task<bool> starting = setRunning(true, true);
        co_await std::move(starting);
        co_return;
    }
    auto applying = globalState().safeRun([this] { return applyProfile({.force = true}); });
    co_await std::move(applying);
}

// ---------------------------------------------------------------------------------------------
// Proxies view

QCoro::Task<> SetupAction::_updateGroups() {
    return container().notifier(proxiesActionProvider).updateGroups();
}

void SetupAction::_cancelDelayTests() {
    container().notifier(proxiesActionProvider).cancelDelayTests();
}

void SetupAction::_updateCurrentGroupName(const QString &name) {
    container().notifier(proxiesActionProvider).updateCurrentGroupName(name);
}

// Read when the core call is prepared, so a proxy picked while the configuration was being built
// is already included.
OrderedMap<QString, QString> SetupAction::_selectedMap() {
    return container().read(selectedMapProvider);
}

const Cell<std::monostate, SetupAction> setupActionProvider = actionCell<SetupAction>("setupActionProvider");
