/*
 * Drives CoreRpcClient over a fake transport and a fake clock, and checks numbering, answers,
 * timeouts, link failures and closing. A call made through the fixture goes to the transport,
 * where its text can be read in sent; frames handed to the transport come back through the client
 * as answers or as events for CoreEventManager. Time passes only through clock.advance, and
 * test::drain must follow for the woken coroutines to run. A call ends in one of three ways: with
 * a JSON value, with an error, or with an empty optional after a timeout.
 */
#include "core_test_support.h"

#include "core/core_event_manager.h"
#include "core/core_rpc_client.h"

#include <QTest>

using namespace std::chrono_literals;
using coretest::ConsoleCapture;
using coretest::FakeTransport;

namespace {

using CallOutcome = std::shared_ptr<test::Outcome<std::optional<Json>>>;

// The order of the members matters: the transport and the client are given the clock, and the
// client also gets a pointer to events. Destruction runs in reverse, so the client member goes
// before the things it was given.
struct RpcFixture {
    FakeClock clock;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>(clock);
    CoreEventManager events;
    std::shared_ptr<CoreRpcClient> client = std::make_shared<CoreRpcClient>(transport, clock, &events);

    // Drained before returning, so on a connected link the request is already in sent. Without
    // arguments the request carries null, and without a timeout the client picks its own.
    CallOutcome call(CoreMethod method, Json arguments = {}, std::optional<std::chrono::milliseconds> timeout = {}) {
        auto outcome = test::start<std::optional<Json>>(client->invoke(method, std::move(arguments), timeout));
        test::drain();
        return outcome;
    }
    void answer(const Json &json) {
        transport->deliverJson(json);
        test::drain();
    }
    // Ends what a test left running (calls waiting for an answer or for the link), so that no
    // coroutine outlives the test.
    ~RpcFixture() {
        const SharedFuture<> clientClosed = client->close();
        const SharedFuture<> linkClosed = transport->close();
        // Runs in the destructor body, while the members still exist, so the coroutines woken by
        // the two closes can finish using them.
        test::drain();
    }
};

// The answer's JSON text, or "<none>" when nothing came.
QString answerOf(const CallOutcome &outcome) {
    // There are two levels: the outer value is missing while the call runs or when it failed, and
    // the inner one is missing after a timeout. Both give the same text here.
    if (!outcome->value || !outcome->value->has_value())
        return QStringLiteral("<none>");
    return QString::fromStdString((*outcome->value)->dump());
}

// The outcome must hold an error: rethrowing a null exception pointer is undefined.
QString codeOf(const CallOutcome &outcome) {
    try {
        std::rethrow_exception(outcome->error);
    } catch (const CoreMethodException &e) {
        return e.code();
    } catch (...) {
        return QStringLiteral("<not a core error>");
    }
}

struct RecordingListener final : CoreEventListener {
    QStringList seen;
    bool throwOnLog = false;
    void onDelay(const Delay &delay) override { seen << QStringLiteral("delay ") + delay.name; }
    void onLog(const Log &log) override {
        // Throws before recording, so a failed delivery leaves no trace in seen.
        if (throwOnLog)
            throw MessageException(QStringLiteral("listener broke"));
        seen << QStringLiteral("log ") + log.payload;
    }
    void onRequest(const TrackerInfo &info) override { seen << QStringLiteral("request ") + info.id; }
    void onLoaded(const QString &name) override { seen << QStringLiteral("loaded ") + name; }
    void onCrash(const QString &message) override { seen << QStringLiteral("crash ") + message; }
    void onGeoUpdate(const QString &type, bool updating, bool skipped, const std::optional<QString> &error) override {
        // The flags are written as 1 or 0 and a missing error as a dash, so an update in progress
        // reads "geo GEOIP 1 0 -".
        seen << QStringLiteral("geo %1 %2 %3 %4").arg(type).arg(updating).arg(skipped).arg(error.value_or(QStringLiteral("-")));
    }
};

// The frame the core sends for events: a method and arguments but no id.
Json callback(const Json &arguments) { return Json{{"method", "message"}, {"arguments", arguments}}; }

} // namespace

class CoreRpcClientTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void numbersRequestsAndMatchesAnswers() {
        RpcFixture f;
        f.transport->connectCore();
        auto first = f.call(CoreMethod::getIsInit);
        auto second = f.call(CoreMethod::changeProxy, Json{{"group-name", "G"}, {"proxy-name", "P"}});
        QCOMPARE(f.transport->sent.size(), 2);
        // Ids are texts counted up from 1 for each client; the tests below rely on their first
        // call having id 1.
        QCOMPARE(f.transport->sent[0], QStringLiteral(R"({"id":"1","method":"getIsInit","arguments":null})"));
        QCOMPARE(f.transport->sent[1],
                 QStringLiteral(R"({"id":"2","method":"changeProxy","arguments":{"group-name":"G","proxy-name":"P"}})"));

        // Answered in reverse order, so the match has to come from the id and not from the order
        // of arrival.
        f.answer({{"id", "2"}, {"result", ""}});
        QVERIFY(second->done && !first->done);
        QCOMPARE(answerOf(second), QStringLiteral(R"("")"));
        f.answer({{"id", "1"}, {"result", true}});
        QCOMPARE(answerOf(first), QStringLiteral(R"(true)"));
        QCOMPARE(f.client->pendingCount(), std::size_t(0));
    }

    void responseShapes_data() {
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("expected"); // "value <json>" or "error <code>"
        // An error counts only when it is an object. A text or a number in that place is ignored
        // and the result is used.
        QTest::newRow("error wins over result")
            << R"({"id":"1","result":5,"error":{"code":"bad","message":"no","details":{"x":1}}})" << "error bad";
        QTest::newRow("text error is no error") << R"({"id":"1","result":5,"error":"oops"})" << "value 5";
        QTest::newRow("number error is no error") << R"({"id":"1","result":[1],"error":7})" << "value [1]";
        // A missing result ends the call with JSON null, which is a value, unlike the empty
        // optional of a timeout.
        QTest::newRow("missing result is null") << R"({"id":"1"})" << "value null";
    }
    void responseShapes() {
        QFETCH(QString, response);
        QFETCH(QString, expected);
        RpcFixture f;
        f.transport->connectCore();
        auto outcome = f.call(CoreMethod::getConfig);
        f.transport->deliver(response.toUtf8());
        test::drain();
        QVERIFY(outcome->done);
        if (outcome->error)
            QCOMPARE(QStringLiteral("error ") + codeOf(outcome), expected);
        else
            QCOMPARE(QStringLiteral("value ") + QString::fromStdString((*outcome->value)->dump()), expected);
    }

    void coreErrorKeepsCodeMessageAndDetails() {
        RpcFixture f;
        f.transport->connectCore();
        auto outcome = f.call(CoreMethod::validateConfig);
        f.answer({{"id", "1"}, {"result", nullptr}, {"error", {{"code", "bad"}, {"message", "no"}, {"details", {{"x", 1}}}}}});
        // The details object is kept as JSON and appears in the error text in compact form.
        QCOMPARE(compactError(outcome->error), QStringLiteral(R"(CoreMethodException(bad, no, {"x":1}))"));
        // An error answered by the core itself is logged as a warning; a failed link, tested
        // further down, is logged only at debug level.
        QCOMPARE(coreFailureLogLevel(outcome->error), LogLevel::warning);
    }

    void malformedFramesAreLoggedAndDropped() {
        RpcFixture f;
        ConsoleCapture console;
        f.transport->connectCore();
        auto outcome = f.call(CoreMethod::getIsInit);
        // Each frame is bad in its own way: no JSON, an array, an unknown method, an error without
        // a code, and a byte that is not UTF-8. The last two carry the id of the open call and
        // still must not end it.
        for (const char *frame : {"not json", "[1,2]", R"({"method":"nope"})", R"({"id":"1","error":{"message":"m"}})",
                                  "{\"id\":\"1\",\"result\":\"\xff\"}"})
            f.transport->deliver(QByteArray(frame));
        test::drain();
        QVERIFY(!outcome->done);
        // One line for each of the five frames, so none is dropped silently and none is reported
        // twice.
        QCOMPARE(console.lines.filter(QStringLiteral("[APP] Failed to parse transport data: ")).size(), 5);
        QVERIFY(console.has(QStringLiteral("Failed to parse transport data: FormatException: Core transport data is not an object")));
        f.answer({{"id", "1"}, {"result", false}});
        QCOMPARE(answerOf(outcome), QStringLiteral(R"(false)"));
    }

    void callbacksBecomeEvents() {
        RpcFixture f;
        ConsoleCapture console;
        RecordingListener listener;
        f.events.addListener(&listener);
        f.transport->connectCore();
        auto pending = f.call(CoreMethod::getIsInit);

        // A callback with an id is still a callback; it does not answer the call with that id.
        f.answer({{"id", "1"}, {"method", "message"}, {"arguments", {{"type", "loaded"}, {"data", "prov"}}}});
        // One frame may carry a list of events. The bare 7 and the unknown type are skipped
        // without stopping the entries after them, and together they leave a single parse failure
        // in the log.
        f.answer(callback(Json::array({{{"type", "crash"}, {"data", "a"}},
                                       7,
                                       {{"type", "nonsense"}, {"data", 1}},
                                       {{"type", "log"}, {"data", {{"LogLevel", "warning"}, {"Payload", "hi"}}}},
                                       {{"type", "delay"}, {"data", {{"name", "P"}, {"url", "u"}, {"value", 10}}}}})));
        // A callback whose method is not message is logged by name and reaches no listener.
        f.answer({{"method", "startLog"}, {"arguments", nullptr}});
        QVERIFY(!pending->done);
        QCOMPARE(listener.seen, (QStringList{"loaded prov", "crash a", "log hi", "delay P"}));
        QCOMPARE(console.lines.filter(QStringLiteral("[APP] Unable to parse Core event: ")).size(), 1);
        QVERIFY(console.has(QStringLiteral("Unknown core callback method: startLog")));
        // The listener is destroyed before the fixture, whose destructor still runs queued work,
        // so its pointer has to be taken out first.
        f.events.removeListener(&listener);
    }

    void listenerFailuresDoNotStopDelivery() {
        CoreEventManager events;
        ConsoleCapture console;
        RecordingListener broken, healthy;
        broken.throwOnLog = true;
        events.addListener(&broken);
        events.addListener(&healthy);
        events.addListener(&healthy); // registered twice: called twice
        events.sendEvent(CoreEvent{.type = CoreEventType::log, .data = Json{{"Payload", "x"}}});
        // skipped is left out here and reaches the listeners as false, so the event is recorded as
        // "geo GEOIP 1 0 -".
        events.sendEvent(CoreEvent{.type = CoreEventType::geoUpdate, .data = Json{{"type", "GEOIP"}, {"updating", true}}});
        // Without updating, this event cannot be delivered. The failure is logged for each
        // registration: once for broken and twice for healthy, which makes the 3 expected below.
        // The loaded event with a number as its data gives 3 in the same way.
        events.sendEvent(CoreEvent{.type = CoreEventType::geoUpdate, .data = Json{{"type", "ASN"}, {"skipped", true}}});
        events.sendEvent(CoreEvent{.type = CoreEventType::loaded, .data = Json(5)});
        QVERIFY(healthy.seen.isEmpty()); // delivery waits for a later loop turn
        test::drain();
        QCOMPARE(healthy.seen, (QStringList{"log x", "log x", "geo GEOIP 1 0 -", "geo GEOIP 1 0 -"}));
        QVERIFY(console.has(QStringLiteral("Unable to dispatch Core event log: listener broke")));
        QCOMPARE(console.lines.filter(QStringLiteral("[APP] Unable to dispatch Core event geoUpdate: ")).size(), 3);
        QCOMPARE(console.lines.filter(QStringLiteral("[APP] Unable to dispatch Core event loaded: ")).size(), 3);

        events.removeListener(&healthy); // one registration, the earliest
        events.sendEvent(CoreEvent{.type = CoreEventType::crash, .data = Json("gone")});
        test::drain();
        QCOMPARE(healthy.seen.last(), QStringLiteral("crash gone"));
        // Four entries from before plus one: with one registration left, the crash is recorded
        // once.
        QCOMPARE(healthy.seen.size(), 5);
    }

    // The link is never connected, so the wait for a connection counts against the timeout as
    // well. The call ends without an error and with an empty optional, and nothing is sent even
    // later.
    void withoutConnectionTheCallTimesOutAfterTenSeconds() {
        RpcFixture f;
        ConsoleCapture console;
        auto outcome = f.call(CoreMethod::getTraffic, Json(true));
        f.clock.advance(9999ms);
        test::drain();
        QVERIFY(!outcome->done);
        f.clock.advance(1ms);
        test::drain();
        QVERIFY(outcome->done && !outcome->error);
        QVERIFY(!outcome->value->has_value());
        QVERIFY(console.has(QStringLiteral("Core method getTraffic timed out after 10000ms")));
        QVERIFY(f.transport->sent.isEmpty());
        QCOMPARE(f.client->pendingCount(), std::size_t(0));
    }

    void answersToOtherCallsExtendTheWaitUpToTheHardLimit() {
        RpcFixture f;
        ConsoleCapture console;
        f.transport->connectCore();
        // The hard limit is the timeout plus an allowance: 30 s on top of 180 s and of 30 s, but
        // only 10 s on top of 2 s.
        QCOMPARE(CoreRpcClient::hardLimit(180s), 210s);
        QCOMPARE(CoreRpcClient::hardLimit(30s), 60s);
        QCOMPARE(CoreRpcClient::hardLimit(2s), 12s);
        auto outcome = f.call(CoreMethod::getProxies, {}, 30s);
        // The answers at 10, 20, 30, 40 and 50 s each restart the 30 s wait, although their id
        // matches no call. Without them the call would have ended at 30 s.
        for (int i = 0; i < 5; ++i) {
            f.clock.advance(10s);
            f.answer({{"id", "999"}, {"result", nullptr}}); // an answer to some other call
        }
        // This reaches 59.999 s. The last answer would allow a wait until 80 s, but the hard limit
        // of 30 + 30 s ends the call at 60 s, which is also the time the log line names.
        f.clock.advance(9999ms);
        test::drain();
        QVERIFY(!outcome->done);
        f.clock.advance(1ms);
        test::drain();
        QVERIFY(outcome->done && !outcome->error && !outcome->value->has_value());
        QVERIFY(console.has(QStringLiteral("Core method getProxies timed out after 60000ms")));

        // A late answer is dropped.
        f.answer({{"id", "1"}, {"result", 1}});
        QCOMPARE(f.client->pendingCount(), std::size_t(0));
    }

    void silentCoreTimesOutAfterOneTimeout() {
        RpcFixture f;
        ConsoleCapture console;
        f.transport->connectCore();
        auto outcome = f.call(CoreMethod::getMemory, {}, 30s);
        // No other answers arrive here, so the plain 30 s apply and the hard limit of 60 s plays
        // no part.
        f.clock.advance(29999ms);
        test::drain();
        QVERIFY(!outcome->done);
        f.clock.advance(1ms);
        test::drain();
        QVERIFY(outcome->done && !outcome->value->has_value());
        QVERIFY(console.has(QStringLiteral("Core method getMemory timed out after 30000ms")));
    }

    void hangingSendTimesOut() {
        RpcFixture f;
        ConsoleCapture console;
        f.transport->connectCore();
        // The send never finishes, so the timeout must cover the sending too and not start only
        // once the request is out.
        f.transport->sendHangs = true;
        auto outcome = f.call(CoreMethod::getIsInit, {}, 5s);
        f.clock.advance(5s);
        test::drain();
        QVERIFY(outcome->done && !outcome->value->has_value());
        QVERIFY(console.has(QStringLiteral("Core method getIsInit timed out after 5000ms")));
    }

    void linkFailuresFailPendingCalls() {
        RpcFixture f;
        f.transport->connectCore();
        auto a = f.call(CoreMethod::getProxies);
        auto b = f.call(CoreMethod::getMemory);
        // Calls that are waiting for an answer fail at once when the link drops, without any time
        // passing on the clock.
        f.transport->disconnectCore();
        test::drain();
        QVERIFY(a->done && b->done);
        QCOMPARE(compactError(a->error), QStringLiteral("CoreMethodException(transport_disconnected, Core transport disconnected, null)"));
        QCOMPARE(codeOf(b), QStringLiteral("transport_disconnected"));
        QCOMPARE(coreFailureLogLevel(a->error), LogLevel::debug);
        f.answer({{"id", "1"}, {"result", 1}}); // dropped
        QCOMPARE(f.client->pendingCount(), std::size_t(0));

        // Calls made afterwards wait for the next connection.
        auto c = f.call(CoreMethod::getIsInit);
        // Still two requests sent: the new call is held back, and goes out by itself as the third
        // when the core connects again.
        QVERIFY(!c->done && f.transport->sent.size() == 2);
        f.transport->connectCore();
        test::drain();
        QCOMPARE(f.transport->sent.size(), 3);
        // A broken link gives transport_error with the cause in the details, while an ordinary
        // disconnect gives transport_disconnected and no details.
        f.transport->fail(QStringLiteral("socket broke"));
        test::drain();
        QCOMPARE(compactError(c->error),
                 QStringLiteral("CoreMethodException(transport_error, Core transport failed, Bad state: socket broke)"));

        QCOMPARE(f.client->pendingCount(), std::size_t(0));
    }

    void failedLinkWithoutConnectionFailsCallsAtOnce() {
        RpcFixture f;
        // The transport has failed for good before the call, so there is no connection to wait for
        // and the call fails without the clock moving.
        f.transport->fail(QStringLiteral("socket broke"));
        auto outcome = f.call(CoreMethod::getIsInit);
        QCOMPARE(compactError(outcome->error),
                 QStringLiteral("CoreMethodException(transport_error, Unable to send getIsInit to Core, Bad state: socket broke)"));
        QCOMPARE(f.client->pendingCount(), std::size_t(0));
    }

    void sendFailureIsATransportError() {
        RpcFixture f;
        f.transport->connectCore();
        // The link is up but the send itself throws. The caller gets the same code and message as
        // for a failed link, with the text of the thrown exception as details.
        f.transport->sendError = std::make_exception_ptr(MessageException(QStringLiteral("no core connected")));
        auto outcome = f.call(CoreMethod::startListener);
        QCOMPARE(compactError(outcome->error),
                 QStringLiteral("CoreMethodException(transport_error, Unable to send startListener to Core, no core connected)"));
    }

    void closeEndsPendingCallsAndRefusesNewOnes() {
        RpcFixture f;
        f.transport->connectCore();
        auto pending = f.call(CoreMethod::getProxies);
        // The connection goes away unannounced: the next call waits for one.
        f.transport->connection.reset();
        // Set by hand together with the reset, so no disconnect is announced and the first call
        // stays pending. That leaves one call waiting for an answer and one waiting for a link
        // when close comes.
        f.transport->current = DesktopTransportState::ready;
        auto waiting = f.call(CoreMethod::getIsInit);
        QVERIFY(!waiting->done);
        auto closing = f.client->close();
        // The close itself is finished on return, but the callers it ended resume only when the
        // loop is drained.
        QVERIFY(closing.isDone());
        test::drain();
        QCOMPARE(compactError(pending->error), QStringLiteral("CoreMethodException(transport_disconnected, Core RPC client is closed, null)"));
        QCOMPARE(codeOf(waiting), QStringLiteral("transport_disconnected"));
        auto after = f.call(CoreMethod::getIsInit);
        QCOMPARE(compactError(after->error), QStringLiteral("CoreMethodException(transport_disconnected, Core RPC client is closed, null)"));
        // Only the first request ever went out; the one waiting for a link and the one made after
        // close were never sent.
        QCOMPARE(f.transport->sent.size(), 1);
        // Frames after close reach nobody.
        f.answer({{"id", "1"}, {"result", 1}});
        // Closing again is allowed and reports no error; the fixture's destructor relies on this,
        // as it closes the client once more.
        QVERIFY(!f.client->close().hasError());
    }

    // Link failures and timeouts are logged at debug level. Other codes, no_response included, and
    // exceptions of other types are warnings.
    void failureLogLevels() {
        QCOMPARE(coreFailureLogLevel(CoreMethodException(QStringLiteral("transport_error"), QStringLiteral("x"))), LogLevel::debug);
        QCOMPARE(coreFailureLogLevel(CoreMethodException(QStringLiteral("transport_disconnected"), QStringLiteral("x"))), LogLevel::debug);
        QCOMPARE(coreFailureLogLevel(TimeoutException(QStringLiteral("t"), 1s)), LogLevel::debug);
        QCOMPARE(coreFailureLogLevel(CoreMethodException(QStringLiteral("no_response"), QStringLiteral("x"))), LogLevel::warning);
        QCOMPARE(coreFailureLogLevel(CoreMethodException(QStringLiteral("config_error"), QStringLiteral("x"))), LogLevel::warning);
        QCOMPARE(coreFailureLogLevel(MessageException(QStringLiteral("x"))), LogLevel::warning);
    }

    void protocolObjectsReadAndWrite() {
        const CoreMethodCall call{.id = QStringLiteral("3"), .method = CoreMethod::updateDns};
        QCOMPARE(QString::fromStdString(call.toJson().dump()), QStringLiteral(R"({"id":"3","method":"updateDns","arguments":null})"));
        // Without an id the key is left out altogether, while missing arguments are written as
        // null.
        QCOMPARE(QString::fromStdString(CoreMethodCall{.method = CoreMethod::message, .arguments = 1}.toJson().dump()),
                 QStringLiteral(R"({"method":"message","arguments":1})"));
        // The positions in the enum are fixed here: adding, removing or moving a method ahead of
        // either one shifts its number and fails the test.
        QCOMPARE(enumIndex(CoreMethod::updateDns), 31);
        QCOMPARE(enumIndex(CoreMethod::startListener), 25);
        // An error without details is accepted when read and is written back with details set to
        // null.
        const auto response = CoreMethodResponse::fromJson(Json::parse(R"({"id":"4","result":1,"error":{"code":"c","message":"m"}})"));
        QCOMPARE(QString::fromStdString(response.toJson().dump()),
                 QStringLiteral(R"({"id":"4","result":1,"error":{"code":"c","message":"m","details":null}})"));
        // The code has to be a text; a number is refused with an exception and not converted.
        QVERIFY_THROWS_EXCEPTION(FormatException, CoreMethodError::fromJson(Json::parse(R"({"code":1,"message":"m"})")));
        QVERIFY_THROWS_EXCEPTION(FormatException, CoreMethodCall::fromJson(Json::parse(R"({"method":"getIsInit2"})")));
    }
};

// Needs an event loop but no GUI, since the calls are coroutines resumed from queued work.
QTEST_GUILESS_MAIN(CoreRpcClientTest)
#include "core_rpc_client_test.moc"
