// OstrelCore's profile reader against hostile and large input: alias bombs must be refused in
// milliseconds without growing, and a flat map of 300,000 keys must read in linear time
// (compared with yaml-cpp's own node reader on the same text).
#include "yaml_json.h"

#include <benchmark/benchmark.h>

#include <yaml-cpp/yaml.h>

namespace {

QByteArray billionLaughs() {
    QByteArray yaml = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int i = 1; i < 10; ++i)
        yaml += QStringLiteral("a%1: &a%1 [*a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2]\n").arg(i).arg(i - 1).toUtf8();
    return yaml;
}

QByteArray largeStringAliases() {
    QByteArray yaml = "big: &big \"" + QByteArray(50 * 1024, 'x') + "\"\nlist:\n";
    while (yaml.size() < 100 * 1024)
        yaml += "  - *big\n";
    return yaml;
}

QByteArray flatMap() {
    QByteArray yaml;
    for (int i = 0; i < 300000; ++i)
        yaml += "key-" + QByteArray::number(i) + ": " + QByteArray::number(i) + "\n";
    return yaml;
}

void refused(benchmark::State &state, const QByteArray &yaml) {
    for (auto _ : state) {
        try {
            YamlJson::parse(yaml);
            state.SkipWithError("the bomb was read");
        } catch (const ConfigError &) {
        }
    }
}

void BM_BillionLaughsRefused(benchmark::State &state) { refused(state, billionLaughs()); }
void BM_LargeStringAliasesRefused(benchmark::State &state) { refused(state, largeStringAliases()); }

void BM_FlatMap300k(benchmark::State &state) {
    const QByteArray yaml = flatMap();
    for (auto _ : state)
        benchmark::DoNotOptimize(YamlJson::parse(yaml));
}

void BM_FlatMap300kYamlCppNodes(benchmark::State &state) {
    const std::string yaml = flatMap().toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(YAML::Load(yaml));
}

} // namespace

BENCHMARK(BM_BillionLaughsRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeStringAliasesRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatMap300k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatMap300kYamlCppNodes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
