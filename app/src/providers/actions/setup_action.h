#pragma once

// The action that turns the current profile into the core's running configuration and owns
// whether the proxy runs. Apply side: every apply runs one at a time on the setup queue (build in
// a worker, "config.yaml", the core's setup, then groups and providers); unchanged configurations
// are skipped by their MD5; TUN authorisation may hand the apply over to a core restart. Running
// side: the run clock and its tick, the listener switch queue, user and initialising starts, stops
// and the start-up status step. Each step of a start or stop checks that its request is still the
// latest one, so the last request wins.

#include "common/clock.h"
#include "profile_and_network/make_real_profile.h"
#include "common/ordered_map.h"
#include "common/serial_task_scheduler.h"
#include "enum/enum.h"
#include "models/profile.h"
#include "models/view_state.h"
#include "providers/cells.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

class CorePrivileges;

// Outcome of one apply inside the setup queue.
enum class _SetupTaskResult { completed, handoffToCoreRestart, failed };

// Runs alongside the core's setup request (the listener switch of an initialising start).
using PreloadInvoke = std::function<QCoro::Task<>()>;

struct ApplyProfileOptions {
    bool force = false;
    PreloadInvoke preloadInvoke;
    // A failure is still logged and shown, but no busy mark is set.
    bool silence = false;
};

// One start or stop request; compared by identity.
struct _RunRequest {
    bool isStart = false;
    bool initialize = false;
    std::optional<QDateTime> previousStartTime;
    // For a stop: since when the core listened for the run it ends (back if the stop fails).
    std::optional<QDateTime> previousListeningSince;
};

class SetupAction : public Action {
public:
    SetupAction();
    void build() override;

    // ---- apply side ----

    // Queues one apply; false only when it failed.
    QCoro::Task<bool> applyProfile(ApplyProfileOptions options = {});
    // applyProfile after 600 ms of quiet, silent.
    void applyProfileDebounce(bool force = false);
    // applyProfile with its defaults after the next frame.
    void autoApplyProfile();
    // The TUN authorisation step: false asks for a core restart.
    QCoro::Task<bool> requestAdmin(bool enableTun);
    QCoro::Task<AuthorizeCode> authorizeCore();
    // The first profile when the current one is gone (and makes it current); none without profiles.
    std::optional<Profile> recoverMissingProfile();
    // The final configuration of the setup state's profile: (MD5, text); ("", "") without a profile.
    QCoro::Task<RealProfile> getProfile(PatchDravoConfig patchConfig, SetupState setupState);
    // The final configuration of any profile, for the preview; "" (and a notice) on failure.
    QCoro::Task<QString> getProfileWithId(qint64 profileId);
    // Sends changed runtime parameters to the running core.
    QCoro::Task<> updateConfig();
    void updateConfigDebounce();
    // Re-applies after the current profile changed; false when the apply failed.
    QCoro::Task<bool> fullSetup();
    void changeMode(Mode mode);
    void tryCheckIp();

    // ---- running side ----

    // While the core is disconnected a stop is local only and a start restarts the core.
    QCoro::Task<bool> setRunning(bool isStart, bool initialize = false);
    // The core died under a run: the run ends here (clock, traffic tick, system proxy follow);
    // a later start starts the core again.
    void coreLost();
    // Switches the core's inbound listeners at once, outside the queue.
    QCoro::Task<> setCoreRunning(bool isStart);
    void resetCoreTraffic();
    QCoro::Task<> initStatus();

    // The start time of the current run (asked for); none while stopped. The run clock
    // (runTimeProvider), which the card, the tray and the desktop proxy follow, runs only from the
    // moment the core took the run's set-up with the listeners on.
    std::optional<QDateTime> startTime() const { return _startTime; }

    // The TUN authorisation; the process-wide port unless set (tests).
    void setPrivileges(CorePrivileges *privileges) { _privileges = privileges; }

private:
    friend class CoreAction;

    // apply side
    QCoro::Task<bool> _runSetup(ApplyProfileOptions options);
    QCoro::Task<_SetupTaskResult> _setupConfig(ApplyProfileOptions options, std::function<QCoro::Task<>()> afterSetup);
    QCoro::Task<_SetupTaskResult> _restartCoreAfterAuthorization();
    bool _getEffectiveTunEnable(bool enableTun);
    QCoro::Task<> _afterSetup();
    QCoro::Task<> _applyDebounced(bool force);

    // running side
    QCoro::Task<bool> _start(std::shared_ptr<_RunRequest> request);
    QCoro::Task<bool> _stop(std::shared_ptr<_RunRequest> request);
    QCoro::Task<bool> _startWithNewCore();
    void _setLocalRunning(bool isStart);
    void _refreshRunningState();
    void _updateRunTime();
    void _rollbackRunning(const std::shared_ptr<_RunRequest> &request);
    void _markListening(const std::shared_ptr<_RunRequest> &request);
    QCoro::Task<bool> _switchListeners(std::shared_ptr<_RunRequest> request);
    QCoro::Task<> _setCoreRunning(std::shared_ptr<_RunRequest> request);
    void _armRunTimer();
    bool _isRunning() const;

    // proxies view
    QCoro::Task<> _updateGroups();
    void _cancelDelayTests();
    void _updateCurrentGroupName(const QString &name);
    OrderedMap<QString, QString> _selectedMap();

    SerialTaskScheduler _setupScheduler;

    TimerHandle _runTimer;
    SerialTaskScheduler _runningScheduler;
    std::shared_ptr<_RunRequest> _latestRunRequest;
    // A user's start whose listeners are on and whose set-up has not run yet.
    std::shared_ptr<_RunRequest> _startAwaitingSetup;
    std::optional<QDateTime> _startTime;
    std::optional<QDateTime> _listeningSince;

    CorePrivileges *_privileges = nullptr;
};

extern const Cell<std::monostate, SetupAction> setupActionProvider;
