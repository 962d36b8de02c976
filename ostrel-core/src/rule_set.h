#pragma once

#include "address_trie.h"
#include "domain_set.h"
#include "rule_matcher.h"

#include <QHash>
#include <memory>
#include <vector>

// The entries of one rule provider as RULE-SET rules match them: names ("domain"), address ranges
// ("ipcidr") or conditions ("classical"). Immutable once made.
class RuleSetContent {
public:
    QString behavior;
    DomainSet domains;
    AddressTrie ranges;
    int rangeCount = 0;
    std::vector<RuleMatcherPtr> classical;

    // geo: what geo rules of a classical set read (none: they never match).
    MatchResult match(const ConnMetadata &md, const GeoView *geo) const;
    void collectGeo(GeoNeeds &needs) const;
    int count() const;
};

// Rule providers by name.
using RuleSets = QHash<QString, std::shared_ptr<const RuleSetContent>>;
