#include "router.h"

#include <QPointer>

void Router::setRules(std::vector<CompiledRule> rules, std::vector<std::pair<QString, std::vector<CompiledRule>>> subRules) {
    _rules = std::move(rules);
    _subRules = std::move(subRules);
}

MatchResult Router::matchRuleSet(const QString &name, const ConnMetadata &md) const {
    return _ruleSets ? _ruleSets(name, md) : MatchResult::No;
}

const std::vector<CompiledRule> *Router::subRules(const QString &name) const {
    for (const auto &entry : _subRules) {
        if (entry.first == name)
            return &entry.second;
    }
    return nullptr;
}

MatchResult Router::evaluate(const std::vector<CompiledRule> &rules, const ConnMetadata &md, RouteDecision &out,
                             int depth, size_t &from) const {
    if (depth > 8)
        return MatchResult::No;
    for (size_t i = from; i < rules.size(); ++i) {
        const CompiledRule &rule = rules[i];
        const MatchResult r = rule.matcher->match(md, *this);
        if (r == MatchResult::NeedIp) {
            from = i;
            return r;
        }
        if (r == MatchResult::No)
            continue;
        if (!rule.subRule.isEmpty()) {
            const std::vector<CompiledRule> *sub = subRules(rule.subRule);
            if (!sub)
                continue;
            size_t subFrom = 0;
            const MatchResult inner = evaluate(*sub, md, out, depth + 1, subFrom);
            if (inner == MatchResult::NeedIp)
                from = i;
            if (inner != MatchResult::No)
                return inner;
            continue;
        }
        if (rule.target == QLatin1String("PASS"))
            continue;
        out = {rule.target, rule.matcher->type, rule.matcher->payload};
        return MatchResult::Yes;
    }
    return MatchResult::No;
}

void Router::route(std::shared_ptr<ConnMetadata> md, const QString &mode, const DialOptions &dns,
                   std::function<void(RouteDecision)> done) {
    if (mode == QLatin1String("direct"))
        return done({QStringLiteral("DIRECT"), QStringLiteral("DIRECT"), {}});
    if (mode == QLatin1String("global"))
        return done({QStringLiteral("GLOBAL"), QStringLiteral("GLOBAL"), {}});
    RouteDecision decision;
    size_t from = 0;
    const MatchResult r = evaluate(_rules, *md, decision, 0, from);
    if (r == MatchResult::Yes)
        return done(decision);
    if (r == MatchResult::No)
        return done({QStringLiteral("DIRECT"), {}, {}});
    QPointer<Router> self(this);
    // Rules before the one that needs the address did not match without it and are not revisited.
    resolveHost(this, md->host, dns, [self, md, from, done = std::move(done)](QList<QHostAddress> addresses) {
        if (!self)
            return;
        md->resolved = true;
        md->resolvedIps = addresses;
        if (!addresses.isEmpty())
            md->destinationIp = addresses.first();
        RouteDecision decision;
        size_t next = from;
        if (self->evaluate(self->_rules, *md, decision, 0, next) == MatchResult::Yes)
            done(decision);
        else
            done({QStringLiteral("DIRECT"), {}, {}});
    });
}
