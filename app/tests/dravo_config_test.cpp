/*
 * Checks how a profile in JSON becomes a DravoConfig, how that is written out again, and how bad
 * input is reported. Most slots read one shared fixture through fromJson and compare fields, ids
 * or the toJson result; the damaged profiles are small inline texts matched against full error
 * messages. Reading and writing are not mirror images: rules are read from text lines but written
 * as objects. The last slot covers equality of two selector states instead.
 */
#include "models/dravo_config.h"

#include "model_test_support.h"

class DravoConfigTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsParsedProfile() {
        const DravoConfig config = DravoConfig::fromJson(modelFixture(QStringLiteral("parsed_profile.json")));

        QCOMPARE(config.proxies.size(), 3);
        // Proxies keep their position in the list, and a field not given here has to equal its
        // default.
        QCOMPARE(config.proxies[1], (Proxy{.name = "JP 01", .type = "vmess"}));
        // Providers are read from a map, but just their names are kept, as a list.
        QCOMPARE(config.proxyProviders, (QList<QString>{"airport", "local"}));
        QCOMPARE(config.ruleProviders, (QList<QString>{"ads", "private"}));
        // The names are not in alphabetical order, which shows that the reader does not sort the
        // map's keys.
        QCOMPARE(config.subRules, (QList<QString>{"udp-rules", "lan"}));
        QCOMPARE(config.proxyTypeMap.value(QStringLiteral("Auto")), QStringLiteral("URLTest"));
        QCOMPARE(config.proxyTypeMap.size(), 5);

        QCOMPARE(config.proxyGroups.size(), 5);
        // Collecting the types into one list checks each group's type and the order of the groups
        // in a single comparison.
        QList<GroupType> types;
        for (const ProxyGroup &group : config.proxyGroups)
            types << group.type;
        QCOMPARE(types, (QList<GroupType>{GroupType::Selector, GroupType::URLTest, GroupType::Fallback,
                                          GroupType::LoadBalance, GroupType::Relay}));
        const ProxyGroup &proxy = config.proxyGroups[0];
        // The member list is optional, so it is dereferenced here, while the load-balance group
        // below has none at all.
        QCOMPARE(proxy.proxies->size(), 6);
        QCOMPARE(proxy.use, std::optional<QList<QString>>(QList<QString>{"airport"}));
        QCOMPARE(proxy.icon, std::optional<QString>("https://icons.example.com/proxy.png"));
        // An absent flag stays unset rather than turning into false, so it can be told apart from
        // an explicit false such as disableUDP on the fallback group.
        QCOMPARE(proxy.lazy, std::nullopt);
        const ProxyGroup &autoGroup = config.proxyGroups[1];
        QCOMPARE(autoGroup.lazy, std::optional<bool>(true));
        QCOMPARE(autoGroup.interval, std::optional<qint64>(300));
        QCOMPARE(autoGroup.timeout, std::optional<qint64>(5000));
        QCOMPARE(autoGroup.maxFailedTimes, std::optional<qint64>(5));
        const ProxyGroup &fallback = config.proxyGroups[2];
        // The status is held as text, not as a number; a numeric 204 is refused, as the damaged
        // profiles show.
        QCOMPARE(fallback.expectedStatus, std::optional<QString>("204"));
        QCOMPARE(fallback.excludeFilter, std::optional<QString>("expired"));
        QCOMPARE(fallback.excludeType, std::optional<QString>("vless"));
        QCOMPARE(fallback.disableUDP, std::optional<bool>(false));
        const ProxyGroup &balance = config.proxyGroups[3];
        QCOMPARE(balance.includeAll, std::optional<bool>(true));
        QCOMPARE(balance.hidden, std::optional<bool>(true));
        // This group takes its members through includeAll, and its missing list reads as nullopt,
        // not as an empty list.
        QCOMPARE(balance.proxies, std::nullopt);
        const ProxyGroup &chain = config.proxyGroups[4];
        // This id is stored in the fixture, unlike those of groups that are given a new one on
        // reading.
        QCOMPARE(chain.id, 42);
        QCOMPARE(chain.profileId, std::optional<qint64>(7));
        QCOMPARE(chain.order, std::optional<QString>("a0"));
        QCOMPARE(chain.includeAllProviders, std::optional<bool>(true));

        // Turning each parsed rule back into text exposes a field that was split or assigned
        // wrongly.
        QStringList lines;
        for (const Rule &rule : config.rules)
            lines << RuleExt::rawValue(rule);
        // The harder cases are the commas inside the parentheses of AND, which must not split the
        // rule, the trailing src and no-resolve flags, and MATCH, which has a target but no
        // content.
        QCOMPARE(lines, (QStringList{
                            "DOMAIN,ad.example.com,REJECT",
                            "DOMAIN-SUFFIX,google.com,Proxy",
                            "DOMAIN-KEYWORD,tracker,REJECT",
                            "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
                            "IP-CIDR6,fd00::/8,DIRECT,src,no-resolve",
                            "GEOIP,CN,DIRECT",
                            "RULE-SET,ads,REJECT",
                            "RULE-SET,private,DIRECT,no-resolve",
                            "AND,((DOMAIN,a.example),(NETWORK,UDP)),REJECT",
                            "SUB-RULE,(NETWORK,UDP),udp-rules",
                            "PROCESS-NAME-REGEX,(?i)chrome,Proxy",
                            "DST-PORT,22,DIRECT",
                            "MATCH,Proxy",
                        }));
        // For SUB-RULE the last part names a rule set to jump to, so it goes into subRule. For
        // RULE-SET the middle part goes into ruleProvider.
        QCOMPARE(config.rules[9].subRule, std::optional<QString>("udp-rules"));
        QCOMPARE(config.rules[6].ruleProvider, std::optional<QString>("ads"));
    }

    // Ids are handed out while reading, so reading the same JSON twice gives different ids. Two
    // configs from one profile therefore do not compare equal just because their content matches.
    void freshIdsOnEveryRead() {
        const Json profile = modelFixture(QStringLiteral("parsed_profile.json"));
        const DravoConfig a = DravoConfig::fromJson(profile);
        const DravoConfig b = DravoConfig::fromJson(profile);
        // Zero is not a valid generated id.
        QVERIFY(a.proxyGroups[0].id > 0);
        QVERIFY(a.proxyGroups[0].id != a.proxyGroups[1].id);
        QVERIFY(a.proxyGroups[0].id != b.proxyGroups[0].id);
        QVERIFY(a.rules[0].id != b.rules[0].id);
        QCOMPARE(a.proxyGroups[4].id, b.proxyGroups[4].id); // stored ids are kept
    }

    void writtenForm() {
        const DravoConfig config = DravoConfig::fromJson(modelFixture(QStringLiteral("parsed_profile.json")));
        const Json written = config.toJson();
        // The order of the keys is compared too, so moving a field in the writer fails this test.
        QCOMPARE(jsonKeys(written), (QStringList{"proxy-groups", "rules", "proxies", "proxy-providers", "rule-providers",
                                                 "sub-rules", "proxyTypeMap"}));
        // Written as a plain array of names, although the reader expects a map for providers.
        QVERIFY(written["rule-providers"] == Json::array({"ads", "private"}));
        QVERIFY(written["rules"][0].is_object());
        QVERIFY(written["rules"][0]["ruleAction"] == "DOMAIN");
        const Json &group = written["proxy-groups"][1];
        // All keys are written even when the group has no value for them, so a missing setting
        // appears as null and is not left out.
        QCOMPARE(jsonKeys(group),
                 (QStringList{"profileId", "id", "name", "type", "proxies", "use", "interval", "lazy", "disable-udp",
                              "url", "timeout", "max-failed-times", "filter", "exclude-filter", "exclude-type",
                              "expected-status", "include-all", "include-all-proxies", "include-all-providers",
                              "hidden", "icon", "order"}));
        // The group type is written in the profile's lowercase spelling, while proxyTypeMap holds
        // the form URLTest.
        QVERIFY(group["type"] == "url-test");
        QVERIFY(group["use"].is_null());
        QVERIFY(written["proxies"][0] == Json::parse(R"({"name":"HK 01","type":"ss","now":null})"));
        // A group reads back from its own written form.
        QCOMPARE(ProxyGroup::fromJson(group), config.proxyGroups[1]);
        // The written form holds rule objects, which the reader refuses.
        QVERIFY(thrownMessage([&] { DravoConfig::fromJson(written); }).startsWith(QLatin1String("JsonTypeError")));
    }

    void emptyAndMissingParts() {
        // An empty object gives the same config as a default-constructed one, so no part of a
        // profile is mandatory.
        QCOMPARE(DravoConfig::fromJson(Json::object()), DravoConfig{});
        // An empty map and an explicit null count the same as a missing key.
        QCOMPARE(DravoConfig::fromJson(Json::parse(R"({"rule-providers": {}, "rules": null})")), DravoConfig{});
        // An empty line is not skipped. It becomes a rule made of defaults, with action DOMAIN,
        // target DIRECT and no content, so the text form has two parts instead of three.
        const DravoConfig blank = DravoConfig::fromJson(Json::parse(R"({"rules": [""]})"));
        QCOMPARE(blank.rules.size(), 1);
        QCOMPARE(RuleExt::rawValue(blank.rules[0]), QStringLiteral("DOMAIN,DIRECT"));
        // The id is given so that the group does not need a generated one. The unset lazy flag
        // must survive reading and be written as null.
        const ProxyGroup lazyAbsent =
            ProxyGroup::fromJson(Json::parse(R"({"name": "g", "type": "url-test", "id": 1})"));
        QCOMPARE(lazyAbsent.lazy, std::nullopt);
        QVERIFY(lazyAbsent.toJson()["lazy"].is_null());
    }

    // Each row pairs a broken profile with the whole message expected, so the wording and the path
    // to the bad value are both fixed by the test.
    void damagedProfileFails_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("error");
        // Type names are matched with regard to case, and the message lists the accepted ones in
        // order.
        QTest::newRow("type case") << R"({"proxy-groups": [{"name": "g", "type": "URL-TEST"}]})"
                                   << "Invalid argument(s): `URL-TEST` is not one of the supported values: select, "
                                      "url-test, fallback, load-balance, relay";
        // A missing type gets a message of its own, different from that of an unknown type.
        QTest::newRow("type missing") << R"({"proxy-groups": [{"name": "g"}]})"
                                      << "Invalid argument(s): A value must be provided. Supported values: select, "
                                         "url-test, fallback, load-balance, relay";
        // The path gives the list index and the key, which lets a user find the faulty entry in a
        // long profile.
        QTest::newRow("name missing") << R"({"proxy-groups": [{"type": "select"}]})"
                                      << "JsonTypeError: expected String at proxy-groups[0].name, got null";
        QTest::newRow("status number") << R"({"proxy-groups": [{"name": "g", "type": "select", "expected-status": 204}]})"
                                       << "JsonTypeError: expected String at proxy-groups[0].expected-status, got number";
        QTest::newRow("proxy without type") << R"({"proxies": [{"name": "p"}]})"
                                            << "JsonTypeError: expected String at proxies[0].type, got null";
        // The first rule is valid, so the reported index has to be 1. One bad entry fails the
        // whole read instead of being dropped.
        QTest::newRow("rule not text") << R"({"rules": ["MATCH,DIRECT", 5]})"
                                       << "JsonTypeError: expected String at rules[1], got number";
        QTest::newRow("providers as list") << R"({"proxy-providers": ["a"]})"
                                           << "JsonTypeError: expected Map at proxy-providers, got List";
        // For a map the path uses the key itself, here a, in place of an index.
        QTest::newRow("type map value") << R"({"proxyTypeMap": {"a": 1}})"
                                        << "JsonTypeError: expected String at proxyTypeMap.a, got number";
    }

    void damagedProfileFails() {
        QFETCH(QString, profile);
        QFETCH(QString, error);
        // Parsing happens inside the lambda as well, so malformed JSON in a row would surface as a
        // wrong message.
        QCOMPARE(thrownMessage([&] { DravoConfig::fromJson(parseJson(profile)); }), error);
    }

    void editorStatesCompareSetsUnordered() {
        const RuleTargetsSelectorState a{.loaded = true, .ruleTargets = {"A", "B"}, .subRules = {"s"}};
        const RuleTargetsSelectorState b{.loaded = true, .ruleTargets = {"B", "A"}, .subRules = {"s"}};
        QCOMPARE(a, b);
        // Equal values must hash alike or lookups in hashed containers break, so the hash cannot
        // depend on the order of the targets either.
        QCOMPARE(qHash(a, 0), qHash(b, 0));
        // Here order is part of the value: the same two names swapped make a different state.
        const OverwriteIncludeSelectorState c{.includeAll = false, .names = {"a", "b"}};
        const OverwriteIncludeSelectorState d{.includeAll = false, .names = {"b", "a"}};
        QVERIFY(c != d);
    }
};

// Nothing here needs a window or palette, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(DravoConfigTest)
#include "dravo_config_test.moc"
