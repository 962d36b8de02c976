// Fakes for the tests of the core control: a link to the core driven by the test, and a capture of
// the log console.
#pragma once

#include "console_capture.h"
#include "native_test_support.h"

#include "common/clock.h"
#include "common/common_print.h"
#include "common/json.h"
#include "common/state_error.h"
#include "common/timeout_exception.h"
#include "core/core_process_launcher.h"
#include "core/desktop_core_lifecycle.h"
#include "core/desktop_core_transport.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

namespace coretest {

using ::ConsoleCapture;

// A link whose every move the test makes: ready, connect, disconnect, fail, deliver frames. Sends
// are recorded; a send can be made to fail or to hang.
class FakeTransport final : public DesktopCoreTransport, public std::enable_shared_from_this<FakeTransport> {
public:
    // Must be owned by a shared_ptr, because waitUntilConnected() and send() call
    // shared_from_this(). The clock is kept by reference and has to outlive the transport.
    explicit FakeTransport(Clock &clock, QString socketPath = QStringLiteral("/tmp/fake.sock"))
        : _clock(clock), socketPath(std::move(socketPath)) {}

    Clock &_clock;
    QString socketPath;
    DesktopTransportState current = DesktopTransportState::idle;
    StreamController<DesktopTransportEvent> eventsController;
    StreamController<QByteArray> framesController;
    std::optional<TransportConnected> connection;
    std::optional<TransportFailed> lastFailure;
    // Number of the latest connection: connectCore() raises it first, so the first connection of a
    // transport is 1. A disconnect leaves it as it is, and a reconnect gets the next number.
    qint64 generation = 0;
    QStringList sent;
    std::function<void(const QString &)> onSend;   // called for every sent message
    std::exception_ptr sendError;                  // sends fail with it when set
    bool sendHangs = false;                        // sends never complete
    bool readyOnOpen = true;                       // open() becomes ready at once
    // Made by the first open() that has to wait and not reset afterwards, so later calls while
    // starting or after a failure get this same future.
    std::optional<SharedFuture<>> opening;
    std::optional<SharedFuture<>> closing;
    int openCalls = 0;
    bool closed() const { return current == DesktopTransportState::closed; }

    DesktopTransportState state() const override { return current; }
    Stream<DesktopTransportEvent> events() const override { return eventsController.stream(); }
    Stream<QByteArray> frames() const override { return framesController.stream(); }

    SharedFuture<> open() override {
        ++openCalls;
        if (current == DesktopTransportState::ready || current == DesktopTransportState::connected) {
            SharedFuture<> done;
            done.complete();
            return done;
        }
        if (current == DesktopTransportState::closed) {
            SharedFuture<> failed;
            failed.fail(std::make_exception_ptr(StateError(QStringLiteral("IPC transport is closed"))));
            return failed;
        }
        // With readyOnOpen the future is already complete when it is returned. Without it the
        // state stays at starting until the test calls becomeReady() or fail().
        if (!opening) {
            opening.emplace();
            current = DesktopTransportState::starting;
            if (readyOnOpen)
                becomeReady();
        }
        return *opening;
    }

    void becomeReady() {
        // The state and lastFailure change before the event goes out, so a listener that reads
        // them finds values that match the event. The other moves keep the same order.
        current = DesktopTransportState::ready;
        lastFailure.reset();
        eventsController.add(transportReady);
        if (opening)
            opening->complete();
    }

    void connectCore() {
        lastFailure.reset();
        connection = TransportConnected{++generation};
        current = DesktopTransportState::connected;
        eventsController.add(*connection);
    }

    void disconnectCore() {
        // Without a connection there is no event, so a process that exits before it ever
        // connected, or after close(), causes no disconnect.
        if (!connection)
            return;
        // The event is built before the reset because it carries the generation of the connection
        // that is ending. The state returns to ready, from where connectCore() can connect again.
        const TransportDisconnected event{connection->generation};
        connection.reset();
        current = DesktopTransportState::ready;
        eventsController.add(event);
    }

    void fail(const QString &message) {
        // Only the first failure counts: a repeated one neither replaces lastFailure nor sends a
        // second event.
        if (current == DesktopTransportState::failed || current == DesktopTransportState::closed)
            return;
        current = DesktopTransportState::failed;
        lastFailure = TransportFailed{std::make_exception_ptr(StateError(message)), captureStack()};
        eventsController.add(*lastFailure);
        if (opening)
            opening->fail(lastFailure->error);
    }

    void deliver(const QByteArray &frame) { framesController.add(frame); }
    void deliverJson(const Json &json) { deliver(QByteArray::fromStdString(json.dump())); }

    QCoro::Task<TransportConnected> waitUntilConnected(std::chrono::milliseconds timeout) override {
        // Keeps the transport alive while the coroutine is suspended, even if its other owners let
        // go of it.
        auto self = shared_from_this();
        if (closed())
            throw StateError(QStringLiteral("IPC transport is closed"));
        if (connection)
            co_return *connection;
        // becomeReady() and connectCore() clear lastFailure, so an old failure that has been
        // recovered from is not thrown here.
        if (lastFailure)
            std::rethrow_exception(lastFailure->error);
        // Settled by whichever comes first: a connect or failure event, the end of the event
        // stream in close(), or the time-out. The callbacks hold copies that share one result with
        // this one.
        SharedFuture<TransportConnected> connected;
        StreamSubscription waiting = eventsController.stream().listen(
            [connected](const DesktopTransportEvent &event) mutable {
                if (const auto *c = std::get_if<TransportConnected>(&event))
                    connected.complete(*c);
                else if (const auto *f = std::get_if<TransportFailed>(&event))
                    connected.fail(f->error);
            },
            {}, [connected]() mutable { connected.fail(std::make_exception_ptr(StateError(QStringLiteral("closed")))); });
        // The timer runs on the injected clock, so with a FakeClock the time-out comes only when
        // the test advances it. The subscription and this handle live in the coroutine frame until
        // the wait ends.
        TimerHandle timer = _clock.schedule(timeout, [connected, timeout]() mutable {
            connected.fail(std::make_exception_ptr(
                TimeoutException(QStringLiteral("IPC transport was not connected within %1ms").arg(timeout.count()), timeout)));
        });
        co_return co_await connected;
    }

    QCoro::Task<> send(QString text) override {
        auto self = shared_from_this();
        if (closed())
            throw StateError(QStringLiteral("IPC transport is closed"));
        if (sendError)
            std::rethrow_exception(sendError);
        if (sendHangs) {
            // All hanging sends share the one future in hang. When close() fails it, the error
            // leaves the co_await, so a text that was hanging is not recorded in sent.
            SharedFuture<> never = hang;
            co_await never;
        }
        // Recorded before the callback, so onSend finds its own message in sent and may deliver
        // the answer right from there.
        sent << text;
        if (onSend)
            onSend(text);
    }
    SharedFuture<> hang;

    SharedFuture<> close() override {
        if (!closing) {
            closing.emplace();
            // The state is closed before the streams end, so whoever is told of the end already
            // sees closed(). A second close() gets the same future and repeats none of this.
            current = DesktopTransportState::closed;
            connection.reset();
            eventsController.close();
            framesController.close();
            // Sends still hanging end with the link, as they do on a real one.
            hang.fail(std::make_exception_ptr(StateError(QStringLiteral("IPC transport is closed"))));
            closing->complete();
        }
        return *closing;
    }
};

// A started core process that the test controls: it exits when asked (calling onExit), ignores
// the request (the stop waits out its time-out), or fails to be stopped.
class FakeLease final : public CoreProcessLease {
public:
    enum class Behaviour { exits, ignoresTerm, throws };

    FakeLease(Clock &clock, QString sessionId, qint64 pid) : _clock(clock), _sessionId(std::move(sessionId)), _pid(pid) {}

    Behaviour behaviour = Behaviour::exits;
    std::function<void()> onExit;
    int stops = 0;
    bool exited = false;

    QString sessionId() const override { return _sessionId; }
    CoreProcessOwner owner() const override { return CoreProcessOwner::direct; }
    qint64 pid() const override { return _pid; }
    QCoro::Task<CoreProcessStopResult> stop(std::chrono::milliseconds timeout) override {
        // Counts every request, also one that then throws. The throwing behaviour is tested first
        // and applies even when the process has already exited.
        ++stops;
        if (behaviour == Behaviour::throws)
            throw MessageException(QStringLiteral("stop broke"));
        if (behaviour == Behaviour::ignoresTerm && !exited) {
            co_await sleepFor(_clock, timeout);
            // Read again after the sleep: if the test calls exit() during the wait, the result
            // reports the exit although the request was ignored.
            co_return CoreProcessStopResult{.signalled = true, .exited = exited};
        }
        exit();
        co_return CoreProcessStopResult{.signalled = true, .exited = true};
    }
    // The process ends (on its own or when stopped).
    void exit() {
        if (exited)
            return;
        // Set before the callback, so onExit runs once even if it leads back here or stop()
        // follows a process that ended by itself.
        exited = true;
        if (onExit)
            onExit();
    }

private:
    Clock &_clock;
    QString _sessionId;
    qint64 _pid;
};

// Resolver and launcher in one: resolve() answers with the object itself, which therefore must be
// owned by a shared_ptr.
class FakeLauncher final : public CoreProcessLauncher, public DesktopCoreLauncherResolver,
                           public std::enable_shared_from_this<FakeLauncher> {
public:
    explicit FakeLauncher(Clock &clock) : _clock(clock) {}

    // Every lease handed out is kept here, so a test can still inspect one or end it after the
    // lifecycle has let go of it.
    std::vector<std::shared_ptr<FakeLease>> leases;
    QStringList socketPaths;
    std::exception_ptr startError;
    std::optional<QString> answeredSessionId; // a lease for another session when set
    std::function<void(FakeLease &)> onStart;  // e.g. connect the transport
    FakeLease::Behaviour behaviour = FakeLease::Behaviour::exits;
    qint64 nextPid = 4000;

    QCoro::Task<std::shared_ptr<CoreProcessLauncher>> resolve() override { co_return shared_from_this(); }
    QCoro::Task<std::shared_ptr<CoreProcessLease>> start(QString socketPath, QString sessionId) override {
        // Noted before startError is thrown, so failed attempts show up here too, while they add
        // no lease and use up no process id.
        socketPaths << socketPath;
        if (startError)
            std::rethrow_exception(startError);
        auto lease = std::make_shared<FakeLease>(_clock, answeredSessionId.value_or(sessionId), nextPid++);
        lease->behaviour = behaviour;
        // Stored before onStart runs, so a callback that asks the rig for lease() gets this one.
        leases.push_back(lease);
        if (onStart)
            onStart(*lease);
        co_return lease;
    }

private:
    Clock &_clock;
};

// A lifecycle over fake transports and a fake launcher. By default a stopped process ends its
// connection; the test connects started cores itself (connect()).
struct LifecycleRig {
    // Declared first because the launcher, the transports and the lifecycle refer to it; it is
    // therefore destroyed last.
    FakeClock clock;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>(clock);
    std::vector<std::shared_ptr<FakeTransport>> transports;
    QHash<qint64, qint64> peerPids; // connection generation -> announced process id (current transport)
    // Copied into a transport when it is created, so a change affects only the transports made
    // afterwards.
    bool readyOnOpen = true;
    std::shared_ptr<DesktopCoreLifecycle> lifecycle;
    QList<DesktopCorePhase> phases;
    QList<DesktopCoreFailure> failures;
    StreamSubscription stateSubscription;
    StreamSubscription failureSubscription;

    explicit LifecycleRig(bool disconnectOnExit = true) {
        // The callbacks capture this, so the rig must stay where it was constructed. With
        // disconnectOnExit false a process can end while its connection stays up.
        launcher->onStart = [this, disconnectOnExit](FakeLease &lease) {
            // The transport is looked up when the process exits, not when it starts: the newest
            // one is disconnected.
            if (disconnectOnExit)
                lease.onExit = [this] { transport().disconnectCore(); };
        };
        lifecycle = std::make_shared<DesktopCoreLifecycle>(
            launcher,
            [this] {
                // The count is taken before the push, so the paths run /tmp/core-0.sock,
                // /tmp/core-1.sock and so on, a new one for each transport.
                auto transport = std::make_shared<FakeTransport>(clock, QStringLiteral("/tmp/core-%1.sock").arg(transports.size()));
                transport->readyOnOpen = readyOnOpen;
                transports.push_back(transport);
                // A new transport counts its generations from 1 again. Without the clear, the
                // process id of the old generation 1 would be answered for the new one.
                peerPids.clear();
                return CoreTransportHandle{transport, transport->socketPath,
                                           [this](qint64 generation) -> std::optional<qint64> {
                                               // A generation that was not registered through
                                               // connect() has no known process, which is different
                                               // from the 0 that connect() stores when there is no
                                               // lease.
                                               if (!peerPids.contains(generation))
                                                   return std::nullopt;
                                               return peerPids.value(generation);
                                           }};
            },
            clock);
        stateSubscription = lifecycle->states().listen([this](const DesktopCoreState &state) { phases << state.phase; });
        failureSubscription = lifecycle->failures().listen([this](const DesktopCoreFailure &f) { failures << f; });
    }

    // Valid only once the lifecycle has asked for a transport, since back() on an empty vector is
    // undefined. lease() has no such condition and returns null.
    FakeTransport &transport() { return *transports.back(); }
    std::shared_ptr<FakeLease> lease() { return launcher->leases.empty() ? nullptr : launcher->leases.back(); }

    // The last started core connects, announcing pid (its own when absent).
    void connect(std::optional<qint64> pid = {}) {
        // Registered before connecting, so the id can already be looked up while the connect event
        // is handled. connectCore() raises the generation first, hence the + 1: on a new transport
        // the key is 1.
        peerPids.insert(transport().generation + 1, pid.value_or(lease() ? lease()->pid() : 0));
        transport().connectCore();
        test::drain();
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        test::drain();
    }
    DesktopCorePhase phase() const { return lifecycle->state().phase; }
};

} // namespace coretest
