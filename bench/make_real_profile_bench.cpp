// Building the final configuration of a large profile (20,000 rules, 2,000 proxies, 300 groups)
// against reading and writing the same document with yaml-cpp alone. The run ends with the ratio
// of the two; the goal is a builder that costs at most twice the bare read and write.

#include "common/make_real_profile.h"
#include "common/yaml.h"

#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>

namespace {

Json generatedProfile() {
    Json profile = Json::object();
    profile["mixed-port"] = 7890;
    profile["allow-lan"] = false;
    profile["mode"] = "rule";
    profile["log-level"] = "info";
    profile["dns"] = {{"enable", true},
                      {"ipv6", false},
                      {"enhanced-mode", "fake-ip"},
                      {"nameserver", {"https://resolver.example/dns-query", "tls://1.0.0.1"}}};
    Json proxies = Json::array();
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        proxies.push_back({{"name", "Node " + n + " | \"HK\" 🇭🇰"},
                           {"type", i % 3 == 0 ? "ss" : i % 3 == 1 ? "vmess" : "trojan"},
                           {"server", "node" + n + ".example.net"},
                           {"port", 10000 + i},
                           {"cipher", "aes-128-gcm"},
                           {"password", "p@ss: " + n},
                           {"udp", true},
                           {"ws-opts", {{"path", "/ws?ed=2048"}, {"headers", {{"Host", "cdn.example.net"}}}}}});
    }
    profile["proxies"] = std::move(proxies);
    Json groups = Json::array();
    for (int g = 0; g < 300; ++g) {
        Json members = Json::array();
        for (int m = 0; m < 40; ++m)
            members.push_back("Node " + std::to_string((g * 37 + m * 11) % 2000) + " | \"HK\" 🇭🇰");
        groups.push_back({{"name", "Group " + std::to_string(g)},
                          {"type", g % 2 == 0 ? "select" : "url-test"},
                          {"url", "https://www.gstatic.com/generate_204"},
                          {"interval", 300},
                          {"proxies", std::move(members)}});
    }
    profile["proxy-groups"] = std::move(groups);
    profile["proxy-providers"] = {{"sub", {{"type", "http"}, {"url", "https://example.com/sub"}, {"interval", 3600}}}};
    profile["rule-providers"] = {{"ads", {{"type", "http"}, {"behavior", "domain"}, {"url", "https://example.com/ads"}}}};
    Json rules = Json::array();
    for (int i = 0; i < 19999; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
        case 0: rules.push_back("DOMAIN-SUFFIX,site" + n + ".example.com,Group " + std::to_string(i % 300)); break;
        case 1: rules.push_back("IP-CIDR,10." + std::to_string(i % 256) + ".0.0/16,DIRECT,no-resolve"); break;
        case 2: rules.push_back("DOMAIN-KEYWORD,keyword" + n + ",REJECT"); break;
        default: rules.push_back("GEOIP,CN,Group " + std::to_string(i % 300)); break;
        }
    }
    rules.push_back("MATCH,Group 0");
    profile["rules"] = std::move(rules);
    return profile;
}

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
