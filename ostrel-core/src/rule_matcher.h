#pragma once

#include "conn_metadata.h"
#include "domain_set.h"
#include "port_ranges.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

enum class MatchResult { No, Yes, NeedIp };

class RuleEnv;
class GeoDatabases;

// One condition of a rule line (the part before the target).
class RuleMatcher {
public:
    virtual ~RuleMatcher() = default;
    virtual MatchResult match(const ConnMetadata &md, const RuleEnv &env) const = 0;
    QString type;    // the keyword, as "DOMAIN-SUFFIX"
    QString payload; // the content as written
};
using RuleMatcherPtr = std::shared_ptr<const RuleMatcher>;

struct CompiledRule {
    RuleMatcherPtr matcher;
    QString target;   // proxy, group, DIRECT, REJECT, REJECT-DROP or PASS
    QString subRule;  // for SUB-RULE: the sub-rule set to evaluate
    QString line;
};

// What rules look up at match time: rule sets of providers and named sub-rule sets.
class RuleEnv {
public:
    virtual ~RuleEnv() = default;
    virtual MatchResult matchRuleSet(const QString &name, const ConnMetadata &md) const = 0;
    virtual const std::vector<CompiledRule> *subRules(const QString &name) const = 0;
    // The geo databases GEOIP, IP-ASN and GEOSITE rules read; none means they never match.
    virtual const GeoDatabases *geo() const { return nullptr; }
};

// Names a rule line may refer to while it is compiled.
struct RuleNames {
    QSet<QString> targets;      // proxies and groups, plus the built-in targets
    QSet<QString> ruleSets;     // rule-provider names
    QSet<QString> subRuleSets;  // sub-rule set names
};

namespace RuleCompiler {
// A full rule line with its target. Throws ConfigError with a clear message.
CompiledRule compileLine(const QString &line, const RuleNames &names, QStringList *notes);
// A condition without target ("DOMAIN,x" or "IP-CIDR,1.2.3.0/24,no-resolve").
RuleMatcherPtr compileCondition(const QString &text, const RuleNames &names, QStringList *notes);
// Splits "((A,x),(B,y))" into "A,x" and "B,y"; throws ConfigError when unbalanced.
QStringList splitLogicPayload(const QString &payload);
bool isBuiltinTarget(const QString &name);
} // namespace RuleCompiler

bool isPrivateAddress(const QHostAddress &address);
