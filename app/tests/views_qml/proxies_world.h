/*
 * Builds, on the first call to world(), one shared state container that both the proxies page
 * tests and the screenshot runner drive. The constructor stores a profile, seeds the container
 * with that profile as the current one and returns only once it can be read. Groups do not come
 * from the core, which reports none; callers build them with group() and set them on the
 * container. The application object must exist before the first call, since the constructor waits
 * for asynchronous work.
 */
#pragma once

// The proxies page's test world: a real database with one profile, a state container over it and
// a core whose delay tests answer 80 ms after 100 ms of (fake) time and are counted.

#include "../database_test_support.h"
#include "../state_test_support.h"

#include "common/clock.h"
#include "providers/state/cell_index.h"

namespace proxies_world {

// Apart from getDelay(), each call answers at once with true, an empty value or nothing.
class CountingCore : public CoreHandler {
public:
    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<Json> getConfig(qint64) override { co_return Json::object(); }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return QList<ExternalProvider>{}; }
    QCoro::Task<QList<Group>> getProxiesGroups(ProxiesSortType, DelayMap, OrderedMap<QString, QString>, QString) override {
        co_return QList<Group>{};
    }
    QCoro::Task<QString> changeProxy(ChangeProxyParams) override { co_return QString(); }
    QCoro::Task<> closeConnections() override { co_return; }
    QCoro::Task<> resetConnections() override { co_return; }

    int delayCalls = 0;
    QCoro::Task<std::optional<Delay>> getDelay(QString testUrl, QString proxyName) override {
        // Counted before the wait, so a test sees the call without moving the clock. The wait runs
        // on appClock(), which World sets to its fake clock, so no answer comes until a test
        // advances it by 100 ms.
        ++delayCalls;
        co_await sleepFor(appClock(), std::chrono::milliseconds(100));
        co_return Delay{proxyName, testUrl, 80};
    }
};

inline Proxy entry(const QString &name) { return Proxy{.name = name, .type = QStringLiteral("Shadowsocks")}; }

inline Group group(const QString &name, GroupType type, QList<QString> members) {
    Group g;
    g.name = name;
    g.type = type;
    for (const QString &m : members)
        g.all.append(entry(m));
    return g;
}

// Declaration order keeps the folder alive longer than the database in it, and access and core
// longer than the container pointing to them.
struct World {
    FakeClock clock;
    DbFolder folder;
    std::unique_ptr<Database> db;
    std::unique_ptr<FlakyAccess> access;
    CountingCore core;
    std::unique_ptr<Container> container;
    std::unique_ptr<NoticeRecorder> notices;

    World() {
        setAppClock(&clock);
        db = folder.open();
        Profile p;
        // Must match the id seeded into currentProfileIdProvider below, or the wait at the end
        // finds no current profile.
        p.id = 5;
        p.label = QStringLiteral("p");
        await(db->restore({p}, {}, {}, {}, {}));
        access = std::make_unique<FlakyAccess>(*db);
        AppSettingProps settings;
        settings.testUrl = QStringLiteral("http://default.test/");
        container = std::make_unique<Container>(std::vector<Seed>{
            dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(&core), currentProfileIdProvider.seed(5),
            coreStatusProvider.seed(CoreStatus::connected), appSettingProvider.seed(settings)});
        spinUntil([&] { return container->read(currentProfileProvider).has_value(); });
        notices = std::make_unique<NoticeRecorder>();
    }
};

inline World &world() {
    static World w;
    return w;
}

} // namespace proxies_world
