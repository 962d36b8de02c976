/*
 * Drives the desktop core lifecycle through start, restart and close against the fake launcher,
 * leases and transports of a LifecycleRig. A command goes through submit, which hands back an
 * outcome that fills in later; the test then plays the outside world by connecting, breaking the
 * transport, ending the process or advancing the time. What counts afterwards is the command's
 * outcome, the recorded phases, the number of leases launched and how often each was stopped.
 * Faults in the fakes have to be set up before the command that meets them.
 */
#include "core_test_support.h"

#include "core/desktop_core_lifecycle.h"

#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;
using coretest::ConsoleCapture;
using coretest::FakeLease;
using coretest::LifecycleRig;

namespace {

using CommandOutcome = std::shared_ptr<test::Outcome<CoreLifecycleResult>>;

// The outcome is shared with the running command and may still be pending on return. Draining lets
// the queued work go as far as it can without outside events, so a test can look at leases and
// phases straight after submitting.
CommandOutcome submit(SharedFuture<CoreLifecycleResult> command) {
    auto outcome = test::start<CoreLifecycleResult>(command);
    test::drain(20);
    return outcome;
}

// "applied", "coalesced", "superseded", "pending" or the failure's code.
QString outcomeOf(const CommandOutcome &outcome) {
    // Asked first, because an unfinished command has neither a value nor an error to look at.
    if (!outcome->done)
        return QStringLiteral("pending");
    if (outcome->value)
        return enumName(outcome->value->outcome);
    // The stored exception has to be thrown again to learn its type; only a DesktopCoreFailure has
    // a code to give.
    try {
        std::rethrow_exception(outcome->error);
    } catch (const DesktopCoreFailure &failure) {
        return failure.code();
    } catch (...) {
        return QStringLiteral("<other error>");
    }
}

// Empty when there is no error, which covers a pending command as well as a successful one.
QString failureText(const CommandOutcome &outcome) { return outcome->error ? compactError(outcome->error) : QString(); }

using Phases = QList<DesktopCorePhase>;
constexpr auto idle = DesktopCorePhase::idle;
constexpr auto starting = DesktopCorePhase::starting;
constexpr auto running = DesktopCorePhase::running;
constexpr auto stopping = DesktopCorePhase::stopping;
constexpr auto failed = DesktopCorePhase::failed;
constexpr auto closed = DesktopCorePhase::closed;

} // namespace

// Each test makes its own rig, so lease counts, socket numbers and revisions start afresh.
class DesktopCoreLifecycleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Commands waiting for the same result settle together: the latest one is "applied" and the
    // earlier one "coalesced". Here the second start joins the first, and one process serves both.
    void startRunsOneProcessAndCoalescesRepeatedStarts() {
        LifecycleRig rig;
        QCOMPARE(rig.phase(), idle);
        auto first = submit(rig.lifecycle->start());
        QCOMPARE(rig.phase(), starting);
        // The process is launched before any connection exists; the phase stays at starting until
        // that process connects.
        QCOMPARE(rig.launcher->leases.size(), std::size_t(1));
        QCOMPARE(rig.launcher->socketPaths, QStringList{QStringLiteral("/tmp/core-0.sock")});
        auto second = submit(rig.lifecycle->start());
        QCOMPARE(outcomeOf(first), QStringLiteral("pending"));
        rig.connect();
        QCOMPARE(outcomeOf(first), QStringLiteral("coalesced"));
        QCOMPARE(outcomeOf(second), QStringLiteral("applied"));
        QCOMPARE(rig.phase(), running);
        // The session takes the pid of the launched process and the number of its connection,
        // which is 1 for the first one.
        QCOMPARE(rig.lifecycle->state().session->pid(), rig.lease()->pid());
        QCOMPARE(rig.lifecycle->state().session->generation, 1);

        // A start while running has nothing to do, so it is answered without another connection,
        // launch or change of phase.
        auto third = submit(rig.lifecycle->start());
        QCOMPARE(outcomeOf(third), QStringLiteral("applied"));
        QCOMPARE(rig.launcher->leases.size(), std::size_t(1));
        // The list holds changes only, so the idle phase at the beginning does not appear.
        QCOMPARE(rig.phases, (Phases{starting, running}));
    }

    // A restart asks for a fresh core, and the one being started already is one. It therefore
    // joins that start instead of stopping the process and launching a second.
    void restartWhileStartingIsSatisfiedByThatStart() {
        LifecycleRig rig;
        auto start = submit(rig.lifecycle->start());
        auto restart = submit(rig.lifecycle->restart());
        rig.connect();
        QCOMPARE(outcomeOf(start), QStringLiteral("coalesced"));
        QCOMPARE(outcomeOf(restart), QStringLiteral("applied"));
        QCOMPARE(rig.launcher->leases.size(), std::size_t(1));
    }

    void restartStopsTheRunningCoreAndStartsAFreshOne() {
        LifecycleRig rig;
        submit(rig.lifecycle->start());
        rig.connect();
        // Copied now, since the restart replaces the session in the state.
        const QString firstSession = rig.lifecycle->state().session->id;
        auto restart = submit(rig.lifecycle->restart());
        // By the time submit returns, the old process has been stopped and the new one launched;
        // only the new connection is still awaited.
        QCOMPARE(rig.launcher->leases.front()->stops, 1);
        QCOMPARE(rig.launcher->leases.size(), std::size_t(2));
        rig.connect();
        QCOMPARE(outcomeOf(restart), QStringLiteral("applied"));
        // A restart goes from stopping straight to starting and does not pass through idle.
        QCOMPARE(rig.phases, (Phases{starting, running, stopping, starting, running}));
        QVERIFY(rig.lifecycle->state().session->id != firstSession);
        // The transport was kept, so its connection count runs on and the second session has
        // generation 2.
        QCOMPARE(rig.lifecycle->state().session->generation, 2);
        QCOMPARE(rig.transports.size(), std::size_t(1)); // the end of the connection was reported
        QVERIFY(rig.failures.isEmpty());
    }

    void unreportedEndOfConnectionGetsAFreshTransport() {
        LifecycleRig rig(false); // stopped processes leave their connection standing
        submit(rig.lifecycle->start());
        rig.connect();
        auto restart = submit(rig.lifecycle->restart());
        // The old connection was never reported as ended, so its transport cannot be reused: it is
        // closed and a second one made before the new core connects.
        QCOMPARE(rig.transports.size(), std::size_t(2));
        QVERIFY(rig.transports.front()->closed());
        // The number in the path grows with each transport, so the new core cannot meet the old
        // socket.
        QCOMPARE(rig.launcher->socketPaths.last(), QStringLiteral("/tmp/core-1.sock"));
        rig.connect();
        QCOMPARE(outcomeOf(restart), QStringLiteral("applied"));
        QVERIFY(rig.failures.isEmpty()); // the replaced connection is no crash
    }

    // A close overtakes a start that is still waiting. The start ends as "superseded", which is
    // not a failure, and the process it launched is stopped although it never connected.
    void closeBeforeTheConnectionGivesUpTheStart() {
        LifecycleRig rig;
        auto start = submit(rig.lifecycle->start());
        bool statesEnded = false;
        // The third callback runs when the stream of states ends; the returned subscription is
        // held until the end of the test.
        auto ended = rig.lifecycle->states().listen({}, {}, [&] { statesEnded = true; });
        auto close = submit(rig.lifecycle->close());
        QCOMPARE(outcomeOf(start), QStringLiteral("superseded"));
        QCOMPARE(outcomeOf(close), QStringLiteral("applied"));
        QCOMPARE(rig.lease()->stops, 1);
        QCOMPARE(rig.phase(), closed);
        QVERIFY(rig.transport().closed());
        QVERIFY(statesEnded);
    }

    // Closing is final: later starts and restarts fail with lifecycle_closed and launch nothing,
    // while another close gets the same answer as the first.
    void commandsAfterCloseFailAndCloseAnswersOnce() {
        LifecycleRig rig;
        submit(rig.lifecycle->start());
        rig.connect();
        auto close = submit(rig.lifecycle->close());
        QCOMPARE(outcomeOf(close), QStringLiteral("applied"));
        QCOMPARE(rig.phases, (Phases{starting, running, stopping, closed}));
        auto start = submit(rig.lifecycle->start());
        // Revision 2 counts the start and the close; the refused start does not raise it. The
        // session fields are null because no process is left to name.
        QCOMPARE(failureText(start), QStringLiteral("DesktopCoreFailure(lifecycle_closed, DesktopCorePhase.closed, revision: 2, "
                                                    "session: null, owner: null, pid: null, generation: null, cause: null)"));
        QCOMPARE(outcomeOf(submit(rig.lifecycle->restart())), QStringLiteral("lifecycle_closed"));
        // Not passed through submit, so that the future must be done at once, without a turn of
        // the event loop.
        auto again = rig.lifecycle->close();
        QVERIFY(again.isDone() && !again.hasError());
        QCOMPARE(again.result().outcome, CoreLifecycleOutcome::applied);
        QCOMPARE(rig.launcher->leases.size(), std::size_t(1));
    }

    // The wait for a connection ends at exactly ten seconds: after 9999 ms the start is pending,
    // and one millisecond later it has failed.
    void coreThatNeverConnectsFailsTheStartAfterTenSeconds() {
        LifecycleRig rig;
        auto start = submit(rig.lifecycle->start());
        rig.advance(9999ms);
        QCOMPARE(outcomeOf(start), QStringLiteral("pending"));
        rig.advance(1ms);
        QCOMPARE(outcomeOf(start), QStringLiteral("start_failed"));
        QVERIFY2(failureText(start).endsWith(QStringLiteral("cause: TimeoutException after 0:00:10.000000: Core transport connection timed out)")),
                 qPrintable(failureText(start)));
        // The failure names the phase in which the trouble arose, starting, while the lifecycle
        // itself has already moved on to failed.
        QVERIFY(failureText(start).startsWith(QStringLiteral("DesktopCoreFailure(start_failed, DesktopCorePhase.starting, revision: 1, ")));
        // A process that was launched but never connected is still stopped, so a failed start does
        // not leave it running.
        QCOMPARE(rig.lease()->stops, 1);
        QCOMPARE(rig.phase(), failed);
        QVERIFY(rig.failures.isEmpty()); // a failed start is no crash
    }

    // The setup column picks the part of the rig that misbehaves, and expectedStart is the
    // complete failure text for it.
    void startFailures_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expectedStart");
        QTest::newRow("launch refused") << "launch" << "DesktopCoreFailure(start_failed, DesktopCorePhase.starting, revision: 1, "
                                                       "session: null, owner: null, pid: null, generation: null, "
                                                       "cause: ProcessException: refused)";
        // Here the launcher did answer, only with the wrong session, so this is the one row whose
        // text can name a session, an owner and a pid.
        QTest::newRow("other session") << "session" << "DesktopCoreFailure(session_mismatch, DesktopCorePhase.starting, revision: 1, "
                                                       "session: other, owner: CoreProcessOwner.direct, pid: 4000, generation: null, "
                                                       "cause: null)";
        // A transport that does not become ready has the same ten-second limit as a core that does
        // not connect, but a different message.
        QTest::newRow("never ready") << "ready" << "DesktopCoreFailure(start_failed, DesktopCorePhase.starting, revision: 1, "
                                                   "session: null, owner: null, pid: null, generation: null, "
                                                   "cause: TimeoutException after 0:00:10.000000: Core transport was not ready in time)";
        QTest::newRow("transport fails first") << "transport" << "DesktopCoreFailure(start_failed, DesktopCorePhase.starting, "
                                                                 "revision: 1, session: null, owner: null, pid: null, "
                                                                 "generation: null, cause: Bad state: socket broke)";
    }
    void startFailures() {
        QFETCH(QString, setup);
        QFETCH(QString, expectedStart);
        LifecycleRig rig;
        // These faults are in place before the start, because the launch and the opening of the
        // transport happen inside submit.
        if (setup == u"launch")
            rig.launcher->startError = std::make_exception_ptr(CoreProcessStartException(QStringLiteral("refused"), 1260));
        if (setup == u"session")
            rig.launcher->answeredSessionId = QStringLiteral("other");
        if (setup == u"ready")
            rig.transports.front()->readyOnOpen = false;
        auto start = submit(rig.lifecycle->start());
        if (setup == u"ready")
            rig.advance(10s);
        // This fault comes after submit instead, so it hits a start that is already waiting for
        // its connection.
        if (setup == u"transport") {
            rig.transport().fail(QStringLiteral("socket broke"));
            test::drain();
        }
        QCOMPARE(failureText(start), expectedStart);
        QCOMPARE(rig.phase(), failed);
        // There is no lease when the launch itself was refused.
        if (rig.lease())
            QCOMPARE(rig.lease()->stops, 1); // no process is left behind
        // The launch error sits inside the DesktopCoreFailure as its cause, and the check must
        // still recognise it there.
        if (setup == u"launch")
            QVERIFY(isPolicyBlockedLaunch(start->error));
        QVERIFY(rig.failures.isEmpty());
        // The given-up start leaves nothing waiting on an opening that never ends.
        if (setup == u"ready")
            QCOMPARE(rig.transports.front()->opening->waiterCount(), std::size_t(0));
    }

    void lostRunningCoreIsReportedOnceAndNotRestarted() {
        LifecycleRig rig;
        submit(rig.lifecycle->start());
        rig.connect();
        rig.transport().eventsController.add(TransportDisconnected{7}); // an older connection: ignored
        test::drain();
        QCOMPARE(rig.phase(), running);

        rig.lease()->exit(); // the core ends on its own
        test::drain();
        QCOMPARE(rig.failures.size(), 1);
        QCOMPARE(rig.failures[0].code(), QStringLiteral("unexpected_disconnect"));
        // The connection simply ended, so there is no underlying error to pass on.
        QVERIFY(!rig.failures[0].cause());
        QCOMPARE(rig.failures[0].generation(), std::optional<qint64>(1));
        QCOMPARE(rig.phase(), failed);
        // Long enough for a delayed restart to show itself, if one had been planned.
        rig.advance(60s);
        QCOMPARE(rig.launcher->leases.size(), std::size_t(1)); // stays down
        QCOMPARE(rig.lease()->stops, 1);                       // its lease was cleaned up

        // The failed phase is no dead end: an explicit start launches a new process, and the
        // earlier failure is not reported again.
        auto start = submit(rig.lifecycle->start());
        QCOMPARE(rig.launcher->leases.size(), std::size_t(2));
        rig.connect();
        QCOMPARE(outcomeOf(start), QStringLiteral("applied"));
        QCOMPARE(rig.failures.size(), 1);
    }

    // The server only lets a new peer in once the core's connection is gone, so a new connection
    // generation while running is a lost session, whichever process it comes from.
    void newConnectionWhileRunningIsALostSession() {
        // Two newcomers are tried: a foreign process, 4242, and, where the value is empty, the pid
        // of the running core itself.
        for (const std::optional<qint64> peer : {std::optional<qint64>(4242), std::optional<qint64>()}) {
            LifecycleRig rig(false); // the newcomer's connection outlives the core
            submit(rig.lifecycle->start());
            rig.connect();
            QCOMPARE(rig.phase(), running);
            rig.connect(peer.value_or(rig.lease()->pid()));
            QCOMPARE(rig.failures.size(), 1);
            QCOMPARE(rig.failures[0].code(), QStringLiteral("unexpected_disconnect"));
            QVERIFY(!rig.failures[0].cause());
            // The failure names the lost connection, number 1, and not the one that replaced it.
            QCOMPARE(rig.failures[0].generation(), std::optional<qint64>(1));
            QCOMPARE(rig.phase(), failed);
            QCOMPARE(rig.lease()->stops, 1);

            // The next start does not take the newcomer for its core: it starts over on a fresh transport.
            auto start = submit(rig.lifecycle->start());
            QCOMPARE(rig.transports.size(), std::size_t(2));
            QCOMPARE(rig.launcher->leases.size(), std::size_t(2));
            rig.connect();
            QCOMPARE(outcomeOf(start), QStringLiteral("applied"));
            QCOMPARE(rig.failures.size(), 1);
        }
    }

    // A broken transport is reported apart from a plain disconnect: it has its own code, and the
    // error that broke it is kept as the cause.
    void transportFailureWhileRunningIsReported() {
        LifecycleRig rig;
        submit(rig.lifecycle->start());
        rig.connect();
        rig.transport().fail(QStringLiteral("socket broke"));
        test::drain();
        QCOMPARE(rig.failures.size(), 1);
        QCOMPARE(rig.failures[0].code(), QStringLiteral("transport_failed"));
        QCOMPARE(compactError(rig.failures[0].cause()), QStringLiteral("Bad state: socket broke"));
        QCOMPARE(rig.phase(), failed);
        QCOMPARE(rig.lease()->stops, 1);
        // A transport still failed is replaced by the next start.
        rig.transport().current = DesktopTransportState::failed;
        // The core was stopped when the failure arrived, so this start has no old process to wait
        // for, only the transport to replace.
        auto start = submit(rig.lifecycle->start());
        QCOMPARE(rig.transports.size(), std::size_t(2));
        rig.connect();
        QCOMPARE(outcomeOf(start), QStringLiteral("applied"));
    }

    void processThatIgnoresTerminationIsStoppedAgainByTheNextCommand() {
        LifecycleRig rig;
        // Set on the launcher before the start, so the lease it hands out behaves this way.
        rig.launcher->behaviour = FakeLease::Behaviour::ignoresTerm;
        submit(rig.lifecycle->start());
        rig.connect();
        auto restart = submit(rig.lifecycle->restart());
        rig.advance(9999ms);
        QCOMPARE(outcomeOf(restart), QStringLiteral("pending"));
        rig.advance(1ms);
        // A stop has ten seconds to be confirmed. After that the restart fails and launches
        // nothing, since the old process may still be running.
        QCOMPARE(outcomeOf(restart), QStringLiteral("process_exit_unconfirmed"));
        QVERIFY(failureText(restart).contains(QStringLiteral("DesktopCorePhase.stopping")));
        QVERIFY(failureText(restart).contains(QStringLiteral("generation: 1")));
        QCOMPARE(rig.phase(), failed);

        // The unconfirmed process is remembered, so even a plain start has to stop it first. Until
        // that succeeds, the number of leases stays at one.
        auto start = submit(rig.lifecycle->start());
        QCOMPARE(rig.lease()->stops, 2); // tried again before anything else
        QCOMPARE(rig.launcher->leases.size(), std::size_t(1));
        // The second stop was already sent under the old behaviour, so the change only helps the
        // stop made by the third command.
        rig.lease()->behaviour = FakeLease::Behaviour::exits;
        rig.advance(10s); // this stop still times out; the next one succeeds
        QCOMPARE(outcomeOf(start), QStringLiteral("process_exit_unconfirmed"));
        auto third = submit(rig.lifecycle->start());
        QCOMPARE(rig.launcher->leases.size(), std::size_t(2));
        rig.connect();
        QCOMPARE(outcomeOf(third), QStringLiteral("applied"));
    }

    // Unlike a restart, a close does not fail over a process that will not exit: it waits the ten
    // seconds, then ends as "applied" in the closed phase.
    void closeForgetsAProcessThatDoesNotExit() {
        LifecycleRig rig;
        rig.launcher->behaviour = FakeLease::Behaviour::ignoresTerm;
        submit(rig.lifecycle->start());
        rig.connect();
        auto close = submit(rig.lifecycle->close());
        rig.advance(10s);
        QCOMPARE(outcomeOf(close), QStringLiteral("applied"));
        QCOMPARE(rig.phase(), closed);
    }

    // A stop that throws fails the restart at once, without any waiting, and its error becomes the
    // cause. The close that follows meets the same fake but still ends as "applied".
    void stopErrorsWhileClosingAreTolerated() {
        LifecycleRig rig;
        rig.launcher->behaviour = FakeLease::Behaviour::throws;
        submit(rig.lifecycle->start());
        rig.connect();
        auto restart = submit(rig.lifecycle->restart());
        QCOMPARE(outcomeOf(restart), QStringLiteral("stop_failed"));
        QVERIFY(failureText(restart).endsWith(QStringLiteral("cause: stop broke)")));
        auto close = submit(rig.lifecycle->close());
        QCOMPARE(outcomeOf(close), QStringLiteral("applied"));
    }

    void connectionsFromOtherProcessesAreRefused() {
        LifecycleRig rig;
        // Created before the connection attempts, so that the refusal message is caught.
        ConsoleCapture console;
        auto start = submit(rig.lifecycle->start());
        // Process 1 is not the launched process 4000, so the connection is turned away and the
        // start goes on waiting for the right one.
        rig.connect(1);
        QCOMPARE(rig.phase(), starting);
        QVERIFY(console.has(QStringLiteral("Refused core connection from process 1: the started core is process 4000")));
        rig.connect();
        QCOMPARE(outcomeOf(start), QStringLiteral("applied"));
        // The refused connection used up number 1, so the accepted one is generation 2.
        QCOMPARE(rig.lifecycle->state().session->generation, 2);
    }

    void sessionIdsAndFailureText() {
        // An id is exactly 32 lower-case hex digits, and two calls in a row must not give the same
        // one.
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        const QString a = createCoreSessionId();
        const QString b = createCoreSessionId();
        QVERIFY(hex.match(a).hasMatch() && hex.match(b).hasMatch());
        QVERIFY(a != b);

        // With every field filled, this is the counterpart of the texts above in which missing
        // values print as null.
        const DesktopCoreFailure full({
            .code = QStringLiteral("transport_failed"),
            .phase = DesktopCorePhase::running,
            .revision = 4,
            .sessionId = a,
            .owner = CoreProcessOwner::direct,
            .pid = 77,
            .generation = 2,
            .cause = std::make_exception_ptr(MessageException(QStringLiteral("broken"))),
        });
        QCOMPARE(full.toString(), QStringLiteral("DesktopCoreFailure(transport_failed, DesktopCorePhase.running, revision: 4, "
                                                 "session: %1, owner: CoreProcessOwner.direct, pid: 77, generation: 2, "
                                                 "cause: broken)")
                                      .arg(a));
    }
};

// Runs the slots under a QCoreApplication without a display. The .moc include is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(DesktopCoreLifecycleTest)
#include "desktop_core_lifecycle_test.moc"
