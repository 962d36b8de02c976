/*
 * Works out which names a profile's custom groups and rules may refer to, and checks names against
 * them. customOverwriteDateProvider joins the parsed configuration and the stored custom groups
 * into one record per profile. The validity families and invalidProxyGroupIdsProvider watch that
 * record instead of reading the sources themselves, so they all judge by the same sets and the
 * same loaded flag.
 */
#include "providers/state/custom_overwrite.h"

#include "models/view_state.h"
#include "providers/state/database_cells.h"
#include "providers/state/profile_cells.h"

namespace {

// True for an empty list of names, so a group or an argument that lists nothing passes.
template <typename Set>
bool containsAll(const Set &set, const QList<QString> &names) {
    return std::all_of(names.begin(), names.end(), [&set](const QString &name) { return set.contains(name); });
}

} // namespace

const Family<CustomOverwriteDate, void, qint64> customOverwriteDateProvider = derivedFamily<CustomOverwriteDate, qint64>(
    "customOverwriteDateProvider", Lifetime::autoDispose, [](Ref &ref, const qint64 &profileId) {
        // Picks out just the parts of the configuration that are needed below. Without a value,
        // loaded keeps its default and the lists stay empty.
        const CustomOverwriteSelectorState selector =
            ref.watch(dravoConfigProvider(profileId), [](const AsyncValue<DravoConfig> &state) {
                CustomOverwriteSelectorState out;
                if (const DravoConfig *config = state.valueOrNull()) {
                    out.loaded = true;
                    out.proxies = config->proxies;
                    out.subRules = config->subRules;
                    out.proxyProviders = config->proxyProviders;
                }
                return out;
            });
        // Keeps the optional rather than an empty list, so that groups not yet available can be
        // told from a profile that has no groups.
        const SelectValue<std::optional<QList<ProxyGroup>>> groups =
            ref.watch(proxyGroupsProvider(profileId), [](const AsyncValue<QList<ProxyGroup>> &state) {
                return SelectValue<std::optional<QList<ProxyGroup>>>{state.latest()};
            });

        CustomOverwriteDate date;
        for (const Proxy &proxy : selector.proxies) {
            date.proxyNames.append(proxy.name);
            date.proxyTypes.insert(proxy.name, proxy.type);
        }
        date.proxyGroups = groups.value.value_or(QList<ProxyGroup>{});
        // The targets are the union of the base targets, the proxy names and the group names. A
        // group may therefore name another group, and its own name also passes the check.
        for (const QString &name : RuleTargetExt::baseTargets())
            date.ruleTargets.insert(name);
        for (const QString &name : date.proxyNames)
            date.ruleTargets.insert(name);
        for (const ProxyGroup &group : date.proxyGroups)
            date.ruleTargets.insert(group.name);
        // Both sources are required. An available but empty group list counts as loaded; a
        // configuration without any group value yet doesn't.
        date.loaded = selector.loaded && groups.value.has_value();
        for (const QString &name : selector.proxyProviders)
            date.proxyProviders.insert(name);
        for (const QString &name : selector.subRules)
            date.subRules.insert(name);
        return date;
    });

const Family<OrderedSet<qint64>, void, qint64> invalidProxyGroupIdsProvider = derivedFamily<OrderedSet<qint64>, qint64>(
    "invalidProxyGroupIdsProvider", Lifetime::autoDispose, [](Ref &ref, const qint64 &profileId) {
        const CustomOverwriteDate &date = ref.watch(customOverwriteDateProvider(profileId));
        OrderedSet<qint64> invalid;
        // Until both sources are there the sets are incomplete, and checking against them would
        // flag groups whose members merely haven't arrived.
        if (!date.loaded)
            return invalid;
        for (const ProxyGroup &group : date.proxyGroups) {
            // A missing proxies or use list is treated as empty and passes. If the targets hold A
            // but not B, a group with id 7 that lists A and B adds 7 to the result; so does a
            // group whose use list names an unknown provider, even when its proxies are fine.
            if (!containsAll(date.ruleTargets, group.proxies.value_or(QList<QString>{}))
                || !containsAll(date.proxyProviders, group.use.value_or(QList<QString>{})))
                invalid.insert(group.id);
        }
        return invalid;
    });

const Family<bool, void, std::tuple<qint64, QString>> customOverwriteTargetIsValidProvider =
    derivedFamily<bool, std::tuple<qint64, QString>>(
        "customOverwriteTargetIsValidProvider", Lifetime::autoDispose, [](Ref &ref, const std::tuple<qint64, QString> &arg) {
            // Copied so that the selector below can keep its own name and doesn't depend on the
            // lifetime of arg.
            const QString name = std::get<1>(arg);
            return ref.watch(customOverwriteDateProvider(std::get<0>(arg)), [name](const CustomOverwriteDate &date) {
                return !date.loaded || date.ruleTargets.contains(name);
            });
        });

// The whole list is part of the family's argument, so each distinct pair of profile and list is a
// separate node. One unknown name makes the result false.
const Family<bool, void, std::tuple<qint64, QList<QString>>> customOverwriteProxiesIsValidProvider =
    derivedFamily<bool, std::tuple<qint64, QList<QString>>>(
        "customOverwriteProxiesIsValidProvider", Lifetime::autoDispose,
        [](Ref &ref, const std::tuple<qint64, QList<QString>> &arg) {
            const QList<QString> names = std::get<1>(arg);
            return ref.watch(customOverwriteDateProvider(std::get<0>(arg)), [names](const CustomOverwriteDate &date) {
                return !date.loaded || containsAll(date.ruleTargets, names);
            });
        });

// Checks against proxyProviders, not ruleTargets: a name that is valid as a group member isn't
// accepted here unless it is also a provider.
const Family<bool, void, std::tuple<qint64, QList<QString>>> customOverwriteUseIsValidProvider =
    derivedFamily<bool, std::tuple<qint64, QList<QString>>>(
        "customOverwriteUseIsValidProvider", Lifetime::autoDispose,
        [](Ref &ref, const std::tuple<qint64, QList<QString>> &arg) {
            const QList<QString> names = std::get<1>(arg);
            return ref.watch(customOverwriteDateProvider(std::get<0>(arg)), [names](const CustomOverwriteDate &date) {
                return !date.loaded || containsAll(date.proxyProviders, names);
            });
        });

const Family<bool, void, std::tuple<qint64, QString>> customOverwriteProxyProviderIsValidProvider =
    derivedFamily<bool, std::tuple<qint64, QString>>(
        "customOverwriteProxyProviderIsValidProvider", Lifetime::autoDispose,
        [](Ref &ref, const std::tuple<qint64, QString> &arg) {
            const QString name = std::get<1>(arg);
            return ref.watch(customOverwriteDateProvider(std::get<0>(arg)), [name](const CustomOverwriteDate &date) {
                return !date.loaded || date.proxyProviders.contains(name);
            });
        });

// Neither cell has a build function, so its value has to come from the seed of a nested scope.
const Cell<ProxyGroup, ProxyGroupProvider> proxyGroupProvider = scopedCell<ProxyGroupProvider>("proxyGroupProvider");
const Cell<Rule, RuleProvider> ruleProvider = scopedCell<RuleProvider>("ruleProvider");
