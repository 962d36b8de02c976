// Building the final configuration of a large profile (20,000 rules, 2,000 proxies, 300 groups)
// against reading and writing the same document with yaml-cpp alone. The run ends with the ratio
// of the two; the goal is a builder that costs at most twice the bare read and write.

#include "large_profile.h"

#include "profile_and_network/make_real_profile.h"
#include "common/yaml.h"

#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>

namespace {

struct Fixture {
    QTemporaryDir home;
    Json profile = generatedProfile();
    std::string profileYaml;
    MakeRealProfileState state;

    Fixture() {
        YAML::Emitter emitter;
        emitter << YAML::Load(yaml.encodeUtf8(profile));
        profileYaml = emitter.c_str();
        state = MakeRealProfileState{
            .profilesPath = home.filePath(QStringLiteral("profiles")),
            .profileId = 1,
            .rawConfig = profile,
            .addedRules = {Rule::parse(QStringLiteral("DOMAIN,ads.example,REJECT"), 1),
                           Rule::parse(QStringLiteral("IP-CIDR,10.0.0.0/8,MATCH"), 2)},
            .defaultUA = QStringLiteral("Kyv/v0.1.0 bench Platform/macos"),
            .authentication = {QStringLiteral("user:secret")},
        };
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_MakeRealProfile(benchmark::State &s) {
    auto &f = fixture();
    for (auto _ : s) {
        MakeRealProfileState copy = f.state; // the worker's own copy is part of a build
        const RealProfile result = makeRealProfile(std::move(copy));
        benchmark::DoNotOptimize(result.second.size());
    }
}

void BM_YamlCppReadWrite(benchmark::State &s) {
    auto &f = fixture();
    for (auto _ : s) {
        const YAML::Node node = YAML::Load(f.profileYaml);
        YAML::Emitter emitter;
        emitter << node;
        benchmark::DoNotOptimize(emitter.size());
    }
}

void BM_YamlEncodeOnly(benchmark::State &s) {
    auto &f = fixture();
    for (auto _ : s) {
        const std::string text = yaml.encodeUtf8(f.profile);
        benchmark::DoNotOptimize(text.size());
    }
}

BENCHMARK(BM_MakeRealProfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlCppReadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlEncodeOnly)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto builder = reporter.times.find("BM_MakeRealProfile");
    const auto bare = reporter.times.find("BM_YamlCppReadWrite");
    if (builder != reporter.times.end() && bare != reporter.times.end() && bare->second > 0)
        std::printf("builder / yaml-cpp read+write: %.2f (goal: at most 2.00)\n", builder->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
