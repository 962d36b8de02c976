#pragma once

#include "models/dravo_config.h"
#include "models/rule.h"
#include "providers/cells.h"

// What the custom-override editor may refer to, and which custom groups refer to something that
// does not exist. While the profile's parsed configuration or its custom groups have not loaded,
// nothing counts as invalid.

extern const Family<CustomOverwriteDate, void, qint64> customOverwriteDateProvider;
// The custom groups whose members or providers do not all exist, in list order.
extern const Family<OrderedSet<qint64>, void, qint64> invalidProxyGroupIdsProvider;
// Whether the name is a valid rule target or group member.
extern const Family<bool, void, std::tuple<qint64, QString>> customOverwriteTargetIsValidProvider;
// Whether every name is a valid group member.
extern const Family<bool, void, std::tuple<qint64, QList<QString>>> customOverwriteProxiesIsValidProvider;
// Whether every name is one of the configuration's proxy providers.
extern const Family<bool, void, std::tuple<qint64, QList<QString>>> customOverwriteUseIsValidProvider;
// Whether the name is one of the configuration's proxy providers.
extern const Family<bool, void, std::tuple<qint64, QString>> customOverwriteProxyProviderIsValidProvider;

// The group and the rule an editor page changes; seeded in the page's nested scope.
class ProxyGroupProvider : public ScopedNotifier<ProxyGroup> {};
extern const Cell<ProxyGroup, ProxyGroupProvider> proxyGroupProvider;

class RuleProvider : public ScopedNotifier<Rule> {};
extern const Cell<Rule, RuleProvider> ruleProvider;
