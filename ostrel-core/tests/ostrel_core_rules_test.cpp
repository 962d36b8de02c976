// Rule matching of the core's router, in process: the rule types and their edge cases, and the
// compiled rule indexes against a walk over the same rules in order.
#include "bounded_regex.h"
#include "core_config.h"
#include "core_harness.h"
#include "dialer.h"
#include "router.h"
#include "yaml_json.h"

#include <QRandomGenerator>
#include <QTest>

#include <optional>

namespace {

// The rules are asked from top to bottom, so an earlier rule that takes a connection hides the
// later ones. SUB-RULE enters inner only for names under sub.test; when nothing in inner matches,
// the search goes on with the rule after it.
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


// Answers every name with one address that no rule of the table covers.
class FixedLookup : public NameLookup {
public:
    void lookup(const QString &, bool, Done done) override { done({QHostAddress(QStringLiteral("203.0.114.1"))}); }
};

class NoGeo : public RuleEnv {
public:
    MatchResult matchRuleSet(const QString &, const ConnMetadata &) const override { return MatchResult::No; }
};

// The meaning the indexes keep: each rule asked on its own, in order, from `from`.
RuleProgram::Outcome walk(const std::vector<CompiledRule> &rules, const ConnMetadata &md, const RuleEnv &env, uint32_t from) {
    RuleProgram::Outcome out;
    for (uint32_t i = from; i < rules.size(); ++i) {
        const MatchResult r = rules[i].matcher->match(md, env);
        // PASS sends the walk on only when its rule surely matches. A PASS rule that needs an
        // address still stops the walk, since it is not yet known whether it matches.
        if (r == MatchResult::No || (r == MatchResult::Yes && rules[i].target == QLatin1String("PASS")))
            continue;
        out.result = r;
        out.position = i;
        // Only a match names a rule. The pointer goes into the caller's vector, which has to
        // outlive the outcome; for NeedIp the position is what counts, as the place to go on from
        // after the lookup.
        out.rule = r == MatchResult::Yes ? &rules[i] : nullptr;
        return out;
    }
    return out;
}

QString describe(const RuleProgram::Outcome &o) {
    // Outcomes are compared as text such as yes@3 or needip@5. For No the position means nothing
    // and is written as 0, so it cannot make two equal answers differ.
    return QStringLiteral("%1@%2").arg(o.result == MatchResult::Yes ? "yes" : o.result == MatchResult::No ? "no" : "needip").arg(
        o.result == MatchResult::No ? 0 : o.position);
}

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
            // The values go in by the order of addColumn above, not by that of the parameters:
            // target and rule stand earlier in the parameter list so that rows can leave the
            // inbound and source values at their defaults.
            QTest::newRow(name) << host << ip << port << inType << user << source << sourcePort << inPort << target << rule;
        };
        row("domain ignores case", "exact.test", {}, 80, "A", "DOMAIN");
        row("domain is exact", "a.exact.test", {}, 80, "DIRECT", {});
        row("suffix matches itself", "suffix.test", {}, 80, "B", "DOMAIN-SUFFIX");
        row("suffix matches subdomains", "x.y.suffix.test", {}, 80, "B", "DOMAIN-SUFFIX");
        row("suffix needs a label boundary", "notsuffix.test", {}, 80, "DIRECT", {});
        row("keyword", "my-kw-host.test", {}, 80, "A", "DOMAIN-KEYWORD");
        row("regex", "r42.test", {}, 80, "B", "DOMAIN-REGEX");
        // The rule reported is the one inside inner, DST-PORT, not the SUB-RULE that led there.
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
        // No process is set for the connection, and curl in the host name must not count as one: a
        // match would give REJECT.
        row("undecidable types never match", "curl.test", {}, 80, "DIRECT", {});
        row("pass skips to the next rule", "pass.test", {}, 80, "A", "DOMAIN");
        row("cidr after lookup from hosts", "named.test", {}, 80, "A", "IP-CIDR");
        row("ipv6 cidr", {}, "2001:db8::1", 80, "B", "IP-CIDR6");
        row("nothing matches: MATCH", "other.test", {}, 80, "DIRECT", "MATCH");
        // Names the rules would read as other names than the lookup asks for.
        row("two trailing dots", "exact.test..", {}, 80, "REJECT", {});
        // Read as plain text this name ends in .suffix.test and would get B; REJECT shows that the
        // empty label counts first.
        row("an empty label inside", "a..suffix.test", {}, 80, "REJECT", {});
        row("a leading dot", ".exact.test", {}, 80, "REJECT", {});
        row("the root alone", ".", {}, 80, "REJECT", {});
    }

    // The lookups refuse what the router refuses, on the connections' path and the dialer's: no
    // address for a name with an empty label, though the resolver behind answers any name.
    void lookupsAnswerNothingForNamesWithAnEmptyLabel() {
        auto lookup = std::make_shared<FixedLookup>();
        RouteSnapshot snapshot;
        auto settings = std::make_shared<RouteSettings>();
        settings->hosts.insert(QStringLiteral("named.test"), {QHostAddress(QStringLiteral("203.0.113.7"))});
        snapshot.settings = settings;
        snapshot.lookup = lookup;
        DialOptions options;
        options.hosts = settings->hosts;
        options.lookup = lookup;
        QObject context;
        // An empty second value means that no address is expected. One trailing dot is the
        // ordinary way to write a full name and is accepted: named.test. is found in hosts under
        // named.test, and b.test. goes to the resolver.
        const QList<QPair<QString, QString>> cases = {
            {QStringLiteral("named.test.."), {}},       {QStringLiteral("a..b.test"), {}},
            {QStringLiteral(".b.test"), {}},            {QStringLiteral("."), {}},
            {QStringLiteral("named.test."), QStringLiteral("203.0.113.7")},
            {QStringLiteral("b.test."), QStringLiteral("203.0.114.1")},
        };
        for (const auto &[name, address] : cases) {
            const QList<QHostAddress> expected = address.isEmpty() ? QList<QHostAddress>() : QList<QHostAddress>{QHostAddress(address)};
            // An unset optional means no answer yet, an empty list an answer without addresses;
            // with plain lists the wait below could not tell them apart.
            std::optional<QList<QHostAddress>> routed, dialled;
            // Both paths get the same hosts and resolver, so differing answers can only come from
            // their own handling of the name. The third argument runs a posted task at once.
            Router::lookup(snapshot, name, [](std::function<void()> task) { task(); }, [&](QList<QHostAddress> a) { routed = a; });
            resolveHost(&context, name, options, [&](QList<QHostAddress> a) { dialled = a; });
            QVERIFY(QTest::qWaitFor([&] { return routed && dialled; }, 3000));
            QVERIFY2(*routed == expected && *dialled == expected, qPrintable(name));
        }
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
        auto snapshot = std::make_shared<RouteSnapshot>();
        snapshot->rules = RuleProgram::build(config.rules, config.subRules);
        auto settings = std::make_shared<RouteSettings>();
        settings->hosts = config.hosts;
        snapshot->settings = settings;
        // Every other name resolves here, never through the system resolver.
        snapshot->lookup = std::make_shared<FixedLookup>();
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
        RouteDecision decision;
        bool done = false;
        // Tasks run at once and FixedLookup answers at once, so the callback has run by the time
        // route returns, which the check of done relies on.
        Router::route(snapshot, md, [](std::function<void()> task) { task(); }, [&](RouteDecision d) {
            decision = d;
            done = true;
        });
        QVERIFY(done);
        QCOMPARE(decision.target, target);
        // An empty rule in the row means that it is not checked, not that the decision must have
        // none.
        if (!rule.isEmpty())
            QCOMPARE(decision.rule, rule);
    }

    // Random rule lists of every indexed kind with repeated values, no-resolve next to lookups,
    // PASS and conditions asked one by one between them: the compiled program gives the walk's
    // answer before and after the lookup of the name.
    void indexedRulesAnswerAsAWalkInOrder() {
        // The fixed seed gives the same lists and cases on every run, so the list and case numbers
        // in a failure text can be reached again.
        QRandomGenerator random(7);
        // ab.test and a.testx are near misses for a.test, x.b.a.test lies under two of the others,
        // and C.Example differs from c.example only in case.
        const QStringList names = {"a.test", "b.a.test", "x.b.a.test", "ab.test", "c.example", "d.c.example", "a.testx", "C.Example"};
        const QStringList addresses = {"10.1.2.3", "10.1.9.9", "192.168.4.4", "203.0.113.5", "2001:db8::7", "::ffff:10.1.2.3", "127.0.0.1"};
        const auto pick = [&random](const QStringList &list) { return list.at(int(random.bounded(list.size()))); };
        // %n, %k, %c and %p are filled with a name, keyword, address range and port list, %t with
        // the target. Lines with no-resolve carry %t themselves because the option stands after
        // the target; the others get it appended.
        const QStringList lines = {
            "DOMAIN,%n", "DOMAIN-SUFFIX,%n", "DOMAIN-SUFFIX,.%n", "DOMAIN-KEYWORD,%k", "DOMAIN-REGEX,^[a-c]\\.%k",
            "DOMAIN-REGEX,(a|x)\\.b", "DOMAIN-WILDCARD,*.%n", "IP-CIDR,%c", "IP-CIDR,%c,%t,no-resolve", "IP-CIDR6,2001:db8::/32",
            "SRC-IP-CIDR,127.0.0.0/8", "DST-PORT,%p", "SRC-PORT,40000-40010", "IN-PORT,7890", "GEOIP,LAN", "GEOIP,LAN,%t,no-resolve",
            "AND,((DOMAIN-KEYWORD,%k),(DST-PORT,%p))", "NOT,((IP-CIDR,%c))", "MATCH",
        };
        const QStringList keywords = {"a", "test", "b.a", "x", "exam", "c.e"};
        const QStringList cidrs = {"10.0.0.0/8", "10.1.0.0/16", "10.1.2.3/32", "192.168.0.0/16", "0.0.0.0/0", "203.0.113.0/24"};
        const QStringList ports = {"80", "443", "80/443", "1000-2000", "8080"};
        RuleNames ruleNames;
        ruleNames.targets = {"T0", "T1", "T2", "T3"};
        const NoGeo env;
        int compared = 0;
        for (int list = 0; list < 60; ++list) {
            std::vector<CompiledRule> rules;
            const int count = 1 + int(random.bounded(40));
            for (int i = 0; i < count; ++i) {
                QString line = pick(lines);
                line.replace("%n", pick(names)).replace("%k", pick(keywords)).replace("%c", pick(cidrs)).replace("%p", pick(ports));
                const QString target = random.bounded(8) == 0 ? QStringLiteral("PASS") : QStringLiteral("T%1").arg(random.bounded(4));
                if (!line.contains("%t"))
                    line += QStringLiteral(",%t");
                rules.push_back(RuleCompiler::compileLine(line.replace("%t", target), ruleNames, nullptr));
            }
            const auto program = RuleProgram::build(rules, {});
            for (int c = 0; c < 60; ++c) {
                ConnMetadata md;
                // A case starts with either an address or a name, never both; about three in four
                // have a name and can stop at NeedIp.
                if (random.bounded(4) == 0)
                    md.destinationIp = QHostAddress(pick(addresses));
                else
                    md.host = pick(names);
                md.destinationPort = quint16(QList<int>{80, 443, 1500, 8080, 22}.at(int(random.bounded(5))));
                md.sourceIp = QHostAddress(random.bounded(2) ? QStringLiteral("127.0.0.1") : QStringLiteral("192.0.2.1"));
                md.sourcePort = quint16(40000 + random.bounded(20));
                md.inPort = random.bounded(2) ? 7890 : 7891;
                RuleProgram::Outcome expected = walk(rules, md, env, 0);
                RuleProgram::Outcome got = program->evaluate(RuleQuery(md), env, 0);
                const QString where = QStringLiteral("list %1 case %2 host '%3'").arg(list).arg(c).arg(md.targetHost());
                QVERIFY2(describe(got) == describe(expected), qPrintable(where + ": " + describe(got) + " vs " + describe(expected)));
                ++compared;
                if (expected.result != MatchResult::NeedIp)
                    continue;
                // Both sides go on at the rule that asked for the address, not at 0, since the
                // rules before it have already been passed over without one.
                const uint32_t from = expected.position;
                md.resolved = true;
                md.resolvedIps = {QHostAddress(pick(addresses))};
                // About one case in three gets a second address, possibly the same again, so rules
                // are also asked with several resolved addresses; destinationIp is the first.
                if (random.bounded(3) == 0)
                    md.resolvedIps << QHostAddress(pick(addresses));
                md.destinationIp = md.resolvedIps.first();
                expected = walk(rules, md, env, from);
                got = program->evaluate(RuleQuery(md), env, from);
                QVERIFY2(describe(got) == describe(expected),
                         qPrintable(where + " resolved: " + describe(got) + " vs " + describe(expected)));
            }
        }
        // 60 lists with 60 cases each give 3,600 first comparisons; the second ones after a lookup
        // are not counted.
        QVERIFY(compared > 3000);
    }

    // A literal every match of a pattern contains lets the other patterns be skipped; where none
    // can be told for sure, none is given.
    void patternLiteralsAreSafe_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("literal");
        // ads and .example.com both stand in every match; the longer one is given.
        QTest::newRow("anchored name") << "^ads[0-9]+\\.example\\.com$" << ".example.com";
        // d may be absent, so the run of letters ends before it: abce matches and has no abcd.
        QTest::newRow("optional atom dropped") << "^abcd?e" << "abc";
        QTest::newRow("counted repeat drops its atom") << "wxyz{0,2}" << "wxy";
        QTest::newRow("plain brace is no repeat") << "ab{c" << "ab";
        // abccdef matches too and does not contain abcdef, so the run ends after the c. abc and
        // def are equally long, and the first is given.
        QTest::newRow("one or more keeps its atom") << "abc+def" << "abc";
        QTest::newRow("top-level alternative") << "foo|barbaz" << "";
        QTest::newRow("alternative in a group") << "(a|b)\\.cdn\\.net" << ".cdn.net";
        // A ] right after the opening [ is a member of the class, and the one ending [:alpha:]
        // does not close it either. Ending the class too early would take its rest for literal
        // text.
        QTest::newRow("class with a bracket and a named class") << "[]x[:alpha:]]longer" << "longer";
        QTest::newRow("case is folded") << "WWW\\.Site" << "www.site";
        // (?x) makes blanks in the pattern meaningless, so it matches abc; a literal with blanks
        // would cause names that match to be skipped.
        QTest::newRow("options change the reading") << "(?x) a b c" << "";
        QTest::newRow("quoted text") << "\\Qa.b\\E" << "";
        QTest::newRow("escaped class") << "\\d+abc\\w" << "abc";
    }

    void patternLiteralsAreSafe() {
        QFETCH(QString, pattern);
        QFETCH(QString, literal);
        QCOMPARE(QString::fromStdString(BoundedRegex::requiredLiteral(pattern)), literal);
        QVERIFY(BoundedRegex::compile(pattern, nullptr) != nullptr);
    }

    // A pattern that backtracks without end is stopped at its work limit: no match, and the rules
    // after it still decide.
    void runawayPatternsCountAsNoMatch() {
        RuleNames names;
        names.targets = {"A"};
        const std::vector<CompiledRule> rules = {
            RuleCompiler::compileLine(QStringLiteral("DOMAIN-REGEX,^(a|aa)+$,REJECT"), names, nullptr),
            RuleCompiler::compileLine(QStringLiteral("DOMAIN-KEYWORD,aaaa,A"), names, nullptr),
        };
        ConnMetadata md;
        // The 60 letters can be split into ones and twos in about 2.5 * 10^12 ways, and the b at
        // the end makes each of them fail at $.
        md.host = QString(60, QLatin1Char('a')) + QStringLiteral("b");
        const auto program = RuleProgram::build(rules, {});
        const NoGeo env;
        const RuleProgram::Outcome o = program->evaluate(RuleQuery(md), env, 0);
        QCOMPARE(int(o.result), int(MatchResult::Yes));
        // The comparison before this one leaves the test unless the result is Yes, so o.rule is
        // set here. A match of the first rule would have given REJECT.
        QCOMPARE(o.rule->target, QStringLiteral("A"));
    }

    void domainSetsOfRuleProviders() {
        DomainSet set;
        set.add(QStringLiteral("+.plus.test"));
        set.add(QStringLiteral(".dot.test"));
        set.add(QStringLiteral("*.star.test"));
        set.add(QStringLiteral("exact.test"));
        QVERIFY(set.contains(QStringLiteral("plus.test")));
        QVERIFY(set.contains(QStringLiteral("a.b.plus.test")));
        // A leading dot covers only the names below, while +. covers the name itself as well.
        QVERIFY(!set.contains(QStringLiteral("dot.test")));
        QVERIFY(set.contains(QStringLiteral("a.b.dot.test")));
        QVERIFY(set.contains(QStringLiteral("a.star.test")));
        // The * stands for exactly one label.
        QVERIFY(!set.contains(QStringLiteral("a.b.star.test")));
        QVERIFY(set.contains(QStringLiteral("EXACT.test")));
        QVERIFY(!set.contains(QStringLiteral("x.exact.test")));
    }
};

QTEST_GUILESS_MAIN(OstrelCoreRulesTest)
#include "ostrel_core_rules_test.moc"
