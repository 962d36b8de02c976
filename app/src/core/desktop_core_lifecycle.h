#pragma once

// The proxy core process and the socket transport it talks over, kept in the newest wanted state:
// callers submit a target (run, run a fresh process, close) and one worker reconciles it step by step.

#include "common/clock.h"
#include "common/shared_future.h"
#include "common/stream.h"
#include "core/core_process_launcher.h"
#include "core/desktop_core_failure.h"
#include "core/desktop_core_transport_binding.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

OSTREL_ENUM(CoreLifecycleOutcome, applied, coalesced, superseded)

// How a command was completed: reached (applied), reached by a newer command of the same kind
// (coalesced), or overtaken by a newer command of another kind (superseded: not carried out).
struct CoreLifecycleResult {
    CoreLifecycleOutcome outcome = CoreLifecycleOutcome::applied;
    bool operator==(const CoreLifecycleResult &) const = default;
};

// One running core process: its session id, the lease on the process and the connection
// generation that made it running.
struct DesktopCoreSession {
    QString id;
    std::shared_ptr<CoreProcessLease> lease;
    qint64 generation = 0;

    qint64 pid() const { return lease->pid(); }
    CoreProcessOwner owner() const { return lease->owner(); }
};

// The published status; a running status carries its session.
struct DesktopCoreState {
    DesktopCorePhase phase = DesktopCorePhase::idle;
    std::shared_ptr<const DesktopCoreSession> session;
};

struct DesktopCoreTimeouts {
    std::chrono::milliseconds transportReady{10000}; // the transport becoming ready
    std::chrono::milliseconds connection{10000};     // the started core connecting
    std::chrono::milliseconds processExit{10000};    // a stopped process exiting before it is killed
    std::chrono::milliseconds livenessInterval{5000}; // between two checks that a running core answers
    std::chrono::milliseconds livenessAnswer{10000};  // the answer to one such check
};

// Asks the running core something it answers at once: true when the answer came within the limit
// (or the link failed, which the lifecycle sees by itself), false when it did not answer.
using CoreLivenessProbe = std::function<QCoro::Task<bool>(std::chrono::milliseconds limit)>;

// A transport made for the lifecycle: the link, the socket path it serves, the process id a
// connected frame announced for a connection generation (absent when unknown or not told), and
// what to tell the transport once a connection was judged (either may be absent).
struct CoreTransportHandle {
    std::shared_ptr<DesktopCoreTransport> transport;
    QString socketPath;
    std::function<std::optional<qint64>(qint64 generation)> peerProcessId;
    std::function<void(qint64 generation)> admitConnection;
    std::function<void(qint64 generation)> refuseConnection;
};
using CoreTransportFactory = std::function<CoreTransportHandle()>;

// 16 bytes from a cryptographically secure source as 32 lower-case hexadecimal digits.
QString createCoreSessionId();

// Owns the core process and its transport. Runs on the event loop. Create it with std::make_shared.
class DesktopCoreLifecycle final : public std::enable_shared_from_this<DesktopCoreLifecycle> {
public:
    DesktopCoreLifecycle(std::shared_ptr<DesktopCoreLauncherResolver> launcherResolver, CoreTransportFactory transportFactory,
                         Clock &clock = appClock(), DesktopCoreTimeouts timeouts = {},
                         std::function<QString()> sessionIdFactory = createCoreSessionId);
    ~DesktopCoreLifecycle();

    // Each answers when its target is reached, overtaken, or failed (with a DesktopCoreFailure).
    SharedFuture<CoreLifecycleResult> start();
    SharedFuture<CoreLifecycleResult> restart();
    // The first call submits the close; every call answers that same future.
    SharedFuture<CoreLifecycleResult> close();

    // Every published status from subscription on; ends after the final closed status.
    Stream<DesktopCoreState> states() const { return _states.stream(); }
    // Failures of a running session that dropped or whose transport failed; ends on close.
    Stream<DesktopCoreFailure> failures() const { return _failures.stream(); }

    // While a session runs, the probe is asked at every liveness interval; a core that does not
    // answer in time is lost like one whose link dropped (failure "core_unresponsive"), and its
    // process is stopped. Without a probe nothing is asked.
    void setLivenessProbe(CoreLivenessProbe probe) { _livenessProbe = std::move(probe); }

    const DesktopCoreState &state() const { return _state; }
    std::shared_ptr<DesktopCoreTransportBinding> binding() const { return _binding; }

private:
    enum class Target { running, restarted, stopped, closed };
    enum class Achievement { runningExisting, runningFresh, idle, closed };
    struct Intent {
        qint64 revision = 0;
        Target target = Target::stopped;
    };
    struct PendingCommand {
        Intent intent;
        SharedFuture<CoreLifecycleResult> completer;
    };
    struct SessionDisconnect {
        std::shared_ptr<const DesktopCoreSession> session;
        SharedFuture<> done;
        void record(qint64 generation) {
            if (generation == session->generation)
                done.complete();
        }
        bool isCompleted() const { return done.isDone(); }
    };
    class ConnectionWaiter;

    static bool isRunLike(Target target) { return target == Target::running || target == Target::restarted; }
    static bool satisfies(Achievement achievement, Target target);

    SharedFuture<CoreLifecycleResult> _submit(Target target);
    void _ensureWorker();
    QCoro::Task<> _runWorker();
    QCoro::Task<Achievement> _reconcile(Intent intent);
    QCoro::Task<Achievement> _startOrAbandon(qint64 revision);
    Achievement _abandon();
    void _completeCommands(Intent latest);
    void _failCommands(qint64 revision, const DesktopCoreFailure &failure);

    QCoro::Task<bool> _startSession(qint64 revision);
    QCoro::Task<bool> _startSessionSteps(qint64 revision, QString sessionId, std::shared_ptr<CoreProcessLease> &lease,
                                         std::shared_ptr<ConnectionWaiter> &waiter, bool &handedOver);
    QCoro::Task<> _releaseStartLease(std::shared_ptr<CoreProcessLease> lease, qint64 revision);
    QCoro::Task<bool> _ensureTransportReady();
    QCoro::Task<> _replaceTransport();
    QCoro::Task<std::optional<TransportConnected>> _waitForConnectionWhileWanted(std::shared_ptr<ConnectionWaiter> waiter);
    bool _acceptConnection(const TransportConnected &connection, const CoreProcessLease &lease);

    QCoro::Task<> _stopSession(std::shared_ptr<const DesktopCoreSession> session, qint64 revision, bool closing);
    QCoro::Task<> _stopUnconfirmedLease(std::shared_ptr<CoreProcessLease> lease, bool closing);
    void _clearSession(const std::shared_ptr<const DesktopCoreSession> &session);

    void _handleTransportEvent(const DesktopTransportEvent &event);
    void _handleUnexpectedDisconnect(std::shared_ptr<const DesktopCoreSession> session, const QString &code,
                                     std::exception_ptr cause, QString stackTrace);
    QCoro::Task<> _cleanUpLostSession(std::shared_ptr<const DesktopCoreSession> session, quint64 operation);
    void _watchSession(const std::shared_ptr<const DesktopCoreSession> &session);
    static QCoro::Task<> _watchLiveness(std::weak_ptr<DesktopCoreLifecycle> lifecycle,
                                        std::weak_ptr<const DesktopCoreSession> session, SharedFuture<> ended,
                                        CoreLivenessProbe probe, Clock &clock, DesktopCoreTimeouts timeouts);

    void _publish(DesktopCorePhase phase, std::shared_ptr<const DesktopCoreSession> session = {});
    DesktopCoreFailure _failureOf(const std::exception_ptr &error, qint64 revision) const;

    CoreTransportFactory _transportFactory;
    std::shared_ptr<DesktopCoreLauncherResolver> _launcherResolver;
    Clock &_clock;
    DesktopCoreTimeouts _timeouts;
    std::function<QString()> _sessionIdFactory;
    CoreTransportHandle _transport; // the binding's current transport
    std::shared_ptr<DesktopCoreTransportBinding> _binding;
    StreamController<DesktopCoreState> _states;
    StreamController<DesktopCoreFailure> _failures;
    std::vector<PendingCommand> _pending;
    StreamSubscription _transportSubscription;
    DesktopCoreState _state;
    std::shared_ptr<const DesktopCoreSession> _session;
    std::shared_ptr<SessionDisconnect> _sessionDisconnect;
    CoreLivenessProbe _livenessProbe;
    SharedFuture<> _watchEnded; // completes when the watched session ends
    bool _workerRunning = false;
    std::optional<SharedFuture<>> _disconnectOperation;
    quint64 _disconnectOperationId = 0;
    std::shared_ptr<CoreProcessLease> _unconfirmedLease;
    std::optional<SharedFuture<CoreLifecycleResult>> _closeFuture;
    qint64 _revision = 0;
    Intent _desired;
    SharedFuture<> _wake;
    bool _closeRequested = false;
};
