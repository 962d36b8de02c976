/*
 * Runs event streams end to end through a ChannelMessenger, with the producer on its host endpoint
 * and the consumer on its app endpoint. Calls and events arrive through the event loop, so the
 * tests wait with the QTRY macros, which keep the loop turning until a condition holds. They cover
 * a complete stream, a cancelled one, and streams that are refused or have no producer.
 */
#include "channel/event_channel.h"

#include <QTest>

namespace {

// What a consumer saw, as one log of texts in arrival order.
struct Seen {
    QStringList log;
    // The callbacks capture this, so a Seen must stay in place and outlive the subscription. The
    // tests declare it first, which means it is destroyed last.
    EventCallbacks callbacks() {
        return {[this](const ChannelValue &v) { log << QStringLiteral("event ") + v.toDebugString(); },
                [this](const ChannelError &e) { log << QStringLiteral("error %1 %2").arg(e.code, e.message); },
                [this] { log << QStringLiteral("done"); }};
    }
};

} // namespace

class EventChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void streamDeliversEventsErrorsAndEnd() {
        ChannelMessenger messenger;
        EventSink sink;
        ChannelValue listenArguments;
        EventChannel(messenger.host(), QStringLiteral("connectivity"))
            .setStreamHandler({[&](const ChannelValue &arguments, const EventSink &events) {
                                   listenArguments = arguments;
                                   // The copy shares its state with the stored sink, so the test
                                   // can send after onListen has returned and can watch the stream
                                   // being closed.
                                   sink = events;
                                   return std::optional<ChannelError>();
                               },
                               {}});
        Seen seen;
        EventSubscription subscription =
            EventChannel(messenger.app(), QStringLiteral("connectivity")).listen(QStringLiteral("all"), seen.callbacks());
        // Until "listen" has reached the producer, sink is a default one that would drop the
        // events.
        QTRY_VERIFY(sink.isActive());
        QCOMPARE(listenArguments, ChannelValue(QStringLiteral("all")));

        sink.success(ChannelValue::List{QStringLiteral("wifi")});
        sink.error(QStringLiteral("UNAVAILABLE"), QStringLiteral("no network service"));
        sink.success(ChannelValue::List{});
        sink.endOfStream();
        sink.success(QStringLiteral("after the end")); // dropped
        // Two events, one error and "done" make four; the fifth send finds the flag already
        // cleared by endOfStream.
        QTRY_COMPARE(seen.log.size(), 4);
        QCOMPARE(seen.log, (QStringList{QStringLiteral("event [\"wifi\"]"),
                                        QStringLiteral("error UNAVAILABLE no network service"),
                                        QStringLiteral("event []"), QStringLiteral("done")}));
        // The subscription goes inactive before onDone writes "done", so no further waiting is
        // needed.
        QVERIFY(!subscription.isActive());
    }

    void cancelStopsTheStream() {
        ChannelMessenger messenger;
        EventSink sink;
        QList<ChannelValue> cancelled;
        EventChannel(messenger.host(), QStringLiteral("links"))
            .setStreamHandler({[&](const ChannelValue &, const EventSink &events) {
                                   sink = events;
                                   return std::optional<ChannelError>();
                               },
                               [&](const ChannelValue &arguments) {
                                   cancelled << arguments;
                                   return std::optional<ChannelError>();
                               }});
        Seen seen;
        {
            EventSubscription subscription =
                EventChannel(messenger.app(), QStringLiteral("links")).listen({}, seen.callbacks());
            QTRY_VERIFY(sink.isActive());
            sink.success(1);
            QTRY_COMPARE(seen.log.size(), 1);
        } // leaving the scope cancels
        // The cancel call is delivered later, hence the wait. The sink is switched off before
        // onCancel runs, so it can be checked straight away.
        QTRY_COMPARE(cancelled.size(), 1);
        QVERIFY(!sink.isActive());
        sink.success(2);
        // Gives a wrongly sent event the chance to arrive; there is no condition to wait for when
        // nothing should happen.
        QCoreApplication::processEvents();
        QCOMPARE(seen.log, QStringList{QStringLiteral("event 1")});
    }

    void refusedOrMissingStreamReportsAnError() {
        ChannelMessenger messenger;
        EventChannel(messenger.host(), QStringLiteral("refusing"))
            .setStreamHandler({[](const ChannelValue &, const EventSink &) {
                                   return std::optional<ChannelError>(
                                       ChannelError{QStringLiteral("DENIED"), QStringLiteral("not allowed"), {}});
                               },
                               {}});
        Seen refused, missing;
        // Both subscriptions need a name: a discarded one would be destroyed at once, and the
        // error would then be dropped as belonging to a cancelled stream.
        auto a = EventChannel(messenger.app(), QStringLiteral("refusing")).listen({}, refused.callbacks());
        auto b = EventChannel(messenger.app(), QStringLiteral("absent")).listen({}, missing.callbacks());
        // Waits for the sum because the two answers are independent; the exact comparisons below
        // then show that each log got one entry.
        QTRY_COMPARE(refused.log.size() + missing.log.size(), 2);
        QCOMPARE(refused.log, QStringList{QStringLiteral("error DENIED not allowed")});
        QCOMPARE(missing.log, QStringList{QStringLiteral("error not-implemented no stream handler on channel absent")});
    }
};

QTEST_GUILESS_MAIN(EventChannelTest)
#include "event_channel_test.moc"
