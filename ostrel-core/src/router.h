#pragma once

#include "dialer.h"
#include "rule_matcher.h"

#include <QObject>
#include <functional>
#include <memory>

struct RouteDecision {
    QString target;
    QString rule;     // the keyword of the rule that matched, as "DOMAIN-SUFFIX"
    QString payload;  // its content
};

// Decides the target of a connection from the outbound mode and the rules. A name is looked up
// only when a rule that needs the address is reached (IP rules without no-resolve).
class Router : public QObject, public RuleEnv {
    Q_OBJECT

public:
    using RuleSetLookup = std::function<MatchResult(const QString &, const ConnMetadata &)>;

    void setRules(std::vector<CompiledRule> rules, std::vector<std::pair<QString, std::vector<CompiledRule>>> subRules);
    void setRuleSetLookup(RuleSetLookup lookup) { _ruleSets = std::move(lookup); }
    void setGeo(const GeoDatabases *geo) { _geo = geo; }

    void route(std::shared_ptr<ConnMetadata> md, const QString &mode, const DialOptions &dns,
               std::function<void(RouteDecision)> done);

    MatchResult matchRuleSet(const QString &name, const ConnMetadata &md) const override;
    const std::vector<CompiledRule> *subRules(const QString &name) const override;
    const GeoDatabases *geo() const override { return _geo; }

private:
    // Yes with the decision, No when nothing matched, NeedIp when a lookup must come first.
    // Evaluation starts at rule `from`; on NeedIp, `from` holds the rule that needs the address.
    MatchResult evaluate(const std::vector<CompiledRule> &rules, const ConnMetadata &md, RouteDecision &out,
                         int depth, size_t &from) const;

    std::vector<CompiledRule> _rules;
    std::vector<std::pair<QString, std::vector<CompiledRule>>> _subRules;
    RuleSetLookup _ruleSets;
    const GeoDatabases *_geo = nullptr;
};
