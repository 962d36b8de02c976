/*
 * Checks method calls between the two ends of a ChannelMessenger, app() and host(). Each test
 * makes its own messenger, sets a handler on one end and calls from the other through a channel of
 * the same name. Requests and responses pass through the event loop, so a test first waits with a
 * QTRY macro and only then reads what its lambdas have stored in local variables. Most tests go
 * through MethodChannel; the malformed-message test puts raw bytes on the messenger to get past
 * its encoding.
 */
#include "channel/channel_codec.h"
#include "channel/method_channel.h"

#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace {

// Collects the responses of calls, in arrival order.
struct Responses {
    QList<MethodResponse> list;
    // The returned lambda keeps a pointer to this object, so the object must stay in place until
    // the last response has arrived.
    MethodResponseHandler handler() {
        return [this](const MethodResponse &r) { list << r; };
    }
};

} // namespace

class MethodChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unknownMethodAnswersNotImplemented() {
        ChannelMessenger messenger;
        MethodChannel host(messenger.host(), QStringLiteral("launch_at_startup"));
        host.setMethodCallHandler([](const MethodCall &call, const MethodResult &result) {
            if (call.method == QLatin1String("known"))
                result.success(true);
            else
                result.notImplemented();
        });
        // This handler neither answers nor keeps a copy of the result, yet its caller must still
        // get a response instead of waiting forever.
        MethodChannel forgetful(messenger.host(), QStringLiteral("forgetful"));
        forgetful.setMethodCallHandler([](const MethodCall &, const MethodResult &) {});

        Responses responses;
        // The calling channels are temporaries that end with their statement; the responses must
        // arrive all the same.
        MethodChannel(messenger.app(), QStringLiteral("launch_at_startup")).invokeMethod("known", {}, responses.handler());
        MethodChannel(messenger.app(), QStringLiteral("launch_at_startup")).invokeMethod("unknown", {}, responses.handler());
        MethodChannel(messenger.app(), QStringLiteral("no_handler")).invokeMethod("any", {}, responses.handler());
        MethodChannel(messenger.app(), QStringLiteral("forgetful")).invokeMethod("any", {}, responses.handler());
        QTRY_COMPARE(responses.list.size(), 4);
        QVERIFY(responses.list[0].isSuccess());
        QCOMPARE(responses.list[0].value(), ChannelValue(true));
        // Entries 1 to 3 are the unknown method, the channel name without a handler and the
        // handler that never answers. A caller sees the same outcome for each.
        for (int i = 1; i < 4; ++i)
            QVERIFY2(responses.list[i].isNotImplemented(), qPrintable(responses.list[i].toDebugString()));
    }

    void errorArrivesWithCodeMessageAndDetails() {
        ChannelMessenger messenger;
        // Nested on purpose: a map holding an integer and a list of a text, a double and an empty
        // value, so the comparison covers details of mixed types.
        const ChannelValue details = ChannelMap{{"attempt", 2}, {"tags", ChannelValue::List{"a", 1.5, {}}}};
        MethodChannel host(messenger.host(), QStringLiteral("wifi_ssid"));
        host.setMethodCallHandler([&](const MethodCall &call, const MethodResult &result) {
            // The exception must not escape into the event loop. It reaches the caller as an error
            // with the general code "error" and the what() text as its message.
            if (call.method == QLatin1String("throws"))
                throw std::runtime_error("handler blew up");
            result.error(QStringLiteral("IN_PROGRESS"), QStringLiteral("A permission request is already active"),
                         details);
        });
        MethodChannel app(messenger.app(), QStringLiteral("wifi_ssid"));

        Responses responses;
        app.invokeMethod(QStringLiteral("requestPermission"), {}, responses.handler());
        app.invokeMethod(QStringLiteral("throws"), {}, responses.handler());
        QTRY_COMPARE(responses.list.size(), 2);
        QVERIFY(responses.list[0].isError());
        QCOMPARE(responses.list[0].error(),
                 (ChannelError{QStringLiteral("IN_PROGRESS"), QStringLiteral("A permission request is already active"),
                               details}));
        QVERIFY(responses.list[1].isError());
        QCOMPARE(responses.list[1].error().code, QStringLiteral("error"));
        QCOMPARE(responses.list[1].error().message, QStringLiteral("handler blew up"));

        // The awaitable form throws the same error.
        std::optional<ChannelError> thrown;
        // The channel is copied into the coroutine, but out is a reference, so thrown has to live
        // until the coroutine has finished.
        auto task = [](MethodChannel channel, std::optional<ChannelError> &out) -> QCoro::Task<> {
            try {
                co_await channel.call(QStringLiteral("requestPermission"));
            } catch (const ChannelCallException &e) {
                out = e.error();
            }
        }(app, thrown);
        QTRY_VERIFY(thrown.has_value());
        QCOMPARE(thrown->details, details);
    }

    void awaitableCallReturnsValueOrNotImplemented() {
        ChannelMessenger messenger;
        MethodChannel(messenger.host(), QStringLiteral("echo"))
            .setMethodCallHandler([](const MethodCall &call, const MethodResult &result) {
                if (call.method == QLatin1String("echo"))
                    result.success(call.arguments);
                else
                    result.notImplemented();
            });
        MethodChannel app(messenger.app(), QStringLiteral("echo"));
        // The non-ASCII text shows that strings survive the trip in both directions.
        const ChannelValue argument = ChannelMap{{"setEnabledValue", true}, {"name", QStringLiteral("Ключ ✓")}};
        std::optional<ChannelValue> echoed;
        bool notImplemented = false;
        // Parameters, not captures: a coroutine lambda's captures die with the temporary closure.
        auto task = [](MethodChannel channel, ChannelValue argument, std::optional<ChannelValue> &echoed,
                       bool &notImplemented) -> QCoro::Task<> {
            echoed = co_await channel.call(QStringLiteral("echo"), argument);
            try {
                // The echo handler declines this name, and the awaiting form turns that response
                // into an exception, not a returned value.
                co_await channel.call(QStringLiteral("other"));
            } catch (const ChannelNotImplementedException &) {
                notImplemented = true;
            }
        }(app, argument, echoed, notImplemented);
        // The flag is set after the first call has returned, so once it is true echoed already
        // holds its value and can be dereferenced below.
        QTRY_VERIFY(notImplemented);
        QCOMPARE(*echoed, argument);
    }

    void deliveryIsQueuedAndInOrder() {
        ChannelMessenger messenger;
        QList<qint64> handled;
        MethodChannel(messenger.host(), QStringLiteral("order"))
            .setMethodCallHandler([&](const MethodCall &call, const MethodResult &result) {
                // The dereference relies on each argument being an integer, which holds for the 0
                // to 4 sent below.
                handled << *call.arguments.asInt();
                result.success(call.arguments); // answered inside the handler, still delivered queued
            });
        MethodChannel app(messenger.app(), QStringLiteral("order"));
        Responses responses;
        for (int i = 0; i < 5; ++i)
            app.invokeMethod(QStringLiteral("n"), i, responses.handler());
        // Nothing ran inside the calls.
        QVERIFY(handled.isEmpty());
        QVERIFY(responses.list.isEmpty());
        QTRY_COMPARE(responses.list.size(), 5);
        QCOMPARE(handled, (QList<qint64>{0, 1, 2, 3, 4}));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(responses.list[i].value(), ChannelValue(i));
    }

    void handlerMayAnswerLaterFromAnotherThread() {
        ChannelMessenger messenger;
        // Declared outside the handler so that the copy outlives it. Holding that copy keeps the
        // call open, unlike the handler above that drops its result and is answered as not
        // implemented.
        MethodResult pending;
        bool received = false;
        MethodChannel(messenger.host(), QStringLiteral("later"))
            .setMethodCallHandler([&](const MethodCall &, const MethodResult &result) {
                pending = result;
                received = true;
            });
        Responses responses;
        QThread *answeredOn = nullptr;
        MethodChannel(messenger.app(), QStringLiteral("later"))
            .invokeMethod(QStringLiteral("getSsid"), {}, [&](const MethodResponse &r) {
                answeredOn = QThread::currentThread();
                responses.list << r;
            });
        QTRY_VERIFY(received);
        // Gives a response sent too early the chance to arrive, so that the empty list below means
        // something.
        QCoreApplication::processEvents();
        QVERIFY(responses.list.isEmpty()); // held, not yet answered
        // The worker gets its own copy of the result and answers from a thread other than the one
        // that made the call.
        std::unique_ptr<QThread> worker(QThread::create([pending] { pending.success(QStringLiteral("Home Wi-Fi")); }));
        worker->start();
        // Blocks this thread without running its event loop, so the response can be handled only
        // in the wait that follows.
        worker->wait();
        QTRY_COMPARE(responses.list.size(), 1);
        QCOMPARE(responses.list[0].value(), ChannelValue(QStringLiteral("Home Wi-Fi")));
        // The response handler must run on the calling thread, although the answer was given on
        // the worker.
        QCOMPARE(answeredOn, QThread::currentThread());
    }

    void sendFromWorkerThreadRunsHandlerOnMainLoop() {
        ChannelMessenger messenger;
        QThread *handledOn = nullptr;
        MethodChannel(messenger.app(), QStringLiteral("tray"))
            .setMethodCallHandler([&](const MethodCall &, const MethodResult &) { handledOn = QThread::currentThread(); });
        MethodChannel host(messenger.host(), QStringLiteral("tray"));
        // The channel is captured by value, so the thread doesn't depend on the local variable. No
        // response handler is passed.
        std::unique_ptr<QThread> worker(QThread::create([host] { host.invokeMethod(QStringLiteral("onIconActivated")); }));
        worker->start();
        worker->wait();
        // Had the handler run directly inside the call, handledOn would hold the worker thread and
        // this comparison would fail.
        QTRY_COMPARE(handledOn, QThread::currentThread());
    }

    void callWithoutReplyReachesHandlerOnce() {
        ChannelMessenger messenger;
        QList<ChannelValue> events;
        MethodChannel(messenger.app(), QStringLiteral("window_manager"))
            .setMethodCallHandler([&](const MethodCall &call, const MethodResult &result) {
                // A failed comparison returns only from this lambda; events then stays empty and
                // the wait below fails as well.
                QCOMPARE(call.method, QStringLiteral("onEvent"));
                events << call.arguments;
                result.success(); // goes nowhere
            });
        MethodChannel(messenger.host(), QStringLiteral("window_manager"))
            .invokeMethod(QStringLiteral("onEvent"), ChannelMap{{"eventName", "should-terminate"}});
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events[0], ChannelValue(ChannelMap{{"eventName", "should-terminate"}}));
        // The other direction has its own handlers: the host side of the same name has none.
        QVERIFY(!messenger.host().hasMessageHandler(QStringLiteral("window_manager")));
    }

    void malformedMessagesAreAnsweredWithErrors() {
        ChannelMessenger messenger;
        bool called = false;
        MethodChannel(messenger.host(), QStringLiteral("m"))
            .setMethodCallHandler([&](const MethodCall &, const MethodResult &r) {
                called = true;
                r.success();
            });
        QList<QByteArray> replies;
        // The hex escape ends before the "g", which is not a hex digit, so the message is the byte
        // 9 followed by "garbage". Sending it through the messenger skips the call encoding.
        messenger.app().send(QStringLiteral("m"), QByteArray("\x09garbage"), [&](const QByteArray &r) { replies << r; });
        QTRY_COMPARE(replies.size(), 1);
        // The reply has arrived by now, so a false flag means the message was rejected before the
        // handler could see it.
        QVERIFY(!called);
        const MethodResponse response = MethodChannel::decodeResponse(replies[0]);
        QCOMPARE(response.error().code, QStringLiteral("invalid-message"));

        // A reply that is not an envelope reaches the caller as an error, not as a value.
        messenger.host().setMessageHandler(QStringLiteral("bad"), [](const QByteArray &, const ChannelReply &reply) {
            // A handler set on the messenger itself sends its bytes as they are, without the
            // response envelope.
            reply.send(QByteArray("\x05"));
        });
        Responses responses;
        MethodChannel(messenger.app(), QStringLiteral("bad")).invokeMethod(QStringLiteral("x"), {}, responses.handler());
        QTRY_COMPARE(responses.list.size(), 1);
        QCOMPARE(responses.list[0].error().code, QStringLiteral("invalid-reply"));
    }
};

// Provides a QCoreApplication without a GUI, which the queued delivery needs for its event loop.
QTEST_GUILESS_MAIN(MethodChannelTest)
#include "method_channel_test.moc"
