#pragma once

#include "models/rule.h"
#include "providers/state/database_cells.h"

// The rule lists of the override editor: the global rules, the rules a profile adds to its
// configuration, the global rules a profile switches off, and a profile's custom rules. Each list
// follows its watched query, in the order of its link keys, and writes optimistically.

// The shared list operations of the profile rule lists. A write before the first load waits for it.
class RuleListMixin : public OptimisticMixin<QList<Rule>> {
public:
    // Adds a rule first (a rule without key gets one before the first rule's key) or replaces the
    // rule with the same id in place.
    void put(const Rule &rule);
    // Removes the rules from this list; a rule row goes only when no other list holds it.
    void delAll(const QList<qint64> &ruleIds);
    // Moves one rule; its new key is made between its new neighbours' keys and shown at once. Fails
    // before any change on an index outside the list or when no key fits.
    void order(qsizetype oldIndex, qsizetype newIndex);

protected:
    virtual QCoro::Task<void> persistRule(const Rule &rule) = 0;
    virtual QCoro::Task<void> persistOrder(const QString &order, qint64 ruleId) = 0;
    virtual QCoro::Task<void> persistDelete(const QList<qint64> &ruleIds) = 0;
    DataAccess &access() const;

private:
    QCoro::Task<void> putAfterLoad(Rule rule);
    QCoro::Task<void> delAllAfterLoad(QList<qint64> ruleIds);
};

// The global rules (links without profile). Only read: their rows come from older stored data;
// a profile switches one off through ProfileDisabledRuleIds.
class GlobalRules : public OptimisticMixin<QList<Rule>> {
public:
    AsyncBuild<QList<Rule>> build() override;
};

extern const Cell<AsyncValue<QList<Rule>>, GlobalRules> globalRulesProvider;

class ProfileAddedRules : public RuleListMixin {
public:
    explicit ProfileAddedRules(qint64 profileId) : _profileId(profileId) {}
    AsyncBuild<QList<Rule>> build() override;

protected:
    QCoro::Task<void> persistRule(const Rule &rule) override;
    QCoro::Task<void> persistOrder(const QString &order, qint64 ruleId) override;
    QCoro::Task<void> persistDelete(const QList<qint64> &ruleIds) override;

private:
    qint64 _profileId;
};

extern const Family<AsyncValue<QList<Rule>>, ProfileAddedRules, qint64> profileAddedRulesProvider;

class ProfileCustomRules : public RuleListMixin {
public:
    explicit ProfileCustomRules(qint64 profileId) : _profileId(profileId) {}
    AsyncBuild<QList<Rule>> build() override;

protected:
    QCoro::Task<void> persistRule(const Rule &rule) override;
    QCoro::Task<void> persistOrder(const QString &order, qint64 ruleId) override;
    QCoro::Task<void> persistDelete(const QList<qint64> &ruleIds) override;

private:
    qint64 _profileId;
};

extern const Family<AsyncValue<QList<Rule>>, ProfileCustomRules, qint64> profileCustomRulesProvider;

// The ids of the global rules a profile switches off.
class ProfileDisabledRuleIds : public OptimisticMixin<QList<qint64>> {
public:
    explicit ProfileDisabledRuleIds(qint64 profileId) : _profileId(profileId) {}
    AsyncBuild<QList<qint64>> build() override;

    // Switches the rule off: the id goes first unless present; the link is written either way.
    void put(qint64 ruleId);
    // Switches it on again.
    void del(qint64 ruleId);

private:
    QCoro::Task<void> putAfterLoad(qint64 ruleId);
    QCoro::Task<void> delAfterLoad(qint64 ruleId);

    qint64 _profileId;
};

extern const Family<AsyncValue<QList<qint64>>, ProfileDisabledRuleIds, qint64> profileDisabledRuleIdsProvider;

// The number of a profile's custom rules.
extern const Family<AsyncValue<int>, void, qint64> customRulesCountProvider;
