/*
 * Merges a profile's raw config with the app's own settings and checks the outcome down to key
 * order, nested values and generated paths. Most tests build a state with stateFor, adjust it,
 * pass it to makeRealConfig and compare the returned JSON. The last two go on to makeRealProfile,
 * which adds the YAML text and its digest, and to makeRealProfileTask, which yields the same pair
 * as a task. Paths come from one temporary home, except in the test that moves files on disk,
 * which makes its own.
 */
#include "profile_and_network/make_real_profile.h"
#include "model_test_support.h"
#include "task_test_support.h"
#include "yaml_read_back.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

namespace {

// Expects a JSON string: get throws for a number or a map, so a value of the wrong type fails the
// test instead of being converted.
QString text(const Json &value) { return QString::fromStdString(value.get<std::string>()); }
// Comparing dumped text checks key order and value types along with the values, so 80 and "80"
// differ.
QString dumped(const Json &value) { return QString::fromStdString(value.dump()); }

// The smallest state the tests start from; fields not named here keep their defaults. The profile
// id 7 shows up again in the provider paths expected below, and defaultUA is what global-ua falls
// back to when the patch sets none.
MakeRealProfileState stateFor(const QString &profilesPath, Json rawConfig) {
    return MakeRealProfileState{
        .profilesPath = profilesPath,
        .profileId = 7,
        .rawConfig = std::move(rawConfig),
        .defaultUA = QStringLiteral("Kyv/v0.1.0 test Platform/macos"),
    };
}

// Takes the state by value and returns it, so calls can be nested around stateFor. The callback
// edits the patch config through copyWith, and the edited copy then replaces the one in the state.
MakeRealProfileState withPatch(MakeRealProfileState state, const std::function<void(PatchDravoConfig &)> &change) {
    state.realPatchConfig = state.realPatchConfig.copyWith(change);
    return state;
}

// Each rule gets the same second argument, so the tests tell rules apart by their text alone.
Rule rule(const QString &line) { return Rule::parse(line, 1); }

// Throws when "rules" is missing or holds something other than text, so a caller cannot mistake a
// broken section for an empty list.
QStringList ruleLines(const Json &config) {
    QStringList lines;
    for (const auto &line : config.at("rules"))
        lines << text(line);
    return lines;
}

// Creates the parent folders first, because QFile does not make them when opening. A short write
// counts as a failure, and qFatal ends the whole run, since later comparisons would mean nothing
// without the file.
QString writeFile(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// only with text that is not empty.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The keys added to a profile that has none of them, in the exact order they are appended. The
// order is part of the check. "proxy-groups" and "rules" are left out because they come after
// "dns" and depend on the case.
const QStringList addedKeys{
    QStringLiteral("external-controller"), QStringLiteral("external-ui"), QStringLiteral("interface-name"),
    QStringLiteral("external-ui-url"), QStringLiteral("tcp-concurrent"), QStringLiteral("unified-delay"),
    QStringLiteral("ipv6"), QStringLiteral("log-level"), QStringLiteral("port"), QStringLiteral("socks-port"),
    QStringLiteral("keep-alive-interval"), QStringLiteral("mixed-port"), QStringLiteral("redir-port"),
    QStringLiteral("tproxy-port"), QStringLiteral("find-process-mode"), QStringLiteral("allow-lan"),
    QStringLiteral("authentication"), QStringLiteral("skip-auth-prefixes"), QStringLiteral("mode"),
    QStringLiteral("tun"), QStringLiteral("geodata-loader"), QStringLiteral("geo-auto-update"),
    QStringLiteral("geo-update-interval"), QStringLiteral("profile"), QStringLiteral("geox-url"),
    QStringLiteral("global-ua"), QStringLiteral("hosts"), QStringLiteral("dns")};

} // namespace

class MakeRealProfileTest : public QObject {
    Q_OBJECT

    QTemporaryDir _home;
    // Only names the folder inside the temporary home; it is not created here.
    QString profilesPath() const { return _home.filePath(QStringLiteral("profiles")); }

private Q_SLOTS:
    // The interface mode travels as an int, so the enum needs no registration as a meta type for
    // the test table.
    void addedKeysFollowTheProfilesOwnInOrder_data() {
        QTest::addColumn<bool>("customGroups");
        QTest::addColumn<int>("interfaceMode");
        QTest::newRow("plain") << false << int(InterfaceNameMode::clear);
        QTest::newRow("custom groups") << true << int(InterfaceNameMode::clear);
        QTest::newRow("interface follows profile") << false << int(InterfaceNameMode::follow);
    }
    // Starts from a profile with two unrelated keys and expects them first, then addedKeys, then
    // the optional groups, then the rules. With custom groups and mode clear that makes 2 + 28 + 1
    // + 1 = 32 keys.
    void addedKeysFollowTheProfilesOwnInOrder() {
        QFETCH(bool, customGroups);
        QFETCH(int, interfaceMode);
        auto state = withPatch(stateFor(profilesPath(), parseJson(R"({"name": "p", "proxies": []})")),
                               [&](PatchDravoConfig &p) {
                                   p.port = 7891;
                                   p.socksPort = 7892;
                                   p.interfaceNameMode = static_cast<InterfaceNameMode>(interfaceMode);
                               });
        if (customGroups)
            state.proxyGroups = {ProxyGroup{.id = 5, .name = QStringLiteral("G"), .type = GroupType::URLTest}};
        const Json config = makeRealConfig(state);

        QStringList expected{QStringLiteral("name"), QStringLiteral("proxies")};
        expected << addedKeys;
        // In follow mode the profile decides about the interface. This profile names none, so the
        // key must be absent rather than empty, as it is in clear mode.
        if (interfaceMode == int(InterfaceNameMode::follow))
            expected.removeOne(QStringLiteral("interface-name"));
        if (customGroups)
            expected << QStringLiteral("proxy-groups");
        expected << QStringLiteral("rules");
        QCOMPARE(jsonKeys(config), expected);
        QCOMPARE(config.at("port").get<int>(), 7891);
        QCOMPARE(config.at("socks-port").get<int>(), 7892);
        if (customGroups) {
            QCOMPARE(text(config.at("proxy-groups").at(0).at("type")), QStringLiteral("url-test"));
            // The group in the config must carry the same keys in the same order as the group's
            // own toJson.
            QCOMPARE(jsonKeys(config.at("proxy-groups").at(0)), jsonKeys(state.proxyGroups.first().toJson()));
        }
    }

    // Keys the profile already has keep their position and only change their value. Each key the
    // patch covers starts with a value that differs from the expected one, so an override that did
    // not happen shows up.
    void patchOverridesTheProfileInPlace() {
        const Json raw = parseJson(R"({
            "mixed-port": 1, "mode": "global", "allow-lan": true, "log-level": "debug",
            "external-controller": "0.0.0.0:9090", "interface-name": "en0",
            "tun": {"enable": true, "device": "x", "mtu": 9000},
            "profile": {"store-selected": true, "store-fake-ip": true},
            "global-ua": "profile-ua", "proxies": [{"name": "a", "type": "ss"}]})");
        auto state = withPatch(stateFor(profilesPath(), raw), [](PatchDravoConfig &p) {
            p.mixedPort = 7899;
            p.allowLan = false;
            p.interfaceNameMode = InterfaceNameMode::custom;
            p.interfaceName = QStringLiteral("utun9");
            p.externalController = ExternalControllerStatus::open;
            // The nested tun settings are copied and edited in the same way as the outer patch,
            // which leaves the tun fields not named here at their defaults.
            p.tun = p.tun.copyWith([](Tun &t) {
                t.enable = false;
                t.stack = TunStack::gvisor;
                t.autoRoute = true;
                t.routeAddress = {QStringLiteral("1.0.0.0/8")};
            });
            p.globalUa = QString();
        });
        state.authentication = {QStringLiteral("user:secret")};
        const Json config = makeRealConfig(state);

        // Nine of the profile's ten keys are overridden; the tenth, "proxies", follows them and is
        // cut off by mid.
        QCOMPARE(jsonKeys(config).mid(0, 9),
                 (QStringList{"mixed-port", "mode", "allow-lan", "log-level", "external-controller",
                              "interface-name", "tun", "profile", "global-ua"}));
        QCOMPARE(config.at("mixed-port").get<int>(), 7899);
        // The test sets no mode and no log level, so these two lines show that the patch's default
        // values also win over the profile's "global" and "debug".
        QCOMPARE(text(config.at("mode")), QStringLiteral("rule"));
        QCOMPARE(config.at("allow-lan").get<bool>(), false);
        QCOMPARE(text(config.at("log-level")), QStringLiteral("error"));
        // The open status leads to the local address, whatever address the profile asked for.
        QCOMPARE(text(config.at("external-controller")), QStringLiteral("127.0.0.1:9090"));
        QCOMPARE(text(config.at("interface-name")), QStringLiteral("utun9"));
        // The tun map is merged key by key. "enable" and "device" change in place, "mtu" stays at
        // 9000 because the patch has no such key, and the keys the profile lacked are appended
        // behind it.
        QCOMPARE(dumped(config.at("tun")),
                 QStringLiteral(R"({"enable":false,"device":"Kyv","mtu":9000,"dns-hijack":["any:53"],)"
                                R"("stack":"gvisor","route-address":["1.0.0.0/8"],"auto-route":true})"));
        // Only "store-selected" is forced to false; its neighbour keeps the profile's value.
        QCOMPARE(dumped(config.at("profile")), QStringLiteral(R"({"store-selected":false,"store-fake-ip":true})"));
        QCOMPARE(text(config.at("global-ua")), QString()); // an empty patch value counts as present
        QCOMPARE(dumped(config.at("authentication")), QStringLiteral(R"(["user:secret"])"));
        QCOMPARE(dumped(config.at("skip-auth-prefixes")), QStringLiteral("[]"));
        QCOMPARE(dumped(config.at("geox-url")), dumped(GeoResourceUrlMapExt::raw(state.realPatchConfig.geoXUrl)));
    }

    // An empty profile leaves nothing to override, so each value seen here comes from the default
    // patch or from the state.
    void defaultsFillWhatTheProfileLacks() {
        const Json config = makeRealConfig(stateFor(profilesPath(), Json::object()));
        QCOMPARE(config.at("allow-lan").get<bool>(), true);
        QCOMPARE(text(config.at("interface-name")), QString());
        QCOMPARE(text(config.at("external-controller")), QString());
        // The patch has no user agent of its own here, so defaultUA from the state is used.
        QCOMPARE(text(config.at("global-ua")), QStringLiteral("Kyv/v0.1.0 test Platform/macos"));
        QCOMPARE(text(config.at("find-process-mode")), QStringLiteral("always"));
        QCOMPARE(text(config.at("geodata-loader")), QStringLiteral("memconservative"));
        QCOMPARE(dumped(config.at("profile")), QStringLiteral(R"({"store-selected":false})"));
        QCOMPARE(dumped(config.at("hosts")), QStringLiteral("{}"));
        QCOMPARE(dumped(config.at("rules")), QStringLiteral("[]"));
        QCOMPARE(dumped(config.at("dns")), dumped(Dns{}.toJson()));
    }

    // The last column tells whether the patch's DNS settings are merged in. That happens when the
    // override is on or when the profile's "enable" is anything but the boolean true.
    void dnsSection_data() {
        QTest::addColumn<QString>("profileDns");
        QTest::addColumn<bool>("overrideDns");
        QTest::addColumn<bool>("patchApplied");
        // The one case in which the profile's section passes through unchanged.
        QTest::newRow("profile dns on, no override") << R"({"enable": true, "listen": ":53", "x": 1})" << false << false;
        QTest::newRow("profile dns on, override") << R"({"enable": true, "listen": ":53", "x": 1})" << true << true;
        QTest::newRow("profile dns off") << R"({"enable": false, "listen": ":53", "x": 1})" << false << true;
        QTest::newRow("enable missing") << R"({"listen": ":53", "x": 1})" << false << true;
        // The text "true" does not count as enabled, so the patch is applied just as for a missing
        // "enable".
        QTest::newRow("enable as text") << R"({"enable": "true", "x": 1})" << false << true;
        // Parsed to JSON null, which makes the test leave out the "dns" key altogether.
        QTest::newRow("no dns section") << "null" << false << true;
        // A section that is no map has nothing to merge into, so the result is the patch's DNS
        // settings alone.
        QTest::newRow("dns not a map") << R"("broken")" << false << true;
    }
    void dnsSection() {
        QFETCH(QString, profileDns);
        QFETCH(bool, overrideDns);
        QFETCH(bool, patchApplied);
        Json raw = Json::object();
        const Json dns = parseJson(profileDns);
        if (!dns.is_null())
            raw["dns"] = dns;
        auto state = stateFor(profilesPath(), raw);
        state.overrideDns = overrideDns;
        const Json out = makeRealConfig(state).at("dns");
        // Without the patch the whole section must match the profile's, including key order and
        // the unknown key "x".
        if (!patchApplied) {
            QCOMPARE(dumped(out), dumped(dns));
            return;
        }
        const Json patchDns = state.realPatchConfig.dns.toJson();
        for (const auto &[key, value] : patchDns.items()) {
            // Policy values can be rewritten from text to a list, as addressListsSplitAtSeparators
            // shows, so they are not compared one by one. Their number is checked at the end
            // instead.
            if (key != "nameserver-policy")
                QCOMPARE(dumped(out.at(key)), dumped(value));
        }
        if (dns.is_object() && dns.contains("x"))
            QCOMPARE(out.at("x").get<int>(), 1); // profile keys the patch does not name stay
        QCOMPARE(out.at("nameserver-policy").size(), state.realPatchConfig.dns.nameserverPolicy.size());
    }

    // The system entry goes to the end of the list, and a list is created when the profile has
    // none. If the entry is already present, the list stays as it is and the entry keeps its place
    // at the front.
    void systemDnsAppendedOnce_data() {
        QTest::addColumn<QString>("profileNameservers");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << "null" << "[\"system://\"]";
        QTest::newRow("appended") << R"(["1.1.1.1"])" << "[\"1.1.1.1\",\"system://\"]";
        QTest::newRow("already there") << "[\"system://\",\"1.1.1.1\"]" << "[\"system://\",\"1.1.1.1\"]";
    }
    void systemDnsAppendedOnce() {
        QFETCH(QString, profileNameservers);
        QFETCH(QString, expected);
        // Enabling the profile's DNS keeps its own nameserver list in the result, which is the
        // list that must be extended.
        Json dns = {{"enable", true}};
        if (profileNameservers != QLatin1String("null"))
            dns["nameserver"] = parseJson(profileNameservers);
        auto state = stateFor(profilesPath(), Json{{"dns", dns}});
        state.appendSystemDns = true;
        QCOMPARE(dumped(makeRealConfig(state).at("dns").at("nameserver")), expected);
    }

    // Comma, semicolon and blank separate; a tab does not. Empty pieces are dropped. Two or more
    // pieces give a list, while a single piece leaves the original text as it was.
    void addressListsSplitAtSeparators_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("comma and blank") << "1.1.1.1, 8.8.8.8" << R"(["1.1.1.1","8.8.8.8"])";
        QTest::newRow("semicolons") << "a;b;;c" << R"(["a","b","c"])";
        QTest::newRow("single") << "1.1.1.1" << R"("1.1.1.1")";
        QTest::newRow("single with outer commas") << ",1.1.1.1," << R"(",1.1.1.1,")";
        QTest::newRow("tab only") << "a\tb" << "\"a\\tb\"";
        // The comma ends "a" and the blank ends the piece that holds just the tab. That piece is
        // not empty, so it stays in the list.
        QTest::newRow("comma tab blank") << "a,\t b" << "[\"a\",\"\\t\",\"b\"]";
        QTest::newRow("comma then tab") << "a,\tb" << "[\"a\",\"\\tb\"]";
    }
    // The same value goes into the hosts and the nameserver policy, because both must split it
    // alike. The profile's "keep.me" entry shows that hosts are merged and not replaced.
    void addressListsSplitAtSeparators() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        auto state = withPatch(stateFor(profilesPath(), parseJson(R"({"hosts": {"keep.me": "10.0.0.1"}})")),
                               [&](PatchDravoConfig &p) {
                                   p.hosts = {{QStringLiteral("example.com"), value}};
                                   p.dns.nameserverPolicy = {{QStringLiteral("+.lan"), value}};
                               });
        const Json config = makeRealConfig(state);
        QCOMPARE(dumped(config.at("hosts").at("example.com")), expected);
        QCOMPARE(text(config.at("hosts").at("keep.me")), QStringLiteral("10.0.0.1"));
        QCOMPARE(dumped(config.at("dns").at("nameserver-policy").at("+.lan")), expected);
    }

    // A rule whose target is MATCH stands for a target still to be filled in: the chosen one if it
    // is not blank, otherwise the target of the profile's last MATCH rule. Added rules go before
    // the profile's own, so they take effect first.
    void rules_data() {
        QTest::addColumn<QStringList>("profileRules");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("custom");
        QTest::addColumn<QString>("matchTarget");
        QTest::addColumn<QStringList>("expected");
        // Two MATCH rules with different targets tell the last one, Proxy, from the first one,
        // Other.
        const QStringList profile{"DOMAIN,a.com,DIRECT", "MATCH,Other", "MATCH,Proxy"};
        QTest::newRow("profile only") << profile << QStringList{} << QStringList{} << QString() << profile;
        QTest::newRow("added in front") << profile << QStringList{"DOMAIN-SUFFIX,x.com,REJECT"} << QStringList{}
                                        << QString() << QStringList{"DOMAIN-SUFFIX,x.com,REJECT"} + profile;
        QTest::newRow("MATCH target from the profile's last MATCH")
            << profile << QStringList{"IP-CIDR,10.0.0.0/8,MATCH", "DOMAIN,y.com,DIRECT"} << QStringList{} << QString()
            << QStringList{"IP-CIDR,10.0.0.0/8,Proxy", "DOMAIN,y.com,DIRECT"} + profile;
        // Covers two details at once: the placeholder is recognized in lower case, and the blanks
        // around the chosen target are removed.
        QTest::newRow("MATCH target chosen, trimmed")
            << profile << QStringList{"IP-CIDR,10.0.0.0/8,match"} << QStringList{} << QStringLiteral("  Auto ")
            << QStringList{"IP-CIDR,10.0.0.0/8,Auto"} + profile;
        QTest::newRow("blank choice falls back to the profile")
            << profile << QStringList{"IP-CIDR,10.0.0.0/8,MATCH"} << QStringList{} << QStringLiteral("   ")
            << QStringList{"IP-CIDR,10.0.0.0/8,Proxy"} + profile;
        // With no choice and no MATCH rule in the profile there is nothing to fill in, so the word
        // MATCH stays in the added rule.
        QTest::newRow("no MATCH anywhere") << QStringList{"DOMAIN,a.com,DIRECT"} << QStringList{"DOMAIN,b.com,MATCH"}
                                           << QStringList{} << QString()
                                           << QStringList{"DOMAIN,b.com,MATCH", "DOMAIN,a.com,DIRECT"};
        // A chosen target is used only to fill added rules; the profile's own MATCH lines keep
        // their targets.
        QTest::newRow("choice without added rules has no effect")
            << profile << QStringList{} << QStringList{} << QStringLiteral("Auto") << profile;
        // Custom rules drop the profile's rules and the added ones alike.
        QTest::newRow("custom rules replace all")
            << profile << QStringList{"DOMAIN,b.com,REJECT"} << QStringList{"GEOIP,CN,DIRECT", "MATCH,G"} << QString()
            << QStringList{"GEOIP,CN,DIRECT", "MATCH,G"};
        QTest::newRow("no profile rules") << QStringList{} << QStringList{"DOMAIN,b.com,MATCH"} << QStringList{}
                                          << QString() << QStringList{"DOMAIN,b.com,MATCH"};
    }
    void rules() {
        QFETCH(QStringList, profileRules);
        QFETCH(QStringList, added);
        QFETCH(QStringList, custom);
        QFETCH(QString, matchTarget);
        QFETCH(QStringList, expected);
        Json raw = Json::object();
        // The key is created only when there are rules, so the empty case tests a profile without
        // a "rules" section, not one with an empty list.
        if (!profileRules.isEmpty())
            raw["rules"] = Json::array();
        for (const auto &line : profileRules)
            raw["rules"].push_back(line.toStdString());
        // Gives "rules" a neighbour. Without a second key behind it, keeping its place could not
        // be told from being appended.
        raw["after"] = 1;
        auto state = stateFor(profilesPath(), raw);
        for (const auto &line : added)
            state.addedRules << rule(line);
        for (const auto &line : custom)
            state.rules << rule(line);
        // A null string means that no choice was made and leaves the state's default. The blank
        // choice is not null, so it is passed on and its fallback is tested.
        if (!matchTarget.isNull())
            state.matchTarget = matchTarget;
        const Json config = makeRealConfig(state);
        QCOMPARE(ruleLines(config), expected);
        // An existing "rules" key keeps its place; a new one comes last.
        QCOMPARE(jsonKeys(config).indexOf(QStringLiteral("rules")),
                 profileRules.isEmpty() ? jsonKeys(config).size() - 1 : 0);
    }

    // With no groups in the state the profile's own groups must come through unchanged.
    void customGroupsOnlyWhenGiven() {
        const Json raw = parseJson(R"({"proxy-groups": [{"name": "P", "type": "select"}], "rules": []})");
        QCOMPARE(dumped(makeRealConfig(stateFor(profilesPath(), raw)).at("proxy-groups")),
                 dumped(raw.at("proxy-groups")));
    }

    // The path is set from a digest, whatever the profile wrote there. A provider with type http
    // is named by the MD5 of "name@url", the file ones by that of "section/name". The digest is
    // plain hex, so a name such as "../../escape" adds no folder steps to the path.
    void providersGetConfinedPaths() {
        const QString base = profilesPath();
        const Json raw = parseJson("{\n"
            "            \"proxy-providers\": {\n"
            "                \"sub\": {\"type\": \"http\", \"url\": \"https://example.com/sub?token=1\", \"path\": \"/etc/passwd\"},\n"
            "                \"../../escape\": {\"type\": \"file\", \"path\": \"../../../x\"},\n"
            "                \"inline-one\": {\"type\": \"inline\", \"path\": \"./keep\", \"payload\": []},\n"
            "                \"odd\": \"not a map\"},\n"
            "            \"rule-providers\": {\"p1\": {\"type\": \"file\", \"behavior\": \"domain\"}}}");
        const Json config = makeRealConfig(stateFor(base, raw));
        const Json &proxies = config.at("proxy-providers");
        const QString dir = base + QStringLiteral("/providers/7/");
        QCOMPARE(text(proxies.at("sub").at("path")),
                 dir + QStringLiteral("proxies/") + md5Hex(QByteArrayLiteral("sub@https://example.com/sub?token=1")));
        QCOMPARE(text(proxies.at("sub").at("url")), QStringLiteral("https://example.com/sub?token=1"));
        QCOMPARE(text(proxies.at("../../escape").at("path")),
                 dir + QStringLiteral("proxies/") + md5Hex(QByteArrayLiteral("proxy-providers/../../escape")));
        // An inline provider keeps its own path and is otherwise unchanged too.
        QCOMPARE(dumped(proxies.at("inline-one")), dumped(raw.at("proxy-providers").at("inline-one")));
        QCOMPARE(text(proxies.at("odd")), QStringLiteral("not a map"));
        // This provider had no path at all, and one is added.
        QCOMPARE(text(config.at("rule-providers").at("p1").at("path")),
                 dir + QStringLiteral("rules/") + md5Hex(QByteArrayLiteral("rule-providers/p1")));
        QCOMPARE(text(config.at("rule-providers").at("p1").at("behavior")), QStringLiteral("domain"));

        // The same URL in another profile lands in that profile's folder.
        auto other = stateFor(base, raw);
        other.profileId = 8;
        QVERIFY(text(makeRealConfig(other).at("proxy-providers").at("sub").at("path")).contains("/providers/8/proxies/"));
    }

    // The old file name was derived from the URL alone, the new one from "name@url". An old file
    // is moved to the new name only if nothing is there yet: the proxy file moves, while for the
    // rules both files stay as they were.
    void legacyProviderFilesMove() {
        // A separate home keeps the files written here away from the other tests, which share the
        // profile id.
        QTemporaryDir home;
        const QString base = home.filePath(QStringLiteral("profiles"));
        const QString url = QStringLiteral("https://example.com/a");
        const QString ruleUrl = QStringLiteral("https://example.com/r");
        const QString oldProxy = providerFilePath(base, 7, QStringLiteral("proxies"), url);
        const QString newProxy = providerFilePath(base, 7, QStringLiteral("proxies"), QStringLiteral("a@") + url);
        const QString oldRule = providerFilePath(base, 7, QStringLiteral("rules"), ruleUrl);
        const QString newRule = providerFilePath(base, 7, QStringLiteral("rules"), QStringLiteral("r@") + ruleUrl);
        writeFile(oldProxy, "old proxies");
        writeFile(oldRule, "old rules");
        writeFile(newRule, "current rules"); // an existing current file is never replaced

        Json raw;
        raw["proxy-providers"]["a"] = {{"type", "http"}, {"url", url.toStdString()}};
        raw["rule-providers"]["r"] = {{"type", "http"}, {"url", ruleUrl.toStdString()}};
        // The result is not needed; the moves on disk happen while the config is built.
        makeRealConfig(stateFor(base, raw));

        QVERIFY(!QFile::exists(oldProxy));
        QCOMPARE(readFile(newProxy), QByteArrayLiteral("old proxies"));
        QCOMPARE(readFile(newRule), QByteArrayLiteral("current rules"));
        QCOMPARE(readFile(oldRule), QByteArrayLiteral("old rules"));
    }

    // Port numbers turn into text and ranges that are text already stay. Entries without ports,
    // such as an empty map or null, pass through without an error.
    void snifferPortsBecomeTexts() {
        const Json raw = parseJson(R"({"sniffer": {"enable": true, "sniff": {
            "HTTP": {"ports": [80, "8080-8880"], "override-destination": true},
            "TLS": {"ports": [443]}, "QUIC": {}, "BAD": null}}})");
        const Json sniff = makeRealConfig(stateFor(profilesPath(), raw)).at("sniffer").at("sniff");
        QCOMPARE(dumped(sniff), QStringLiteral(R"({"HTTP":{"ports":["80","8080-8880"],"override-destination":true},)"
                                               R"("TLS":{"ports":["443"]},"QUIC":{},"BAD":null})"));
    }

    // Each row breaks one section and names the place the error must report, with dots between
    // nested keys and a zero-based index for lists.
    void malformedSectionsFail_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("path");
        QTest::newRow("tun") << R"({"tun": "on"})" << "tun";
        QTest::newRow("profile") << R"({"profile": []})" << "profile";
        QTest::newRow("hosts") << R"({"hosts": ["a"]})" << "hosts";
        QTest::newRow("sniff") << R"({"sniffer": {"sniff": [1]}})" << "sniffer.sniff";
        // The first rule is valid, so the reported index 1 shows that the faulty entry itself is
        // named.
        QTest::newRow("rule line") << R"({"rules": ["DOMAIN,a,DIRECT", 5]})" << "rules[1]";
        QTest::newRow("nameserver") << R"({"dns": {"enable": true, "nameserver": "1.1.1.1"}})" << "dns.nameserver";
    }
    void malformedSectionsFail() {
        QFETCH(QString, raw);
        QFETCH(QString, path);
        auto state = stateFor(profilesPath(), parseJson(raw));
        state.appendSystemDns = true;
        try {
            makeRealConfig(state);
            QFAIL("no error");
        } catch (const JsonTypeError &e) {
            // Only JsonTypeError is caught, so an exception of another type fails the test as
            // well.
            QCOMPARE(e.path(), path);
        }
    }

    // The text must read back as the same map that makeRealConfig returns, and the digest is the
    // MD5 of its UTF-8 bytes in 32 hex digits. A second run on the same state must give the same
    // pair, or unchanged settings would look changed.
    void textIsTheEncodedMapAndDigestItsMd5() {
        auto state = stateFor(profilesPath(), modelFixture(QStringLiteral("parsed_profile.json")));
        state.addedRules = {rule(QStringLiteral("DOMAIN,ads.example,REJECT"))};
        // A colon followed by a blank and double quotes mean something in YAML, so this value
        // reads back correctly only if the writer quotes it.
        state.authentication = {QStringLiteral("user:p@ss: \"word\"")};
        const auto [digest, first] = makeRealProfile(state);
        QCOMPARE(digest, md5Hex(first.toUtf8()));
        QCOMPARE(digest.size(), 32);
        QVERIFY(readYaml(first.toStdString()) == makeRealConfig(state));
        const auto again = makeRealProfile(state);
        QCOMPARE(again.first, digest);
        QCOMPARE(again.second, first);
    }

    // The task must give the same pair as the direct call, and an exception raised while building
    // must reach whoever waits for the task.
    void taskRunsInWorkerAndCarriesErrors() {
        const RealProfile built = runTask(makeRealProfileTask(stateFor(profilesPath(), Json::object())));
        QCOMPARE(built, makeRealProfile(stateFor(profilesPath(), Json::object())));
        // "rules" is appended last for an empty profile, so the text ends with it.
        QVERIFY(built.second.endsWith(QStringLiteral("rules: []\n")));

        auto failing = makeRealProfileTask(stateFor(profilesPath(), parseJson(R"({"tun": 1})")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, runTask(std::move(failing)));
    }

};

QTEST_GUILESS_MAIN(MakeRealProfileTest)
#include "make_real_profile_test.moc"
