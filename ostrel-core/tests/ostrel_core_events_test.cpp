// Connection events of the core: written straight as JSON text, sent in batches, and bounded
// while the client does not read.
#include "connection_tracker.h"
#include "core_harness.h"
#include "event_outbox.h"

#include <QTest>

namespace {

// A link whose backlog the test sets; records every message sent.
struct FakeLink {
    // The function made by link() reads this field at each call, so a test can change it after the
    // outbox is built, as the backlog test does to let the queue drain.
    qint64 backlog = 0;
    QList<Json> sent;
    // Both functions keep a pointer to this object, so it must stay in place and outlive the
    // outbox. The tests declare it first for that reason.
    EventOutbox::Link link() {
        // The payload is parsed back into JSON here, so text that does not parse cannot pass as a
        // sent message.
        return {[this] { return backlog; },
                [this](const QByteArray &payload) {
                    sent << Json::parse(payload.toStdString());
                    return true;
                }};
    }
};

// The type goes in without escaping, so it must hold no quotes or backslashes. For example,
// ("log", 2) gives {"type":"log","data":2}.
QByteArray eventText(const char *type, int n) {
    return QByteArray("{\"type\":\"") + type + "\",\"data\":" + QByteArray::number(n) + '}';
}

} // namespace

class OstrelCoreEventsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventsOfOneLoopTurnShareOneMessageAndOthersKeepTheirPlace() {
        FakeLink fake;
        EventOutbox outbox(fake.link());
        outbox.add(eventText("request", 1), true);
        outbox.add(eventText("log", 2), true);
        // Droppable events wait for the event loop, which has not run since they were added.
        QCOMPARE(fake.sent.size(), 0);
        // An event that is never dropped goes at once, after those queued before it.
        outbox.add(eventText("delay", 3), false);
        // Added after the immediate send, so it must not appear in the first message; it waits for
        // the next batch.
        outbox.add(eventText("request", 4), true);
        QCOMPARE(fake.sent.size(), 1);
        JCOMPARE(fake.sent[0], (Json{{"method", "message"},
                                     {"arguments", Json::array({{{"type", "request"}, {"data", 1}},
                                                                {{"type", "log"}, {"data", 2}},
                                                                {{"type", "delay"}, {"data", 3}}})}}));
        // QTRY_COMPARE runs the event loop while it waits, and that alone must send the rest:
        // nothing here calls flush().
        QTRY_COMPARE(fake.sent.size(), 2);
        JCOMPARE(fake.sent[1]["arguments"], Json::array({{{"type", "request"}, {"data", 4}}}));
    }

    void aClientThatDoesNotReadLosesTheOldestConnectionEventsCounted() {
        FakeLink fake;
        // A backlog exactly at the limit already holds everything back, including events that are
        // never dropped.
        fake.backlog = EventOutbox::kBacklogLimit;
        EventOutbox outbox(fake.link());
        const int extra = 7;
        // The two events that must survive carry negative numbers, so they cannot be mistaken for
        // the numbered requests, which start at 0.
        outbox.add(eventText("loaded", -1), false);
        for (int i = 0; i < int(EventOutbox::kMaxDroppable) + extra; ++i)
            outbox.add(eventText("request", i), true);
        outbox.add(eventText("geoUpdate", -2), false);
        // Gives the event loop time to run, to show that a queued send also respects the backlog.
        QTest::qWait(10);
        QCOMPARE(fake.sent.size(), 0);
        // With 7 requests too many, the 7 oldest are gone. What remains is the full droppable
        // quota plus "loaded" and "geoUpdate".
        QCOMPARE(outbox.queued(), EventOutbox::kMaxDroppable + 2);

        fake.backlog = 0;
        outbox.flush();
        QVERIFY(!fake.sent.isEmpty());
        // The queue may go out as more than one message, so their events are joined in order
        // before positions are checked.
        Json all = Json::array();
        for (const Json &message : fake.sent)
            for (const Json &e : message["arguments"])
                all.push_back(e);
        JCOMPARE(all[0]["type"], Json("log"));
        // The space after the number matters: without it, a count of 70 would also pass for 7.
        QVERIFY2(all[0]["data"]["Payload"].get<std::string>().starts_with(std::to_string(extra) + " "), all[0].dump().c_str());
        JCOMPARE(all[1], (Json{{"type", "loaded"}, {"data", -1}}));
        JCOMPARE(all[2], (Json{{"type", "request"}, {"data", extra}}));  // the oldest went
        // Requests are numbered from 0, so the newest is the quota plus 7 minus 1. It sits just
        // before "geoUpdate".
        JCOMPARE(all[all.size() - 2], (Json{{"type", "request"}, {"data", int(EventOutbox::kMaxDroppable) + extra - 1}}));
        JCOMPARE(all.back(), (Json{{"type", "geoUpdate"}, {"data", -2}}));
        // The surviving requests plus three others: the log line about the loss, "loaded" and
        // "geoUpdate".
        QCOMPARE(all.size(), EventOutbox::kMaxDroppable + 3);
        // Once the loss has been told, the count starts again from zero.
        QCOMPARE(outbox.droppedUnreported(), 0);
    }

    void connectionRecordsAreValidJsonWhateverTheNames() {
        ConnectionTracker tracker;
        auto c = std::make_shared<ConnRecord>();
        c->metadata.inType = QStringLiteral("SOCKS5");
        // Quote, backslash, newline and control characters all need escaping in JSON. The literal
        // is split before "d" because the compiler would otherwise read it as another hex digit of
        // \x1f.
        c->metadata.host = QString::fromUtf8("a\"b\\c\n\x01\x1f" "d\xc3\xbc.test");
        c->metadata.sourceIp = QHostAddress(QStringLiteral("::1"));
        c->metadata.sourcePort = 4242;
        c->metadata.destinationPort = 443;
        c->chains = {QStringLiteral("Pick \"x\""), QStringLiteral("Up")};
        c->rule = QStringLiteral("MATCH");
        c->metadata.destinationIp = QHostAddress(QStringLiteral("203.0.113.9"));
        // 2000-02-29T00:00:00.123 in UTC; the milliseconds are not zero, so losing them would
        // show.
        c->startMs = 951782400123;  // a leap day
        c->up = 5;
        c->setRemote(QStringLiteral("192.0.2.1"));
        const QString id = tracker.open(c);
        const QByteArray text = tracker.trackerText(id);
        const Json parsed = Json::parse(text.toStdString());
        JCOMPARE(parsed["metadata"]["host"], Json(c->metadata.host.toStdString()));
        // Ports are written as strings, while the byte counts below are numbers.
        JCOMPARE(parsed["metadata"]["sourcePort"], Json("4242"));
        JCOMPARE(parsed["metadata"]["destinationIP"], Json("203.0.113.9"));
        JCOMPARE(parsed["metadata"]["sourceIP"], Json("::1"));
        JCOMPARE(parsed["start"], Json(QDateTime::fromMSecsSinceEpoch(c->startMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()));
        JCOMPARE(parsed["metadata"]["remoteDestination"], Json("192.0.2.1"));
        JCOMPARE(parsed["chains"], (Json{"Pick \"x\"", "Up"}));
        JCOMPARE(parsed["id"], Json(id.toStdString()));
        JCOMPARE(parsed["upload"], Json(5));
        // The list and the record at the end carry the same record.
        const Json list = Json::parse(tracker.connectionsText(0).toStdString());
        JCOMPARE(list["connections"], Json::array({parsed}));
        c->down = 7;
        // Changed through the shared record before finish(), whose text must show the final values
        // and not those from open().
        c->ended = true;
        const Json last = Json::parse(tracker.finish(c).toStdString());
        JCOMPARE(last["download"], Json(7));
        JCOMPARE(last["id"], parsed["id"]);
        QCOMPARE(tracker.count(), 0);
        // The closed connection is no longer counted, but its bytes stay in the totals.
        JCOMPARE(tracker.total(false), (Json{{"up", 5}, {"down", 7}}));
    }
};

// The tests need an event loop for the queued sends, but no display.
QTEST_GUILESS_MAIN(OstrelCoreEventsTest)
#include "ostrel_core_events_test.moc"
