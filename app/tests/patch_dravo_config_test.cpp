/*
 * Checks how PatchDravoConfig is read from stored JSON and written back, and how its Tun part is
 * prepared for the core. The reading tests are tables: a row's JSON goes through fromJson(), and
 * either chosen places of the toJson() result or the text of the thrown error are compared.
 * Together the two tables mark the line between values that are quietly replaced and values that
 * are refused.
 */
#include "models/patch_dravo_config.h"

#include "model_test_support.h"

class PatchDravoConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaults() {
        QCOMPARE(PatchDravoConfig::fromJson(Json::object()), PatchDravoConfig{});
        const PatchDravoConfig patch;
        // Goes through text and not just through a Json value, so the defaults must also survive
        // being serialised and parsed.
        QCOMPARE(PatchDravoConfig::fromJson(Json::parse(patch.toJson().dump())), patch);
        QVERIFY(patch.toJson().contains("global-ua"));
        QCOMPARE(patch.geoXUrl.keys(),
                 (QList<GeoResource>{GeoResource::MMDB, GeoResource::ASN, GeoResource::GEOIP, GeoResource::GEOSITE}));
        // The remaining checks tie defaults to each other: the first nameserver is reused for the
        // proxy servers and for the geosite:cn policy, so changing it alone in one place breaks
        // them.
        QCOMPARE(patch.dns.proxyServerNameserver, QList<QString>{patch.dns.nameserver.first()});
        QCOMPARE(patch.dns.nameserverPolicy.value(QStringLiteral("geosite:cn")), patch.dns.nameserver.first());
    }

    void reading_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected"); // JSON pointer -> value of the written patch
        // The fraction is cut off, not rounded, which would give 7891.
        QTest::newRow("fraction truncated") << R"({"mixed-port": 7890.9})" << R"({"/mixed-port": 7890})";
        // Unknown values of these two modes fall back to a default, unlike "mode", which is
        // refused in readingFailures_data().
        QTest::newRow("unknown find-process mode") << R"({"find-process-mode": "strict"})" << R"({"/find-process-mode": "always"})";
        QTest::newRow("unknown interface-name mode") << R"({"interface-name-mode": "auto"})" << R"({"/interface-name-mode": "clear"})";
        // The pointer covers the whole object, so this also shows that a stored map is taken as it
        // is: the other three resources are not filled in from the defaults.
        QTest::newRow("geo alias") << R"({"geox-url": {"geo-ip": "x"}})" << R"({"/geox-url": {"geoip": "x"}})";
        QTest::newRow("empty hijack list") << R"({"tun": {"dns-hijack": []}})" << R"({"/tun/dns-hijack": []})";
        // The second pointer names a key that is not stored, so its value comes from the defaults
        // while the stored empty list is kept beside it.
        QTest::newRow("empty fake-ip filter") << R"({"dns": {"fake-ip-filter": []}})"
                                             << R"({"/dns/fake-ip-filter": [], "/dns/enhanced-mode": "fake-ip"})";
        QTest::newRow("controller open") << R"({"external-controller": "127.0.0.1:9090"})"
                                         << R"({"/external-controller": "127.0.0.1:9090"})";
        QTest::newRow("controller closed") << R"({"external-controller": ""})" << R"({"/external-controller": ""})";
        // A null section reads with its default values, and the keys next to it are still read.
        QTest::newRow("null tun") << R"({"tun": null, "port": 8080})" << R"({"/tun/device": "Kyv", "/port": 8080})";
    }

    void reading() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        LogCapture log;
        const Json written = PatchDravoConfig::fromJson(parseJson(stored)).toJson();
        // The fallbacks must be silent: a replaced value writes nothing to the log.
        QVERIFY(log.lines.isEmpty());
        const Json checks = parseJson(expected);
        // Each key of the expected object is a JSON pointer into the written patch. The values are
        // compared as dumped text, so 7890 and 7890.0 would differ; a pointer that leads nowhere
        // throws.
        for (auto it = checks.begin(); it != checks.end(); ++it)
            QCOMPARE(QString::fromStdString(written.at(Json::json_pointer(it.key())).dump()),
                     QString::fromStdString(it.value().dump()));
    }

    void readingFailures_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        // A number with a fraction is accepted for a port, but a number in quotes is not
        // converted.
        QTest::newRow("port as text") << R"({"mixed-port": "7890"})" << "JsonTypeError: expected int at mixed-port, got String";
        QTest::newRow("mode") << R"({"mode": "script"})"
                              << "Invalid argument(s): `script` is not one of the supported values: rule, global, direct";
        QTest::newRow("controller address") << R"({"external-controller": "0.0.0.0:9090"})"
                                            << "Invalid argument(s): `0.0.0.0:9090` is not one of the supported values: "
                                               ", 127.0.0.1:9090";
        QTest::newRow("geo key") << R"({"geox-url": {"country": "x"}})"
                                 << "Invalid argument (value): Invalid geo resource: \"country\"";
        QTest::newRow("tun not an object") << R"({"tun": "on"})" << "JsonTypeError: expected Tun at tun, got String";
        // The error gives the dotted path down to the offending entry, not just the name of the
        // section.
        QTest::newRow("hosts value") << R"({"hosts": {"a": 1}})" << "JsonTypeError: expected String at hosts.a, got number";
    }

    void readingFailures() {
        QFETCH(QString, stored);
        QFETCH(QString, error);
        QCOMPARE(thrownMessage([&] { PatchDravoConfig::fromJson(parseJson(stored)); }), error);
    }

    void tunForTheCore() {
        // Automatic routing is off and one route is set, the opposite of what the loop expects, so
        // both must really be changed.
        const Tun tun{.enable = true, .device = "utun9", .autoRoute = false, .routeAddress = {"1.0.0.0/8"}};
        // Holds for every mode, including config: getRealTun() turns automatic routing on and
        // clears the routes, and keeps the device and the enable flag. The stored routes are
        // available only through resolveRouteAddress().
        for (const RouteMode mode : enumValues<RouteMode>()) {
            const Tun real = TunExt::getRealTun(tun, mode);
            QVERIFY(real.autoRoute);
            QVERIFY(real.routeAddress.isEmpty());
            QCOMPARE(real.device, tun.device);
            QVERIFY(real.enable);
        }
        QCOMPARE(TunExt::getRealTun(Tun{}, RouteMode::config).dnsHijack, QList<QString>{"any:53"});
        QCOMPARE(TunExt::resolveRouteAddress(tun, RouteMode::config), QList<QString>{"1.0.0.0/8"});
        // The count cannot come from the single stored route, so this mode brings its own list.
        QCOMPARE(TunExt::resolveRouteAddress(tun, RouteMode::bypassPrivate).size(), 82);

        const PatchDravoConfig patch;
        const PatchDravoConfig tunOn = patch.copyWithTun([](Tun &t) { t.enable = true; });
        QVERIFY(tunOn.tun.enable);
        QVERIFY(!patch.tun.enable);
        // Switching the flag back yields a patch equal to the first one, which proves that
        // copyWithTun() changed nothing else and left the source alone.
        QCOMPARE(tunOn.copyWith([](PatchDravoConfig &p) { p.tun.enable = false; }), patch);
    }
};

QTEST_GUILESS_MAIN(PatchDravoConfigTest)
#include "patch_dravo_config_test.moc"
