#pragma once

#include "address_trie.h"
#include "rule_matcher.h"

#include <QHash>
#include <memory>
#include <string>
#include <vector>

// What one routing decision knows of a connection, prepared once: the host in lower case and the
// addresses as numbers. Rebuilt when a name lookup has added the addresses.
struct RuleQuery {
    explicit RuleQuery(const ConnMetadata &md);

    const ConnMetadata &md;
    std::string host;       // lower case UTF-8; empty without a name
    std::string hostAsWritten;  // UTF-8, as the client sent it (patterns read it)
    bool asciiHost = true;
    bool destinationKnown;  // an address was requested, or the name has been looked up
    std::vector<IpKey> destinations;
    IpKey source;
};

// The rules of a configuration compiled for matching: runs of consecutive rules whose conditions
// can be indexed (names, suffixes, keywords, patterns, address prefixes, ports, countries, AS
// numbers, and the rest asked one by one) become one block that answers the lowest matching rule
// with a few lookups, however many rules it holds. Rules that jump (SUB-RULE, PASS) stand alone.
// The answer is always the one a walk over the rules in order would give. Immutable once built.
class RuleProgram {
public:
    static std::shared_ptr<const RuleProgram> build(const std::vector<CompiledRule> &rules,
                                                   const std::vector<std::pair<QString, std::vector<CompiledRule>>> &subRules);
    ~RuleProgram();

    struct Outcome {
        MatchResult result = MatchResult::No;
        uint32_t position = 0;             // Yes: the rule that decided; NeedIp: the rule that needs the address
        const CompiledRule *rule = nullptr;  // Yes: the deciding rule (of a sub-rule set, when one decided)
    };
    // Evaluates the rules from position `from` (0 at first; after NeedIp, the position it gave,
    // once the name has been looked up).
    Outcome evaluate(const RuleQuery &query, const RuleEnv &env, uint32_t from = 0) const;

    size_t size() const;
    // What the rules need of the geo databases.
    void collectGeo(GeoNeeds &needs) const;

    struct List;

private:
    RuleProgram();
    std::unique_ptr<List> _main;
    QHash<QString, std::shared_ptr<List>> _subRules;
    friend struct List;
};
