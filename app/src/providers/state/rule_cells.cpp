/*
 * Keeps the override editor's rule lists in step with the database. The build of each list watches
 * a query of the rules DAO, while edits take a copy of the current value, change it and pass it to
 * the optimistic write together with the call that stores the same change. The shared operations
 * of the profile lists reach the database through three persist hooks, and each list fills these
 * with its own profile id and scene. An edit that must wait for the first load is a coroutine,
 * started by a plain method that gives it to the failure report.
 */
#include "providers/state/rule_cells.h"

#include "providers/state/query_stream.h"

namespace {

DataAccess &accessOf(const Ref &ref) {
    return *ref.read(dataAccessProvider);
}

RulesDao &rulesDaoOf(const Ref &ref) {
    return accessOf(ref).database().rulesDao();
}

} // namespace

DataAccess &RuleListMixin::access() const {
    return accessOf(ref());
}

void RuleListMixin::put(const Rule &rule) {
    _reportFailureOf(putAfterLoad(rule));
}

// The rule is taken by value because the coroutine can suspend until the first load, after the
// caller's reference has gone. The list is read only after that wait, so the new key is worked out
// against loaded rules.
QCoro::Task<void> RuleListMixin::putAfterLoad(Rule rule) {
    if (!hasLoaded()) {
        QCoro::Task<void> loaded = whenLoaded();
        co_await std::move(loaded);
    }
    const QList<Rule> current = value();
    // Only a non-empty key of the first rule serves as the upper bound. With an empty list, or a
    // first rule without a key, autoOrder gets no bound.
    std::optional<QString> upper;
    if (!current.isEmpty() && current.first().order && !current.first().order->isEmpty())
        upper = current.first().order;
    // An empty key counts as no key, the same reading as for the bound above.
    if (rule.order && rule.order->isEmpty())
        rule.order.reset();
    const Rule stored = RuleExt::autoOrder(rule, upper);
    QList<Rule> next = ListExt::copyAndPut(current, stored, [id = stored.id](const Rule &r) { return r.id == id; });
    // The closure owns its copy of the stored rule, so what is persisted is the rule with the key
    // already shown in the list.
    QCoro::Task<void> write = optimisticAsync(std::move(next), [this, stored] { return persistRule(stored); });
    co_await std::move(write);
}

void RuleListMixin::delAll(const QList<qint64> &ruleIds) {
    _reportFailureOf(delAllAfterLoad(ruleIds));
}

QCoro::Task<void> RuleListMixin::delAllAfterLoad(QList<qint64> ruleIds) {
    if (!hasLoaded()) {
        QCoro::Task<void> loaded = whenLoaded();
        co_await std::move(loaded);
    }
    // Duplicate ids collapse in the set and ids not in the list match nothing, while persistDelete
    // still receives the ids as the caller gave them.
    const QSet<qint64> ids(ruleIds.begin(), ruleIds.end());
    QList<Rule> next = value();
    next.removeIf([&ids](const Rule &r) { return ids.contains(r.id); });
    QCoro::Task<void> write = optimisticAsync(std::move(next), [this, ruleIds] { return persistDelete(ruleIds); });
    co_await std::move(write);
}

void RuleListMixin::order(qsizetype oldIndex, qsizetype newIndex) {
    auto [next, key] = ordering_detail::move(value(), oldIndex, newIndex);
    // After the move the rule sits at newIndex, so its id is read there, and before next is moved
    // away on the following line.
    const qint64 ruleId = next.at(newIndex).id;
    optimistic(std::move(next), [this, key = key, ruleId] { return persistOrder(key, ruleId); });
}

// ---- global ----

AsyncBuild<QList<Rule>> GlobalRules::build() {
    return watchOwnWrites(rulesDaoOf(ref()).queryGlobalRules());
}

const Cell<AsyncValue<QList<Rule>>, GlobalRules> globalRulesProvider =
    asyncNotifierCell<GlobalRules>("globalRulesProvider", Lifetime::autoDispose);

// ---- added ----

AsyncBuild<QList<Rule>> ProfileAddedRules::build() {
    return watchOwnWrites(rulesDaoOf(ref()).queryProfileAddedRules(_profileId));
}

// The scene is what separates these writes from those of the custom list, which make the same
// calls with RuleScene::custom.
QCoro::Task<void> ProfileAddedRules::persistRule(const Rule &rule) {
    return access().putProfileRule(_profileId, RuleScene::added, rule);
}

QCoro::Task<void> ProfileAddedRules::persistOrder(const QString &order, qint64 ruleId) {
    return access().orderProfileRule(_profileId, RuleScene::added, order, ruleId);
}

QCoro::Task<void> ProfileAddedRules::persistDelete(const QList<qint64> &ruleIds) {
    return access().removeProfileRules(_profileId, RuleScene::added, ruleIds);
}

const Family<AsyncValue<QList<Rule>>, ProfileAddedRules, qint64> profileAddedRulesProvider =
    asyncNotifierFamily<ProfileAddedRules, qint64>("profileAddedRulesProvider", Lifetime::autoDispose);

// ---- custom ----

AsyncBuild<QList<Rule>> ProfileCustomRules::build() {
    return watchOwnWrites(rulesDaoOf(ref()).queryProfileCustomRules(_profileId));
}

QCoro::Task<void> ProfileCustomRules::persistRule(const Rule &rule) {
    return access().putProfileRule(_profileId, RuleScene::custom, rule);
}

QCoro::Task<void> ProfileCustomRules::persistOrder(const QString &order, qint64 ruleId) {
    return access().orderProfileRule(_profileId, RuleScene::custom, order, ruleId);
}

QCoro::Task<void> ProfileCustomRules::persistDelete(const QList<qint64> &ruleIds) {
    return access().removeProfileRules(_profileId, RuleScene::custom, ruleIds);
}

const Family<AsyncValue<QList<Rule>>, ProfileCustomRules, qint64> profileCustomRulesProvider =
    asyncNotifierFamily<ProfileCustomRules, qint64>("profileCustomRulesProvider", Lifetime::autoDispose);

// ---- disabled ----

AsyncBuild<QList<qint64>> ProfileDisabledRuleIds::build() {
    // The rules are reduced to their ids inside the watched query, in the order the query returns
    // them, so the cell holds and rewrites plain ids.
    return watchOwnWrites(rulesDaoOf(ref()).queryProfileDisabledRules(_profileId).map([](const QList<Rule> &rules) {
        QList<qint64> ids;
        ids.reserve(rules.size());
        for (const Rule &rule : rules)
            ids.append(rule.id);
        return ids;
    }));
}

void ProfileDisabledRuleIds::put(qint64 ruleId) {
    _reportFailureOf(putAfterLoad(ruleId));
}

QCoro::Task<void> ProfileDisabledRuleIds::putAfterLoad(qint64 ruleId) {
    if (!hasLoaded()) {
        QCoro::Task<void> loaded = whenLoaded();
        co_await std::move(loaded);
    }
    QList<qint64> next = value();
    // With [3, 5] in the list, putting 7 gives [7, 3, 5], while putting 5 leaves the order as it
    // is.
    if (!next.contains(ruleId))
        next.prepend(ruleId);
    // Fetched up front so that the write closure needs only this pointer and two ids, not the
    // notifier or its ref.
    DataAccess *data = &accessOf(ref());
    QCoro::Task<void> write = optimisticAsync(
        std::move(next), [data, profileId = _profileId, ruleId] { return data->putDisabledLink(profileId, ruleId); });
    co_await std::move(write);
}

void ProfileDisabledRuleIds::del(qint64 ruleId) {
    _reportFailureOf(delAfterLoad(ruleId));
}

QCoro::Task<void> ProfileDisabledRuleIds::delAfterLoad(qint64 ruleId) {
    if (!hasLoaded()) {
        QCoro::Task<void> loaded = whenLoaded();
        co_await std::move(loaded);
    }
    QList<qint64> next = value();
    // An id that is not in the list changes nothing here, yet the removal of its link is still
    // requested.
    next.removeAll(ruleId);
    DataAccess *data = &accessOf(ref());
    QCoro::Task<void> write = optimisticAsync(
        std::move(next), [data, profileId = _profileId, ruleId] { return data->removeDisabledLink(profileId, ruleId); });
    co_await std::move(write);
}

const Family<AsyncValue<QList<qint64>>, ProfileDisabledRuleIds, qint64> profileDisabledRuleIdsProvider =
    asyncNotifierFamily<ProfileDisabledRuleIds, qint64>("profileDisabledRuleIdsProvider", Lifetime::autoDispose);

const Family<AsyncValue<int>, void, qint64> customRulesCountProvider =
    streamFamily<int, qint64>("customRulesCountProvider", Lifetime::autoDispose, [](Ref &ref, const qint64 &profileId) {
        // A count query without a value reads as 0.
        return watchQuery(rulesDaoOf(ref).profileCustomRulesCount(profileId).map(
            [](const std::optional<qint64> &count) { return int(count.value_or(0)); }));
    });
