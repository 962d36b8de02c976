/*
 * Answers whether a connection matches the entries of one rule provider, choosing by behavior
 * between a name set, address ranges and a list of conditions. Conditions run in an environment
 * that offers geo data but no further rule sets.
 */
#include "rule_set.h"

namespace {

// What a condition inside a rule set may look up: the geo data only (no rule sets within).
class RuleSetEnv : public RuleEnv {
public:
    explicit RuleSetEnv(const GeoView *geo) : _geo(geo) {}
    // Always No, so a rule set named inside another cannot start a recursion.
    MatchResult matchRuleSet(const QString &, const ConnMetadata &) const override { return MatchResult::No; }
    const GeoView *geo() const override { return _geo; }

private:
    const GeoView *_geo;
};

} // namespace

MatchResult RuleSetContent::match(const ConnMetadata &md, const GeoView *geo) const {
    if (behavior == QLatin1String("domain"))
        return md.hasDomain() && domains.contains(md.host) ? MatchResult::Yes : MatchResult::No;
    if (behavior == QLatin1String("ipcidr")) {
        // An empty range set answers No at once, which spares a name lookup that could not change
        // the result.
        if (md.hasDomain() && !md.resolved)
            return rangeCount == 0 ? MatchResult::No : MatchResult::NeedIp;
        const QList<QHostAddress> ips = md.hasDomain() ? md.resolvedIps : QList<QHostAddress>{md.destinationIp};
        for (const QHostAddress &ip : ips) {
            if (ranges.lowest(IpKey::of(ip)) != AddressTrie::kNone)
                return MatchResult::Yes;
        }
        return MatchResult::No;
    }
    const RuleSetEnv env(geo);
    bool needIp = false;
    for (const RuleMatcherPtr &m : classical) {
        const MatchResult r = m->match(md, env);
        if (r == MatchResult::Yes)
            return r;
        // A later Yes beats an earlier NeedIp, as the entries have no order among themselves: an
        // address condition followed by a matching name gives Yes without a lookup.
        needIp = needIp || r == MatchResult::NeedIp;
    }
    return needIp ? MatchResult::NeedIp : MatchResult::No;
}

void RuleSetContent::collectGeo(GeoNeeds &needs) const {
    for (const RuleMatcherPtr &m : classical)
        m->collectGeo(needs);
}

int RuleSetContent::count() const {
    if (behavior == QLatin1String("domain"))
        return domains.size();
    if (behavior == QLatin1String("ipcidr"))
        return rangeCount;
    return int(classical.size());
}
