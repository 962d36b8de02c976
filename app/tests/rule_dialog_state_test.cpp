// The rule dialog's rules (start values, target labels, the refused submits, the confirmed rule)
// and the rule rows' rules (validity colour, label and target texts, the fixed row height).

#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_values.h"
#include "ui/views/overwrite/rule_dialog_state.h"
#include "ui/kit/theme.h"

#include <QTest>

namespace {

// Builds a rule with the fixed id 7 and leaves the fields not passed at their defaults. The
// default content "x" keeps submit from refusing a rule whose test is about the target alone.
Rule rule(RuleAction action, std::optional<QString> target, std::optional<QString> content = QStringLiteral("x")) {
    return Rule{.id = 7, .ruleAction = action, .content = std::move(content), .ruleTarget = std::move(target)};
}

// Turns a rule into the value QML would hand over, since setRule and the RuleRows methods take a
// QVariant rather than a Rule.
QVariant qml(const Rule &rule) { return recordToQml(rule); }

// Submits and expects success. A refused submit returns an invalid variant, ruleFromQml then gives
// no rule, and qFatal ends the whole test run with both error texts. QVERIFY can't serve here
// because it returns without a value, which a function returning a Rule can't do. Each call
// submits again, so a new rule gets another id per call.
Rule confirmed(RuleDialogState &state) {
    const QVariant map = state.submit();
    const std::optional<Rule> out = ruledialog::ruleFromQml(map);
    if (!out)
        qFatal("the dialog refused: %s / %s", qPrintable(state.contentError()), qPrintable(state.targetError()));
    return *out;
}

// A dialog as QML makes it: the rule set before the component completes.
std::unique_ptr<RuleDialogState> dialog(const std::optional<Rule> &edited = std::nullopt) {
    auto state = std::make_unique<RuleDialogState>();
    // Follows the order of Qt's parser status interface: classBegin, then the properties, then
    // componentComplete. Without an edited rule setRule is not called at all, which is how the
    // dialog starts for a new rule.
    state->classBegin();
    if (edited)
        state->setRule(qml(*edited));
    state->componentComplete();
    return state;
}

} // namespace

class RuleDialogStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected labels and errors are English literals, so the English texts have to be loaded
    // before the first test runs.
    void initTestCase() { AppLocalizations::load(Locale{QStringLiteral("en")}); }

    void offeredTypes() {
        const QList<RuleAction> offered = RuleActionExt::addedRuleActions();
        QCOMPARE(offered.first(), RuleAction::DOMAIN);
        // Size and loop together pin the offer: three types fewer than the enum has, and exactly
        // the three named below. A newly added enum value therefore has to be offered too, or this
        // count fails.
        QCOMPARE(offered.size(), enumValues<RuleAction>().size() - 3);
        for (const RuleAction hidden : {RuleAction::MATCH, RuleAction::RULE_SET, RuleAction::SUB_RULE})
            QVERIFY(!offered.contains(hidden));
        QList<RuleAction> withParams;
        for (const RuleAction action : offered)
            if (RuleActionExt::hasParams(action))
                withParams.append(action);
        QCOMPARE(withParams, (QList<RuleAction>{RuleAction::IP_CIDR, RuleAction::IP_CIDR6, RuleAction::IP_SUFFIX,
                                                RuleAction::IP_ASN, RuleAction::GEOIP}));
    }

    void newRuleStartsAsDomainDirect() {
        const auto state = dialog();
        QVERIFY(!state->editing());
        QCOMPARE(state->ruleAction(), QStringLiteral("DOMAIN"));
        QCOMPARE(state->ruleTarget(), QStringLiteral("DIRECT"));
        QCOMPARE(state->targetText(), QStringLiteral("DIRECT"));
        QCOMPARE(state->content(), QString());
        QVERIFY(!state->noResolve() && !state->src());
        QCOMPARE(state->targetEntriesValue().size(), 3);
        QCOMPARE(state->targetEntriesValue().last().toMap().value("label").toString(), QStringLiteral("MATCH-TARGET"));
    }

    // The field shows the entry's label or the value itself; the rule keeps the value.
    void targetShownAndKept_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("shown");
        QTest::newRow("special target") << "MATCH" << "MATCH-TARGET";
        QTest::newRow("base target") << "REJECT" << "REJECT";
        QTest::newRow("a group's name") << "Proxy <b>A</b>" << "Proxy <b>A</b>";
        // The lookup of an entry is case-sensitive, so this one is treated as a plain name and
        // keeps its spelling.
        QTest::newRow("lower case is no entry") << "match" << "match";
    }
    void targetShownAndKept() {
        QFETCH(QString, target);
        QFETCH(QString, shown);
        const auto state = dialog(rule(RuleAction::DOMAIN_SUFFIX, target));
        QCOMPARE(state->targetText(), shown);
        QCOMPARE(confirmed(*state).ruleTarget, std::optional<QString>(target));
        state->selectTarget(QStringLiteral("MATCH"));
        QCOMPARE(state->targetText(), QStringLiteral("MATCH-TARGET"));
        QCOMPARE(confirmed(*state).ruleTarget, std::optional<QString>(QStringLiteral("MATCH")));
    }

    // Only emptiness is refused; the errors show after the refused submit.
    void submitChecksOnlyEmptyFields_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("contentError");
        QTest::addColumn<QString>("targetError");
        QTest::newRow("no content") << "" << "DIRECT" << "Content cannot be empty" << "";
        QTest::newRow("no target") << "a.com" << "" << "" << "Rule target cannot be empty";
        QTest::newRow("neither") << "" << "" << "Content cannot be empty" << "Rule target cannot be empty";
        QTest::newRow("blanks are content") << "   " << "DIRECT" << "" << "";
        // The type under test is IP_CIDR, so a check of the syntax would show up here as an error.
        QTest::newRow("no syntax check") << "not a cidr,,(" << "nowhere" << "" << "";
    }
    void submitChecksOnlyEmptyFields() {
        QFETCH(QString, content);
        QFETCH(QString, target);
        QFETCH(QString, contentError);
        QFETCH(QString, targetError);
        const auto state = dialog(rule(RuleAction::IP_CIDR, std::nullopt, std::nullopt));
        QCOMPARE(state->contentError(), QString());
        state->setContent(content);
        state->selectTarget(target);
        const QVariant out = state->submit();
        QCOMPARE(state->contentError(), contentError);
        QCOMPARE(state->targetError(), targetError);
        // A valid variant comes back exactly when both errors are empty; one empty field is enough
        // to refuse.
        QCOMPARE(out.isValid(), contentError.isEmpty() && targetError.isEmpty());
        if (out.isValid())
            QCOMPARE(ruledialog::ruleFromQml(out)->content, std::optional<QString>(content));
    }

    // The limit counts characters as the user sees them; what is within it is kept as typed.
    void contentIsCutAtTheLimit() {
        const auto state = dialog();
        const QString flag = QStringLiteral("\U0001F1E8\U0001F1F3"); // one flag, four code units
        // Fills the limit exactly: limit - 1 letters plus one flag make limit visible characters,
        // but limit + 3 code units. A cut by QString length would drop part of the flag.
        const QString full = QString(ruledialog::maxContentLength - 1, QLatin1Char('a')) + flag;
        state->setContent(full);
        QCOMPARE(state->content(), full);
        state->setContent(full + QStringLiteral("b"));
        QCOMPARE(state->content(), full);
        state->setContent(QStringLiteral(" a "));
        QCOMPARE(state->content(), QStringLiteral(" a "));
    }

    void confirmedRuleCarriesTheDialogsFields() {
        Rule edited = rule(RuleAction::IP_CIDR, QStringLiteral("REJECT"), QStringLiteral("10.0.0.0/8"));
        // Larger than 2^53, so the id could change if it passed through a double, as JavaScript
        // numbers are, on its way through the QML map. The comparison with out.id below catches
        // that.
        edited.id = 123456789012345678;
        edited.noResolve = true;
        // These three fields are filled only to show that the confirmed rule no longer has them.
        edited.ruleProvider = QStringLiteral("set");
        edited.subRule = QStringLiteral("sub");
        edited.order = QStringLiteral("a0");
        const auto state = dialog(edited);
        QVERIFY(state->editing());
        QVERIFY(state->hasParams());
        QVERIFY(state->noResolve());
        // A type without parameters hides the flags but keeps them.
        state->setRuleAction(QStringLiteral("DOMAIN"));
        QVERIFY(!state->hasParams());
        state->setContent(QStringLiteral(" a.com "));
        // Set while the flags are hidden, whereas noResolve was set before the type changed; both
        // have to reach the confirmed rule.
        state->setSrc(true);
        const Rule out = confirmed(*state);
        QCOMPARE(out.id, edited.id);
        QCOMPARE(out.ruleAction, RuleAction::DOMAIN);
        QCOMPARE(out.content, std::optional<QString>(QStringLiteral(" a.com ")));
        QCOMPARE(out.ruleTarget, std::optional<QString>(QStringLiteral("REJECT")));
        QVERIFY(out.noResolve && out.src);
        QCOMPARE(out.ruleProvider, std::nullopt);
        QCOMPARE(out.subRule, std::nullopt);
        QCOMPARE(out.order, std::nullopt);
    }

    void newRulesGetNewIds() {
        const auto state = dialog();
        state->setContent(QStringLiteral("a.com"));
        // The id is made at submit and not when the dialog opens, so confirming the same dialog
        // twice gives two different ids.
        const qint64 first = confirmed(*state).id;
        const qint64 second = confirmed(*state).id;
        QVERIFY(first != 0 && second != 0 && first != second);
    }

    // An equal rule leaves the edits alone; a different one starts the dialog over.
    void startsOverOnlyForAnotherRule() {
        const Rule first = rule(RuleAction::GEOIP, QStringLiteral("MATCH"), QStringLiteral("CN"));
        const auto state = dialog(first);
        state->setContent(QStringLiteral("US"));
        QCOMPARE(state->submit().isValid(), true);
        state->setContent(QString());
        QVERIFY(!state->submit().isValid());
        // qml builds a new variant from the same rule, so the dialog has to compare by value; the
        // emptied content and its error both stay.
        state->setRule(qml(first));
        QCOMPARE(state->content(), QString());
        QCOMPARE(state->contentError(), QStringLiteral("Content cannot be empty"));
        state->setRule(qml(rule(RuleAction::PROCESS_NAME, QStringLiteral("DIRECT"), QStringLiteral("curl"))));
        QCOMPARE(state->ruleAction(), QStringLiteral("PROCESS_NAME"));
        QCOMPARE(state->content(), QStringLiteral("curl"));
        QCOMPARE(state->targetText(), QStringLiteral("DIRECT"));
        QCOMPARE(state->contentError(), QString());
        // An invalid variant means no rule and brings back the start values of a new rule.
        state->setRule(QVariant());
        QVERIFY(!state->editing());
        QCOMPARE(state->ruleAction(), QStringLiteral("DOMAIN"));
        QCOMPARE(state->content(), QString());
    }

    void rowValidity_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowMatch");
        QTest::addColumn<int>("check"); // -1 none, 0 answers valid, 1 answers invalid
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("invalid");
        const int domain = int(RuleAction::DOMAIN);
        const int subRule = int(RuleAction::SUB_RULE);
        // The check would refuse this rule, yet the row stays green: for a type other than
        // SUB_RULE, DIRECT is decided by its name before the check is asked.
        QTest::newRow("DIRECT") << domain << "DIRECT" << true << 1 << "green" << false;
        QTest::newRow("direct in lower case") << domain << "direct" << false << -1 << "green" << false;
        QTest::newRow("Reject") << domain << "Reject" << false << 1 << "orange" << false;
        // Accepted by name like DIRECT, again although the check would refuse. Without allowMatch
        // the next two rows leave the decision to the check, and having no check counts as
        // invalid.
        QTest::newRow("MATCH allowed") << domain << "match" << true << 1 << "tertiary" << false;
        QTest::newRow("MATCH not allowed, no check") << domain << "MATCH" << false << -1 << "error" << true;
        QTest::newRow("MATCH not allowed, check passes") << domain << "MATCH" << false << 0 << "tertiary" << false;
        QTest::newRow("group, check passes") << domain << "Proxy" << true << 0 << "tertiary" << false;
        QTest::newRow("group, check refuses") << domain << "Proxy" << true << 1 << "error" << true;
        QTest::newRow("absent target, no check") << domain << "" << true << -1 << "error" << true;
        // A SUB_RULE gets no benefit from a built-in name: DIRECT falls through to the check, and
        // without one it is an error.
        QTest::newRow("SUB-RULE to DIRECT, no check") << subRule << "DIRECT" << true << -1 << "error" << true;
        QTest::newRow("SUB-RULE, check passes") << subRule << "DIRECT" << true << 0 << "tertiary" << false;
    }
    void rowValidity() {
        QFETCH(int, action);
        QFETCH(QString, target);
        QFETCH(bool, allowMatch);
        QFETCH(int, check);
        QFETCH(QString, colour);
        QFETCH(bool, invalid);
        const color::ColorScheme scheme = color::schemeFromSeed(0xFF6750A4, false);
        // Expected colours come from the same scheme and harmonize call, so this test decides
        // which colour is chosen. How far harmonising moves a hue is the next test's subject.
        const QHash<QString, QRgb> colours{
            {"green", color::harmonize(0xFF4CAF50, scheme.primary)},
            {"orange", color::harmonize(0xFFFF9800, scheme.primary)},
            {"tertiary", scheme.tertiary},
            {"error", scheme.error},
        };
        // Left empty for -1, which validity sees as having no check. Mind the direction of the
        // answer: true means invalid, so 1 refuses and 0 passes.
        std::function<bool(const Rule &)> checkInvalid;
        if (check >= 0)
            checkInvalid = [check](const Rule &) { return check == 1; };
        const Rule value = rule(RuleAction(action), target.isEmpty() ? std::nullopt : std::optional(target));
        const rulerows::Validity result = rulerows::validity(value, allowMatch, checkInvalid, scheme);
        QCOMPARE(result.invalid, invalid);
        QCOMPARE(QColor(result.color).name(), QColor(colours.value(colour)).name());
    }

    // The harmonised colours stay recognisably green and orange beside any primary.
    void harmonisedColoursKeepTheirHue() {
        for (const QRgb seed : {0xFF6750A4u, 0xFF0061A4u, 0xFFB3261Eu}) {
            const color::ColorScheme scheme = color::schemeFromSeed(seed, true);
            const double green = color::Hct::fromArgb(0xFF4CAF50).hue;
            const double moved = color::Hct::fromArgb(rulerows::validity(rule(RuleAction::DOMAIN, QStringLiteral("DIRECT")),
                                                                         false, {}, scheme).color).hue;
            // The hue may move by at most 15.5 degrees. Plain subtraction is enough because green
            // lies far from the point where hues wrap from 360 to 0.
            QVERIFY2(std::abs(moved - green) <= 15.5, qPrintable(QString::number(moved - green)));
        }
    }

    void rowTexts_data() {
        QTest::addColumn<QVariant>("rule");
        QTest::addColumn<bool>("allowMatch");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("tip");
        // MATCH has no payload, so its content must not appear. Its lower-case target still gets
        // the label when allowed, while the message quotes the raw target in both rows.
        Rule match = rule(RuleAction::MATCH, QStringLiteral("match"), QStringLiteral("ignored"));
        // Content is set on purpose: the payload of a RULE_SET row is its provider, here ads.
        Rule ruleSet = rule(RuleAction::RULE_SET, QStringLiteral("DIRECT"), QStringLiteral("ignored"));
        ruleSet.ruleProvider = QStringLiteral("ads");
        // For SUB_RULE the shown target is the subRule name; the ruleTarget DIRECT must not show.
        Rule subRule = rule(RuleAction::SUB_RULE, QStringLiteral("DIRECT"), QStringLiteral("(NETWORK,udp)"));
        subRule.subRule = QStringLiteral("inner");
        // With neither name present the texts are empty rather than a placeholder, and the message
        // starts with a space where the name would be.
        Rule noSub = rule(RuleAction::SUB_RULE, std::nullopt, std::nullopt);
        QTest::newRow("MATCH allowed") << qml(match) << true << "" << "MATCH-TARGET" << "match is an invalid policy";
        QTest::newRow("MATCH not allowed") << qml(match) << false << "" << "match" << "match is an invalid policy";
        QTest::newRow("RULE-SET") << qml(ruleSet) << true << "ads" << "DIRECT" << "DIRECT is an invalid policy";
        QTest::newRow("SUB-RULE") << qml(subRule) << true << "(NETWORK,udp)" << "inner" << "inner is an invalid SUB_RULE";
        QTest::newRow("SUB-RULE without names") << qml(noSub) << true << "" << "" << " is an invalid SUB_RULE";
    }
    void rowTexts() {
        QFETCH(QVariant, rule);
        QFETCH(bool, allowMatch);
        QFETCH(QString, payload);
        QFETCH(QString, target);
        QFETCH(QString, tip);
        RuleRows rows;
        QCOMPARE(rows.payload(rule), payload);
        QCOMPARE(rows.targetText(rule, allowMatch), target);
        QCOMPARE(rows.invalidMessage(rule), tip);
    }

    // Read once: a later text scale leaves the row height as it was.
    void rowHeightIsFixedAtFirstUse() {
        Theme &theme = Theme::instance();
        // The scale has to be set before the first call of ruleItemHeight in this process, since
        // that call fixes the height for good. A test calling it earlier at another scale would
        // make this one fail.
        theme.setTextScale(1.0);
        const double expected = theme.lineHeight(Theme::TypeRole::bodyLarge)
                              + theme.lineHeight(Theme::TypeRole::bodyMedium) + 12;
        QCOMPARE(rulerows::ruleItemHeight(), expected);
        theme.setTextScale(1.3);
        QCOMPARE(rulerows::ruleItemHeight(), expected);
        theme.setTextScale(1.0);
    }
};

QTEST_MAIN(RuleDialogStateTest)
#include "rule_dialog_state_test.moc"
