/*
 * Pins the text grammar of rules in both directions: a line is read into a Rule, written back with
 * rawValue, and the results are compared. Rule::parse takes even malformed lines, while
 * Rule::parseStrict throws a message naming the fault; on well-formed lines both must agree. A
 * fixed id is passed wherever parsed rules are compared as a whole, since parse otherwise makes a
 * new one per call. The remaining tests cover the JSON form and the order keys given by autoOrder.
 */
#include "models/rule.h"

#include "model_test_support.h"

// Lets a Json value sit in a QVariant, which addColumn and QFETCH need.
Q_DECLARE_METATYPE(Json)

class RuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parseAndWrite_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Json>("rule");
        QTest::addColumn<QString>("written");
        for (const Json &row : modelFixture(QStringLiteral("rule_lines.json")))
            QTest::newRow(row["name"].get<std::string>().c_str())
                << QString::fromStdString(row["line"].get<std::string>()) << row["rule"]
                << QString::fromStdString(row["written"].get<std::string>());
    }

    void parseAndWrite() {
        QFETCH(QString, line);
        QFETCH(Json, rule);
        QFETCH(QString, written);
        Json expected = rule;
        expected["id"] = 5;
        const Rule parsed = Rule::parse(line, 5);
        QCOMPARE(parsed, Rule::fromJson(expected));
        QCOMPARE(RuleExt::rawValue(parsed), written);
    }

    // Every rule type written and read back through its own grammar.
    void everyTypeRoundTrips() {
        for (const RuleAction action : enumValues<RuleAction>()) {
            Rule rule{.id = 1, .ruleAction = action, .ruleTarget = QStringLiteral("Proxy")};
            // A RULE_SET keeps its provider where other types keep their content, and MATCH has
            // neither. Payloads that may hold commas get some: a line then reads like
            // TYPE,(a,b),(c),Proxy, so the reader can't simply take the third field as the target.
            if (action == RuleAction::RULE_SET)
                rule.ruleProvider = QStringLiteral("set");
            else if (action != RuleAction::MATCH)
                rule.content = RuleActionExt::hasCommaPayload(action) ? QStringLiteral("(a,b),(c)") : QStringLiteral("x");
            // The sub-rule's name is written in the target's place, so a ruleTarget left set would
            // not come back from the line.
            if (action == RuleAction::SUB_RULE) {
                rule.ruleTarget.reset();
                rule.subRule = QStringLiteral("sub");
            }
            // Set only where the type takes parameters, since parseStrict refuses them elsewhere.
            if (RuleActionExt::hasParams(action)) {
                rule.src = true;
                rule.noResolve = true;
            }
            const QString line = RuleExt::rawValue(rule);
            QVERIFY2(line.startsWith(RuleActionExt::value(action) + QLatin1Char(',')), qPrintable(line));
            QCOMPARE(Rule::parse(line, 1), rule);
            QCOMPARE(Rule::parseStrict(line, 1), rule);
        }
    }

    void ruleSetWritesItsProvider() {
        const Rule rule{.ruleAction = RuleAction::RULE_SET, .content = QStringLiteral("c"),
                        .ruleTarget = QStringLiteral("T"), .ruleProvider = QStringLiteral("p")};
        QCOMPARE(RuleExt::rawValue(rule), QStringLiteral("RULE-SET,p,T"));
        const Rule match{.ruleAction = RuleAction::MATCH, .content = QStringLiteral("c"), .ruleTarget = QStringLiteral("T")};
        QCOMPARE(RuleExt::rawValue(match), QStringLiteral("MATCH,T"));
    }

    void freshIdsWithoutId() {
        const Rule a = Rule::parse(QStringLiteral("MATCH,DIRECT"));
        const Rule b = Rule::parse(QStringLiteral("MATCH,DIRECT"));
        QVERIFY(a.id > 0);
        QVERIFY(a.id != b.id);
    }

    void jsonFormWritesNamesAndNulls() {
        // This id is 2^53 + 1, the first whole number a double can't hold; passing through one
        // would print a number ending in 992.
        const Rule rule = Rule::parse(QStringLiteral("DOMAIN-SUFFIX,a.com,DIRECT"), 9007199254740993LL);
        // The JSON form uses the enum's name with an underscore, unlike the hyphen in the line,
        // and writes absent fields as null.
        QCOMPARE(QString::fromStdString(rule.toJson().dump()),
                 QStringLiteral(R"({"id":9007199254740993,"ruleAction":"DOMAIN_SUFFIX","content":"a.com",)"
                                R"("ruleTarget":"DIRECT","ruleProvider":null,"subRule":null,"noResolve":false,)"
                                R"("src":false,"order":null})"));
    }

    void initAndAutoOrder() {
        QCOMPARE(Rule::init(), (Rule{.id = -1, .ruleAction = RuleAction::DOMAIN, .ruleTarget = QStringLiteral("DIRECT")}));
        const Rule blank = Rule::init();
        QCOMPARE(RuleExt::autoOrder(blank, std::nullopt).order, std::optional<QString>(QStringLiteral("a0")));
        // Given the key a0, autoOrder has to make one that sorts before it as plain text.
        const QString before = *RuleExt::autoOrder(blank, QStringLiteral("a0")).order;
        QVERIFY(before < QStringLiteral("a0"));
        // A rule that already has an order is returned unchanged, even with a key passed; an empty
        // order counts as none.
        const Rule ordered = blank.copyWith([](Rule &r) { r.order = QStringLiteral("a5"); });
        QCOMPARE(RuleExt::autoOrder(ordered, QStringLiteral("a0")), ordered);
        const Rule emptyOrder = blank.copyWith([](Rule &r) { r.order = QString(); });
        QCOMPARE(RuleExt::autoOrder(emptyOrder, std::nullopt).order, std::optional<QString>(QStringLiteral("a0")));
    }

    void strictParserRejectsMalformedLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        // Builds the full expected message. The line is quoted in brackets at the end, as in
        // "GEOIP needs a target (GEOIP,CN)", except for an empty line, which has nothing to quote.
        const auto row = [](const char *name, const QString &line, const QString &reason) {
            const QString source = line.isEmpty() ? QString() : QStringLiteral(" (") + line + QLatin1Char(')');
            QTest::newRow(name) << line << QStringLiteral("FormatException: Invalid rule: ") + reason + source;
        };
        row("empty", QString(), QStringLiteral("the rule type is missing"));
        row("unknown type", QStringLiteral("FOO,x,PROXY"), QStringLiteral("unknown rule type FOO"));
        row("no target", QStringLiteral("GEOIP,CN"), QStringLiteral("GEOIP needs a target"));
        row("no payload", QStringLiteral("DOMAIN,,DIRECT"), QStringLiteral("DOMAIN needs a payload and a target"));
        row("keyword only", QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("DOMAIN-SUFFIX needs a payload and a target"));
        row("match without target", QStringLiteral("MATCH"), QStringLiteral("MATCH takes exactly one target"));
        row("match with payload", QStringLiteral("MATCH,x,PROXY"), QStringLiteral("MATCH takes exactly one target"));
        row("logic one part", QStringLiteral("AND,REJECT"), QStringLiteral("AND needs a payload and a target"));
        // Two brackets open and one closes, so no balanced condition is found; the sub-rule row
        // below has one closing bracket too many.
        row("logic unbalanced", QStringLiteral("OR,((DOMAIN,a),REJECT"), QStringLiteral("OR needs a parenthesised condition"));
        row("logic not grouped", QStringLiteral("NOT,DOMAIN,a,REJECT"), QStringLiteral("NOT needs a parenthesised condition"));
        row("sub-rule unbalanced", QStringLiteral("SUB-RULE,(NETWORK,TCP)),sub"),
            QStringLiteral("SUB-RULE needs a parenthesised condition"));
        row("params on domain", QStringLiteral("DOMAIN,x,DIRECT,no-resolve"), QStringLiteral("DOMAIN takes no parameters"));
        // Parameters are matched case-sensitively, unlike the type, which
        // strictParserAcceptsWellFormedLines gives in lower case.
        row("unknown param", QStringLiteral("IP-CIDR,1.0.0.0/8,DIRECT,NO-RESOLVE"), QStringLiteral("unknown parameter NO-RESOLVE"));
    }

    void strictParserRejectsMalformedLines() {
        QFETCH(QString, line);
        QFETCH(QString, error);
        QCOMPARE(thrownMessage([&] { Rule::parseStrict(line); }), error);
        // The tolerant reader still takes every line.
        QCOMPARE(Rule::parse(line, 1).id, 1);
    }

    void strictParserAcceptsWellFormedLines() {
        const Rule rule = Rule::parseStrict(QStringLiteral(" ip-cidr6 , fd00::/8 , DIRECT , no-resolve "), 3);
        QCOMPARE(rule, Rule::parse(QStringLiteral("IP-CIDR6,fd00::/8,DIRECT,no-resolve"), 3));
        // The comma inside the braces belongs to the pattern: content runs up to the last comma,
        // and P is the target.
        QCOMPARE(Rule::parseStrict(QStringLiteral("DOMAIN-REGEX,^a{1,3}$,P"), 3).content, std::optional<QString>("^a{1,3}$"));
    }
};

QTEST_GUILESS_MAIN(RuleTest)
#include "rule_test.moc"
