/*
 * Checks the value types the app builds from JSON and from files: how they read, default, refuse
 * bad input, write back, filter, sort and print. Qt Test calls each slot by itself, and a slot
 * with a _data twin once per row of that table. The connection tests share one fixture, reread by
 * connections(), while the other slots build their input inline. Failure cases go through
 * thrownMessage and compare the exact error text, so rewording an error breaks them. The app clock
 * is shared state: logLines puts a FakeClock in and takes it out with nullptr.
 */
#include "models/runtime.h"

#include "common/clock.h"
#include "model_test_support.h"

#include <QTemporaryDir>

namespace {

// Parses the fixture afresh on each call and keeps its order, which the tests rely on when they
// index infos[0] to infos[2].
QList<TrackerInfo> connections() {
    QList<TrackerInfo> out;
    for (const Json &item : modelFixture(QStringLiteral("connections.json")))
        out << TrackerInfo::fromJson(item);
    return out;
}

// Keeps the list's order, so comparing ids checks the order of a filter's result as well as its
// members.
QStringList ids(const QList<TrackerInfo> &infos) {
    QStringList out;
    for (const TrackerInfo &info : infos)
        out << info.id;
    return out;
}

} // namespace

class RuntimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void logLines() {
        FakeClock clock(QDateTime(QDate(2024, 6, 1), QTime(12, 30, 45)));
        setAppClock(&clock);
        // The dateTime in the JSON is ignored: the entry is stamped from the app clock, so
        // 2020-01-01 goes in and the fake 2024-06-01 12:30:45 comes out.
        const Log log = Log::fromJson(parseJson(R"({"LogLevel": "warning", "Payload": "x", "dateTime": "2020-01-01 00:00:00"})"));
        QCOMPARE(log.logLevel, LogLevel::warning);
        QCOMPARE(log.payload, QStringLiteral("x"));
        QCOMPARE(log.dateTime, QStringLiteral("2024-06-01 12:30:45"));
        QCOMPARE(log.toString(), QStringLiteral("Log(logLevel: LogLevel.warning, payload: x, dateTime: 2024-06-01 12:30:45)"));
        QCOMPARE(QString::fromStdString(log.toJson().dump()),
                 QStringLiteral(R"({"LogLevel":"warning","Payload":"x","dateTime":"2024-06-01 12:30:45"})"));
        // Missing members fall back to level info and an empty payload. A level that is present
        // but unknown, such as trace below, throws instead.
        const Log empty = Log::fromJson(Json::object());
        QCOMPARE(empty.logLevel, LogLevel::info);
        QCOMPARE(empty.payload, QString());
        QCOMPARE(Log::app(QStringLiteral("started")).logLevel, LogLevel::info);
        QCOMPARE(thrownMessage([] { Log::fromJson(parseJson(R"({"LogLevel": "trace"})")); }),
                 QStringLiteral("Invalid argument(s): `trace` is not one of the supported values: debug, info, warning, "
                                "error, silent"));
        setAppClock(nullptr);
    }

    void logFilter_data() {
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("payloads");
        QTest::newRow("all") << QStringList{} << "" << QStringList{"boot", "disk full", "slow", "WARN here"};
        QTest::newRow("one level") << QStringList{"error"} << "" << QStringList{"disk full"};
        // Keywords must all match, and a log has a single level, so asking for error and warning
        // together finds nothing.
        QTest::newRow("two levels") << QStringList{"error", "warning"} << "" << QStringList{};
        // The query ignores case and looks at the level name as well as the payload: "slow" is
        // found through its level warning, "WARN here" (level info) through its text.
        QTest::newRow("level name matches") << QStringList{} << "WARN" << QStringList{"slow", "WARN here"};
        QTest::newRow("payload") << QStringList{} << "DISK" << QStringList{"disk full"};
    }

    void logFilter() {
        QFETCH(QStringList, keywords);
        QFETCH(QString, query);
        QFETCH(QStringList, payloads);
        const LogsState state{.logs = {{.logLevel = LogLevel::info, .payload = "boot"},
                                       {.logLevel = LogLevel::error, .payload = "disk full"},
                                       {.logLevel = LogLevel::warning, .payload = "slow"},
                                       {.logLevel = LogLevel::info, .payload = "WARN here"}},
                              .keywords = keywords,
                              .query = query};
        QStringList seen;
        for (const Log &log : LogsStateExt::list(state))
            seen << log.payload;
        QCOMPARE(seen, payloads);
    }

    void connectionsFromTheCore() {
        const QList<TrackerInfo> infos = connections();
        const TrackerInfo &first = infos[0];
        QCOMPARE(first.upload, 1024);
        QCOMPARE(first.metadata.dnsMode, std::optional<DnsMode>(DnsMode::fakeIp));
        QCOMPARE(first.metadata.sourceGeoIP, QList<QString>{});
        QCOMPARE(first.downloadSpeed, std::optional<qint64>(10));
        QCOMPARE(first.uploadSpeed, std::nullopt);
        QCOMPARE(infos[1].metadata.dnsMode, std::nullopt);
        QCOMPARE(infos[1].upload, 0);
        // Writing out and reading back must give an equal value, so a field handled by just one of
        // the two directions shows up here.
        QCOMPARE(TrackerInfo::fromJson(first.toJson()), first);

        // Host and address are joined by a slash when both are shown, and a single one stands
        // without it. Blanks around an address are kept in the text, as the third connection
        // shows.
        QCOMPARE(TrackerInfoExt::desc(first), QStringLiteral("tcp://www.example.com/93.184.216.34:443"));
        QCOMPARE(TrackerInfoExt::desc(infos[1]), QStringLiteral("udp://8.8.8.8:53"));
        QCOMPARE(TrackerInfoExt::desc(infos[2]), QStringLiteral("tcp:// 10.0.0.1 :22"));
    }

    void connectionReadingFailures_data() {
        QTest::addColumn<QString>("change"); // merged into the first connection
        QTest::addColumn<QString>("error");
        // The port is a string in this JSON. A number is refused rather than converted, and the
        // error gives the dotted path to the member.
        QTest::newRow("port as number") << R"({"metadata": {"destinationPort": 443}})"
                                        << "JsonTypeError: expected String at metadata.destinationPort, got number";
        QTest::newRow("unknown dns mode") << R"({"metadata": {"dnsMode": "fake_ip"}})"
                                          << "Invalid argument(s): `fake_ip` is not one of the supported values: normal, "
                                             "fake-ip, redir-host, hosts";
        QTest::newRow("no chains") << R"({"chains": null})" << "JsonTypeError: expected List<String> at chains, got null";
        QTest::newRow("no start") << R"({"start": null})" << "JsonTypeError: expected DateTime at start, got null";
    }

    // Each row patches the first connection. A merge patch descends into nested objects, so
    // changing one metadata member leaves its siblings as the fixture has them and only the named
    // member can cause the error.
    void connectionReadingFailures() {
        QFETCH(QString, change);
        QFETCH(QString, error);
        Json item = modelFixture(QStringLiteral("connections.json"))[0];
        item.merge_patch(parseJson(change));
        // Only the chains row gets its key back. In the start row the key stays removed, and the
        // expected error still says null, so a missing member is reported like a null one.
        if (item.contains("chains") == false && change.contains(QLatin1String("chains")))
            item["chains"] = nullptr; // merge_patch removes null members: keep the key as null
        QCOMPARE(thrownMessage([&] { TrackerInfo::fromJson(item); }), error);
    }

    void connectionFilter_data() {
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all") << QStringList{} << "" << QStringList{"c1", "c2", "c3"};
        QTest::newRow("direct") << QStringList{"DIRECT"} << "" << QStringList{"c2", "c3"};
        QTest::newRow("process keyword") << QStringList{"Safari"} << "" << QStringList{"c1"};
        // As with logs, every keyword has to match; c1 carries both of these.
        QTest::newRow("two keywords") << QStringList{"HK 01", "Proxy"} << "" << QStringList{"c1"};
        QTest::newRow("host") << QStringList{} << "EXAMPLE" << QStringList{"c1"};
        // The chain names are matched as one text joined without a separator, so a query can run
        // across the end of "HK 01" into "Proxy".
        QTest::newRow("chain text") << QStringList{} << "hk 01proxy" << QStringList{"c1"};
        // The destination address is matched untrimmed: only c3's address holds the blanks.
        QTest::newRow("blanks around an address") << QStringList{} << " 10.0.0.1 " << QStringList{"c3"};
        // c2 holds no blanks, so this row passes only if the query is trimmed before it is
        // compared with the host.
        QTest::newRow("blanks around a host") << QStringList{} << " 8.8.8.8 " << QStringList{"c2"};
        QTest::newRow("network") << QStringList{} << "udp" << QStringList{"c2"};
    }

    void connectionFilter() {
        QFETCH(QStringList, keywords);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(TrackerInfosStateExt::list({.trackerInfos = connections(), .keywords = keywords, .query = query})),
                 expected);
    }

    void groups() {
        // The unknown member "extra" must be ignored. The type is read as "URLTest" but written as
        // "url-test", so the reader has to accept both spellings for the round trip below to hold.
        const Json entry = parseJson(R"({"name": "Auto", "type": "URLTest", "now": "A", "all": [{"name": "A", "type": "Vmess"}], "extra": 1})");
        const Group group = Group::fromJson(entry);
        QCOMPARE(group.type, GroupType::URLTest);
        QCOMPARE(group.icon, QString());
        QCOMPARE(group.all, (QList<Proxy>{{.name = "A", .type = "Vmess"}}));
        QVERIFY(group.toJson()["type"] == "url-test");
        QCOMPARE(Group::fromJson(group.toJson()), group);
        QCOMPARE(Group::fromJson(parseJson(R"({"name": "S", "type": "Selector"})")).type, GroupType::Selector);
        QCOMPARE(Group::fromJson(parseJson(R"({"name": "S", "type": "select"})")).all, QList<Proxy>{});
        // The name is required, whereas icon and all default to empty. An unknown group type ends
        // in UnimplementedError, not in the list of supported values that other enums give.
        QCOMPARE(thrownMessage([] { Group::fromJson(parseJson(R"({"type": "select"})")); }),
                 QStringLiteral("JsonTypeError: expected String at name, got null"));
        QCOMPARE(thrownMessage([] { Group::fromJson(parseJson(R"({"name": "S", "type": "Chain"})")); }),
                 QStringLiteral("UnimplementedError"));

        // For a URLTest group the name passed in wins over now ("B" over "A"), and an empty name
        // falls back to now.
        QCOMPARE(GroupExt::getCurrentSelectedName(group, QStringLiteral("B")), QStringLiteral("B"));
        QCOMPARE(GroupExt::getCurrentSelectedName(group, QString()), QStringLiteral("A"));
        // A Selector works the other way round: its own now wins over the name passed in, which is
        // used when now is missing.
        const Group select{.type = GroupType::Selector, .now = "A", .name = "S"};
        QCOMPARE(GroupExt::getCurrentSelectedName(select, QStringLiteral("B")), QStringLiteral("A"));
        const Group selectNoNow{.type = GroupType::Selector, .name = "S"};
        QCOMPARE(GroupExt::getCurrentSelectedName(selectNoNow, QStringLiteral("B")), QStringLiteral("B"));

        // Two groups are named "S". The lookup must return the first, whose now is "A", not the
        // copy with "second"; an unknown name gives nullopt.
        const QList<Group> list{select, group, select.copyWith([](Group &g) { g.now = QStringLiteral("second"); })};
        QCOMPARE(GroupsExt::getGroup(list, QStringLiteral("S"))->now, std::optional<QString>("A"));
        QCOMPARE(GroupsExt::getGroup(list, QStringLiteral("none")), std::nullopt);
    }

    void delayOrder() {
        QList<DelayState> delays{{.delay = 0}, {.delay = 120}, {.delay = -1}, {.delay = 80}, {.delay = -2}};
        // compareTo is a three-way result, while std::sort needs a strict less-than. Testing for <
        // 0 makes equal elements compare false, as the sort requires.
        std::sort(delays.begin(), delays.end(),
                  [](const DelayState &a, const DelayState &b) { return DelayStateExt::compareTo(a, b) < 0; });
        QList<qint64> order;
        for (const DelayState &d : delays)
            order << d.delay;
        // Positive delays come first, smallest to largest, then 0, then -2 and -1. A plain numeric
        // sort would put the negative values at the front.
        QCOMPARE(order, (QList<qint64>{80, 120, 0, -2, -1}));
        // At equal delay a group sorts before a non-group. Two equal groups must still give 0, or
        // the ordering would contradict itself.
        QVERIFY(DelayStateExt::compareTo({.delay = 50, .group = true}, {.delay = 50}) < 0);
        QCOMPARE(DelayStateExt::compareTo({.delay = 50, .group = true}, {.delay = 50, .group = true}), 0);
    }

    void traffic() {
        const Traffic half = Traffic::fromJson(parseJson(R"({"up": 1.5})"));
        QCOMPARE(half.up, 1.5);
        QCOMPARE(half.down, 0.0);
        QCOMPARE(TrafficExt::speed(half), 1.5);
        // Units step by 1024: 1536 / 1024 gives 1.5 KB and 3 * 1024 * 1024 gives 3 MB. The tray
        // title shows whole numbers, so 1.5 becomes 2 there.
        const Traffic t{.up = 1536, .down = 3 * 1024 * 1024};
        QCOMPARE(TrafficExt::speedText(t), QStringLiteral("↑ 1.5KB/s   ↓ 3MB/s"));
        QCOMPARE(TrafficExt::trayTitle(t), QStringLiteral("2 KB/s\n3 MB/s"));
        QCOMPARE(TrafficExt::desc(t), QStringLiteral("1.5KB ↑ 3MB ↓"));
    }

    void ipAnswers() {
        // The three country members differ on purpose: a reader that took the wrong key would
        // return another code.
        const Json answer = parseJson(R"({"ip": "1.2.3.4", "country": "DE", "country_code": "FR", "cc": "JP"})");
        QCOMPARE(IpInfo::fromIpCountryJson(answer), (IpInfo{.ip = "1.2.3.4", .countryCode = "DE"}));
        QCOMPARE(IpInfo::fromIpCountryCodeJson(answer).countryCode, QStringLiteral("FR"));
        QCOMPARE(IpInfo::fromIpCcJson(answer).countryCode, QStringLiteral("JP"));
        QCOMPARE(IpInfo::fromQueryCountryCodeJson(parseJson(R"({"query": "5.6.7.8", "countryCode": "US"})")).ip,
                 QStringLiteral("5.6.7.8"));
        // A missing member, a null and a wrong type all end in this same error, unlike the models
        // above, which name the path.
        const QString invalid = QStringLiteral("FormatException: invalid json");
        QCOMPARE(thrownMessage([] { IpInfo::fromIpCountryJson(parseJson(R"({"ip": "1.2.3.4"})")); }), invalid);
        QCOMPARE(thrownMessage([] { IpInfo::fromIpCountryJson(parseJson(R"({"ip": "1.2.3.4", "country": null})")); }), invalid);
        QCOMPARE(thrownMessage([] { IpInfo::fromIpCcJson(parseJson(R"({"ip": 1, "cc": "x"})")); }), invalid);
    }

    void results() {
        const auto ok = Result<IpInfo>::success({.ip = "1.2.3.4", .countryCode = "DE"});
        QCOMPARE(ok.type, ResultType::success);
        QCOMPARE(ok.message, QString());
        const auto cancelled = Result<IpInfo>::error(QStringLiteral("cancelled"));
        QCOMPARE(cancelled.data, std::nullopt);
        // Absent data prints as null, and the text includes the name of the type argument.
        QCOMPARE(cancelled.toString(), QStringLiteral("Result<IpInfo>(data: null, type: ResultType.error, message: cancelled)"));
    }

    void fileInfo() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        QCOMPARE(FileInfoFileExt::getFileInfo(path), std::nullopt);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12345");
        // The bytes must reach the disk before the time is set; a buffered write flushed by
        // close() would move the modification time to now.
        file.flush();
        file.setFileTime(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QFileDevice::FileModificationTime);
        file.close();
        const auto old = FileInfoFileExt::getFileInfo(path);
        QCOMPARE(old->size, 5);
        // A modification time of exactly 0 seconds since the epoch is treated as no time, though
        // the size of 5 bytes is still reported.
        QCOMPARE(old->lastModified, std::nullopt);
        // setFileTime needs an open file. Append opens it without truncating, and nothing is
        // written, so the time set here stays.
        QVERIFY(file.open(QIODevice::Append));
        file.setFileTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC), QFileDevice::FileModificationTime);
        file.close();
        QCOMPARE(FileInfoFileExt::getFileInfo(path)->lastModified->toUTC(), QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC));
    }
};

// Starts a QCoreApplication without a GUI, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(RuntimeTest)
#include "runtime_test.moc"
