/*
 * Drives the IPC transport through its states and checks the events, data, log lines and errors it
 * gives out. In most tests a fake server stands in for the native library: a pushed frame goes
 * through its stream into the transport, which turns it into an event or a data message for the
 * recorders. By their use here, frame types are 0 ready, 1 connected, 2 disconnected, 3 data, 4
 * error and 5 refusal report. A transport has to be opened before frames can be pushed, and
 * time-outs run on a clock moved by hand. The last tests put a replaceable binding around
 * transports and repeat the main path over the real library.
 */
#include "console_capture.h"
#include "core/desktop_core_transport_binding.h"
#include "core/ipc_core_transport.h"
#include "common/common_print.h"
#include "common/state_error.h"
#include "common/timeout_exception.h"
#include "native_bridge/native_bridge.h"

#include "native_test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace test;
using namespace std::chrono_literals;

namespace {

// Turns an event into one short text, so a whole sequence can be compared as a string list. The
// last branch assumes a failure; std::get throws if a further alternative is added to the variant
// without a branch here.
QString describe(const DesktopTransportEvent &event) {
    if (std::holds_alternative<TransportReady>(event))
        return QStringLiteral("ready");
    if (const auto *c = std::get_if<TransportConnected>(&event))
        return QStringLiteral("connected %1").arg(c->generation);
    if (const auto *d = std::get_if<TransportDisconnected>(&event))
        return QStringLiteral("disconnected %1").arg(d->generation);
    return QStringLiteral("failed: ") + compactError(std::get<TransportFailed>(event).error);
}

struct TransportEventLog : Recorder<DesktopTransportEvent> {
    using Recorder::Recorder;
    // Built anew from the recorded events at each call, so a test can compare it at several points
    // while events keep arriving.
    QStringList texts() const {
        QStringList out;
        for (const auto &e : values)
            out << describe(e);
        return out;
    }
};

// The library's server as the test drives it: frames go out through a stream the test feeds.
struct FakeServer {
    // One entry for each start of the server, which shows both the path used and whether a second
    // open started it again.
    QStringList restartedOn;
    // Null until the transport first starts the server, and replaced at each restart.
    std::shared_ptr<StreamController<QByteArray>> frames;
    QList<QByteArray> sent;
    QList<qint64> closedConnections;
    int stops = 0;
    // While set, a send fails with this error after the message has been recorded.
    std::exception_ptr sendError;
    std::exception_ptr stopError;

    // The message is taken by value, so the coroutine owns its bytes.
    static QCoro::Task<> doSend(FakeServer *server, QByteArray message) {
        server->sent << message;
        if (server->sendError)
            std::rethrow_exception(server->sendError);
        co_return;
    }
    // Counts the stop and ends the frame stream before it raises stopError, so a failing stop
    // still leaves the stream closed.
    static QCoro::Task<> doStop(FakeServer *server) {
        ++server->stops;
        // A stop can come without any start before it, and then there is no stream to close.
        if (server->frames)
            server->frames->close();
        if (server->stopError)
            std::rethrow_exception(server->stopError);
        co_return;
    }

    // The functions capture this fake by pointer, so it must outlive the transport that holds them
    // and must not be moved.
    IpcNativeOperations operations() {
        return {
            [this](const QString &path) {
                // A new controller for each start keeps frames of an earlier run out of the new
                // one.
                restartedOn << path;
                frames = std::make_shared<StreamController<QByteArray>>(StreamMode::single);
                return frames->stream();
            },
            [this](QByteArray message) { return doSend(this, std::move(message)); },
            [this] { return doStop(this); },
            [this](qint64 generation) -> QCoro::Task<> {
                // Only recorded. No disconnected frame comes back, so the transport has to leave
                // its connected state by itself.
                closedConnections << generation;
                co_return;
            },
        };
    }

    // Draining after each frame lets a test check the outcome on the next line. The server must
    // have been started, or there is no stream to add to.
    void push(const QByteArray &f) {
        frames->add(f);
        drain();
    }
};

// A transport opened to ready on a fake server.
struct Opened {
    // Members are destroyed in reverse order, so the recorder and the transport go before the
    // server and the clock they work with. Keep this order.
    FakeClock clock;
    FakeServer server;
    std::shared_ptr<IPCCoreTransport> transport;
    std::unique_ptr<TransportEventLog> events;

    // With false the transport stays unopened, for tests that look at the opening itself or hand
    // it to a binding.
    explicit Opened(bool ready = true) {
        transport = std::make_shared<IPCCoreTransport>(QStringLiteral("/run/test.sock"), server.operations(), clock);
        // The recorder subscribes before the opening, which is why the logs of an opened transport
        // begin with "ready".
        events = std::make_unique<TransportEventLog>(transport->events());
        if (ready) {
            // The opening is started, not awaited: it creates the frame stream and then waits for
            // the ready frame, which can only be pushed afterwards.
            auto opening = start<void>(transport->open());
            server.push(frame(0));
            QVERIFY(opening->done && !opening->error);
        }
    }
};

} // namespace

class IpcCoreTransportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectionsNeedAdmissionWhenRequired() {
        FakeClock clock;
        FakeServer server;
        auto transport = std::make_shared<IPCCoreTransport>(QStringLiteral("/run/test.sock"), server.operations(), clock);
        // Set before any connection arrives. From then on a connection is announced but stays
        // unusable until admitConnection is called with its generation.
        transport->requireAdmission();
        TransportEventLog events(transport->events());
        Recorder<QByteArray> data(transport->frames());
        auto opening = start<void>(transport->open());
        server.push(frame(0));
        QVERIFY(opening->done && !opening->error);

        auto waiting = start<TransportConnected>(transport->waitUntilConnected(5s));
        // The payload is the process id of the connecting side, four bytes with the lowest first.
        server.push(frame(1, le32(777)));
        server.push(frame(3, "from the stranger"));
        QCOMPARE(transport->state(), DesktopTransportState::connected);
        // The state and the event already say connected, but the wait goes on, because it looks
        // for an accepted connection.
        QVERIFY(!waiting->done);
        // Sending fails at once instead of waiting for the admission, and nothing reaches the
        // server.
        auto early = start<void>(transport->send(QStringLiteral("{}")));
        drain();
        QCOMPARE(early->errorText(), QStringLiteral("Bad state: IPC transport has no accepted core connection"));

        // Refused: nothing of it reaches anyone, no disconnected event, the server closes it.
        transport->refuseConnection(1);
        drain();
        QCOMPARE(server.closedConnections, QList<qint64>{1});
        QCOMPARE(transport->state(), DesktopTransportState::ready);
        // A refusal does not end the wait with an error; it stays open for the next connection.
        QVERIFY(!waiting->done);

        server.push(frame(1, le32(888)));
        server.push(frame(3, "hello"));
        transport->admitConnection(1); // stale: changes nothing
        drain();
        QVERIFY(!waiting->done);
        transport->admitConnection(2);
        // Admitting generation 2, the current one, releases the wait.
        QVERIFY(waitDone(waiting, 1000));
        QCOMPARE(waiting->value->generation, 2);
        auto sending = start<void>(transport->send(QStringLiteral("{}")));
        drain();
        QVERIFY(sending->done && !sending->error);
        QCOMPARE(server.sent, QList<QByteArray>{"{}"});
        // The message that came before the admission was held back and is delivered now. The one
        // from the refused connection is gone for good.
        QCOMPARE(data.values, QList<QByteArray>{"hello"});
        QCOMPARE(events.texts(), (QStringList{"ready", "connected 1", "connected 2"}));
        await<void>(transport->close());
    }

    void connectedFrames_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("logLine");
        // 12345 is 0x3039, so its bytes are 39 30 00 00 with the lowest first. The explicit length
        // is needed because a plain C string would end at the first zero byte.
        QTest::newRow("process id") << QByteArray("\x39\x30\x00\x00", 4) << "connected 1" << "[APP] IPC Connected: 12345";
        QTest::newRow("no process id") << QByteArray() << "connected 1" << "[APP] IPC Connected";
        // The process id may be left out, but if it is there it has to be four bytes and not zero.
        // Anything else puts the transport into the failed state.
        QTest::newRow("zero process id") << QByteArray(4, '\0') << "failed: Bad state: Invalid IPC connected frame"
                                         << "[APP] IPC error: Bad state: Invalid IPC connected frame";
        QTest::newRow("two bytes") << QByteArray("\x01\x02", 2) << "failed: Bad state: Invalid IPC connected frame"
                                   << "[APP] IPC error: Bad state: Invalid IPC connected frame";
        QTest::newRow("five bytes") << QByteArray("\x01\x02\x03\x04\x05", 5)
                                    << "failed: Bad state: Invalid IPC connected frame"
                                    << "[APP] IPC error: Bad state: Invalid IPC connected frame";
    }
    void connectedFrames() {
        QFETCH(QByteArray, payload);
        QFETCH(QString, outcome);
        QFETCH(QString, logLine);
        Opened t;
        // Created after the opening, so only what the pushed frame prints is compared.
        ConsoleCapture console;
        t.server.push(frame(1, payload));
        QCOMPARE(t.events->texts(), (QStringList{QStringLiteral("ready"), outcome}));
        QCOMPARE(console.lines, QStringList{logLine});
        // The expected state follows from the outcome column: a text starting with "connected"
        // means connected, the other rows mean failed.
        QCOMPARE(t.transport->state(), outcome.startsWith(QStringLiteral("connected")) ? DesktopTransportState::connected
                                                                                        : DesktopTransportState::failed);
    }

    void generationsCountConnections() {
        Opened t;
        ConsoleCapture console;
        t.server.push(frame(2)); // no connection: nothing happens
        QVERIFY(console.lines.isEmpty());
        // The first connection gets number 1, and the number goes up with each connected frame,
        // never back on a disconnect.
        t.server.push(frame(1));
        t.server.push(frame(2));
        QCOMPARE(t.transport->state(), DesktopTransportState::ready);
        t.server.push(frame(1));
        t.server.push(frame(1)); // a new connection replaces the one known, without a disconnect
        QCOMPARE(t.events->texts(), (QStringList{"ready", "connected 1", "disconnected 1", "connected 2", "connected 3"}));
        QCOMPARE(console.lines, (QStringList{"[APP] IPC Connected", "[APP] IPC Disconnected", "[APP] IPC Connected",
                                             "[APP] IPC Connected"}));
        // A connection is already there, so the wait ends with the current number and the clock
        // need not move.
        auto waited = await<TransportConnected>(t.transport->waitUntilConnected(1s));
        QCOMPARE(waited->value->generation, 3);
    }

    void dataFramesReachTheDataStream() {
        Opened t;
        Recorder<QByteArray> data(t.transport->frames());
        ConsoleCapture console;
        // Without required admission data is passed on even though no connected frame came before
        // it.
        t.server.push(frame(3, "{\"id\":\"1\"}"));
        t.server.push(QByteArray()); // ignored
        // Unlike the empty frame above, this one has a type and no payload, so it arrives as an
        // empty message.
        t.server.push(frame(3));
        // An unknown type is logged and otherwise ignored, without failing the transport.
        t.server.push(frame(9, "x"));
        // A refusal report of the server is logged as it is; nothing else changes.
        t.server.push(frame(5, "Refused core connection from process 7: not started by this client"));
        QCOMPARE(data.values, (QList<QByteArray>{"{\"id\":\"1\"}", QByteArray()}));
        QCOMPARE(console.lines, (QStringList{"[APP] IPC unknown frame type: 9",
                                             "[APP] Refused core connection from process 7: not started by this client"}));
        QCOMPARE(t.transport->state(), DesktopTransportState::ready);
        QCOMPARE(t.events->texts(), QStringList{"ready"});
    }

    void openTimesOutWithoutReadyFrame() {
        Opened t(false);
        auto opening = start<void>(t.transport->open());
        QCOMPARE(t.transport->state(), DesktopTransportState::starting);
        // The server is started within the call to open, before the wait for the ready frame.
        QCOMPARE(t.server.restartedOn, QStringList{"/run/test.sock"});
        // One millisecond short of the limit of 10000, so the next step shows the exact moment of
        // the time-out.
        t.clock.advance(9999ms);
        drain();
        QVERIFY(!opening->done);
        t.clock.advance(1ms);
        drain();
        QVERIFY(opening->done);
        try {
            // Thrown again to check the type and the duration it carries, which the text alone
            // would not prove.
            std::rethrow_exception(opening->error);
        } catch (const TimeoutException &e) {
            QCOMPARE(e.duration(), 10000ms);
        } catch (...) {
            QFAIL("not a time-out");
        }
        QCOMPARE(t.transport->state(), DesktopTransportState::failed);
        QCOMPARE(t.events->values.size(), 1);
        QCOMPARE(t.events->texts()[0],
                 QStringLiteral("failed: TimeoutException after 0:00:10.000000: IPC server was not ready within 10000ms"));
        QVERIFY(!t.server.frames->hasListener()); // the frame subscription is gone

        auto again = await<void>(t.transport->open()); // the same, failed opening
        QCOMPARE(again->errorText(), opening->errorText());
        // A failed opening is remembered: the second call gives the same error and does not start
        // the server again.
        QCOMPARE(t.server.restartedOn.size(), 1);
    }

    void openFailsOnErrorFrame() {
        Opened t(false);
        auto opening = start<void>(t.transport->open());
        // The byte ff is not valid UTF-8. It is replaced by U+FFFD, so the rest of the message
        // stays readable.
        t.server.push(frame(4, "bind failed: \xff"));
        QVERIFY(opening->done);
        QCOMPARE(opening->errorText(), QStringLiteral("Bad state: IPC error: bind failed: \uFFFD"));
        QCOMPARE(t.events->texts(), QStringList{"failed: Bad state: IPC error: bind failed: \uFFFD"});
        // An error frame during the opening ends the subscription as well, just like the time-out.
        QVERIFY(!t.server.frames->hasListener());
    }

    void failuresAndRecovery() {
        Opened t;
        t.server.push(frame(4, "boom"));
        t.server.push(frame(4, "again")); // already failed: nothing new
        QCOMPARE(t.transport->state(), DesktopTransportState::failed);
        QCOMPARE(t.events->texts(), (QStringList{"ready", "failed: Bad state: IPC error: boom"}));

        // On a failed transport the wait does not run down its second; it ends at once with the
        // stored error.
        auto waited = await<TransportConnected>(t.transport->waitUntilConnected(1s));
        QCOMPARE(waited->errorText(), QStringLiteral("Bad state: IPC error: boom"));

        // A later ready frame clears the failure; a connection then ends the wait.
        t.server.push(frame(0));
        QCOMPARE(t.transport->state(), DesktopTransportState::ready);
        auto waiting = start<TransportConnected>(t.transport->waitUntilConnected(1s));
        drain();
        QVERIFY(!waiting->done);
        t.server.push(frame(1));
        QVERIFY(waiting->done);
        QCOMPARE(waiting->value->generation, 1);

        // A wait with nothing happening times out.
        t.server.push(frame(2));
        // The disconnect before this line is needed: with a live connection the wait would end at
        // once instead of timing out.
        auto idle = start<TransportConnected>(t.transport->waitUntilConnected(500ms));
        t.clock.advance(500ms);
        drain();
        QVERIFY(idle->done);
        QVERIFY2(idle->errorText().startsWith(QStringLiteral("TimeoutException")), qPrintable(idle->errorText()));
    }

    void frameStreamEndAndError() {
        {
            Opened t;
            t.server.push(frame(1));
            t.server.frames->close();
            drain();
            // When the stream ends during a connection, listeners first get the disconnect and
            // then the failure, so each side can be handled in that order.
            QCOMPARE(t.events->texts(), (QStringList{"ready", "connected 1", "disconnected 1",
                                                     "failed: Bad state: IPC server stopped unexpectedly"}));
            QCOMPARE(t.transport->state(), DesktopTransportState::failed);
        }
        {
            Opened t;
            t.server.frames->addError(std::make_exception_ptr(NativeException(QStringLiteral("stream broke"))));
            drain();
            // There was no connection this time, so the failure stands alone, with the error of
            // the stream unchanged.
            QCOMPARE(t.events->texts(), (QStringList{"ready", "failed: stream broke"}));
        }
    }

    void sendAndClose() {
        Opened t;
        Recorder<QByteArray> data(t.transport->frames());
        auto sent = await<void>(t.transport->send(QStringLiteral("{\"k\":\"é\"}")));
        QVERIFY(sent->done && !sent->error);
        // The text goes out as UTF-8 without any framing added by the transport.
        QCOMPARE(t.server.sent, QList<QByteArray>{"{\"k\":\"é\"}"});
        t.server.sendError = std::make_exception_ptr(NativeException(QStringLiteral("cannot send: no core is connected")));
        auto unsent = await<void>(t.transport->send(QStringLiteral("{}")));
        // An error of the server reaches the caller as it is, without a wrapper.
        QCOMPARE(unsent->errorText(), QStringLiteral("cannot send: no core is connected"));

        t.server.push(frame(1));
        t.server.stopError = std::make_exception_ptr(NativeException(QStringLiteral("stop failed")));
        auto closing = await<void>(t.transport->close());
        QCOMPARE(closing->errorText(), QStringLiteral("stop failed")); // raised after the clean-up
        QCOMPARE(t.transport->state(), DesktopTransportState::closed);
        // The connection is forgotten even though stopping the server failed.
        QVERIFY(!t.transport->currentConnection());
        drain();
        QVERIFY(t.events->done);
        QVERIFY(data.done);
        QCOMPARE(t.events->texts(), (QStringList{"ready", "connected 1"})); // no disconnect on close
        auto again = await<void>(t.transport->close());
        // The second close repeats the stored outcome, error included, without stopping the server
        // twice.
        QCOMPARE(again->errorText(), QStringLiteral("stop failed"));
        QCOMPARE(t.server.stops, 1);

        // After closing, both sending and opening are refused; a closed transport cannot be opened
        // again.
        for (const auto &outcome : {await<void>(t.transport->send(QStringLiteral("{}"))),
                                    await<void>(t.transport->open())})
            QCOMPARE(outcome->errorText(), QStringLiteral("Bad state: IPC transport is closed"));
        auto waited = await<TransportConnected>(t.transport->waitUntilConnected(1s));
        QCOMPARE(waited->errorText(), QStringLiteral("Bad state: IPC transport is closed"));
    }

    void bindingReplacesTransports() {
        Opened first;
        auto binding = std::make_shared<DesktopCoreTransportBinding>(first.transport);
        // The recorders listen to the binding, not to one transport, so they keep working across
        // each replacement.
        TransportEventLog events(binding->events());
        Recorder<QByteArray> data(binding->frames());
        // The transport became ready before the binding existed, so the binding's log starts with
        // this connection.
        first.server.push(frame(1));
        first.server.push(frame(3, "a"));
        QCOMPARE(binding->state(), DesktopTransportState::connected);

        // Replacing a connected transport reports it; the old one is closed.
        Opened second(false);
        // The new transport is handed over unopened, and replace does not open it; that takes the
        // separate call to open below.
        auto replaced = await<void>(binding->replace(second.transport));
        QVERIFY2(!replaced->error, qPrintable(replaced->errorText()));
        QCOMPARE(first.transport->state(), DesktopTransportState::closed);
        // Both pointers are brought to the common base type for the comparison.
        QCOMPARE(binding->current(), std::static_pointer_cast<DesktopCoreTransport>(second.transport));

        auto opening = start<void>(binding->open());
        second.server.push(frame(0));
        second.server.push(frame(3, "b"));
        QVERIFY(opening->done && !opening->error);
        // The replaced connection shows up as a failure, not as a disconnect, so whoever relied on
        // it learns that it is lost.
        QCOMPARE(events.texts(), (QStringList{"connected 1", "failed: Bad state: Connected IPC transport was replaced",
                                              "ready"}));
        QCOMPARE(data.values, (QList<QByteArray>{"a", "b"}));

        // Replacing a transport that is only ready reports nothing.
        Opened third(false);
        QVERIFY(!await<void>(binding->replace(third.transport))->error);
        // Still the three events from above, since no connection was lost.
        QCOMPARE(events.values.size(), 3);

        auto closed = await<void>(binding->close());
        QVERIFY(closed->done && !closed->error);
        // Closing the binding also closes the transport it holds, even one that was never opened.
        QCOMPARE(third.transport->state(), DesktopTransportState::closed);
        drain();
        QVERIFY(events.done && data.done);
        Opened fourth(false);
        // A closed binding takes no new transport.
        auto refused = await<void>(binding->replace(fourth.transport));
        QCOMPARE(refused->errorText(), QStringLiteral("Bad state: IPC transport binding is closed"));
    }

    void overTheRealLibrary() {
        // The library is initialised for the whole process, so this must not be done a second
        // time.
        if (!NativeBridge::isInitialised()) {
            auto init = await<void>(NativeBridge::init());
            QVERIFY2(!init->error, qPrintable(init->errorText()));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("OstrelSocket_7.sock"));
        // No operations and no clock are given, so the transport uses its defaults, the real
        // library and real time.
        auto binding = std::make_shared<DesktopCoreTransportBinding>(std::make_shared<IPCCoreTransport>(path));
        TransportEventLog events(binding->events());
        Recorder<QByteArray> data(binding->frames());

        auto opened = await<void>(binding->open());
        QVERIFY2(!opened->error, qPrintable(opened->errorText()));
        QCOMPARE(binding->state(), DesktopTransportState::ready);

        // Plays the other end of the socket, connecting as the core would.
        FakeCore core;
        QVERIFY(core.connectTo(path));
        auto connected = await<TransportConnected>(binding->waitUntilConnected(5s));
        QVERIFY2(!connected->error, qPrintable(connected->errorText()));
        QCOMPARE(connected->value->generation, 1);

        QVERIFY(core.send("{\"id\":\"1\",\"result\":true}"));
        // The bytes cross a real socket, so their arrival has to be waited for, unlike with the
        // fake server.
        QTRY_COMPARE(data.values, QList<QByteArray>{"{\"id\":\"1\",\"result\":true}"});
        // Started without waiting, so that the core can read the message before the end of the
        // send is checked.
        auto sent = start<void>(binding->send(QStringLiteral("{\"id\":\"2\",\"method\":\"getIsInit\"}")));
        QCOMPARE(core.read().value_or(QByteArray()), QByteArray("{\"id\":\"2\",\"method\":\"getIsInit\"}"));
        QVERIFY(waitDone(sent) && !sent->error);

        core.disconnect();
        // Wait for the disconnect before connecting again. A new connection seen first would
        // replace the old one without a disconnected event, and the expected list would not match.
        QTRY_COMPARE(binding->state(), DesktopTransportState::ready);
        QVERIFY(core.connectTo(path));
        QTRY_COMPARE(events.texts(), (QStringList{"ready", "connected 1", "disconnected 1", "connected 2"}));

        // A fresh transport in place of the connected one: the server restarts on the same path.
        auto replaced = await<void>(binding->replace(std::make_shared<IPCCoreTransport>(path)));
        QVERIFY2(!replaced->error, qPrintable(replaced->errorText()));
        // The old core must see its connection closed before the new transport is opened on the
        // same path.
        QVERIFY(core.closedByServer());
        QVERIFY(!await<void>(binding->open())->error);
        QVERIFY(core.connectTo(path));
        auto reconnected = await<TransportConnected>(binding->waitUntilConnected(5s));
        // The count belongs to the transport, not to the binding, so a fresh transport starts at 1
        // again.
        QCOMPARE(reconnected->value->generation, 1);
        // Four events from before the replacement, then the failure, ready and the new connection
        // make seven.
        QTRY_COMPARE(events.values.size(), 7);
        QCOMPARE(events.texts().mid(4), (QStringList{"failed: Bad state: Connected IPC transport was replaced",
                                                     "ready", "connected 1"}));

        auto closed = await<void>(binding->close());
        QVERIFY2(!closed->error, qPrintable(closed->errorText()));
        QCOMPARE(binding->state(), DesktopTransportState::closed);
        // Closing also removes the socket file, so nothing is left at the path.
        QVERIFY(!QFile::exists(path));
        QVERIFY(core.closedByServer());
        auto late = await<void>(binding->send(QStringLiteral("{}")));
        QCOMPARE(late->errorText(), QStringLiteral("Bad state: IPC transport is closed"));
    }
};

QTEST_GUILESS_MAIN(IpcCoreTransportTest)
#include "ipc_core_transport_test.moc"
