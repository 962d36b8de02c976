#pragma once

#include "conn_metadata.h"
#include "domain_set.h"
#include "port_ranges.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

enum class MatchResult { No, Yes, NeedIp };

class RuleEnv;
class GeoView;
class BoundedRegex;

// What the geo databases must offer for a set of rules: which files, which lists, which site
// categories. Collected from the rules when the routing state is built, so connections only read
// what was prepared for them.
struct GeoNeeds {
    bool countryDb = false;
    bool asnDb = false;
    QSet<QString> ipLists;         // GEOIP codes and list names, lower case
    QSet<QString> siteCategories;  // GEOSITE "name[@attr...]", lower case
};

// How a condition can be answered by an index over many rules of its kind; None for conditions
// that are asked one by one.
struct IndexHint {
    enum Kind { None, Domain, DomainSuffix, DomainKeyword, DomainRegex, DestinationCidr, SourceCidr,
                DestinationCountry, DestinationAsn, Port };
    enum PortKind { DestinationPort, SourcePort, InboundPort };
    Kind kind = None;
    std::string text;                 // Domain*: lower case UTF-8; DomainRegex: a literal every match holds
    QString code;                     // DestinationCountry: upper case
    QHostAddress network;             // *Cidr
    int prefix = 0;
    quint32 asn = 0;                  // DestinationAsn
    bool noResolve = false;           // Destination*: no lookup of a name for this rule
    PortKind portKind = DestinationPort;
    const PortRanges *ports = nullptr;
    const BoundedRegex *regex = nullptr;  // DomainRegex
};

// One condition of a rule line (the part before the target).
class RuleMatcher {
public:
    virtual ~RuleMatcher() = default;
    virtual MatchResult match(const ConnMetadata &md, const RuleEnv &env) const = 0;
    virtual IndexHint hint() const { return {}; }
    virtual void collectGeo(GeoNeeds &) const {}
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

// What rules look up at match time: rule sets of providers and the geo databases. Read by the
// worker threads at once: implementations are immutable while they are in use.
class RuleEnv {
public:
    virtual ~RuleEnv() = default;
    virtual MatchResult matchRuleSet(const QString &name, const ConnMetadata &md) const = 0;
    // The geo data GEOIP, IP-ASN and GEOSITE rules read; none means they never match.
    virtual const GeoView *geo() const { return nullptr; }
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
