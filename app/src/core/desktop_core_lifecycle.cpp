/*
 * Drives the core process through its phases with a single worker that works towards the newest
 * wish. Each command raises the revision, replaces the desired target and wakes the waits of a
 * start under way, so an outdated start gives up early. The worker reconciles process, transport
 * and session with that target, then completes or fails every command the outcome covers. A
 * running session is watched through transport events and a liveness probe; losing it publishes a
 * failure and stops the process in the background, which the worker waits for before its next
 * step. A process whose exit was not confirmed is kept and stopped again before anything new
 * starts.
 */
#include "core/desktop_core_lifecycle.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/state_error.h"
#include "common/timeout_exception.h"
#include "core/core_waits.h"

#include <QCoreApplication>
#include <QRandomGenerator>

using namespace std::chrono_literals;

namespace {

// Upper bound on the loop turns _stopSession grants the disconnect report; with none after 8 turns
// it replaces the transport.
constexpr int disconnectReportTurns = 8;

// Completes after the event loop has run once more (the posted events queued so far are handled).
SharedFuture<> nextLoopTurn() {
    SharedFuture<> turn;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [turn]() mutable { turn.complete(); }, Qt::QueuedConnection);
    return turn;
}

} // namespace

QString createCoreSessionId() {
    // Four 32-bit words make 16 random bytes, written as 32 hexadecimal digits.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof(words));
    return QString::fromLatin1(bytes.toHex());
}

// Waits for the next connection of the transport: settles once with the first TransportConnected
// that the acceptor takes, the first failure, the end of the event stream, or the time-out.
// Connections seen before the acceptor is set are kept and judged when it is.
class DesktopCoreLifecycle::ConnectionWaiter {
public:
    // The time limit runs from construction, not from setAcceptor. The end-of-stream and timer
    // callbacks hold the result itself and not the waiter, while the event callback uses the
    // waiter and depends on the subscription ending with it.
    ConnectionWaiter(const Stream<DesktopTransportEvent> &events, Clock &clock, std::chrono::milliseconds limit) {
        SharedFuture<TransportConnected> result = _result;
        _subscription = events.listen([this](const DesktopTransportEvent &event) { _onEvent(event); }, {},
                                      [result]() mutable {
                                          result.fail(std::make_exception_ptr(
                                              StateError(QStringLiteral("Core transport closed before connection"))));
                                      });
        _timer = clock.schedule(limit, [result, limit]() mutable {
            result.fail(std::make_exception_ptr(TimeoutException(QStringLiteral("Core transport connection timed out"), limit)));
        });
    }

    SharedFuture<TransportConnected> result() const { return _result; }

    void setAcceptor(std::function<bool(const TransportConnected &)> acceptor) {
        _acceptor = std::move(acceptor);
        // The early list is emptied before judging. The first accepted connection settles the
        // result and later ones are not judged; when all are refused, the wait goes on with new
        // events.
        for (const TransportConnected &connection : std::exchange(_early, {})) {
            if (_acceptor(connection)) {
                _result.complete(connection);
                return;
            }
        }
    }

    // Stops the timer and the listening but leaves an unsettled result unsettled, so call it only
    // when nobody awaits the result any more.
    void cancel() {
        _timer.cancel();
        _subscription.cancel();
    }

private:
    void _onEvent(const DesktopTransportEvent &event) {
        if (const auto *connected = std::get_if<TransportConnected>(&event)) {
            // Without an acceptor there is no lease yet to compare the peer with, so the
            // connection is put aside.
            if (!_acceptor)
                _early.push_back(*connected);
            else if (_acceptor(*connected))
                _result.complete(*connected);
        } else if (const auto *disconnected = std::get_if<TransportDisconnected>(&event)) {
            // A connection that ended before it could be judged must not be accepted later: if
            // generation 2 connects and drops during the launch, setAcceptor no longer sees it.
            std::erase_if(_early, [&](const TransportConnected &c) { return c.generation == disconnected->generation; });
        } else if (const auto *failed = std::get_if<TransportFailed>(&event)) {
            _result.fail(failed->error);
        }
    }

    SharedFuture<TransportConnected> _result;
    StreamSubscription _subscription;
    TimerHandle _timer;
    std::function<bool(const TransportConnected &)> _acceptor;
    std::vector<TransportConnected> _early;
};

DesktopCoreLifecycle::DesktopCoreLifecycle(std::shared_ptr<DesktopCoreLauncherResolver> launcherResolver,
                                           CoreTransportFactory transportFactory, Clock &clock,
                                           DesktopCoreTimeouts timeouts, std::function<QString()> sessionIdFactory)
    : _transportFactory(std::move(transportFactory)), _launcherResolver(std::move(launcherResolver)), _clock(clock),
      _timeouts(timeouts), _sessionIdFactory(std::move(sessionIdFactory)) {
    _transport = _transportFactory();
    _binding = std::make_shared<DesktopCoreTransportBinding>(_transport.transport);
    // Listening on the binding instead of the transport lets this one subscription outlive every
    // _replaceTransport.
    _transportSubscription =
        _binding->events().listen([this](const DesktopTransportEvent &event) { _handleTransportEvent(event); });
}

DesktopCoreLifecycle::~DesktopCoreLifecycle() {
    // Ends the liveness watch, which holds the lifecycle only weakly and would otherwise sleep on
    // until its next interval.
    SharedFuture<> ended = _watchEnded;
    ended.complete();
}

SharedFuture<CoreLifecycleResult> DesktopCoreLifecycle::start() { return _submit(Target::running); }

SharedFuture<CoreLifecycleResult> DesktopCoreLifecycle::restart() { return _submit(Target::restarted); }

SharedFuture<CoreLifecycleResult> DesktopCoreLifecycle::close() {
    // _submit refuses everything once a close was requested, so a second close must get the first
    // one's future instead of asking again.
    if (!_closeFuture)
        _closeFuture = _submit(Target::closed);
    return *_closeFuture;
}

bool DesktopCoreLifecycle::satisfies(Achievement achievement, Target target) {
    // Tells whether what a step reached is enough for the target wanted now. A core that was
    // already running satisfies a start but not a restart; a freshly started one satisfies both.
    switch (achievement) {
    case Achievement::runningExisting: return target == Target::running;
    case Achievement::runningFresh: return isRunLike(target);
    case Achievement::idle: return target == Target::stopped;
    case Achievement::closed: return target == Target::closed;
    }
    return false;
}

SharedFuture<CoreLifecycleResult> DesktopCoreLifecycle::_submit(Target target) {
    // The refusal is a failed future, not a thrown exception, so callers handle it like any other
    // failed command.
    if (_closeRequested) {
        SharedFuture<CoreLifecycleResult> refused;
        refused.fail(std::make_exception_ptr(DesktopCoreFailure({
            .code = QStringLiteral("lifecycle_closed"),
            .phase = DesktopCorePhase::closed,
            .revision = _revision,
        })));
        return refused;
    }
    if (target == Target::closed)
        _closeRequested = true;
    // The new intent replaces the desired one at once, even while the worker is busy; the worker
    // and its waits compare against _desired to notice that they are outdated.
    const Intent intent{++_revision, target};
    PendingCommand command{intent, {}};
    const SharedFuture<CoreLifecycleResult> answer = command.completer;
    _pending.push_back(std::move(command));
    _desired = intent;
    // The fresh future is put in place before the old one completes, so a woken wait that loops
    // again picks up an unsettled one and does not spin.
    SharedFuture<> woken = std::exchange(_wake, SharedFuture<>());
    woken.complete();
    _ensureWorker();
    return answer;
}

void DesktopCoreLifecycle::_ensureWorker() {
    // One worker at a time: a command submitted while it runs is picked up by its loop.
    if (_workerRunning || _pending.empty())
        return;
    _workerRunning = true;
    detached(_runWorker(), QStringLiteral("Core lifecycle worker"));
}

QCoro::Task<> DesktopCoreLifecycle::_runWorker() {
    auto self = weak_from_this().lock(); // the lifecycle stays while its worker runs
    while (!_pending.empty()) {
        // The process of a lost session may still be stopping; starting before that ends would put
        // two cores side by side.
        if (_disconnectOperation) {
            const SharedFuture<> cleanup = *_disconnectOperation;
            co_await cleanup; // consumes its own errors
        }
        // A snapshot: _desired may move on during the step, and the comparisons below depend on
        // knowing which revision was worked on.
        const Intent intent = _desired;
        std::exception_ptr error;
        std::optional<Achievement> achievement;
        try {
            auto step = _reconcile(intent);
            achievement = co_await std::move(step);
        } catch (...) {
            error = std::current_exception();
        }
        if (achievement) {
            const Intent latest = _desired;
            // Judged against the newest target, not the one worked on. If restart (revision 5)
            // arrives while start (revision 4) is connecting, the fresh core satisfies both; if
            // close arrives instead, nothing is completed and the loop runs again.
            if (satisfies(*achievement, latest.target))
                _completeCommands(latest);
            continue;
        }
        const DesktopCoreFailure failure = _failureOf(error, intent.revision);
        // The failed phase is published only if no newer command came in, since otherwise the next
        // round sets the phase. Newer commands stay pending and get their own attempt.
        if (_desired.revision == intent.revision) {
            _publish(DesktopCorePhase::failed);
            _failCommands(intent.revision, failure);
        } else if (_desired.target != Target::closed) {
            _failCommands(intent.revision, failure);
        }
        // A newer close completes the commands left pending.
    }
    // Must be cleared first, or _ensureWorker would return without starting a worker for commands
    // still pending.
    _workerRunning = false;
    _ensureWorker();
}

DesktopCoreFailure DesktopCoreLifecycle::_failureOf(const std::exception_ptr &error, qint64 revision) const {
    // Failures that already carry code, phase and session pass through unchanged; any other error
    // is wrapped with the phase current at this moment.
    try {
        std::rethrow_exception(error);
    } catch (const DesktopCoreFailure &failure) {
        return failure;
    } catch (...) {
        return DesktopCoreFailure({
            .code = QStringLiteral("lifecycle_error"),
            .phase = _state.phase,
            .revision = revision,
            .cause = error,
            .stackTrace = errorStack(error),
        });
    }
}

QCoro::Task<DesktopCoreLifecycle::Achievement> DesktopCoreLifecycle::_reconcile(Intent intent) {
    // Comes before every target, so no new core starts while an earlier process may still be
    // alive. If the stop fails, the whole step fails, except for a close, which goes on
    // regardless.
    if (_unconfirmedLease) {
        auto step = _stopUnconfirmedLease(_unconfirmedLease, intent.target == Target::closed);
        co_await std::move(step);
    }

    switch (intent.target) {
    case Target::running:
        if (_session) {
            // A running session is reused without touching the process. A session in another phase
            // is left from a stop that failed, so it is stopped again before a new start.
            if (_state.phase == DesktopCorePhase::running)
                co_return Achievement::runningExisting;
            auto step = _stopSession(_session, intent.revision, _closeRequested);
            co_await std::move(step);
            // The target may have changed to stopped or closed during the stop; starting a core
            // then would only mean ending it again.
            if (!isRunLike(_desired.target))
                co_return _abandon();
        }
        {
            auto step = _startOrAbandon(intent.revision);
            const Achievement achieved = co_await std::move(step);
            co_return achieved;
        }
    case Target::restarted:
        if (_session) {
            auto step = _stopSession(_session, intent.revision, _closeRequested);
            co_await std::move(step);
        }
        // Checked whether or not a session was stopped, because stopping an unconfirmed lease
        // above may also have taken time.
        if (!isRunLike(_desired.target))
            co_return _abandon();
        {
            auto step = _startOrAbandon(intent.revision);
            const Achievement achieved = co_await std::move(step);
            co_return achieved;
        }
    case Target::stopped:
        if (_session) {
            auto step = _stopSession(_session, intent.revision, false);
            co_await std::move(step);
        }
        // Idle is not announced when a newer start or restart is waiting, so a listener sees
        // stopping followed by starting.
        if (_desired.target == Target::stopped)
            _publish(DesktopCorePhase::idle);
        co_return Achievement::idle;
    case Target::closed: {
        if (_session) {
            auto step = _stopSession(_session, intent.revision, true);
            co_await std::move(step);
        }
        // Cancelled before the binding closes, so that what the closing reports is no longer
        // handled as an event of a session.
        _transportSubscription.cancel();
        const SharedFuture<> closing = _binding->close();
        co_await closing;
        // The closed phase has to go out before its stream is closed, as it is the last state
        // listeners get.
        _publish(DesktopCorePhase::closed);
        _states.close();
        _failures.close();
        co_return Achievement::closed;
    }
    }
    co_return Achievement::idle;
}

QCoro::Task<DesktopCoreLifecycle::Achievement> DesktopCoreLifecycle::_startOrAbandon(qint64 revision) {
    auto step = _startSession(revision);
    const bool started = co_await std::move(step);
    // False means that the start was given up because the target changed, not that it failed;
    // failures arrive as exceptions.
    if (started)
        co_return Achievement::runningFresh;
    co_return _abandon();
}

DesktopCoreLifecycle::Achievement DesktopCoreLifecycle::_abandon() {
    // For a target of closed nothing is published: the idle result does not satisfy it, so the
    // worker comes round again and performs the close.
    if (_desired.target == Target::stopped)
        _publish(DesktopCorePhase::idle);
    return Achievement::idle;
}

void DesktopCoreLifecycle::_completeCommands(Intent latest) {
    // Commands are taken out of the pending list before any is answered, so a caller that reacts
    // by submitting another cannot disturb the walk through the list.
    std::vector<PendingCommand> done;
    std::erase_if(_pending, [&](PendingCommand &command) {
        if (command.intent.revision > latest.revision)
            return false;
        done.push_back(command);
        return true;
    });
    for (PendingCommand &command : done) {
        // With start at revision 4 and restart at 5, reaching 5 answers applied to 5 and coalesced
        // to 4, since both want a running core. If revision 5 is a close, the start at 4 is
        // superseded.
        CoreLifecycleOutcome outcome = CoreLifecycleOutcome::superseded;
        if (command.intent.revision == latest.revision)
            outcome = CoreLifecycleOutcome::applied;
        else if ((isRunLike(command.intent.target) && isRunLike(latest.target)) || command.intent.target == latest.target)
            outcome = CoreLifecycleOutcome::coalesced;
        command.completer.complete(CoreLifecycleResult{outcome});
    }
}

// Fails the commands up to the given revision with one shared error and leaves newer ones pending.
// As in _completeCommands, they leave the list first.
void DesktopCoreLifecycle::_failCommands(qint64 revision, const DesktopCoreFailure &failure) {
    std::vector<PendingCommand> failed;
    std::erase_if(_pending, [&](PendingCommand &command) {
        if (command.intent.revision > revision)
            return false;
        failed.push_back(command);
        return true;
    });
    const auto error = std::make_exception_ptr(failure);
    for (PendingCommand &command : failed)
        command.completer.fail(error);
}

QCoro::Task<bool> DesktopCoreLifecycle::_startSession(qint64 revision) {
    const QString sessionId = _sessionIdFactory();
    _publish(DesktopCorePhase::starting);

    // Filled in by the steps through references, so the cleanup below can see how far a start got
    // even when it threw. The references stay valid because this coroutine awaits the steps to
    // their end.
    std::shared_ptr<CoreProcessLease> lease;
    std::shared_ptr<ConnectionWaiter> waiter;
    bool handedOver = false;
    bool answer = false;
    std::exception_ptr error;
    try {
        auto step = _startSessionSteps(revision, sessionId, lease, waiter, handedOver);
        answer = co_await std::move(step);
    } catch (...) {
        error = std::current_exception();
    }

    // A start that did not hand its process over to a session stops it again.
    std::exception_ptr releaseError;
    // Covers both a failed and an abandoned start: once a lease exists and no session took it, its
    // process has to be stopped here.
    if (lease && !handedOver) {
        try {
            auto step = _releaseStartLease(lease, revision);
            co_await std::move(step);
        } catch (...) {
            releaseError = std::current_exception();
        }
    }
    // Waits until the release is over, and also runs after success, where the connection events
    // are handled by _handleTransportEvent.
    if (waiter)
        waiter->cancel();
    // The release error wins over the start error, because a process that may still run matters
    // more to the next step than why the start failed.
    if (releaseError)
        std::rethrow_exception(releaseError);
    if (error) {
        // Failures with their own code, such as session_mismatch, keep it; anything else, such as
        // a connection time-out, becomes start_failed with the original as its cause.
        try {
            std::rethrow_exception(error);
        } catch (const DesktopCoreFailure &) {
            throw;
        } catch (...) {
            throw DesktopCoreFailure({
                .code = QStringLiteral("start_failed"),
                .phase = DesktopCorePhase::starting,
                .revision = revision,
                .cause = error,
                .stackTrace = errorStack(error),
            });
        }
    }
    co_return answer;
}

QCoro::Task<bool> DesktopCoreLifecycle::_startSessionSteps(qint64 revision, QString sessionId,
                                                          std::shared_ptr<CoreProcessLease> &lease,
                                                          std::shared_ptr<ConnectionWaiter> &waiter, bool &handedOver) {
    // The transport comes first, since the launched core needs a socket to connect to.
    auto readying = _ensureTransportReady();
    const bool ready = co_await std::move(readying);
    if (!ready)
        co_return false;
    auto resolving = _launcherResolver->resolve();
    const std::shared_ptr<CoreProcessLauncher> launcher = co_await std::move(resolving);
    // Repeated after the longer waits: a stop or close that came in meanwhile ends the start
    // before it does more.
    if (!isRunLike(_desired.target))
        co_return false;

    // Armed before the launch, so its time limit covers the launch and the connection.
    waiter = std::make_shared<ConnectionWaiter>(_binding->events(), _clock, _timeouts.connection);
    auto launching = launcher->start(_transport.socketPath, sessionId);
    lease = co_await std::move(launching);
    // The lease is already in the caller's variable, so throwing here still gets the process
    // stopped.
    if (lease->sessionId() != sessionId)
        throw DesktopCoreFailure({
            .code = QStringLiteral("session_mismatch"),
            .phase = DesktopCorePhase::starting,
            .revision = revision,
            .sessionId = lease->sessionId(),
            .owner = lease->owner(),
            .pid = lease->pid(),
        });
    // Too late to avoid the launch, but giving up here lets the caller stop the process without
    // waiting for its connection.
    if (!isRunLike(_desired.target))
        co_return false;

    const std::shared_ptr<CoreProcessLease> started = lease;
    // The core may have connected before the launcher returned its lease; such a connection is
    // judged within this call. The acceptor keeps its own reference to the lease.
    waiter->setAcceptor([this, started](const TransportConnected &connection) { return _acceptConnection(connection, *started); });
    auto waiting = _waitForConnectionWhileWanted(waiter);
    const std::optional<TransportConnected> connection = co_await std::move(waiting);
    if (!connection || !isRunLike(_desired.target))
        co_return false;

    // The generation ties the session to this one connection, so later events of other connections
    // can be told apart.
    auto session = std::make_shared<const DesktopCoreSession>(DesktopCoreSession{sessionId, lease, connection->generation});
    _session = session;
    _sessionDisconnect = std::make_shared<SessionDisconnect>(SessionDisconnect{session, {}});
    // From here on the session answers for stopping the process, and _startSession must leave the
    // lease alone.
    handedOver = true;
    // Published after the session and its disconnect record are in place, so a listener that
    // reacts at once finds them complete.
    _publish(DesktopCorePhase::running, session);
    _watchSession(session);
    co_return true;
}

bool DesktopCoreLifecycle::_acceptConnection(const TransportConnected &connection, const CoreProcessLease &lease) {
    const std::optional<qint64> peer =
        _transport.peerProcessId ? _transport.peerProcessId(connection.generation) : std::nullopt;
    // A connection whose process id is unknown is taken as well; only a known id that the lease
    // does not own leads to refusal. For a lease that owns 410 alone, peer 410 or no id is
    // admitted and 977 is refused.
    if (!peer || lease.ownsProcess(*peer)) {
        if (_transport.admitConnection)
            _transport.admitConnection(connection.generation);
        return true;
    }
    commonPrint().log(QStringLiteral("Refused core connection from process %1: the started core is process %2")
                          .arg(*peer)
                          .arg(lease.pid()),
                      LogLevel::warning);
    // The refused peer gets nothing: the transport forgets it and the server closes its connection.
    if (_transport.refuseConnection)
        _transport.refuseConnection(connection.generation);
    // Refusing does not end the wait: the waiter keeps listening for the started core until its
    // time limit.
    return false;
}

QCoro::Task<> DesktopCoreLifecycle::_releaseStartLease(std::shared_ptr<CoreProcessLease> lease, qint64 revision) {
    CoreProcessStopResult result;
    std::exception_ptr error;
    try {
        auto step = lease->stop(_timeouts.processExit);
        result = co_await std::move(step);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Keeps the process on record, so the next _reconcile tries to stop it again before doing
        // anything else.
        _unconfirmedLease = lease;
        throw DesktopCoreFailure({
            .code = QStringLiteral("process_cleanup_failed"),
            .phase = DesktopCorePhase::stopping,
            .revision = revision,
            .sessionId = lease->sessionId(),
            .owner = lease->owner(),
            .pid = lease->pid(),
            .cause = error,
            .stackTrace = errorStack(error),
        });
    }
    // The stop went through but could not confirm the exit, which is treated like a failed stop:
    // the lease is kept and the start fails.
    if (!result.exited) {
        _unconfirmedLease = lease;
        throw DesktopCoreFailure({
            .code = QStringLiteral("process_exit_unconfirmed"),
            .phase = DesktopCorePhase::stopping,
            .revision = revision,
            .sessionId = lease->sessionId(),
            .owner = lease->owner(),
            .pid = lease->pid(),
        });
    }
    // A confirmed exit clears the record only if it belongs to this very lease.
    if (_unconfirmedLease == lease)
        _unconfirmedLease.reset();
}

QCoro::Task<> DesktopCoreLifecycle::_replaceTransport() {
    CoreTransportHandle next = _transportFactory();
    std::exception_ptr error;
    try {
        auto step = _binding->replace(next.transport);
        co_await std::move(step);
    } catch (...) {
        error = std::current_exception();
    }
    // The binding decides which transport counts, even when replacing threw. The handle's socket
    // path and admission callbacks must follow it, or connections would be judged through the
    // wrong transport.
    if (_binding->current() == next.transport)
        _transport = std::move(next);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<bool> DesktopCoreLifecycle::_ensureTransportReady() {
    const DesktopTransportState state = _binding->state();
    // A failed or closed transport cannot be opened again, and one that is connected without a
    // session holds a connection no session here owns; both are exchanged for a fresh one.
    if (state == DesktopTransportState::failed || state == DesktopTransportState::closed
        || (state == DesktopTransportState::connected && !_session)) {
        auto step = _replaceTransport();
        co_await std::move(step);
    }
    if (_binding->state() == DesktopTransportState::ready || _binding->state() == DesktopTransportState::connected)
        co_return true;

    // The opening, failed with a time-out error when it takes longer than allowed.
    SharedFuture<> opening;
    const SharedFuture<> binding = _binding->open();
    // Follows the binding's opening only while this wait lasts: an opening that never settles keeps
    // nothing alive once the wait has ended.
    const SettleCallback followed = binding.onSettled([binding, opening]() mutable {
        // The stored error can only be reached by rethrowing it, hence the result call inside the
        // try block.
        if (binding.hasError()) {
            try {
                binding.result();
            } catch (...) {
                opening.fail(std::current_exception());
            }
        } else {
            opening.complete();
        }
    });
    const auto limit = _timeouts.transportReady;
    // Whichever comes first, the binding's outcome or this timer, settles the opening and with it
    // the loop below.
    TimerHandle timer = _clock.schedule(limit, [opening, limit]() mutable {
        opening.fail(std::make_exception_ptr(TimeoutException(QStringLiteral("Core transport was not ready in time"), limit)));
    });
    // _wake is fetched anew in each round because each submission replaces it. A start that only
    // became a restart goes round again and keeps the same opening and time limit.
    while (true) {
        if (!isRunLike(_desired.target))
            co_return false; // the opening goes on unobserved
        const SharedFuture<> wake = _wake;
        auto step = firstSettled(opening, wake);
        co_await std::move(step);
        if (opening.isDone()) {
            // Rethrows the opening's error or the time-out, which makes the start fail.
            opening.result();
            co_return true;
        }
    }
}

QCoro::Task<std::optional<TransportConnected>>
DesktopCoreLifecycle::_waitForConnectionWhileWanted(std::shared_ptr<ConnectionWaiter> waiter) {
    const SharedFuture<TransportConnected> connected = waiter->result();
    while (true) {
        // Returns nothing when the target no longer wants a running core; a time-out or transport
        // failure comes out as an exception from result() instead. A restart submitted meanwhile
        // does not break the wait, since the core coming up will satisfy it.
        if (!isRunLike(_desired.target))
            co_return std::nullopt;
        const SharedFuture<> wake = _wake;
        auto step = firstSettled(connected, wake);
        co_await std::move(step);
        if (connected.isDone())
            co_return connected.result();
    }
}

QCoro::Task<> DesktopCoreLifecycle::_stopSession(std::shared_ptr<const DesktopCoreSession> session, qint64 revision,
                                                 bool closing) {
    // Leaving the running phase first makes _handleTransportEvent and the liveness watch treat the
    // coming disconnect as expected instead of as a lost session.
    _publish(DesktopCorePhase::stopping);
    std::shared_ptr<SessionDisconnect> watch = _sessionDisconnect;
    // The disconnect must be recorded for this session; a missing record or one of another session
    // is replaced before the process is asked to stop.
    if (!watch || watch->session != session) {
        watch = std::make_shared<SessionDisconnect>(SessionDisconnect{session, {}});
        _sessionDisconnect = watch;
    }

    std::exception_ptr error;
    try {
        auto step = session->lease->stop(_timeouts.processExit);
        const CoreProcessStopResult result = co_await std::move(step);
        if (!result.exited) {
            // A close has to finish, so the session is dropped even though the exit was not
            // confirmed. In other cases it stays in _session, and the next command stops it again.
            if (closing) {
                _clearSession(session);
                co_return;
            }
            throw DesktopCoreFailure({
                .code = QStringLiteral("process_exit_unconfirmed"),
                .phase = DesktopCorePhase::stopping,
                .revision = revision,
                .sessionId = session->id,
                .owner = session->owner(),
                .pid = session->pid(),
                .generation = session->generation,
            });
        }
        // The end of the connection travels through a few queued hops (library, transport, binding);
        // give the ones already under way a few loop turns to arrive.
        for (int turn = 0; turn < disconnectReportTurns && !watch->isCompleted(); ++turn) {
            const SharedFuture<> next = nextLoopTurn();
            auto step = firstSettled(watch->done, next);
            co_await std::move(step);
        }
        const bool disconnected = watch->isCompleted();
        _clearSession(session);
        // The transport never reported the end of this connection: start over with a fresh one.
        if (!disconnected && !_closeRequested) {
            auto step = _replaceTransport();
            co_await std::move(step);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    try {
        // Failures with a code go on unchanged, including one raised above for an unconfirmed
        // exit. Other errors are swallowed for a close and reported as stop_failed for the rest.
        std::rethrow_exception(error);
    } catch (const DesktopCoreFailure &) {
        throw;
    } catch (...) {
        if (closing) {
            _clearSession(session);
            co_return;
        }
        throw DesktopCoreFailure({
            .code = QStringLiteral("stop_failed"),
            .phase = DesktopCorePhase::stopping,
            .revision = revision,
            .sessionId = session->id,
            .owner = session->owner(),
            .pid = session->pid(),
            .generation = session->generation,
            .cause = error,
            .stackTrace = errorStack(error),
        });
    }
}

// Second attempt for a process that an earlier stop could not confirm as ended. A normal target
// must not go on without that confirmation; a close makes one attempt and then lets go.
QCoro::Task<> DesktopCoreLifecycle::_stopUnconfirmedLease(std::shared_ptr<CoreProcessLease> lease, bool closing) {
    CoreProcessStopResult result;
    std::exception_ptr error;
    try {
        auto step = lease->stop(_timeouts.processExit);
        result = co_await std::move(step);
    } catch (...) {
        error = std::current_exception();
    }
    // The member may have been changed during the wait, so it is cleared only while it still names
    // the lease handled here.
    auto forget = [&] {
        if (_unconfirmedLease == lease)
            _unconfirmedLease.reset();
    };
    if (error) {
        if (closing) {
            forget();
            co_return;
        }
        // Goes out unwrapped; the worker turns it into a lifecycle_error through _failureOf unless
        // it is a DesktopCoreFailure already.
        std::rethrow_exception(error);
    }
    if (result.exited || closing) {
        forget();
        co_return;
    }
    // The lease stays recorded, so every further command begins by trying this stop again.
    throw DesktopCoreFailure({
        .code = QStringLiteral("process_exit_unconfirmed"),
        .phase = DesktopCorePhase::stopping,
        .revision = _desired.revision,
        .sessionId = lease->sessionId(),
        .owner = lease->owner(),
        .pid = lease->pid(),
    });
}

void DesktopCoreLifecycle::_clearSession(const std::shared_ptr<const DesktopCoreSession> &session) {
    // Comparing with the given session keeps a late caller from clearing a newer one. Completing
    // _watchEnded ends the liveness watch together with the session.
    if (_session == session) {
        _session.reset();
        SharedFuture<> ended = _watchEnded;
        ended.complete();
    }
    if (_sessionDisconnect && _sessionDisconnect->session == session)
        _sessionDisconnect.reset();
}

void DesktopCoreLifecycle::_handleTransportEvent(const DesktopTransportEvent &event) {
    // Recorded ahead of the phase check, because _stopSession waits for this report while the
    // phase is stopping.
    if (const auto *disconnected = std::get_if<TransportDisconnected>(&event); disconnected && _sessionDisconnect)
        _sessionDisconnect->record(disconnected->generation);
    // Outside the running phase the start and stop steps deal with transport events themselves.
    if (_state.phase != DesktopCorePhase::running || !_state.session)
        return;
    const auto session = _state.session;
    if (const auto *disconnected = std::get_if<TransportDisconnected>(&event)) {
        // A late report of an older connection is ignored: with the session on generation 3, the
        // end of generation 2 changes nothing.
        if (disconnected->generation == session->generation)
            _handleUnexpectedDisconnect(session, QStringLiteral("unexpected_disconnect"), {}, {});
    } else if (const auto *connected = std::get_if<TransportConnected>(&event)) {
        // A new connection means the server let go of the running core's: the session is lost,
        // whoever connected now.
        if (connected->generation != session->generation)
            _handleUnexpectedDisconnect(session, QStringLiteral("unexpected_disconnect"), {}, {});
    } else if (const auto *failed = std::get_if<TransportFailed>(&event)) {
        // A transport failure names no connection and takes the session with it, whatever its
        // generation.
        _handleUnexpectedDisconnect(session, QStringLiteral("transport_failed"), failed->error, failed->stackTrace);
    }
}

void DesktopCoreLifecycle::_handleUnexpectedDisconnect(std::shared_ptr<const DesktopCoreSession> session,
                                                       const QString &code, std::exception_ptr cause, QString stackTrace) {
    // Several signs of the same loss can arrive, such as a disconnect followed by a new
    // connection; only the first is handled, because it clears _session.
    if ((_disconnectOperation && !_disconnectOperation->isDone()) || _session != session)
        return;
    // Done before anything is published, so listeners no longer find the lost session, and a start
    // they submit leads to a new core.
    _clearSession(session);
    const DesktopCoreFailure failure({
        .code = code,
        .phase = DesktopCorePhase::running,
        .revision = _revision,
        .sessionId = session->id,
        .owner = session->owner(),
        .pid = session->pid(),
        .generation = session->generation,
        .cause = cause,
        .stackTrace = stackTrace,
    });
    // The state changes before the failure is reported, so a failure listener that looks at the
    // lifecycle sees it as failed.
    _publish(DesktopCorePhase::failed);
    if (!_failures.isClosed())
        _failures.add(failure);
    const quint64 operation = ++_disconnectOperationId;
    // If the cleanup finishes without suspending, its own reset runs before this assignment and a
    // finished future stays stored. That does no harm: the worker passes straight through it, and
    // the check at the top ignores a finished operation.
    _disconnectOperation = share(_cleanUpLostSession(session, operation));
}

QCoro::Task<> DesktopCoreLifecycle::_cleanUpLostSession(std::shared_ptr<const DesktopCoreSession> session,
                                                       quint64 operation) {
    // The cleanup runs with no worker behind it, so it has to keep the lifecycle alive itself
    // until the stop has ended.
    auto self = weak_from_this().lock();
    bool confirmed = false;
    try {
        auto step = session->lease->stop(_timeouts.processExit);
        const CoreProcessStopResult result = co_await std::move(step);
        confirmed = result.exited;
    } catch (...) {
        confirmed = false; // consumed: the lease is kept for another stop
    }
    // Nobody awaits this cleanup for its error, so a failed or unconfirmed stop is passed on
    // through the lease, which the next _reconcile takes up first.
    if (!confirmed)
        _unconfirmedLease = session->lease;
    // Only the newest cleanup may clear the member; an older one finishing late would otherwise
    // hide a running one from the worker.
    if (operation == _disconnectOperationId)
        _disconnectOperation.reset();
}

void DesktopCoreLifecycle::_watchSession(const std::shared_ptr<const DesktopCoreSession> &session) {
    // Every session gets its own end signal. Completing the previous one makes sure that an older
    // watch does not run on beside the new one.
    SharedFuture<> previous = std::exchange(_watchEnded, SharedFuture<>());
    previous.complete();
    // Without a probe there is no watch, and a core that hangs with its connection open goes
    // unnoticed.
    if (!_livenessProbe)
        return;
    // The clock is passed by reference and used until the watch ends, so it has to outlive it.
    detached(_watchLiveness(weak_from_this(), session, _watchEnded, _livenessProbe, _clock, _timeouts),
             QStringLiteral("Core liveness watch"));
}

// Holds neither the lifecycle nor the session: it ends with the session (ended completes, also
// when the lifecycle goes).
QCoro::Task<> DesktopCoreLifecycle::_watchLiveness(std::weak_ptr<DesktopCoreLifecycle> lifecycle,
                                                   std::weak_ptr<const DesktopCoreSession> session, SharedFuture<> ended,
                                                   CoreLivenessProbe probe, Clock &clock, DesktopCoreTimeouts timeouts) {
    while (!ended.isDone()) {
        // The handle is declared inside the loop, so a pause cut short by the end of the session
        // takes its timer with it.
        TimerHandle pauseTimer;
        const SharedFuture<> pause = timerFuture(clock, timeouts.livenessInterval, pauseTimer);
        auto pausing = firstSettled(pause, ended);
        co_await std::move(pausing);
        // The session may have ended during the pause; its core must not be asked any more.
        if (ended.isDone())
            co_return;

        // The probe keeps to the limit itself; the limit here holds should it not.
        const SharedFuture<bool> answered = share(probe(timeouts.livenessAnswer));
        TimerHandle limitTimer;
        const SharedFuture<> limit = timerFuture(clock, timeouts.livenessAnswer, limitTimer);
        // Joins answer and time limit into one future, because firstSettled takes two and the end
        // of the session has to be the other. Both callbacks may complete it; the first one
        // counts.
        SharedFuture<> settled;
        const SettleCallback onAnswer = answered.onSettled([settled]() mutable { settled.complete(); });
        const SettleCallback onLimit = limit.onSettled([settled]() mutable { settled.complete(); });
        auto asking = firstSettled(settled, ended);
        co_await std::move(asking);
        if (ended.isDone())
            co_return;
        // An error counts as a sign of life here, since a broken link is reported through the
        // transport events. With a limit of 5 s, true after 2 s starts the next pause, while false
        // or no answer by 5 s goes on to the loss below.
        if (answered.isDone() && (answered.hasError() || answered.result()))
            continue;

        // Locked only now, after the last wait of the round, so that the watch does not prolong
        // either life while it sleeps.
        const auto self = lifecycle.lock();
        const auto lost = session.lock();
        // A stop under way ends the process itself.
        if (!self || !lost || self->_state.phase != DesktopCorePhase::running || self->_state.session != lost)
            co_return;
        commonPrint().log(QStringLiteral("The core (process %1) did not answer within %2ms: it is taken as lost")
                              .arg(lost->pid())
                              .arg(timeouts.livenessAnswer.count()),
                          LogLevel::warning);
        // Takes the same path as a lost connection: the session is cleared, the failure published
        // and the silent process stopped.
        self->_handleUnexpectedDisconnect(
            lost, QStringLiteral("core_unresponsive"),
            std::make_exception_ptr(TimeoutException(QStringLiteral("Core stopped answering"), timeouts.livenessAnswer)),
            {});
        // This session is over; the next one gets its own watch from _watchSession.
        co_return;
    }
}

void DesktopCoreLifecycle::_publish(DesktopCorePhase phase, std::shared_ptr<const DesktopCoreSession> session) {
    // The state is stored before it is sent, so a listener that asks the lifecycle sees the phase
    // it was just told. Only the running phase is published with a session, which is what
    // _handleTransportEvent relies on.
    _state = DesktopCoreState{phase, std::move(session)};
    _states.add(_state);
}
