#pragma once

// What the application reads from a profile as the core parsed it: proxy groups, rules, proxies,
// the names of providers and sub-rule sets, and the type of every proxy and group.

#include "enum/enum.h"
#include "models/record.h"
#include "models/rule.h"

#include "common/snowflake.h"

// A proxy group: one of the profile's own or a custom group the user keeps per profile. Apart from
// "profileId", "id" and "order" the keys are the core's proxy-group keys, passed on unchanged.
struct ProxyGroup {
    std::optional<qint64> profileId;
    qint64 id = 0;
    QString name;
    GroupType type = GroupType::Selector;
    std::optional<QList<QString>> proxies;
    std::optional<QList<QString>> use;
    std::optional<qint64> interval;
    std::optional<bool> lazy;
    std::optional<bool> disableUDP;
    std::optional<QString> url;
    std::optional<qint64> timeout;
    std::optional<qint64> maxFailedTimes;
    std::optional<QString> filter;
    std::optional<QString> excludeFilter;
    std::optional<QString> excludeType;
    std::optional<QString> expectedStatus;
    std::optional<bool> includeAll;
    std::optional<bool> includeAllProxies;
    std::optional<bool> includeAllProviders;
    std::optional<bool> hidden;
    std::optional<QString> icon;
    std::optional<QString> order;

    OSTREL_RECORD(ProxyGroup,
                  OSTREL_FIELD(profileId),
                  OSTREL_FIELD(id).orElse([] { return buildId(std::nullopt); }),
                  OSTREL_FIELD(name).required(),
                  OSTREL_FIELD(type).required(),
                  OSTREL_FIELD(proxies),
                  OSTREL_FIELD(use),
                  OSTREL_FIELD(interval),
                  OSTREL_FIELD(lazy),
                  OSTREL_FIELD(disableUDP).key("disable-udp"),
                  OSTREL_FIELD(url),
                  OSTREL_FIELD(timeout),
                  OSTREL_FIELD(maxFailedTimes).key("max-failed-times"),
                  OSTREL_FIELD(filter),
                  OSTREL_FIELD(excludeFilter).key("exclude-filter"),
                  OSTREL_FIELD(excludeType).key("exclude-type"),
                  OSTREL_FIELD(expectedStatus).key("expected-status"),
                  OSTREL_FIELD(includeAll).key("include-all"),
                  OSTREL_FIELD(includeAllProxies).key("include-all-proxies"),
                  OSTREL_FIELD(includeAllProviders).key("include-all-providers"),
                  OSTREL_FIELD(hidden),
                  OSTREL_FIELD(icon),
                  OSTREL_FIELD(order))
};
OSTREL_RECORD_EXTERN(ProxyGroup);

// A proxy or group by name and the core's type text; `now` is the selected member of a group.
struct Proxy {
    QString name;
    QString type;
    std::optional<QString> now;

    OSTREL_RECORD(Proxy,
                  OSTREL_FIELD(name).required(),
                  OSTREL_FIELD(type).required(),
                  OSTREL_FIELD(now))
};
OSTREL_RECORD_EXTERN(Proxy);

namespace dravo_config_detail {
// Rule lines, each parsed with a fresh id.
QList<Rule> readRuleLines(const Json &json);
// The keys of a provider or sub-rule object, in the object's order.
QList<QString> readObjectKeys(const Json &json);
} // namespace dravo_config_detail

struct DravoConfig {
    QList<ProxyGroup> proxyGroups;
    QList<Rule> rules;
    QList<Proxy> proxies;
    QList<QString> proxyProviders;
    QList<QString> ruleProviders;
    QList<QString> subRules;
    OrderedMap<QString, QString> proxyTypeMap;

    // Reads the configuration map the core returns for a profile. The written form holds rule
    // objects and name lists, so it is not read back by this reader.
    OSTREL_RECORD(DravoConfig,
                  OSTREL_FIELD(proxyGroups).key("proxy-groups"),
                  OSTREL_FIELD(rules).read(&dravo_config_detail::readRuleLines),
                  OSTREL_FIELD(proxies),
                  OSTREL_FIELD(proxyProviders).key("proxy-providers").read(&dravo_config_detail::readObjectKeys),
                  OSTREL_FIELD(ruleProviders).key("rule-providers").read(&dravo_config_detail::readObjectKeys),
                  OSTREL_FIELD(subRules).key("sub-rules").read(&dravo_config_detail::readObjectKeys),
                  OSTREL_FIELD(proxyTypeMap))
};
OSTREL_RECORD_EXTERN(DravoConfig);

// View state of the override editor (no stored form).
struct CustomOverwriteDate {
    bool loaded = false;
    QList<QString> proxyNames;
    OrderedMap<QString, QString> proxyTypes;
    QList<ProxyGroup> proxyGroups;
    OrderedSet<QString> proxyProviders;
    OrderedSet<QString> ruleTargets;
    OrderedSet<QString> subRules;

    OSTREL_RECORD(CustomOverwriteDate,
                  OSTREL_FIELD(loaded),
                  OSTREL_FIELD(proxyNames),
                  OSTREL_FIELD(proxyTypes),
                  OSTREL_FIELD(proxyGroups),
                  OSTREL_FIELD(proxyProviders),
                  OSTREL_FIELD(ruleTargets),
                  OSTREL_FIELD(subRules))
};
OSTREL_RECORD_EXTERN(CustomOverwriteDate);

struct CustomOverwriteSelectorState {
    bool loaded = false;
    QList<Proxy> proxies;
    QList<QString> subRules;
    QList<QString> proxyProviders;

    OSTREL_RECORD(CustomOverwriteSelectorState,
                  OSTREL_FIELD(loaded),
                  OSTREL_FIELD(proxies),
                  OSTREL_FIELD(subRules),
                  OSTREL_FIELD(proxyProviders))
};
OSTREL_RECORD_EXTERN(CustomOverwriteSelectorState);

struct RuleTargetsSelectorState {
    bool loaded = false;
    OrderedSet<QString> ruleTargets;
    OrderedSet<QString> subRules;

    OSTREL_RECORD(RuleTargetsSelectorState,
                  OSTREL_FIELD(loaded),
                  OSTREL_FIELD(ruleTargets),
                  OSTREL_FIELD(subRules))
};
OSTREL_RECORD_EXTERN(RuleTargetsSelectorState);

struct OverwriteIncludeSelectorState {
    bool includeAll = false;
    QList<QString> names;

    OSTREL_RECORD(OverwriteIncludeSelectorState,
                  OSTREL_FIELD(includeAll),
                  OSTREL_FIELD(names))
};
OSTREL_RECORD_EXTERN(OverwriteIncludeSelectorState);
