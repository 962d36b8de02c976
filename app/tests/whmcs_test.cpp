/*
 * Checks how the WHMCS models are read from JSON, written back for the cache, printed as text and
 * turned into labels, traffic figures and a chosen plan. Most tests start from one shared fixture
 * of two services, a sparse one with id 7 and a full one with id 8, while smaller inline JSON or
 * hand-built structs cover the edges. Each slot builds its own data, so the tests keep no state
 * between them and can run in any order.
 */
#include "models/whmcs.h"

#include "common/num_ext.h"
#include "model_test_support.h"

namespace {

WhmcsServices services() { return WhmcsServices::fromJson(modelFixture(QStringLiteral("whmcs_services.json"))); }

} // namespace

class WhmcsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsPortalAnswers() {
        const WhmcsServices answer = services();
        QCOMPARE(answer.account->id, 12);
        QCOMPARE(answer.services.size(), 2);
        const WhmcsService &bare = answer.services[0];
        QCOMPARE(bare.amount, 5.0);
        QCOMPARE(bare.traffic, std::nullopt);
        QCOMPARE(bare.regDate, std::nullopt);
        const WhmcsService &premium = answer.services[1];
        QCOMPARE(premium.password, QStringLiteral("service-pass")); // plain from the portal
        // A present but empty traffic entry reads as a default WhmcsTraffic, which is distinct
        // from the nullopt of a missing one.
        QCOMPARE(premium.normalTraffic, std::optional<WhmcsTraffic>(WhmcsTraffic{}));
        QCOMPARE(premium.lines[0].port, 443);
        QCOMPARE(premium.lines[0].rate, 1.0);
        QCOMPARE(premium.lines[1].rate, 1.5);
        QCOMPARE(premium.lines[1].alterId, QString());

        // An empty object is a valid answer: missing keys leave the defaults in place and nothing
        // is thrown.
        const WhmcsLogin empty = WhmcsLogin::fromJson(Json::object());
        QCOMPARE(empty, WhmcsLogin{});
        QCOMPARE(WhmcsServices::fromJson(Json::object()), WhmcsServices{});
        const WhmcsLogin login = WhmcsLogin::fromJson(
            parseJson(R"({"token": "tok-123", "expiresAt": "2024-06-01T00:00:00Z", "account": {"id": 1}})"));
        QCOMPARE(login.account->id, 1);
        // The token must not reach logs through toString, so the text carries a mask in its place.
        QVERIFY(!login.toString().contains(QLatin1String("tok-123")));
        QVERIFY(login.toString().startsWith(QLatin1String("WhmcsLogin(token: ***, expiresAt: ")));
    }

    // Follows the credentials through a full round trip: toJson scrambles them, the dumped text is
    // parsed again, and fromJson has to restore services equal to the first ones. Since the
    // fixture holds plain values, fromJson must accept both forms.
    void cacheScramblesCredentials() {
        const WhmcsServices answer = services();
        const std::string cached = answer.toJson().dump();
        QVERIFY(cached.find("service-pass") == std::string::npos);
        QVERIFY(cached.find("b831381d") == std::string::npos);
        const Json written = Json::parse(cached);
        // The "v1." prefix marks a scrambled value in the cached JSON.
        QVERIFY(written["services"][1]["password"].get<std::string>().starts_with("v1."));
        QVERIFY(written["services"][0]["password"] == ""); // empty stays empty
        QCOMPARE(WhmcsServices::fromJson(written), answer);
        const QString text = answer.services[1].toString();
        QVERIFY(text.contains(QLatin1String("uuid: ***, username: u8, password: ***")));
        QVERIFY(!text.contains(QLatin1String("service-pass")));
    }

    void readingFailures_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        // The error text carries the full path with the list index, so a changed key or nesting
        // shows up here.
        QTest::newRow("id as text") << R"({"services": [{"id": "12"}]})" << "JsonTypeError: expected int at services[0].id, got String";
        QTest::newRow("alterId number") << R"({"services": [{"lines": [{"alterId": 0}]}]})"
                                        << "JsonTypeError: expected String at services[0].lines[0].alterId, got number";
        QTest::newRow("traffic as list") << R"({"services": [{"traffic": []}]})"
                                         << "JsonTypeError: expected WhmcsTraffic at services[0].traffic, got List";
        QTest::newRow("bad date") << R"({"services": [{"regDate": "01/02/2024"}]})"
                                  << "FormatException: Invalid date format (01/02/2024)";
    }

    void readingFailures() {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        QCOMPARE(thrownMessage([&] { WhmcsServices::fromJson(parseJson(answer)); }), error);
    }

    void trafficFigures() {
        const qint64 gib = 1024LL * 1024 * 1024;
        // With limitKnown left false there is no quota to divide by: usage shows the used amount
        // alone and percent stays 0.
        const WhmcsTraffic unknown{.used = 2 * gib};
        QCOMPARE(WhmcsTrafficExt::usage(unknown, QStringLiteral("Unlimited")), QStringLiteral("2GB"));
        QCOMPARE(WhmcsTrafficExt::quota(unknown, QStringLiteral("Unlimited")), QStringLiteral("Unlimited"));
        QCOMPARE(WhmcsTrafficExt::percent(unknown), 0.0);
        const WhmcsTraffic known{.used = 60 * gib, .limit = 100 * gib, .limitKnown = true};
        QCOMPARE(WhmcsTrafficExt::usage(known, QStringLiteral("Unlimited")), QStringLiteral("60GB / 100GB"));
        QCOMPARE(WhmcsTrafficExt::percent(known), 0.6);
        // 60 / 50 would be 1.2, but the share is capped at 1.
        QCOMPARE(WhmcsTrafficExt::percent({.used = 60, .limit = 50, .limitKnown = true}), 1.0);
        // A known limit of 0 gives 0 instead of a division by zero.
        QCOMPARE(WhmcsTrafficExt::percent({.used = 60, .limit = 0, .limitKnown = true}), 0.0);
    }

    void labelsAndPlan() {
        const WhmcsServices answer = services();
        QCOMPARE(WhmcsServiceExt::label(answer.services[0]), QStringLiteral("Service #7"));
        QCOMPARE(WhmcsServiceExt::label(answer.services[1]), QStringLiteral("Premium"));
        QCOMPARE(resolveWhmcsPlan(answer.services, 7)->id, 7);
        QCOMPARE(resolveWhmcsPlan(answer.services, 99)->id, 8); // first with a subscription URL
        // Service 7 alone neither matches 99 nor offers a subscription URL, so no plan is chosen.
        QCOMPARE(resolveWhmcsPlan({answer.services[0]}, 99), std::nullopt);
        // An id match is enough without a subscription URL: the default service has id 0, and 0 is
        // asked for.
        QCOMPARE(resolveWhmcsPlan({WhmcsService{}}, 0)->id, 0);
    }
};

QTEST_GUILESS_MAIN(WhmcsTest)
#include "whmcs_test.moc"
