#pragma once

// Data access of the "rules" table and of "profile_rule_mapping", the links that attach a rule to
// a profile's list (added, disabled, custom) or make it global (no profile), each carrying the
// rule's ordering key within its list.

#include "database/tables.h"
#include "models/profile.h"
#include "models/rule.h"

class Database;

// A "rules" row.
struct RawRule {
    qint64 id = 0;
    RuleAction ruleAction = RuleAction::DOMAIN;
    std::optional<QString> content;
    std::optional<QString> ruleTarget;
    std::optional<QString> ruleProvider;
    std::optional<QString> subRule;
    bool noResolve = false;
    bool src = false;

    static RawRule fromRow(const SqlRow &row, int first = 0);

    OSTREL_RECORD(RawRule, OSTREL_FIELD(id), OSTREL_FIELD(ruleAction), OSTREL_FIELD(content), OSTREL_FIELD(ruleTarget),
                  OSTREL_FIELD(ruleProvider), OSTREL_FIELD(subRule), OSTREL_FIELD(noResolve), OSTREL_FIELD(src))
};
OSTREL_RECORD_EXTERN(RawRule);

// A "profile_rule_mapping" row.
struct RawProfileRuleLink {
    QString id;
    std::optional<qint64> profileId;
    qint64 ruleId = 0;
    std::optional<RuleScene> scene;
    std::optional<QString> order;

    static RawProfileRuleLink fromRow(const SqlRow &row, int first = 0);

    OSTREL_RECORD(RawProfileRuleLink, OSTREL_FIELD(id), OSTREL_FIELD(profileId), OSTREL_FIELD(ruleId),
                  OSTREL_FIELD(scene), OSTREL_FIELD(order))
};
OSTREL_RECORD_EXTERN(RawProfileRuleLink);

namespace RulesCompanionExt {
RulesCompanion toCompanion(const Rule &rule);
} // namespace RulesCompanionExt

namespace RawRuleExt {
// The rule with `order` set to the key of the link it was reached through.
Rule toRule(const RawRule &row, const std::optional<QString> &order);
} // namespace RawRuleExt

namespace ProfileRuleLinksCompanionExt {
// Every column present; `order` is the given key, else the link's own.
ProfileRuleLinksCompanion toCompanion(const ProfileRuleLink &link, const std::optional<QString> &order = std::nullopt);
} // namespace ProfileRuleLinksCompanionExt

namespace RawProfileRuleLinkExt {
ProfileRuleLink toLink(const RawProfileRuleLink &row);
} // namespace RawProfileRuleLinkExt

class RulesDao {
public:
    explicit RulesDao(Database &database) : _database(database) {}

    Query<QList<Rule>> queryProfileAddedRules(qint64 profileId) const;
    Query<QList<Rule>> queryProfileDisabledRules(qint64 profileId) const;
    Query<QList<Rule>> queryProfileCustomRules(qint64 profileId) const;
    // Every rule reached through a link without profile, whatever its scene.
    Query<QList<Rule>> queryGlobalRules() const;
    Query<std::optional<qint64>> profileCustomRulesCount(qint64 profileId) const;
    // The rules that apply to the profile in standard mode: its added rules, then the global ones,
    // each by key, without those the profile disabled.
    Query<QList<Rule>> queryAddedRules(qint64 profileId) const;

    // Rule and link in one transaction; answers the row id reported for the link write.
    QCoro::Task<qint64> putProfileCustomRule(qint64 profileId, const Rule &rule);
    QCoro::Task<qint64> putProfileAddedRule(qint64 profileId, const Rule &rule);
    QCoro::Task<qint64> _put(const Rule &rule, std::optional<qint64> profileId, std::optional<RuleScene> scene);

    // Moves one link; answers the number of changed rows (0 when there is no such link).
    QCoro::Task<qint64> orderProfileCustomRule(qint64 profileId, const QString &order, qint64 ruleId);
    QCoro::Task<qint64> orderProfileAddedRule(qint64 profileId, const QString &order, qint64 ruleId);
    QCoro::Task<qint64> _order(const QString &order, qint64 profileId, qint64 ruleId, RuleScene scene);

    QCoro::Task<qint64> putDisabledLink(qint64 profileId, qint64 ruleId);
    // True when a link was deleted.
    QCoro::Task<bool> delDisabledLink(qint64 profileId, qint64 ruleId);
    // Deletes the rules (their links go with them); answers the number of deleted rules.
    QCoro::Task<qint64> _delAll(const QList<qint64> &ruleIds);

    // Renames the target of the profile's custom rules that point at `previous`; answers the
    // number of changed rules.
    QCoro::Task<qint64> renameCustomRuleTarget(qint64 profileId, const QString &target, const QString &previous);
    void renameCustomRuleTargetWithBatch(Batch &batch, qint64 profileId, const QString &target,
                                         const QString &previous) const;

    void mergeWithBatch(Batch &batch, const QList<Rule> &rules, const QList<ProfileRuleLink> &links) const;
    void _putRulesWithBatch(Batch &batch, const QList<Rule> &rules) const;
    // Links with fresh ascending keys in list order.
    void _putLinksWithBatch(Batch &batch, const QList<ProfileRuleLink> &links) const;
    // Replaces the profile's custom rule list and drops rules no link references any more.
    void _setWithBatch(Batch &batch, qint64 profileId, const QList<Rule> &rules) const;
    // Deletes every rule that no link references (the rules of deleted profiles and lists).
    void deleteUnlinkedWithBatch(Batch &batch) const;

    // Gives every link a fresh key (per scene, the greatest old key gets the smallest new one).
    QCoro::Task<void> resetOrders();

private:
    Query<QList<Rule>> _query(std::optional<qint64> profileId, std::optional<RuleScene> scene) const;
    SqlStatement _getSelectStatement(std::optional<qint64> profileId, std::optional<RuleScene> scene) const;

    Database &_database;
};
