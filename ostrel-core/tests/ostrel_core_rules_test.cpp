// Rule matching of the core's router, in process: the rule types and their edge cases.
#include "core_config.h"
#include "core_harness.h"
#include "router.h"
#include "yaml_json.h"

#include <QTest>

namespace {

const char *kRules =
    "proxies:\n"
    "  - {name: A, type: http, server: 127.0.0.1, port: 1}\n"
    "  - {name: B, type: http, server: 127.0.0.1, port: 2}\n"
    "sub-rules:\n"
    "  inner:\n"
    "    - DST-PORT,8443,A\n"
    "    - DOMAIN-WILDCARD,*.wild.test,B\n"
    "rules:\n"
    "  - DOMAIN,Exact.Test,A\n"
    "  - DOMAIN-SUFFIX,suffix.test,B\n"
    "  - DOMAIN-KEYWORD,kw,A\n"
    "  - DOMAIN-REGEX,^r[0-9]+\\.test$,B\n"
    "  - SUB-RULE,(DOMAIN-SUFFIX,sub.test),inner\n"
    "  - OR,((DST-PORT,7000-7010),(SRC-PORT,55555)),A\n"
    "  - NOT,((NETWORK,TCP)),REJECT\n"
    "  - AND,((IN-TYPE,SOCKS5),(IN-USER,alice/bob)),B\n"
    "  - IN-PORT,7891,A\n"
    "  - GEOIP,LAN,B,no-resolve\n"
    "  - IP-SUFFIX,0.0.0.9/8,A\n"
    "  - SRC-IP-CIDR,192.0.2.0/24,A\n"
    "  - PROCESS-NAME,curl,REJECT\n"
    "  - DOMAIN-SUFFIX,pass.test,PASS\n"
    "  - DOMAIN,pass.test,A\n"
    "  - IP-CIDR,203.0.113.0/24,A\n"
    "  - IP-CIDR6,2001:db8::/32,B\n"
    "  - MATCH,DIRECT\n"
    "hosts:\n"
    "  named.test: 203.0.113.7\n";


} // namespace

class OstrelCoreRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rulesDecideTheTarget_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("inType");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("sourcePort");
        QTest::addColumn<int>("inPort");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("rule");
        auto row = [](const char *name, QString host, QString ip, int port, QString target, QString rule, QString inType = "HTTPS",
                      QString user = {}, QString source = "127.0.0.1", int sourcePort = 40000, int inPort = 7890) {
            QTest::newRow(name) << host << ip << port << inType << user << source << sourcePort << inPort << target << rule;
        };
        row("domain ignores case", "exact.test", {}, 80, "A", "DOMAIN");
        row("domain is exact", "a.exact.test", {}, 80, "DIRECT", {});
        row("suffix matches itself", "suffix.test", {}, 80, "B", "DOMAIN-SUFFIX");
        row("suffix matches subdomains", "x.y.suffix.test", {}, 80, "B", "DOMAIN-SUFFIX");
        row("suffix needs a label boundary", "notsuffix.test", {}, 80, "DIRECT", {});
        row("keyword", "my-kw-host.test", {}, 80, "A", "DOMAIN-KEYWORD");
        row("regex", "r42.test", {}, 80, "B", "DOMAIN-REGEX");
        row("sub-rule port", "a.sub.test", {}, 8443, "A", "DST-PORT");
        row("sub-rule without match falls through", "a.sub.test", {}, 80, "DIRECT", {});
        row("wildcard in sub-rule", "x.wild.test", {}, 80, "DIRECT", {});
        row("or by port range", "o.test", {}, 7005, "A", "OR");
        row("or by source port", "o.test", {}, 80, "A", "OR", "HTTPS", {}, "127.0.0.1", 55555);
        row("and of inbound type and user", "u.test", {}, 80, "B", "AND", "SOCKS5", "bob");
        row("and needs both", "u.test", {}, 80, "DIRECT", {}, "HTTPS", "bob");
        row("inbound port", "p.test", {}, 80, "A", "IN-PORT", "HTTPS", {}, "127.0.0.1", 40000, 7891);
        row("lan address", {}, "192.168.1.20", 80, "B", "GEOIP");
        row("lan not looked up with no-resolve", "named.test", {}, 80, "A", "IP-CIDR");
        row("ip suffix", {}, "198.51.100.9", 80, "A", "IP-SUFFIX");
        row("source cidr", "s.test", {}, 80, "A", "SRC-IP-CIDR", "HTTPS", {}, "192.0.2.7");
        row("undecidable types never match", "curl.test", {}, 80, "DIRECT", {});
        row("pass skips to the next rule", "pass.test", {}, 80, "A", "DOMAIN");
        row("cidr after lookup from hosts", "named.test", {}, 80, "A", "IP-CIDR");
        row("ipv6 cidr", {}, "2001:db8::1", 80, "B", "IP-CIDR6");
        row("nothing matches: MATCH", "other.test", {}, 80, "DIRECT", "MATCH");
    }

    void rulesDecideTheTarget() {
        QFETCH(QString, host);
        QFETCH(QString, ip);
        QFETCH(int, port);
        QFETCH(QString, inType);
        QFETCH(QString, user);
        QFETCH(QString, source);
        QFETCH(int, sourcePort);
        QFETCH(int, inPort);
        QFETCH(QString, target);
        QFETCH(QString, rule);
        CoreConfig config;
        try {
            config = ConfigParser::parse(YamlJson::parse(kRules));
        } catch (const ConfigError &e) {
            QFAIL(qPrintable(e.message()));
        }
        Router router;
        router.setRules(config.rules, config.subRules);
        auto md = std::make_shared<ConnMetadata>();
        md->host = host;
        if (!ip.isEmpty())
            md->destinationIp = QHostAddress(ip);
        md->destinationPort = quint16(port);
        md->inType = inType;
        md->inUser = user;
        md->sourceIp = QHostAddress(source);
        md->sourcePort = quint16(sourcePort);
        md->inPort = quint16(inPort);
        DialOptions dns;
        dns.hosts = config.hosts;
        // Every name of the table resolves here, never through the system resolver, to an address
        // that no IP rule covers.
        if (!host.isEmpty() && !dns.hosts.contains(host.toLower()))
            dns.hosts.insert(host.toLower(), {QHostAddress(QStringLiteral("203.0.114.1"))});
        RouteDecision decision;
        bool done = false;
        router.route(md, QStringLiteral("rule"), dns, [&](RouteDecision d) {
            decision = d;
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 2000));
        QCOMPARE(decision.target, target);
        if (!rule.isEmpty())
            QCOMPARE(decision.rule, rule);
    }

    void domainSetsOfRuleProviders() {
        DomainSet set;
        set.add(QStringLiteral("+.plus.test"));
        set.add(QStringLiteral(".dot.test"));
        set.add(QStringLiteral("*.star.test"));
        set.add(QStringLiteral("exact.test"));
        QVERIFY(set.contains(QStringLiteral("plus.test")));
        QVERIFY(set.contains(QStringLiteral("a.b.plus.test")));
        QVERIFY(!set.contains(QStringLiteral("dot.test")));
        QVERIFY(set.contains(QStringLiteral("a.b.dot.test")));
        QVERIFY(set.contains(QStringLiteral("a.star.test")));
        QVERIFY(!set.contains(QStringLiteral("a.b.star.test")));
        QVERIFY(set.contains(QStringLiteral("EXACT.test")));
        QVERIFY(!set.contains(QStringLiteral("x.exact.test")));
    }
};

QTEST_GUILESS_MAIN(OstrelCoreRulesTest)
#include "ostrel_core_rules_test.moc"
