/*
 * Checks how the messages exchanged with the core are written to and read from JSON. Writing is
 * compared as exact text or as an ordered key list, so a renamed key or a changed order fails.
 * Reading uses a shared fixture of core answers for the good cases and a data table for the bad
 * ones, where the full error text is compared. The tests share no state and can run in any order.
 */
#include "models/core_messages.h"

#include "model_test_support.h"

class CoreMessagesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsWrittenAsTheCoreExpects() {
        // dump() gives compact text, so the comparison covers key names, key order and value types
        // at once.
        QCOMPARE(QString::fromStdString(InitParams{.homeDir = "/home/u/.kyv", .version = 14}.toJson().dump()),
                 QStringLiteral(R"({"home-dir":"/home/u/.kyv","version":14})"));
        // The map is given as b then a and must come out that way: the entries keep their
        // insertion order and are not sorted.
        QCOMPARE(QString::fromStdString(
                     SetupParams{.selectedMap = {{"b", "1"}, {"a", "2"}}, .testUrl = "t"}.toJson().dump()),
                 QStringLiteral(R"({"selected-map":{"b":"1","a":"2"},"test-url":"t"})"));
        QCOMPARE(QString::fromStdString(ChangeProxyParams{.groupName = "G", .proxyName = "P"}.toJson().dump()),
                 QStringLiteral(R"({"group-name":"G","proxy-name":"P"})"));

        // Built once and never changed; the copies made below must leave it as it is.
        const UpdateParams params{.tun = TunExt::getRealTun(Tun{}, RouteMode::config),
                                  .authentication = {QStringLiteral("user:secret")}};
        const Json written = params.toJson();
        // The order of the keys is part of the comparison, not just their presence.
        QCOMPARE(jsonKeys(written),
                 (QStringList{"tun", "mixed-port", "allow-lan", "find-process-mode", "mode", "log-level", "ipv6",
                              "tcp-concurrent", "external-controller", "unified-delay", "authentication",
                              "geo-auto-update", "geo-update-interval"}));
        QCOMPARE(jsonKeys(written["tun"]),
                 (QStringList{"enable", "device", "auto-route", "stack", "dns-hijack", "route-address"}));
        QVERIFY(written["tun"]["auto-route"] == true);
        // With the controller left at its default the key is still written, holding an empty text;
        // opening it puts an address there.
        QVERIFY(written["external-controller"] == "");
        QVERIFY(written["authentication"] == Json::array({"user:secret"}));
        const UpdateParams open = params.copyWith([](UpdateParams &p) { p.externalController = ExternalControllerStatus::open; });
        QVERIFY(open.toJson()["external-controller"] == "127.0.0.1:9090");
        // The proxy password never shows in the text form.
        QVERIFY(!params.toString().contains(QLatin1String("secret")));
        QVERIFY(params.toString().contains(QLatin1String("authentication: ***")));

        // copyWithTun edits a nested copy. Turning enable off again must give a value equal to
        // params, which shows that no other field changed on the way.
        const UpdateParams tunOn = params.copyWithTun([](Tun &t) { t.enable = true; });
        QVERIFY(tunOn.tun.enable);
        QVERIFY(!params.tun.enable);
        QCOMPARE(tunOn.copyWith([](UpdateParams &p) { p.tun.enable = false; }), params);
    }

    void providersFromTheCore() {
        const Json answers = modelFixture(QStringLiteral("core_answers.json"));
        const ExternalProvider airport = ExternalProvider::fromJson(answers["providers"][0]);
        QCOMPARE(airport.count, 3);
        // Only upload and total are named; download and expire stay at their default of 0, as the
        // written JSON below confirms.
        QCOMPARE(airport.subscriptionInfo, std::optional<SubscriptionInfo>({.upload = 1, .total = 1073741824}));
        // Compared as milliseconds since the epoch, so the time zone a QDateTime is held in does
        // not matter while the .123 fraction still does.
        QCOMPARE(airport.updateAt.toMSecsSinceEpoch(),
                 QDateTime::fromString(QStringLiteral("2024-06-01T00:00:00.123Z"), Qt::ISODateWithMs).toMSecsSinceEpoch());
        QCOMPARE(ExternalProviderExt::updatingKey(airport), QStringLiteral("provider_airport"));
        const Json written = airport.toJson();
        // The core sends these fields with a capital, such as Upload, but they are written back in
        // lower case.
        QVERIFY(written["subscription-info"] == Json::parse(R"({"upload":1,"download":0,"total":1073741824,"expire":0})"));
        QVERIFY(written["update-at"].is_string());

        const ExternalProvider ads = ExternalProvider::fromJson(answers["providers"][1]);
        // The second provider has neither a path nor a subscription. Both read as empty and are
        // written as null, so the keys stay in the output.
        QCOMPARE(ads.path, std::nullopt);
        QCOMPARE(ads.subscriptionInfo, std::nullopt);
        QVERIFY(ads.toJson()["path"].is_null());
        QVERIFY(ads.toJson()["subscription-info"].is_null());
    }

    void proxiesData() {
        const ProxiesData data = ProxiesData::fromJson(modelFixture(QStringLiteral("core_answers.json"))["proxies"]);
        // HK 01 has an entry in the proxies map but is not listed in all, so the two must be read
        // independently of each other.
        QCOMPARE(data.all, (QList<QString>{"GLOBAL", "Proxy"}));
        QCOMPARE(data.proxies.keys(), (QList<QString>{"GLOBAL", "Proxy", "HK 01"}));
        QVERIFY(data.proxies.value(QStringLiteral("Proxy"))["now"] == "HK 01");
        QCOMPARE(ProxiesData::fromJson(data.toJson()), data);
        // Empty containers are valid input and equal a default object; leaving proxies out is an
        // error, as the failure table shows.
        QCOMPARE(ProxiesData::fromJson(Json::parse(R"({"proxies": {}, "all": []})")), ProxiesData{});
    }

    void eventsAndDelays() {
        // An event may come without data. That reads as an empty optional, and writing it gives an
        // explicit null.
        const CoreEvent crash = CoreEvent::fromJson(Json::parse(R"({"type": "crash"})"));
        QCOMPARE(crash.type, CoreEventType::crash);
        QCOMPARE(crash.data, std::nullopt);
        const CoreEvent log = CoreEvent::fromJson(Json::parse(R"({"type": "log", "data": {"LogLevel": "info"}})"));
        QVERIFY((*log.data)["LogLevel"] == "info");
        QCOMPARE(QString::fromStdString(crash.toJson().dump()), QStringLiteral(R"({"type":"crash","data":null})"));

        // An absent value stays empty, while -1 is kept as a value of its own, so the two cannot
        // be confused. A fraction is cut off and not rounded: 120.8 gives 120.
        QCOMPARE(Delay::fromJson(Json::parse(R"({"name": "A", "url": "u"})")).value, std::nullopt);
        QCOMPARE(Delay::fromJson(Json::parse(R"({"name": "A", "url": "u", "value": -1})")).value,
                 std::optional<qint64>(-1));
        QCOMPARE(Delay::fromJson(Json::parse(R"({"name": "A", "url": "u", "value": 120.8})")).value,
                 std::optional<qint64>(120));
    }

    // The kind column picks the reader in readingFailures, answer is the JSON it gets, and error
    // is the whole message expected.
    void readingFailures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        // An unknown type and a missing one give different messages, and both list the supported
        // values in declared order. Adding an event type therefore changes these two rows.
        QTest::newRow("event type") << "event" << R"({"type": "progress", "data": 1})"
                                    << "Invalid argument(s): `progress` is not one of the supported values: log, delay, "
                                       "request, loaded, crash, geoUpdate";
        QTest::newRow("event without type") << "event" << R"({"data": 1})"
                                            << "Invalid argument(s): A value must be provided. Supported values: log, "
                                               "delay, request, loaded, crash, geoUpdate";
        // The message names the place of the bad element: the number 3 is the second entry of all,
        // hence all[1].
        QTest::newRow("all with a number") << "proxies" << R"({"proxies": {}, "all": ["GLOBAL", 3]})"
                                           << "JsonTypeError: expected String at all[1], got number";
        QTest::newRow("proxies missing") << "proxies" << R"({"all": []})"
                                         << "JsonTypeError: expected Map<String, dynamic> at proxies, got null";
        QTest::newRow("count missing") << "provider"
                                       << R"({"name": "a", "type": "Proxy", "vehicle-type": "HTTP", "update-at": "2024-01-01T00:00:00Z"})"
                                       << "JsonTypeError: expected int at count, got null";
        QTest::newRow("bad update time") << "provider"
                                         << R"({"name": "a", "type": "Proxy", "count": 1, "vehicle-type": "HTTP", "update-at": "soon"})"
                                         << "FormatException: Invalid date format (soon)";
        // The path names the field inside the nested object, so a bad subscription is not reported
        // as a bad provider.
        QTest::newRow("subscription text") << "provider"
                                           << R"({"name": "a", "type": "Proxy", "count": 1, "vehicle-type": "HTTP", "update-at": "2024-01-01T00:00:00Z", "subscription-info": {"Upload": "1"}})"
                                           << "JsonTypeError: expected int at subscription-info.Upload, got String";
        QTest::newRow("delay without name") << "delay" << R"({"url": "u"})"
                                            << "JsonTypeError: expected String at name, got null";
    }

    void readingFailures() {
        QFETCH(QString, kind);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        // Parsed outside the lambda, so the message caught below comes from the reader and not
        // from broken JSON in the table.
        const Json json = parseJson(answer);
        const QString message = thrownMessage([&] {
            // Any kind other than the three named falls through to Delay, so a mistyped kind in a
            // new row would be read as a delay.
            if (kind == u"event")
                CoreEvent::fromJson(json);
            else if (kind == u"proxies")
                ProxiesData::fromJson(json);
            else if (kind == u"provider")
                ExternalProvider::fromJson(json);
            else
                Delay::fromJson(json);
        });
        QCOMPARE(message, error);
    }

    void coreSubscriptionBlock() {
        // A null block means there is no subscription at all, which differs from a block whose
        // fields are missing.
        QCOMPARE(subscriptionInfoFormCore(Json()), std::nullopt);
        // Lower-case upload is not a key the reader knows, so the 5 is ignored and the result is a
        // block of defaults. A null Expire likewise counts as absent.
        QCOMPARE(subscriptionInfoFormCore(Json::parse(R"({"upload": 5})")), std::optional<SubscriptionInfo>(SubscriptionInfo{}));
        QCOMPARE(subscriptionInfoFormCore(Json::parse(R"({"Expire": null, "Download": 2})")),
                 std::optional<SubscriptionInfo>({.download = 2}));
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc output is included after it because
// the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(CoreMessagesTest)
#include "core_messages_test.moc"
