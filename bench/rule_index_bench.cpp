// The core's routing decision alone, in process: 20,000 rules of DOMAIN-SUFFIX, DOMAIN,
// DOMAIN-KEYWORD and IP-CIDR then MATCH, compiled into the core's indexes, against the same rules
// asked one by one in order (how the core decided before) and against MATCH alone. Also 10,000
// DOMAIN-REGEX and 10,000 DOMAIN-KEYWORD rules. Names mostly match no rule, so the whole list is
// decided; addresses are known (no lookup is timed).
#include "router.h"
#include "rule_program.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

constexpr int kConnections = 4096;

// None of the rule lists here contains a rule set, so a fixed "no" is enough to satisfy the
// interface.
class NoEnv : public RuleEnv {
public:
    MatchResult matchRuleSet(const QString &, const ConnMetadata &) const override { return MatchResult::No; }
};

std::vector<CompiledRule> compile(const QStringList &lines) {
    // Rules may name "Group 0" to "Group 299" as targets, so these are declared before any line is
    // compiled. The i % 300 in mixedRules() must stay within this range.
    RuleNames names;
    for (int g = 0; g < 300; ++g)
        names.targets.insert(QStringLiteral("Group %1").arg(g));
    std::vector<CompiledRule> rules;
    rules.reserve(size_t(lines.size()));
    for (const QString &line : lines)
        rules.push_back(RuleCompiler::compileLine(line, names, nullptr));
    return rules;
}

// Cycles through the four rule kinds by i % 4 and ends with MATCH, which makes 20,000 rules. The
// suffix rules therefore exist only for multiples of four, and connections() relies on that.
std::vector<CompiledRule> mixedRules() {
    QStringList lines;
    for (int i = 0; i < 19999; ++i) {
        const QString group = QStringLiteral("Group %1").arg(i % 300);
        switch (i % 4) {
        case 0: lines << QStringLiteral("DOMAIN-SUFFIX,site%1.example.com,%2").arg(i).arg(group); break;
        case 1: lines << QStringLiteral("DOMAIN,host%1.example.net,%2").arg(i).arg(group); break;
        case 2: lines << QStringLiteral("DOMAIN-KEYWORD,keyword%1,REJECT").arg(i); break;
        default: lines << QStringLiteral("IP-CIDR,%1.%2.0.0/16,DIRECT,no-resolve").arg(10 + i % 200).arg(i % 256); break;
        }
    }
    lines << QStringLiteral("MATCH,Group 0");
    return compile(lines);
}

// Alternates the two kinds. For i = 5 the expression accepts ads12.site5.com and x.ads.site5.com.
// No name from connections() fits either kind, so every decision runs through to MATCH.
std::vector<CompiledRule> patternRules() {
    QStringList lines;
    for (int i = 0; i < 10000; ++i) {
        lines << QStringLiteral("DOMAIN-REGEX,^(.+\\.)?ads[0-9]*\\.site%1\\.com$,REJECT").arg(i);
        lines << QStringLiteral("DOMAIN-KEYWORD,tracker%1,REJECT").arg(i);
    }
    lines << QStringLiteral("MATCH,Group 0");
    return compile(lines);
}

// The fixed seed gives the same connections on every run. For the known names, & ~3 rounds the
// random number down to a multiple of four, where mixedRules() has a suffix rule: 4711 becomes
// 4708.
std::vector<ConnMetadata> connections() {
    QRandomGenerator random(42);
    std::vector<ConnMetadata> out;
    for (int i = 0; i < kConnections; ++i) {
        ConnMetadata md;
        md.inType = QStringLiteral("HTTPS");
        md.sourceIp = QHostAddress(QStringLiteral("127.0.0.1"));
        // One in eight names is one the rules know.
        md.host = i % 8 == 0 ? QStringLiteral("www.site%1.example.com").arg(random.bounded(19999) & ~3)
                             : QStringLiteral("www%1.host%2.test").arg(i).arg(random.bounded(1000));
        md.resolved = true;
        md.resolvedIps = {QHostAddress(quint32(0x08000000u + random.bounded(0x60000000u)))};
        md.destinationIp = md.resolvedIps.first();
        md.destinationPort = 443;
        out.push_back(std::move(md));
    }
    return out;
}

// Built once and shared, so the indexed and the walked runs decide the same connections. Both
// callers fetch it before their timed loop.
const std::vector<ConnMetadata> &theConnections() {
    static const std::vector<ConnMetadata> list = connections();
    return list;
}

// The compiled program: one decision per item.
void decide(benchmark::State &state, const std::vector<CompiledRule> &rules) {
    // Building the indexes stays outside the timed loop; making each RuleQuery is inside it.
    const auto program = RuleProgram::build(rules, {});
    const NoEnv env;
    const auto &list = theConnections();
    size_t i = 0;
    qint64 matched = 0;
    for (auto _ : state) {
        const RuleProgram::Outcome o = program->evaluate(RuleQuery(list[i]), env, 0);
        // Counts decisions made before the final MATCH. With 20,000 rules, position 19,998 adds
        // one and 19,999 adds nothing.
        matched += o.position + 1 < rules.size();
        i = (i + 1) % list.size();
    }
    state.counters["ruled"] = double(matched) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// The same rules asked one by one in order.
void walk(benchmark::State &state, const std::vector<CompiledRule> &rules) {
    const NoEnv env;
    const auto &list = theConnections();
    size_t i = 0;
    for (auto _ : state) {
        // Stops at the first rule that does not answer No, so the cost grows with that rule's
        // position.
        for (const CompiledRule &rule : rules) {
            if (rule.matcher->match(list[i], env) != MatchResult::No)
                break;
        }
        i = (i + 1) % list.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Indexed20000Rules(benchmark::State &state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count; the rules are compiled only once.
    static const auto rules = mixedRules();
    decide(state, rules);
}
void BM_Walked20000Rules(benchmark::State &state) {
    static const auto rules = mixedRules();
    walk(state, rules);
}
void BM_MatchOnly(benchmark::State &state) {
    static const auto rules = compile({QStringLiteral("MATCH,Group 0")});
    decide(state, rules);
}
void BM_Indexed10000PatternsAnd10000Keywords(benchmark::State &state) {
    static const auto rules = patternRules();
    decide(state, rules);
}
void BM_Walked10000PatternsAnd10000Keywords(benchmark::State &state) {
    static const auto rules = patternRules();
    walk(state, rules);
}

// With a single rule to decide, this shows the fixed cost per decision that the indexed runs also
// carry.
BENCHMARK(BM_MatchOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Indexed20000Rules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walked20000Rules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Indexed10000PatternsAnd10000Keywords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walked10000PatternsAnd10000Keywords)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
