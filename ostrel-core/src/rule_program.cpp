/*
 * Compiles an ordered rule list into steps and finds the lowest position that decides a
 * connection. The List constructor splits the rules into blocks and lone rules, and Block::add
 * files a rule under the index its hint names. Evaluation walks the steps from a given position; a
 * block reports its lowest match and the lowest rule that still needs the destination address, and
 * the smaller of the two is the answer. After NeedIp the caller resumes from the returned position
 * with a fresh query. Country and AS lookups are cached in the connection's own metadata, so
 * blocks share them.
 */
#include "rule_program.h"

#include "bounded_regex.h"
#include "geo_databases.h"
#include "keyword_automaton.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Being the largest uint32_t, this loses every std::min and compares above any position, so "no
// match" needs no special case when candidates are merged.
constexpr uint32_t kNone = UINT32_MAX;
// The main list runs at depth 0 and sub-rule sets may nest down to depth 8. Beyond that the answer
// is No, which also ends sets that refer to each other in a circle.
constexpr int kMaxDepth = 8;

// Rule positions of one key, lowest first.
struct Values {
    // Held outside the vector, so a key used by a single rule needs no heap allocation.
    uint32_t first = kNone;
    std::vector<uint32_t> rest;

    void add(uint32_t v) {
        if (first == kNone) {
            first = v;
            return;
        }
        // Keeps first the smallest: with first = 5 and rest = [9], adding 3 makes first 3 and puts
        // 5 into rest, giving [5, 9].
        if (v < first)
            std::swap(v, first);
        rest.insert(std::upper_bound(rest.begin(), rest.end(), v), v);
    }
    // With first = 3 and rest = [5, 9], from = 6 gives 9 and from = 10 gives kNone.
    uint32_t lowest(uint32_t from) const {
        if (first >= from)
            return first;
        const auto it = std::lower_bound(rest.begin(), rest.end(), from);
        return it == rest.end() ? kNone : *it;
    }
};

// is_transparent here, together with std::equal_to<>, lets the map be searched with a string_view,
// so the suffix walk allocates no string per label.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using TextMap = std::unordered_map<std::string, Values, TextHash, std::equal_to<>>;

// Returns the connection's cached lookups, emptied first when they came from another generation of
// the databases. This writes through the const metadata, so an evaluation does change the
// connection's cache.
GeoLookups &geoLookups(const ConnMetadata &md, const GeoView &geo) {
    if (md.geo.generation != geo.generation()) {
        md.geo = GeoLookups();
        md.geo.generation = geo.generation();
    }
    return md.geo;
}

} // namespace

// Keeps a reference to the metadata, which must outlive the query. A name that was looked up
// without any result still counts as known: destinations stays empty, address rules do not match,
// and no second lookup is asked for.
RuleQuery::RuleQuery(const ConnMetadata &m) : md(m), destinationKnown(!m.hasDomain() || m.resolved) {
    if (m.hasDomain()) {
        const QByteArray written = m.host.toUtf8();
        hostAsWritten.assign(written.constData(), size_t(written.size()));
        const QByteArray lower = m.host.toLower().toUtf8();
        host.assign(lower.constData(), size_t(lower.size()));
        asciiHost = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        for (const QHostAddress &a : m.resolvedIps)
            destinations.push_back(IpKey::of(a));
    } else {
        destinations.push_back(IpKey::of(m.destinationIp));
    }
    source = IpKey::of(m.sourceIp);
}

// A run of rules answered together.
struct Block {
    uint32_t begin = 0;
    uint32_t end = 0;
    TextMap exact;
    TextMap suffix;
    KeywordAutomaton keywords;
    AddressTrie destinationCidr;
    AddressTrie sourceCidr;
    // Filled in rising order by add(), which the binary search in evaluate() relies on.
    std::vector<uint32_t> resolving;  // destination rules that look a name up, by position
    struct Ports {
        uint32_t position;
        IndexHint::PortKind kind;
        std::vector<std::pair<quint16, quint16>> ranges;
    };
    std::vector<Ports> ports;
    QHash<QString, Values> countries;  // upper case code or list name
    std::unordered_map<quint32, Values> asns;
    struct Regex {
        uint32_t position;
        const BoundedRegex *re;
    };
    std::vector<Regex> regexes;       // by position
    KeywordAutomaton regexLiterals;   // literal -> index into regexes
    std::vector<uint32_t> regexAlways; // indexes of patterns without a literal
    struct Generic {
        uint32_t position;
        // Borrowed: the List that owns this block keeps the matcher alive through its rules.
        const RuleMatcher *matcher;
    };
    std::vector<Generic> generic;     // by position

    void add(uint32_t position, const RuleMatcher &matcher);
    // Must run after the last add() and before the first evaluate(), since both keyword automata
    // are built here.
    void finish() {
        keywords.build();
        regexLiterals.build();
    }
    // The lowest matching position >= from, and the lowest position >= from that needs the
    // destination's address before it can be decided.
    void evaluate(const RuleQuery &q, const RuleEnv &env, uint32_t from, uint32_t &best, uint32_t &needAt) const;

private:
    void destinationGeo(const RuleQuery &q, const GeoView &geo, uint32_t from, uint32_t &best) const;
};

// Positions must arrive in rising order: resolving, ports, regexes and generic are searched or cut
// short on that order. A case that returns has filed the rule in an index; one that breaks, such
// as a regex hint without its pattern, falls to the generic list so the rule is still asked.
void Block::add(uint32_t position, const RuleMatcher &matcher) {
    const IndexHint h = matcher.hint();
    // A no-resolve rule stays out of resolving, so for a name not looked up yet it is passed over
    // instead of causing a lookup.
    const bool resolves = !h.noResolve;
    switch (h.kind) {
    case IndexHint::Domain: exact[h.text].add(position); return;
    case IndexHint::DomainSuffix: suffix[h.text].add(position); return;
    case IndexHint::DomainKeyword: keywords.add(h.text, position); return;
    case IndexHint::DomainRegex:
        if (!h.regex)
            break;
        regexes.push_back({position, h.regex});
        // The automaton stores the index into regexes, not the rule position. Both rise together,
        // so sorted indexes are also in rule order.
        if (h.text.empty())
            regexAlways.push_back(uint32_t(regexes.size() - 1));
        else
            regexLiterals.add(h.text, uint32_t(regexes.size() - 1));
        return;
    case IndexHint::DestinationCidr:
        destinationCidr.add(h.network, h.prefix, position);
        if (resolves)
            resolving.push_back(position);
        return;
    case IndexHint::SourceCidr: sourceCidr.add(h.network, h.prefix, position); return;
    case IndexHint::DestinationCountry:
        countries[h.code].add(position);
        if (resolves)
            resolving.push_back(position);
        return;
    case IndexHint::DestinationAsn:
        asns[h.asn].add(position);
        if (resolves)
            resolving.push_back(position);
        return;
    case IndexHint::Port:
        if (!h.ports)
            break;
        ports.push_back({position, h.portKind, h.ports->ranges()});
        return;
    case IndexHint::None: break;
    }
    generic.push_back({position, &matcher});
}

// Needs a known destination. best comes in holding what other indexes found and is only ever
// lowered.
void Block::destinationGeo(const RuleQuery &q, const GeoView &geo, uint32_t from, uint32_t &best) const {
    const ConnMetadata &md = q.md;
    const QList<QHostAddress> ips = md.hasDomain() ? md.resolvedIps : QList<QHostAddress>{md.destinationIp};
    GeoLookups &cache = geoLookups(md, geo);
    if (!countries.isEmpty()) {
        const MmdbFile *db = geo.countryDb();
        if (db) {
            if (!cache.destinationCountriesDone) {
                // Set even when nothing is found, so an address without a country is not looked up
                // again by later blocks.
                cache.destinationCountriesDone = true;
                for (const QHostAddress &ip : ips) {
                    if (!ip.isNull())
                        cache.destinationCountries << db->countries(ip);
                }
            }
            for (const QString &c : cache.destinationCountries) {
                const auto it = countries.constFind(c);
                if (it != countries.constEnd())
                    best = std::min(best, it->lowest(from));
            }
        }
        // Names of lists, and every code when the country file is missing, are read from the lists.
        for (auto it = countries.constBegin(); it != countries.constEnd(); ++it) {
            if (db && it.key().size() == 2)
                continue;
            // Skips the list search when it could not improve the result. This also covers kNone,
            // which is never below best.
            const uint32_t candidate = it->lowest(from);
            if (candidate >= best)
                continue;
            for (const QHostAddress &ip : ips) {
                if (!ip.isNull() && geo.inList(it.key(), ip)) {
                    best = candidate;
                    break;
                }
            }
        }
    }
    if (!asns.empty()) {
        // The flag is set even without an AS database; the cached list then stays empty and no AS
        // rule matches.
        if (!cache.destinationAsnsDone) {
            cache.destinationAsnsDone = true;
            if (const MmdbFile *db = geo.asnDb()) {
                for (const QHostAddress &ip : ips) {
                    if (!ip.isNull())
                        cache.destinationAsns << db->asn(ip);
                }
            }
        }
        for (const quint32 asn : std::as_const(cache.destinationAsns)) {
            const auto it = asns.find(asn);
            if (it != asns.end())
                best = std::min(best, it->second.lowest(from));
        }
    }
}

// The index lookups come first because the best they leave lets the scans of ports, generic
// conditions and patterns stop early. Example: with a suffix match at 7 and a resolving address
// rule at 4, an unresolved name gives best = 7 and needAt = 4, so the caller must report NeedIp at
// 4.
void Block::evaluate(const RuleQuery &q, const RuleEnv &env, uint32_t from, uint32_t &best, uint32_t &needAt) const {
    best = kNone;
    needAt = kNone;
    if (!q.destinationKnown) {
        const auto it = std::lower_bound(resolving.begin(), resolving.end(), from);
        if (it != resolving.end())
            needAt = *it;
    }
    if (!q.host.empty()) {
        if (!exact.empty()) {
            const auto it = exact.find(std::string_view(q.host));
            if (it != exact.end())
                best = std::min(best, it->second.lowest(from));
        }
        if (!suffix.empty()) {
            // For "a.b.com" this tries "a.b.com", "b.com" and "com", so a suffix matches the name
            // itself or whole labels below it. The walk goes on after a hit because a shorter
            // suffix may belong to an earlier rule.
            std::string_view rest = q.host;
            for (;;) {
                const auto it = suffix.find(rest);
                if (it != suffix.end())
                    best = std::min(best, it->second.lowest(from));
                const size_t dot = rest.find('.');
                if (dot == std::string_view::npos)
                    break;
                rest.remove_prefix(dot + 1);
            }
        }
        if (!keywords.empty())
            best = std::min(best, keywords.lowest(q.host, from));
    }
    if (q.destinationKnown) {
        if (!destinationCidr.empty()) {
            for (const IpKey &ip : q.destinations)
                best = std::min(best, destinationCidr.lowest(ip, from));
        }
        if ((!countries.isEmpty() || !asns.empty()) && env.geo())
            destinationGeo(q, *env.geo(), from, best);
    }
    if (!sourceCidr.empty())
        best = std::min(best, sourceCidr.lowest(q.source, from));
    for (const Ports &p : ports) {
        // Entries are in rule order, so nothing from here on can lower best. This test also ends
        // the scan after a hit: the inner break leaves only the range loop.
        if (p.position >= best)
            break;
        if (p.position < from)
            continue;
        const quint16 port = p.kind == IndexHint::DestinationPort ? q.md.destinationPort
                             : p.kind == IndexHint::SourcePort    ? q.md.sourcePort
                                                                  : q.md.inPort;
        for (const auto &[lo, hi] : p.ranges) {
            if (port >= lo && port <= hi) {
                best = p.position;
                break;
            }
        }
    }
    // Conditions asked one by one, in order, only while they could still decide.
    for (const Generic &g : generic) {
        // A rule behind needAt cannot decide before the address is known, so asking it would be
        // wasted. Passing this test also means that the position may replace best or needAt
        // without a further comparison.
        if (g.position >= std::min(best, needAt))
            break;
        if (g.position < from)
            continue;
        const MatchResult r = g.matcher->match(q.md, env);
        if (r == MatchResult::Yes) {
            best = g.position;
            break;
        }
        if (r == MatchResult::NeedIp) {
            needAt = g.position;
            break;
        }
    }
    if (!regexes.empty() && !q.host.empty()) {
        std::vector<uint32_t> candidates;
        if (q.asciiHost) {
            // Patterns without a literal must be tried anyway; the others only when their literal
            // occurs in the lower case host. Sorting restores rule order, so the first match is
            // the lowest, and unique drops patterns reported more than once.
            candidates = regexAlways;
            regexLiterals.forEachValue(q.host, [&candidates](uint32_t i) { candidates.push_back(i); });
            std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        } else {
            // For a host with non-ASCII characters the literal search is not relied on and all
            // patterns are candidates.
            candidates.resize(regexes.size());
            for (uint32_t i = 0; i < candidates.size(); ++i)
                candidates[i] = i;
        }
        for (const uint32_t i : candidates) {
            const Regex &r = regexes[i];
            if (r.position >= std::min(best, needAt))
                break;
            if (r.position >= from && r.re->matches(q.hostAsWritten)) {
                best = r.position;
                break;
            }
        }
    }
}

// Owns the rules that blocks and outcomes point into, so the vector must not change once the steps
// are built. Steps cover the list in order without gaps.
struct RuleProgram::List {
    std::vector<CompiledRule> rules;
    struct Step {
        uint32_t begin = 0;
        uint32_t end = 0;                // rules [begin, end)
        std::unique_ptr<Block> block;    // none: one rule on its own
    };
    std::vector<Step> steps;

    explicit List(std::vector<CompiledRule> list) : rules(std::move(list)) {
        for (uint32_t i = 0; i < rules.size(); ++i) {
            const CompiledRule &rule = rules[i];
            // A block stops at its lowest match, but a matching PASS or SUB-RULE may have to go on
            // to the next rule, so these stay outside. With a SUB-RULE at 2 among four rules the
            // steps are [0, 2), [2, 3) and [3, 4).
            const bool alone = !rule.subRule.isEmpty() || rule.target == QLatin1String("PASS") || !rule.matcher;
            if (alone) {
                steps.push_back({i, i + 1, nullptr});
                continue;
            }
            if (steps.empty() || !steps.back().block) {
                Step step;
                step.begin = i;
                step.block = std::make_unique<Block>();
                step.block->begin = i;
                steps.push_back(std::move(step));
            }
            steps.back().block->add(i, *rule.matcher);
            steps.back().end = i + 1;
            steps.back().block->end = i + 1;
        }
        // Done last because a block keeps growing until a lone rule or the end of the list closes
        // it.
        for (Step &s : steps) {
            if (s.block)
                s.block->finish();
        }
    }

    Outcome evaluate(const RuleProgram &program, const RuleQuery &q, const RuleEnv &env, uint32_t from, int depth) const {
        Outcome out;
        if (depth > kMaxDepth)
            return out;
        // Finds the first step whose end lies beyond from: with ends 2, 3 and 4, from = 2 gives
        // the step [2, 3). A from past the last rule finds none and the result is No.
        auto step = std::upper_bound(steps.begin(), steps.end(), from, [](uint32_t v, const Step &s) { return v < s.end; });
        for (; step != steps.end(); ++step) {
            if (step->block) {
                uint32_t best, needAt;
                // Only the first step visited can begin before from; later blocks start at their
                // own begin.
                step->block->evaluate(q, env, std::max(from, step->begin), best, needAt);
                // A match counts only ahead of the first undecided rule. Without one, needAt is
                // kNone and any match wins.
                if (best != kNone && best < needAt) {
                    out.result = MatchResult::Yes;
                    out.position = best;
                    out.rule = &rules[best];
                    return out;
                }
                if (needAt != kNone) {
                    out.result = MatchResult::NeedIp;
                    out.position = needAt;
                    return out;
                }
                continue;
            }
            const uint32_t position = step->begin;
            const CompiledRule &rule = rules[position];
            if (!rule.matcher)
                continue;
            const MatchResult r = rule.matcher->match(q.md, env);
            if (r == MatchResult::NeedIp) {
                out.result = r;
                out.position = position;
                return out;
            }
            if (r == MatchResult::No)
                continue;
            if (!rule.subRule.isEmpty()) {
                const auto sub = program._subRules.constFind(rule.subRule);
                // An unknown set name is treated like a rule that did not match.
                if (sub == program._subRules.constEnd())
                    continue;
                const Outcome inner = (*sub)->evaluate(program, q, env, 0, depth + 1);
                if (inner.result == MatchResult::No)
                    continue;
                // A sub-rule set that needs the address is asked again, whole, once it is known.
                out = inner;
                // Positions count within one list, so the inner one would mislead a caller that
                // resumes in this list. out.rule still points to the rule inside the set that
                // decided.
                out.position = position;
                return out;
            }
            if (rule.target == QLatin1String("PASS"))
                continue;
            out.result = MatchResult::Yes;
            out.position = position;
            out.rule = &rule;
            return out;
        }
        return out;
    }
};

RuleProgram::RuleProgram() = default;
// Defined here, where List is complete, because the unique_ptr to it needs the full type to delete
// it.
RuleProgram::~RuleProgram() = default;

std::shared_ptr<const RuleProgram> RuleProgram::build(const std::vector<CompiledRule> &rules,
                                                     const std::vector<std::pair<QString, std::vector<CompiledRule>>> &subRules) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<RuleProgram> program(new RuleProgram());
    program->_main = std::make_unique<List>(rules);
    for (const auto &[name, list] : subRules) {
        // The first set of a name wins and later duplicates are ignored. Names are looked up
        // during evaluation, so sets may refer to each other in any order.
        if (!program->_subRules.contains(name))
            program->_subRules.insert(name, std::make_shared<List>(list));
    }
    return program;
}

RuleProgram::Outcome RuleProgram::evaluate(const RuleQuery &query, const RuleEnv &env, uint32_t from) const {
    return _main->evaluate(*this, query, env, from, 0);
}

// Counts the main list only, without the rules of sub-rule sets.
size_t RuleProgram::size() const { return _main->rules.size(); }

void RuleProgram::collectGeo(GeoNeeds &needs) const {
    auto collect = [&needs](const List &list) {
        for (const CompiledRule &rule : list.rules) {
            if (rule.matcher)
                rule.matcher->collectGeo(needs);
        }
    };
    collect(*_main);
    for (const auto &list : _subRules)
        collect(*list);
}
