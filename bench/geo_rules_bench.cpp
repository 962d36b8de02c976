// Rule matching of the core's router: 10,000 connections against a GEOIP/GEOSITE-heavy rule set,
// and against a plain DOMAIN-SUFFIX / IP-CIDR rule set of the same size, in one run. The country
// and ASN files are the shipped ones; the site list is made here with 50 categories.
#include "geo_databases.h"
#include "geodata.pb.h"
#include "router.h"
#include "rule_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kLookups = 10000;
constexpr int kRulesPerKind = 50;  // each set: 100 rules and MATCH

const char *const kCountries[] = {"CN", "RU", "IR", "KP", "BR", "IN", "DE", "FR", "JP", "KR"};

// Holds everything both benchmarks share. The order of construction matters: the data files are
// put in place, then geo is pointed at them, then the rules are compiled, and last the view is
// built from what those rules need.
struct World {
    QTemporaryDir home;
    GeoDatabases geo;
    std::shared_ptr<RouteSnapshot> geoRoutes = std::make_shared<RouteSnapshot>();
    std::shared_ptr<RouteSnapshot> plainRoutes = std::make_shared<RouteSnapshot>();
    std::vector<ConnMetadata> connections;

    World() {
        // Copying into a temporary home lets the generated site list sit beside the shipped files
        // without changing the originals.
        const QString shipped = QStringLiteral(OSTREL_BIN_DIR "/assets/data/");
        for (const char *name : {"GEOIP.metadb", "ASN.mmdb", "GEOIP.dat"})
            QFile::copy(shipped + QLatin1String(name), home.filePath(QLatin1String(name)));
        ostrel::geodata::SiteCategoryList sites;
        for (int c = 0; c < kRulesPerKind; ++c) {
            auto *category = sites.add_entry();
            category->set_code(QStringLiteral("CAT%1").arg(c).toStdString());
            // With the one full name below, each category has 201 entries, 10,050 in all. They end
            // in .example while the looked-up hosts end in .test, so no site entry matches.
            for (int d = 0; d < 200; ++d) {
                auto *e = category->add_entry();
                e->set_kind(ostrel::geodata::SiteEntry::DOMAIN);
                e->set_value(QStringLiteral("s%1-%2.example").arg(c).arg(d).toStdString());
            }
            auto *full = category->add_entry();
            full->set_kind(ostrel::geodata::SiteEntry::FULL);
            full->set_value(QStringLiteral("only%1.example").arg(c).toStdString());
        }
        QFile out(home.filePath(QStringLiteral("GEOSITE.dat")));
        out.open(QIODevice::WriteOnly);
        const std::string bytes = sites.SerializeAsString();
        out.write(bytes.data(), qint64(bytes.size()));
        // Closing writes out buffered data, so the file is complete before geo is given the
        // directory.
        out.close();
        geo.setHome(home.path());

        RuleNames names;
        names.targets = {QStringLiteral("A")};
        std::vector<CompiledRule> geoRules, plainRules;
        for (int i = 0; i < kRulesPerKind; ++i) {
            geoRules.push_back(RuleCompiler::compileLine(QStringLiteral("GEOSITE,cat%1,A").arg(i), names, nullptr));
            // Every fifth rule is an IP-ASN one: i = 4 gives AS number 64516, while i = 5 gives
            // GEOIP,IN. Of the 50 rules, 40 are GEOIP and 10 are IP-ASN.
            const QString ipRule = i % 5 == 4 ? QStringLiteral("IP-ASN,%1,A").arg(64512 + i)
                                              : QStringLiteral("GEOIP,%1,A").arg(QLatin1String(kCountries[i % 10]));
            geoRules.push_back(RuleCompiler::compileLine(ipRule, names, nullptr));
            plainRules.push_back(RuleCompiler::compileLine(QStringLiteral("DOMAIN-SUFFIX,p%1.example,A").arg(i), names, nullptr));
            plainRules.push_back(RuleCompiler::compileLine(QStringLiteral("IP-CIDR,10.%1.0.0/16,A").arg(i), names, nullptr));
        }
        // The last rule leads to DIRECT instead of A, so connections that fall through to it are
        // not counted as matched.
        geoRules.push_back(RuleCompiler::compileLine(QStringLiteral("MATCH,DIRECT"), names, nullptr));
        plainRules.push_back(RuleCompiler::compileLine(QStringLiteral("MATCH,DIRECT"), names, nullptr));
        geoRoutes->rules = RuleProgram::build(geoRules, {});
        // The needs are collected from the finished program, so the view can only be built after
        // it. The plain set has no geo rules and gets no view.
        GeoNeeds needs;
        geoRoutes->rules->collectGeo(needs);
        geoRoutes->geoView = GeoView::build(geo, needs);
        plainRoutes->rules = RuleProgram::build(plainRules, {});

        // Names that mostly match no rule, so every rule is tried, with public addresses.
        QRandomGenerator random(42);
        for (int i = 0; i < kLookups; ++i) {
            ConnMetadata md;
            md.inType = QStringLiteral("HTTPS");
            md.sourceIp = QHostAddress(QStringLiteral("127.0.0.1"));
            md.host = QStringLiteral("www%1.host%2.test").arg(i).arg(random.bounded(1000));
            md.resolved = true;
            md.resolvedIps = {QHostAddress(quint32(0x08000000u + random.bounded(0x60000000u)))};
            md.destinationIp = md.resolvedIps.first();
            md.destinationPort = 443;
            connections.push_back(std::move(md));
        }
    }
};

// Built on the first call and kept for the whole run. The benchmark functions call it before their
// timed loop starts, so loading and compiling are not measured.
World &world() {
    static World w;
    return w;
}

void runLookups(benchmark::State &state, const std::shared_ptr<RouteSnapshot> &routes) {
    World &w = world();
    // Runs a posted task at once on the calling thread, so no event loop is needed to carry it
    // out.
    const Router::Post inline_ = [](std::function<void()> task) { task(); };
    qint64 matched = 0;
    for (auto _ : state) {
        for (const ConnMetadata &md : w.connections) {
            // A fresh copy per connection: nothing a previous lookup cached is reused.
            Router::route(routes, std::make_shared<ConnMetadata>(md), inline_,
                          [&matched](RouteDecision d) { matched += d.target == QLatin1String("A"); });
        }
    }
    // Each iteration repeats the same connections, so dividing by the iterations gives the matches
    // in one pass. A change in this figure between builds means that routing results changed, not
    // just speed.
    state.counters["matched"] = double(matched) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_GeoHeavyRules(benchmark::State &state) { runLookups(state, world().geoRoutes); }
void BM_PlainSuffixAndCidrRules(benchmark::State &state) { runLookups(state, world().plainRoutes); }

BENCHMARK(BM_PlainSuffixAndCidrRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoHeavyRules)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
