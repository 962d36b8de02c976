/*
 * Turns stored settings JSON into Config values and back, and checks the values, the written text,
 * the logged warnings and the thrown errors. Reading has two outcomes on bad input: some parts
 * fall back to their defaults with a logged warning, while damage elsewhere makes the whole read
 * throw. The table-driven tests cover one outcome each, with a _data slot that supplies the rows
 * and a slot of the same name that runs once per row. Other tests read two JSON fixtures, one with
 * the defaults and one with a filled-in configuration. A LogCapture is created before the read it
 * watches, so that it sees the warnings of that read.
 */
#include "models/config.h"

#include "model_test_support.h"

class ConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultsWrittenInDeclarationOrder() {
        // A null Json counts as nothing stored and gives the defaults; it is not reported as a
        // wrong type, unlike the array in the "not an object" row further down.
        QCOMPARE(Config::realFromJson(Json()), Config{});
        const Json written = Config{}.toJson();
        // Golden form: every key in declaration order, nulls for absent values, all defaults.
        QCOMPARE(QString::fromStdString(written.dump(2)),
                 QString::fromStdString(modelFixture(QStringLiteral("config_default.json")).dump(2)));
        // Pins the number of top-level keys. Adding or removing a setting needs both this count
        // and the fixture changed.
        QCOMPARE(jsonKeys(written).size(), 12);
    }

    void emptyObjectReadsAsDefaults() {
        LogCapture log;
        QCOMPARE(Config::realFromJson(Json::object()), Config{});
        // The written defaults must read back to an equal value, so nulls written for absent
        // settings have to be accepted on reading too.
        QCOMPARE(Config::fromJson(Config{}.toJson()), Config{});
        QVERIFY(log.lines.isEmpty());
    }

    void storedSettingsRoundTrip() {
        LogCapture log;
        // One fixture feeds the whole test: first the parsed fields are checked, then the written
        // form, then a second read of that written form.
        const Config config = Config::realFromJson(modelFixture(QStringLiteral("config_stored.json")));
        QVERIFY(log.lines.isEmpty());

        // 9007199254740993 is 2^53 + 1, which a double cannot hold: it would round to
        // 9007199254740992. The check fails if the id passes through a double on its way from the
        // JSON.
        QCOMPARE(config.currentProfileId, std::optional<qint64>(9007199254740993LL)); // exact, beyond 2^53
        // 2^53 + 3 is odd too, so a double would turn it into 9007199254740996. This covers a
        // plain integer field, where the line above covers an optional one.
        QCOMPARE(config.appSettingProps.whmcsManagedProfileId, 9007199254740995LL);
        QCOMPARE(config.hotKeyActions.size(), 2);
        QCOMPARE(config.hotKeyActions[0].modifiers,
                 (OrderedSet<KeyboardModifier>{KeyboardModifier::meta, KeyboardModifier::shift}));
        // A hotkey may be stored without a key and still loads, while one without an action makes
        // the read throw, as the "hotkey without action" row shows.
        QCOMPARE(config.hotKeyActions[1].key, std::nullopt);
        // startButton keeps its place in the middle here. It is put at the end only when the
        // stored list lacks it, as in the "start button appended" row.
        QCOMPARE(config.appSettingProps.dashboardWidgets,
                 (QList<DashboardWidget>{DashboardWidget::memoryInfo, DashboardWidget::startButton,
                                         DashboardWidget::networkSpeed}));
        // Plain secrets stored by earlier versions read unchanged.
        QCOMPARE(config.appSettingProps.whmcsPassword, QStringLiteral("plain-old-password"));
        QCOMPARE(config.appSettingProps.whmcsApiKey, QStringLiteral("api-key-1"));
        QCOMPARE(config.networkProps.authentication.password, QStringLiteral("p@ss"));
        QCOMPARE(config.davProps->password, QStringLiteral("dav-pass"));
        QCOMPARE(config.davProps->fileName, QStringLiteral("backup.zip"));
        // The colour is larger than 2147483647, the largest signed 32-bit value, so it needs the
        // 64-bit type.
        QCOMPARE(config.themeProps.primaryColor, std::optional<qint64>(4285887861LL));
        QCOMPARE(config.themeProps.textScale.scale, 1.2);
        QCOMPARE(config.windowProps.top, std::optional<double>(10));
        QCOMPARE(config.patchDravoConfig.mode, Mode::global);
        QCOMPARE(config.patchDravoConfig.tun.stack, TunStack::gvisor);
        QCOMPARE(config.patchDravoConfig.tun.device, QStringLiteral("Kyv"));
        QCOMPARE(config.patchDravoConfig.geoXUrl.keys(), QList<GeoResource>{GeoResource::GEOSITE});
        QCOMPARE(config.patchDravoConfig.externalController, ExternalControllerStatus::open);

        // Secrets are written scrambled, never in the clear, and read back.
        const Json written = config.toJson();
        // The search runs over the complete dumped text, so a secret that leaks under some other
        // key is found as well.
        const std::string text = written.dump();
        for (const char *secret : {"plain-old-password", "api-key-1", "p@ss", "dav-pass"})
            QVERIFY2(text.find(secret) == std::string::npos, secret);
        // The pointers refer into `written`, which has to outlive the loop. As `written` is const,
        // operator[] cannot add a missing key, so these four keys must exist.
        for (const Json *stored : {&written["appSettingProps"]["whmcsPassword"], &written["appSettingProps"]["whmcsApiKey"],
                                   &written["networkProps"]["authentication"]["password"],
                                   &written["davProps"]["password"]})
            QVERIFY(QString::fromStdString(stored->get<std::string>()).startsWith(QLatin1String("v1.")));
        // Here the secrets are read from their "v1." form, while `config` got them from plain
        // text. Equality shows that both stored forms lead to the same settings.
        QCOMPARE(Config::realFromJson(Json::parse(text)), config);
        // Unknown keys are not carried over.
        QVERIFY(!written["appSettingProps"].contains("someFutureKey"));
    }

    // toString() of the whole configuration includes the text of its parts, so a secret field
    // added to a part has to be masked in that part's own text form.
    void secretsHiddenInTextForms() {
        const Config config = Config::realFromJson(modelFixture(QStringLiteral("config_stored.json")));
        const QString text = config.toString();
        for (const char *secret : {"plain-old-password", "api-key-1", "p@ss", "dav-pass"})
            QVERIFY2(!text.contains(QLatin1String(secret)), secret);
        // Only the values are masked: the field names and the neighbouring whmcsSavePassword flag
        // stay readable.
        QVERIFY(text.contains(QStringLiteral("whmcsPassword: ***, whmcsSavePassword: true, whmcsApiKey: ***")));
        // The address, user and file name remain in the text; the password alone is replaced by
        // ***.
        QCOMPARE(config.davProps->toString(),
                 QStringLiteral("DAVProps(uri: https://dav.example.org/backup, user: me, password: ***, fileName: backup.zip)"));
        QVERIFY(config.networkProps.authentication.toString().endsWith(QStringLiteral("password: ***)")));
    }

    void emptySecretWrittenEmpty() {
        const Json written = AppSettingProps{}.toJson();
        QVERIFY(written["whmcsPassword"] == "");
        QVERIFY(written["whmcsApiKey"] == "");
    }

    // A damaged part falls back to its defaults with one exact warning; the rest is kept.
    void damagedPartsRestored_data() {
        // The values streamed into each row must follow the order and types of these columns, and
        // the test slot fetches them by the same names.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("expected"); // JSON pointer -> value of the written settings

        // One bad field discards the complete theme: primaryColor returns to its default along
        // with pureBlack. overrideDns lies outside the theme and keeps its stored value.
        QTest::newRow("theme") << R"({"overrideDns": true, "themeProps": {"pureBlack": "yes"}})"
                               << QStringList{"[APP] Discarded damaged theme settings and restored defaults: "
                                              "JsonTypeError: expected bool at pureBlack, got String"}
                               << R"({"/overrideDns": true, "/themeProps/primaryColor": 4292395203,
                                      "/themeProps/pureBlack": false})";
        // The part itself has the wrong type, so the message names the expected type and has no
        // "at" path. An empty array is not taken for an empty object.
        QTest::newRow("theme not an object")
            << R"({"themeProps": [], "excludeSSIDs": ["x"]})"
            << QStringList{"[APP] Discarded damaged theme settings and restored defaults: "
                           "JsonTypeError: expected ThemeProps, got List"}
            << R"({"/excludeSSIDs": ["x"], "/themeProps/themeMode": "dark"})";
        // autoRun was stored as true but ends up false, because the bad restoreStrategy discards
        // all the app settings. The network settings are a separate part and survive.
        QTest::newRow("app settings")
            << R"({"appSettingProps": {"autoRun": true, "restoreStrategy": "merge"}, "networkProps": {"systemProxy": false}})"
            << QStringList{"[APP] Discarded damaged app settings and restored defaults: "
                           "Invalid argument(s): `merge` is not one of the supported values: "
                           "compatible, override"}
            << R"({"/appSettingProps/autoRun": false, "/networkProps/systemProxy": false})";
        // The widget list has a fallback of its own inside the app settings, so a bad widget
        // replaces only the list and autoRun stays true. Compare the row above, where autoRun is
        // lost.
        QTest::newRow("dashboard widgets")
            << R"({"appSettingProps": {"autoRun": true, "dashboardWidgets": ["networkSpeed", "weather"]}})"
            << QStringList{"[APP] Discarded damaged dashboard widgets and restored defaults: "
                           "Invalid argument(s): `weather` is not one of the supported values: "
                           "networkSpeed, outboundModeV2, outboundMode, trafficUsage, networkDetection, tunButton, "
                           "vpnButton, systemProxyButton, intranetIp, memoryInfo, startButton, whmcsLogin"}
            << R"({"/appSettingProps/autoRun": true, "/appSettingProps/dashboardWidgets":
                   ["networkSpeed", "systemProxyButton", "tunButton", "outboundMode", "networkDetection",
                    "trafficUsage", "intranetIp", "startButton"]})";
        // tun is restored separately within patchDravoConfig: enable goes back to false, yet
        // mixed-port keeps 1234.
        QTest::newRow("tun")
            << R"({"patchDravoConfig": {"mixed-port": 1234, "tun": {"enable": true, "stack": "lwip"}}})"
            << QStringList{"[APP] Discarded damaged tun config and restored defaults: "
                           "Invalid argument(s): `lwip` is not one of the supported values: "
                           "gvisor, system, mixed"}
            << R"({"/patchDravoConfig/mixed-port": 1234, "/patchDravoConfig/tun/enable": false})";
        // The spelling has to match exactly: `fake_ip` is refused where `fake-ip` is supported.
        // The stored ipv6 value is lost with the rest of the dns part.
        QTest::newRow("dns")
            << R"({"patchDravoConfig": {"mode": "direct", "dns": {"ipv6": true, "enhanced-mode": "fake_ip"}}})"
            << QStringList{"[APP] Discarded damaged dns config and restored defaults: "
                           "Invalid argument(s): `fake_ip` is not one of the supported values: "
                           "normal, fake-ip, redir-host, hosts"}
            << R"({"/patchDravoConfig/mode": "direct", "/patchDravoConfig/dns/ipv6": false})";
        // The path in the message starts at the dns part, not at the root. Damage in the nested
        // filter is reported as damage to the dns config.
        QTest::newRow("dns fallback filter")
            << R"({"patchDravoConfig": {"dns": {"fallback-filter": {"geoip": 1}}}})"
            << QStringList{"[APP] Discarded damaged dns config and restored defaults: "
                           "JsonTypeError: expected bool at fallback-filter.geoip, got number"}
            << R"({"/patchDravoConfig/dns/fallback-filter/geoip": true})";
        // Each damaged part adds its own warning, and one does not stop the other from being
        // restored. The lists are compared in order, so app settings must be reported before the
        // theme.
        QTest::newRow("two parts at once")
            << R"({"appSettingProps": {"testUrl": 5}, "themeProps": {"textScale": {"scale": "big"}}, "overrideDns": true})"
            << QStringList{"[APP] Discarded damaged app settings and restored defaults: "
                           "JsonTypeError: expected String at testUrl, got number",
                           "[APP] Discarded damaged theme settings and restored defaults: "
                           "JsonTypeError: expected double at textScale.scale, got String"}
            << R"({"/overrideDns": true, "/appSettingProps/testUrl": "https://www.gstatic.com/generate_204"})";
        QTest::newRow("start button appended")
            << R"({"appSettingProps": {"dashboardWidgets": ["networkSpeed", "memoryInfo"]}})" << QStringList{}
            << R"({"/appSettingProps/dashboardWidgets": ["networkSpeed", "memoryInfo", "startButton"]})";
        // A null theme differs from an empty one: null gives the settings theme with its colour,
        // while the empty object in the next row leaves primaryColor null. Neither logs a warning.
        QTest::newRow("null theme is the settings theme")
            << R"({"themeProps": null})" << QStringList{} << R"({"/themeProps/primaryColor": 4292395203})";
        QTest::newRow("empty theme keeps the seed absent")
            << R"({"themeProps": {}})" << QStringList{} << R"({"/themeProps/primaryColor": null})";
        // Fractions are cut towards zero, not rounded down: 7.9 becomes 7 and -3.5 becomes -3,
        // where rounding down would give -4.
        QTest::newRow("fractions truncated")
            << R"({"currentProfileId": 7.9, "appSettingProps": {"whmcsActiveServiceId": -3.5}})" << QStringList{}
            << R"({"/currentProfileId": 7, "/appSettingProps/whmcsActiveServiceId": -3})";
    }

    void damagedPartsRestored() {
        QFETCH(QString, stored);
        QFETCH(QStringList, warnings);
        QFETCH(QString, expected);
        LogCapture log;
        // The settings are checked in their written form, so one set of JSON pointers can reach a
        // field at any depth.
        const Json written = Config::realFromJson(parseJson(stored)).toJson();
        // Compares the complete list, so an extra, missing or reordered warning fails the row.
        QCOMPARE(log.lines, warnings);
        const Json checks = parseJson(expected);
        // Only the listed paths are checked. at() throws if a path is absent from the written
        // settings, so a mistyped pointer cannot pass unnoticed.
        for (auto it = checks.begin(); it != checks.end(); ++it)
            QCOMPARE(QString::fromStdString(written.at(Json::json_pointer(it.key())).dump()),
                     QString::fromStdString(it.value().dump()));
    }

    void damageOutsideSafePartsFails_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        // The settings in these rows have no fallback, so the read throws instead of restoring
        // defaults.
        QTest::newRow("overrideDns text") << R"({"overrideDns": "yes"})"
                                          << "JsonTypeError: expected bool at overrideDns, got String";
        // A required field that is missing is reported as null, and the path runs from the root of
        // the settings.
        QTest::newRow("dav without uri") << R"({"davProps": {"user": "me"}})"
                                         << "JsonTypeError: expected String at davProps.uri, got null";
        // A missing action and an unknown one, in the next row, give different messages, though
        // both list the supported values.
        QTest::newRow("hotkey without action")
            << R"({"hotKeyActions": [{"key": 1}]})"
            << "Invalid argument(s): A value must be provided. Supported values: start, view, "
               "mode, proxy, tun";
        QTest::newRow("hotkey unknown action")
            << R"({"hotKeyActions": [{"action": "jump"}]})"
            << "Invalid argument(s): `jump` is not one of the supported values: start, view, "
               "mode, proxy, tun";
        // Only tun and dns inside patchDravoConfig fall back to defaults. A bad mode beside them
        // fails the whole read.
        QTest::newRow("patch mode") << R"({"patchDravoConfig": {"mode": "script"}})"
                                    << "Invalid argument(s): `script` is not one of the "
                                       "supported values: rule, global, direct";
        // The path includes the position in the list, counted from zero.
        QTest::newRow("network props") << R"({"networkProps": {"bypassDomain": [1]}})"
                                       << "JsonTypeError: expected String at networkProps.bypassDomain[0], got number";
        QTest::newRow("not an object") << R"([])" << "JsonTypeError: expected Config, got List";
    }

    void damageOutsideSafePartsFails() {
        QFETCH(QString, stored);
        QFETCH(QString, error);
        LogCapture log;
        QCOMPARE(thrownMessage([&] { Config::realFromJson(parseJson(stored)); }), error);
        // Damage of this kind reaches the caller through the exception alone; nothing is logged as
        // well.
        QVERIFY(log.lines.isEmpty());
    }

    void settingsReadersAcceptAbsent() {
        QCOMPARE(recordFromJsonOrDefault<NetworkProps>(Json()), NetworkProps{});
        QCOMPARE(AppSettingProps::safeFromJson(Json()), AppSettingProps{});
        // An absent theme gives settingsTheme(), not a default-constructed ThemeProps, which
        // matches the null theme row above.
        QCOMPARE(ThemeProps::safeFromJson(Json()), ThemeProps::settingsTheme());
        QCOMPARE(dashboardWidgetsSafeFormJson(Json()), app_settings_defaults::dashboardWidgets());
    }

    void credentials() {
        namespace Ext = AuthenticationPropsExt;
        // With no password set the separator is still written, giving "u:".
        QCOMPARE(Ext::credentials({.enable = true, .username = "u"}), QList<QString>{"u:"});
        // A colon within the password is not escaped, so only the first colon separates the user
        // name from the password.
        QCOMPARE(Ext::credentials({.enable = true, .username = "u", .password = "p:w"}), QList<QString>{"u:p:w"});
        QCOMPARE(Ext::credentials({.enable = true, .username = "", .password = "p"}), QList<QString>{});
        // Switched off, a complete user name and password still give an empty list.
        QCOMPARE(Ext::credentials({.enable = false, .username = "u", .password = "p"}), QList<QString>{});
    }

    void windowSize() {
        QCOMPARE(WindowPropsExt::size({}), QSizeF(680, 580));
        // A width or height of zero or less discards both stored numbers: the valid 900 is dropped
        // too, and the default 680 by 580 is used.
        QCOMPARE(WindowPropsExt::size({.width = 900, .height = 0}), QSizeF(680, 580));
        QCOMPARE(WindowPropsExt::size({.width = 900, .height = -1}), QSizeF(680, 580));
        QCOMPARE(WindowPropsExt::size({.width = 900, .height = 700}), QSizeF(900, 700));
    }

    void equalityIgnoresMapOrder() {
        // a and b differ only in the order of the hosts map, a and c only in the order of the
        // excludeSSIDs list.
        const Config a = Config::realFromJson(
            parseJson(R"({"patchDravoConfig": {"hosts": {"a": "1", "b": "2"}}, "excludeSSIDs": ["x", "y"]})"));
        const Config b = Config::realFromJson(
            parseJson(R"({"patchDravoConfig": {"hosts": {"b": "2", "a": "1"}}, "excludeSSIDs": ["x", "y"]})"));
        const Config c = Config::realFromJson(
            parseJson(R"({"patchDravoConfig": {"hosts": {"a": "1", "b": "2"}}, "excludeSSIDs": ["y", "x"]})"));
        QCOMPARE(a, b);
        // Equal values must have equal hashes under the same seed, or a QHash would miss an entry
        // that is there. The hash therefore must not depend on the order of the map either.
        QCOMPARE(qHash(a, 0), qHash(b, 0));
        QVERIFY(a != c);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ConfigTest)
#include "config_test.moc"
