/*
 * Reads and writes rules and the links that attach them to a profile. A rule is one row in
 * "rules"; each link in "profile_rule_mapping" gives it a profile, or none for a global rule, a
 * scene and an order key. Reads join the two tables, so a rule without a link is not listed and
 * its order comes from the link. Writes upsert the rule before its link, and once links have been
 * replaced, rules left without one are deleted. Methods that take a Batch queue their statements
 * in an order that matters and leave running it to the caller.
 */
#include "database/rules_dao.h"

#include "common/indexing.h"
#include "database/database.h"
#include "database/sql_converters.h"
#include "database/sql_worker.h"

using namespace sql_convert;

// There is no substitute for an unreadable action: the error leaves this function and
// ruleWithOrder drops the rule.
RawRule RawRule::fromRow(const SqlRow &row, int c) {
    RawRule out;
    out.id = row.integer(c + Rules::id);
    out.ruleAction = toEnum<RuleAction>(row.text(c + Rules::ruleAction));
    out.content = row.optText(c + Rules::content);
    out.ruleTarget = row.optText(c + Rules::ruleTarget);
    out.ruleProvider = row.optText(c + Rules::ruleProvider);
    out.subRule = row.optText(c + Rules::subRule);
    out.noResolve = row.integer(c + Rules::noResolve) != 0;
    out.src = row.integer(c + Rules::src) != 0;
    return out;
}

RawProfileRuleLink RawProfileRuleLink::fromRow(const SqlRow &row, int c) {
    RawProfileRuleLink out;
    out.id = row.text(c + ProfileRuleLinks::id);
    out.profileId = row.optInteger(c + ProfileRuleLinks::profileId);
    out.ruleId = row.integer(c + ProfileRuleLinks::ruleId);
    // A NULL scene stays absent instead of being parsed, as for global links, which are selected
    // without a scene.
    if (const auto scene = row.optText(c + ProfileRuleLinks::scene))
        out.scene = toEnum<RuleScene>(*scene);
    out.order = row.optText(c + ProfileRuleLinks::order);
    return out;
}

// The order is not part of this value set because it belongs to the link: upserting a rule alone
// does not move it in a list.
RulesCompanion RulesCompanionExt::toCompanion(const Rule &rule) {
    RulesCompanion c;
    c.set(Rules::id, rule.id)
        .set(Rules::ruleAction, fromEnum(rule.ruleAction))
        .set(Rules::content, fromOptText(rule.content))
        .set(Rules::ruleTarget, fromOptText(rule.ruleTarget))
        .set(Rules::ruleProvider, fromOptText(rule.ruleProvider))
        .set(Rules::subRule, fromOptText(rule.subRule))
        .set(Rules::noResolve, fromBool(rule.noResolve))
        .set(Rules::src, fromBool(rule.src));
    return c;
}

// The order is passed in separately since a "rules" row has none; the same rule can have a
// different position through each of its links.
Rule RawRuleExt::toRule(const RawRule &r, const std::optional<QString> &order) {
    return Rule{.id = r.id,
                .ruleAction = r.ruleAction,
                .content = r.content,
                .ruleTarget = r.ruleTarget,
                .ruleProvider = r.ruleProvider,
                .subRule = r.subRule,
                .noResolve = r.noResolve,
                .src = r.src,
                .order = order};
}

// The text id is computed from the link, which lets delDisabledLink compute it again and find the
// row putDisabledLink wrote. A given `order` replaces the link's own key; without one the link's
// key is stored, or NULL if that is absent too.
ProfileRuleLinksCompanion ProfileRuleLinksCompanionExt::toCompanion(const ProfileRuleLink &link,
                                                                    const std::optional<QString> &order) {
    ProfileRuleLinksCompanion c;
    c.set(ProfileRuleLinks::id, ProfileRuleLinkExt::key(link))
        .set(ProfileRuleLinks::profileId, fromOptInt(link.profileId))
        .set(ProfileRuleLinks::ruleId, link.ruleId)
        .set(ProfileRuleLinks::scene, link.scene ? fromEnum(*link.scene) : sqlNull())
        .set(ProfileRuleLinks::order, fromOptText(order ? order : link.order));
    return c;
}

// The stored id is dropped, as toCompanion computes it again on writing.
ProfileRuleLink RawProfileRuleLinkExt::toLink(const RawProfileRuleLink &row) {
    return ProfileRuleLink{.profileId = row.profileId, .ruleId = row.ruleId, .scene = row.scene, .order = row.order};
}

namespace {

// Both tables are named because the joined result depends on both.
QSet<QString> ruleTables() { return {Rules::def().name(), ProfileRuleLinks::def().name()}; }

// The rules columns followed by the link's order, from rules joined with their links.
QString selectRulesWithOrder() {
    // The aliases r and l are part of the contract: the WHERE and ORDER BY texts added by callers
    // refer to them. A rule with two matching links comes out twice.
    return QStringLiteral("SELECT ") + Rules::def().columnList(QStringLiteral("r"))
        + QStringLiteral(", l.\"order\" FROM \"rules\" r INNER JOIN \"profile_rule_mapping\" l ON l.\"rule_id\" = r.\"id\"");
}

// A rule whose action cannot be read has no meaning left: it is skipped with a warning, so the
// other rules of the list stay readable.
std::optional<Rule> ruleWithOrder(const SqlRow &row) {
    try {
        // With n rules columns at positions 0 to n-1, the link's order sits at position n, which
        // is Rules::columnCount. It must stay directly behind the rules columns in
        // selectRulesWithOrder.
        return RawRuleExt::toRule(RawRule::fromRow(row), row.optText(Rules::columnCount));
    } catch (...) {
        SqlWorker::warn(QStringLiteral("Skipped damaged rule %1: %2")
                            .arg(row.integer(Rules::id))
                            .arg(compactError(std::current_exception())));
        return std::nullopt;
    }
}

SqlValue sceneValue(RuleScene scene) { return fromEnum(scene); }

} // namespace

// Builds just the WHERE clause and its values, for a query that names the link table l. Without a
// profile the scene is ignored and all links with no profile match.
SqlStatement RulesDao::_getSelectStatement(std::optional<qint64> profileId, std::optional<RuleScene> scene) const {
    SqlStatement statement{QStringLiteral(" WHERE "), {}};
    if (!profileId) {
        statement.sql += QStringLiteral("l.\"profile_id\" IS NULL");
    } else {
        // IS rather than = lets an absent scene match: for profile 7 without a scene the values
        // are 7 and NULL, and links whose scene is NULL are found. With = a NULL would match
        // nothing.
        statement.sql += QStringLiteral("l.\"profile_id\" = ? AND l.\"scene\" IS ?");
        statement.binds << *profileId << (scene ? sceneValue(*scene) : sqlNull());
    }
    return statement;
}

Query<QList<Rule>> RulesDao::_query(std::optional<qint64> profileId, std::optional<RuleScene> scene) const {
    SqlStatement where = _getSelectStatement(profileId, scene);
    return _database.query<QList<Rule>>(
        ruleTables(),
        tolerantListReader<Rule>({selectRulesWithOrder() + where.sql + QStringLiteral(" ORDER BY l.\"order\" ASC"), where.binds},
                         ruleWithOrder));
}

Query<QList<Rule>> RulesDao::queryProfileAddedRules(qint64 profileId) const { return _query(profileId, RuleScene::added); }
Query<QList<Rule>> RulesDao::queryProfileDisabledRules(qint64 profileId) const {
    return _query(profileId, RuleScene::disabled);
}
Query<QList<Rule>> RulesDao::queryProfileCustomRules(qint64 profileId) const {
    return _query(profileId, RuleScene::custom);
}
Query<QList<Rule>> RulesDao::queryGlobalRules() const { return _query(std::nullopt, std::nullopt); }

// Counts joined rows without decoding them, so a rule that the list skips as damaged is included.
Query<std::optional<qint64>> RulesDao::profileCustomRulesCount(qint64 profileId) const {
    SqlStatement where = _getSelectStatement(profileId, RuleScene::custom);
    return TableInfoExt::countQuery(
        _database, ruleTables(),
        {QStringLiteral("\"rules\" r INNER JOIN \"profile_rule_mapping\" l ON l.\"rule_id\" = r.\"id\"") + where.sql,
         where.binds});
}

// Lists the profile's added rules followed by the global ones, minus those the profile has
// disabled. The CASE gives NULL for the profile's own links and 1 for global ones, and SQLite
// sorts NULL first. With A added, B and C global and C disabled, the result is A, B. The four
// values follow the order of the placeholders, so the profile id appears twice.
Query<QList<Rule>> RulesDao::queryAddedRules(qint64 profileId) const {
    SqlStatement statement{
        selectRulesWithOrder()
            + QStringLiteral(" WHERE (l.\"profile_id\" IS NULL OR (l.\"profile_id\" = ? AND l.\"scene\" = ?))"
                             " AND l.\"rule_id\" NOT IN (SELECT \"rule_id\" FROM \"profile_rule_mapping\""
                             " WHERE \"profile_id\" = ? AND \"scene\" = ?)"
                             " ORDER BY CASE WHEN l.\"profile_id\" IS NULL THEN 1 END ASC, l.\"order\" ASC"),
        {profileId, sceneValue(RuleScene::added), profileId, sceneValue(RuleScene::disabled)}};
    return _database.query<QList<Rule>>(ruleTables(), tolerantListReader<Rule>(statement, ruleWithOrder));
}

QCoro::Task<qint64> RulesDao::putProfileCustomRule(qint64 profileId, const Rule &rule) {
    return _put(rule, profileId, RuleScene::custom);
}

QCoro::Task<qint64> RulesDao::putProfileAddedRule(qint64 profileId, const Rule &rule) {
    return _put(rule, profileId, RuleScene::added);
}

// The rule's order goes into the link, so a rule passed without one stores a NULL key and loses
// its earlier position.
QCoro::Task<qint64> RulesDao::_put(const Rule &rule, std::optional<qint64> profileId, std::optional<RuleScene> scene) {
    Batch batch;
    batch.upsert(RulesCompanionExt::toCompanion(rule));
    batch.upsert(ProfileRuleLinksCompanionExt::toCompanion(
        ProfileRuleLink{.profileId = profileId, .ruleId = rule.id, .scene = scene, .order = rule.order}));
    return _database.runBatch<qint64>(std::move(batch), &TableInfoExt::rowidOf);
}

QCoro::Task<qint64> RulesDao::orderProfileCustomRule(qint64 profileId, const QString &order, qint64 ruleId) {
    return _order(order, profileId, ruleId, RuleScene::custom);
}

QCoro::Task<qint64> RulesDao::orderProfileAddedRule(qint64 profileId, const QString &order, qint64 ruleId) {
    return _order(order, profileId, ruleId, RuleScene::added);
}

// Touches the link's key and leaves the rule alone. If no such link exists, nothing is created and
// the answer is 0.
QCoro::Task<qint64> RulesDao::_order(const QString &order, qint64 profileId, qint64 ruleId, RuleScene scene) {
    Batch batch;
    batch.add(QStringLiteral("UPDATE \"profile_rule_mapping\" SET \"order\" = ?"
                             " WHERE \"profile_id\" = ? AND \"rule_id\" = ? AND \"scene\" = ?"),
              {order, profileId, ruleId, sceneValue(scene)});
    return _database.runBatch<qint64>(std::move(batch), &TableInfoExt::changesOf);
}

// Writes the link but not the rule, and sets no order key. queryAddedRules then leaves the rule
// out for this profile, while other profiles still see it.
QCoro::Task<qint64> RulesDao::putDisabledLink(qint64 profileId, qint64 ruleId) {
    Batch batch;
    batch.upsert(ProfileRuleLinksCompanionExt::toCompanion(
        ProfileRuleLink{.profileId = profileId, .ruleId = ruleId, .scene = RuleScene::disabled}));
    return _database.runBatch<qint64>(std::move(batch), &TableInfoExt::rowidOf);
}

// The key is built from the same three values as in putDisabledLink. The answer is false if the
// rule was not disabled.
QCoro::Task<bool> RulesDao::delDisabledLink(qint64 profileId, qint64 ruleId) {
    Batch batch;
    batch.add(TableInfoExt::removeStatement<ProfileRuleLinks>(SqlFilter::equals(
        QStringLiteral("id"), ProfileRuleLinkExt::key(ProfileRuleLink{
                                  .profileId = profileId, .ruleId = ruleId, .scene = RuleScene::disabled}))));
    return _database.runBatch<bool>(std::move(batch), [](const SqlResult &result) { return result.changes > 0; });
}

// Removes the rules themselves, not one profile's links, so they disappear from the lists of all
// profiles that used them.
QCoro::Task<qint64> RulesDao::_delAll(const QList<qint64> &ruleIds) {
    Batch batch;
    batch.add(TableInfoExt::removeStatement<Rules>(SqlFilter::inIntegers(QStringLiteral("id"), ruleIds)));
    return _database.runBatch<qint64>(std::move(batch), &TableInfoExt::changesOf);
}

void RulesDao::renameCustomRuleTargetWithBatch(Batch &batch, qint64 profileId, const QString &target,
                                               const QString &previous) const {
    // The new target is bound first, the previous one second. Targets are compared as a whole, and
    // a NULL target does not match. A rule is one row however many links it has, so the new target
    // also shows through its other links.
    batch.add(QStringLiteral("UPDATE \"rules\" SET \"rule_target\" = ? WHERE \"rule_target\" = ? AND \"id\" IN"
                             " (SELECT \"rule_id\" FROM \"profile_rule_mapping\" WHERE \"profile_id\" = ? AND \"scene\" = ?)"),
              {target, previous, profileId, sceneValue(RuleScene::custom)});
}

QCoro::Task<qint64> RulesDao::renameCustomRuleTarget(qint64 profileId, const QString &target, const QString &previous) {
    Batch batch;
    renameCustomRuleTargetWithBatch(batch, profileId, target, previous);
    return _database.runBatch<qint64>(std::move(batch), &TableInfoExt::changesOf);
}

// Adds to what is stored and deletes nothing, unlike _setWithBatch.
void RulesDao::mergeWithBatch(Batch &batch, const QList<Rule> &rules, const QList<ProfileRuleLink> &links) const {
    _putRulesWithBatch(batch, rules);
    _putLinksWithBatch(batch, links);
}

void RulesDao::_putRulesWithBatch(Batch &batch, const QList<Rule> &rules) const {
    batch.reserve(static_cast<std::size_t>(rules.size()));
    for (const Rule &rule : rules)
        batch.upsert(RulesCompanionExt::toCompanion(rule));
}

void RulesDao::_putLinksWithBatch(Batch &batch, const QList<ProfileRuleLink> &links) const {
    // Fresh keys follow the list and replace those the links carry. One sequence serves all links,
    // so links of several profiles or scenes each keep their relative list order.
    const QStringList keys = indexing().generateNKeysBetween(static_cast<int>(links.size()));
    batch.reserve(static_cast<std::size_t>(links.size()));
    for (qsizetype i = 0; i < links.size(); ++i)
        batch.upsert(ProfileRuleLinksCompanionExt::toCompanion(links.at(i), keys.at(i)));
}

// Replaces the profile's custom rules. With 1 and 2 stored and the list 2, 3, rules 2 and 3 are
// upserted, the links to 1 and 2 removed, and links to 2 and 3 written; rule 1 is then deleted
// unless another link holds it.
void RulesDao::_setWithBatch(Batch &batch, qint64 profileId, const QList<Rule> &rules) const {
    _putRulesWithBatch(batch, rules);
    // The scene condition keeps the profile's added and disabled links.
    batch.add(TableInfoExt::removeStatement<ProfileRuleLinks>(
        {QStringLiteral("\"profile_id\" = ? AND \"scene\" = ?"), {profileId, sceneValue(RuleScene::custom)}}));
    const QStringList keys = indexing().generateNKeysBetween(static_cast<int>(rules.size()));
    // One more than the links, for the closing delete.
    batch.reserve(static_cast<std::size_t>(rules.size()) + 1);
    for (qsizetype i = 0; i < rules.size(); ++i)
        batch.upsert(ProfileRuleLinksCompanionExt::toCompanion(
            ProfileRuleLink{.profileId = profileId, .ruleId = rules.at(i).id, .scene = RuleScene::custom}, keys.at(i)));
    // Must come last: before the new links are written, a newly added rule has none and would be
    // deleted here.
    deleteUnlinkedWithBatch(batch);
}

// Covers the whole table, not one profile. A link of any kind keeps its rule, including a global
// or a disabled one, so queue this after all link changes of the batch.
void RulesDao::deleteUnlinkedWithBatch(Batch &batch) const {
    batch.add(QStringLiteral("DELETE FROM \"rules\" WHERE \"id\" NOT IN (SELECT \"rule_id\" FROM \"profile_rule_mapping\")"));
}

QCoro::Task<void> RulesDao::resetOrders() {
    // Runs directly in a transaction on the connection rather than as a batch, and answers no
    // count.
    return _database.transaction<void>([](SqlConnection &connection) { DatabaseSchema::resetOrders(connection); });
}

OSTREL_RECORD_INSTANTIATE(RawRule);
OSTREL_RECORD_INSTANTIATE(RawProfileRuleLink);
