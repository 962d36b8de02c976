// Applying the large profile (20,000 rules, 2,000 proxies, 300 groups) through the setup action,
// from applyProfile (forced) to the core's answer to its setup request (what follows, the fetch of
// the groups and providers, is left out), against the same steps called directly in the same run:
// the core's parse of the profile file, the build of the final configuration in a worker,
// writing "config.yaml" and the core's setup request. Both drive the real OstrelCore. The run
// ends with the ratio of the two; the goal is at most 1.3.

#include "large_profile.h"
#include "run_to_end.h"

#include "common/app_path.h"
#include "common/debouncer.h"
#include "common/file_ext.h"
#include "profile_and_network/make_real_profile.h"
#include "profile_and_network/request.h"
#include "common/yaml.h"
#include "core/core_controller.h"
#include "core/core_event_manager.h"
#include "database/database.h"
#include "native_bridge/native_bridge.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>

namespace {

constexpr qint64 profileId = 1;

template <typename T>
std::optional<T> run(QCoro::Task<T> task) {
    return runToEnd(std::move(task));
}

QCoro::Task<bool> awaitDone(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The client's whole road over a temporary home: database, container, controller and core.
struct Road {
    QTemporaryDir root;
    CoreEventManager events;
    std::shared_ptr<CoreService> service;
    std::unique_ptr<CoreController> controller;
    std::unique_ptr<Database> db;
    std::unique_ptr<DataAccess> access;
    std::unique_ptr<Container> container;
    PatchDravoConfig patch;

    bool start() {
        const QString home = root.filePath(QStringLiteral("home"));
        const QString temporary = root.filePath(QStringLiteral("tmp"));
        QDir().mkpath(temporary);
        setDirectoryQueries(DirectoryQueries{[home] { return home; }, [temporary] { return temporary; },
                                             [this] { return root.filePath(QStringLiteral("cache")); }, {}, {}});
        if (!run(awaitDone(NativeBridge::init())))
            return false;

        const QString profilePath = appPath().getProfilePath(profileId);
        QDir().mkpath(QFileInfo(profilePath).absolutePath());
        FileExt::safeWriteAsString(profilePath, QString::fromStdString(yaml.encodeUtf8(generatedProfile())));
        const QString dbFile = root.filePath(QStringLiteral("database.sqlite"));
        db = std::make_unique<Database>([dbFile] { return dbFile; });
        const Profile profile{.id = profileId, .label = QStringLiteral("Large"), .autoUpdateDuration = std::chrono::hours(24)};
        if (!run(awaitDone(db->restore({profile}, {}, {}, {}, {}))))
            return false;
        access = std::make_unique<DataAccess>(*db);

        CoreServiceOptions options;
        options.socketPath = appPath().privateDirPath() + QStringLiteral("/OstrelSocket_bench.sock");
        options.corePath = QStringLiteral(OSTREL_BIN_DIR "/OstrelCore");
        options.events = &events;
        service = CoreService::create(options);
        controller = std::make_unique<CoreController>(*service, appPath());
        controller->setGeoResourceDir(QStringLiteral(OSTREL_BIN_DIR "/assets/data"));

        patch.mixedPort = freePort();
        patch.allowLan = false;
        container = std::make_unique<Container>(std::vector<Seed>{
            dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(controller.get()),
            currentProfileIdProvider.seed(std::optional<qint64>(profileId)), initProvider.seed(true),
            patchDravoConfigProvider.seed(patch)});
        globalState().setContainer(*container);
        if (!run(awaitDone(container->notifier(coreActionProvider).startCore())))
            return false;
        return container->read(coreStatusProvider) == CoreStatus::connected;
    }

    void stop() {
        debouncer().cancel(FunctionTag::applyProfile);
        if (service) {
            auto waitClose = [](SharedFuture<CoreLifecycleResult> f) -> QCoro::Task<bool> {
                co_await f;
                co_return true;
            };
            run(waitClose(service->close()));
        }
        globalState().resetForTest();
    }

    // The direct calls: the core's parse, the build in a worker, the file and the setup request,
    // with the inputs the action gives them for this profile.
    QCoro::Task<bool> direct() {
        Json rawConfig = co_await controller->getConfig(profileId);
        MakeRealProfileState state;
        state.profilesPath = appPath().profilesPath();
        state.profileId = profileId;
        state.rawConfig = std::move(rawConfig);
        state.realPatchConfig = patch;
        state.defaultUA = PackageInfoExtension::ua();
        const RealProfile built = co_await makeRealProfileTask(std::move(state));
        FileExt::safeWriteAsString(appPath().configFilePath(), built.second);
        const QString answer = co_await controller->setupConfig(SetupParams{{}, app_settings_defaults::testUrl});
        co_return answer.isEmpty();
    }
};

Road *road = nullptr;
std::map<std::string, std::pair<double, int>> msPerApply; // total ms, applies

// The end of a measured apply: the core's answer to the setup request. The setup action counts a
// new IP check right after that answer, so the count's change marks it.
std::optional<std::chrono::steady_clock::time_point> answeredAt;

template <typename F>
void measure(benchmark::State &s, const char *name, F once, bool untilAnswer) {
    if (!road) {
        s.SkipWithError("the core did not start");
        return;
    }
    auto &[total, count] = msPerApply[name];
    for (auto _ : s) {
        answeredAt.reset();
        const auto begin = std::chrono::steady_clock::now();
        const std::optional<bool> ok = run(once());
        const auto end = untilAnswer ? answeredAt : std::optional(std::chrono::steady_clock::now());
        if (!ok || !*ok || !end) {
            s.SkipWithError("the apply failed");
            return;
        }
        const double ms = std::chrono::duration<double, std::milli>(*end - begin).count();
        s.SetIterationTime(ms / 1000.0);
        total += ms;
        ++count;
    }
}

void BM_ApplyProfile(benchmark::State &s) {
    std::optional<CellSubscription<int>> answers;
    if (road)
        answers = road->container->listen(checkIpNumProvider, [](const int *, const int &) {
            if (!answeredAt)
                answeredAt = std::chrono::steady_clock::now();
        });
    measure(s, "apply", [] { return road->container->notifier(setupActionProvider).applyProfile({.force = true}); }, true);
}

void BM_DirectCalls(benchmark::State &s) {
    measure(s, "direct", [] { return road->direct(); }, false);
}

// Alternating, so that both see the same load of the machine.
BENCHMARK(BM_DirectCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DirectCalls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyProfile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    Road running;
    if (running.start())
        road = &running;
    else
        std::fprintf(stderr, "the core did not start\n");
    benchmark::RunSpecifiedBenchmarks();
    running.stop();
    benchmark::Shutdown();
    const auto mean = [](const std::pair<double, int> &m) { return m.second > 0 ? m.first / m.second : 0.0; };
    const double apply = mean(msPerApply["apply"]);
    const double direct = mean(msPerApply["direct"]);
    if (apply > 0 && direct > 0)
        std::printf("apply %.1f ms, direct calls %.1f ms: ratio %.2f (goal: at most 1.3)\n", apply, direct, apply / direct);
    return 0;
}
