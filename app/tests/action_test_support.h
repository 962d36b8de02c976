#pragma once

// Helpers shared by the use-case action tests: a recording core handler whose answers a test can
// hold back or fail, and a container seeded with it.

#include "state_test_support.h"
#include "task_test_support.h"

#include "providers/core_handler.h"
#include "providers/state/cell_index.h"

#include <QCoreApplication>

// A core handler that records its calls. An answer waits for its gate while one is set; a set
// failure text fails the call instead.
class RecordingCore : public CoreHandler {
public:
    QStringList calls;
    QString geoAnswer;
    std::optional<SharedFuture<void>> geoGate;
    Traffic traffic{.up = 1, .down = 2};
    Traffic totalTraffic{.up = 100, .down = 200};
    std::optional<QString> trafficFailure;
    std::optional<QString> totalTrafficFailure;
    std::optional<SharedFuture<void>> trafficGate;
    std::optional<SharedFuture<void>> closeGate;

    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<Json> getConfig(qint64) override { co_return Json::object(); }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return QList<ExternalProvider>{}; }

    void resetTraffic() override { calls << QStringLiteral("resetTraffic"); }
    void startLog() override {}
    void stopLog() override {}

    QCoro::Task<QString> updateGeoData(Json value) override {
        calls << QStringLiteral("updateGeoData ") + QString::fromStdString(value.get<std::string>());
        co_await wait(geoGate);
        co_return geoAnswer;
    }
    QCoro::Task<Traffic> getTraffic(bool onlyProxy) override {
        calls << QStringLiteral("getTraffic %1").arg(onlyProxy);
        co_await wait(trafficGate);
        if (trafficFailure)
            throw AppException(*trafficFailure);
        co_return traffic;
    }
    QCoro::Task<Traffic> getTotalTraffic(bool onlyProxy) override {
        calls << QStringLiteral("getTotalTraffic %1").arg(onlyProxy);
        co_await wait(trafficGate);
        if (totalTrafficFailure)
            throw AppException(*totalTrafficFailure);
        co_return totalTraffic;
    }
    QCoro::Task<> shutdown() override {
        calls << QStringLiteral("close");
        co_await wait(closeGate);
    }

private:
    static QCoro::Task<> wait(std::optional<SharedFuture<void>> gate) {
        if (gate) {
            SharedFuture<void> waiting = *gate;
            co_await waiting;
        }
    }
};

// The application container with the core handler and any further seeds.
inline std::unique_ptr<Container> makeActionContainer(CoreHandler &core, const Config &config = {},
                                                      std::vector<Seed> extra = {}) {
    std::vector<Seed> seeds = buildAppStateOverrides(AppState{});
    seeds.push_back(coreHandlerProvider.seed(&core));
    seeds.insert(seeds.end(), extra.begin(), extra.end());
    return createAppContainer(std::move(seeds), buildConfigOverrides(config));
}

template <typename T>
QCoro::Task<T> awaitShared(SharedFuture<T> future) {
    co_return co_await future;
}

inline void settleEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}
