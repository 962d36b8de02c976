/*
 * Checks how verdicts on custom proxy groups are derived from two asynchronous inputs: the core's
 * configuration for profile 1 and the group list stored in a database. Each test gets its own
 * container, seeded with a data access object on a fresh database and with a fake core whose
 * answer the test controls. The tests change an input, spin until the change has come through,
 * then read the derived cells. The last test covers edit cells, which can be read only in a
 * container that seeds them.
 */
#include "state_test_support.h"

#include "providers/core_handler.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/database_cells.h"
#include "providers/state/profile_cells.h"

#include <QTest>

namespace {

// A core controller whose configuration answer can be held back or fail.
class FakeCore : public CoreHandler {
public:
    Json config = Json::object();
    // When set, getConfig waits on this future, so the configuration stays loading until the test
    // completes its own copy.
    std::optional<SharedFuture<void>> hold;
    bool fail = false;
    // Counts requests as they start, so held and failing ones are included.
    int calls = 0;

    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return {}; }
    QCoro::Task<Json> getConfig(qint64) override {
        ++calls;
        if (hold) {
            // The copy lives in the coroutine frame, so the wait does not depend on the member
            // staying set.
            SharedFuture<void> gate = *hold;
            co_await gate;
        }
        // Tested after the wait, so a held request can still be switched to failing before its
        // gate opens.
        if (fail)
            throw AppException(QStringLiteral("core could not parse the profile"));
        co_return config;
    }
};

// The entries are picked to collide or mislead: p1 appears twice with different types, Own is a
// group defined by the configuration itself, and rp and sr are names that must not pass as proxy
// providers.
const Json coreConfig = Json::parse(R"({
  "proxies": [{"name": "p1", "type": "ss"}, {"name": "p1", "type": "vmess"}, {"name": "p2", "type": "http"}],
  "proxy-groups": [{"name": "Own", "type": "select", "proxies": ["p1"]}],
  "proxy-providers": {"prov": {}},
  "rule-providers": {"rp": {}},
  "sub-rules": {"sr": []}
})");

// Leaves profileId at its default. A missing list (nullopt) and an empty one are different inputs,
// and the tests use both.
ProxyGroup group(qint64 id, const QString &name, std::optional<QList<QString>> proxies,
                 std::optional<QList<QString>> use = std::nullopt) {
    ProxyGroup g;
    g.id = id;
    g.name = name;
    g.proxies = std::move(proxies);
    g.use = std::move(use);
    return g;
}

using Names = QList<QString>;

} // namespace

class StateCustomOverwriteTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DbFolder> folder;
    std::unique_ptr<Database> db;
    std::unique_ptr<DataAccess> access;
    std::unique_ptr<FakeCore> core;
    std::unique_ptr<Container> container;

    const CustomOverwriteDate &date() { return container->read(customOverwriteDateProvider(1)); }
    bool target(const QString &name) { return container->read(customOverwriteTargetIsValidProvider({1, name})); }
    bool proxies(const Names &names) { return container->read(customOverwriteProxiesIsValidProvider({1, names})); }
    bool use(const Names &names) { return container->read(customOverwriteUseIsValidProvider({1, names})); }
    bool provider(const QString &name) { return container->read(customOverwriteProxyProviderIsValidProvider({1, name})); }

    // QVERIFY leaves the function with a bare return when it fails, so this helper has to return
    // void.
    void put(const ProxyGroup &g) { QVERIFY(await(container->notifier(proxyGroupsProvider(1)).put(g))); }

private Q_SLOTS:
    // Qt Test runs this before each test function and cleanup() after it, so no groups or call
    // counts carry over.
    void init() {
        folder = std::make_unique<DbFolder>();
        db = folder->open();
        Profile profile;
        profile.id = 1;
        await(db->restore({profile}, {}, {}, {}, {}));
        access = std::make_unique<DataAccess>(*db);
        core = std::make_unique<FakeCore>();
        core->config = coreConfig;
        // The seeds are raw pointers; the fixture keeps ownership and must outlive the container's
        // use of them.
        container = std::make_unique<Container>(
            std::vector<Seed>{dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(core.get())});
    }
    void cleanup() {
        // Teardown runs against the order of construction: the container uses core and access,
        // access refers to the database, and the database was opened from the folder.
        container.reset();
        core.reset();
        access.reset();
        db.reset();
        folder.reset();
    }

    void everythingIsValidUntilBothInputsLoaded() {
        ProxyGroup bad = group(7, QStringLiteral("bad"), Names{QStringLiteral("nope")});
        // This row goes straight into the database instead of through the notifier of profile 1,
        // so its profile must be set here.
        bad.profileId = 1;
        await(db->restore({}, {}, {}, {}, {bad}));
        SharedFuture<void> gate;
        // Must be set before the first Held below, which starts the configuration request.
        core->hold = gate;
        Held held(*container, customOverwriteDateProvider(1));
        Held ids(*container, invalidProxyGroupIdsProvider(1));
        QVERIFY(spinUntil([&] { return container->read(proxyGroupsProvider(1)).isLoaded(); }));

        // The configuration is still loading.
        QVERIFY(!date().loaded);
        QVERIFY(target(QStringLiteral("nope")) && proxies({QStringLiteral("nope")}) && use({QStringLiteral("nope")})
                && provider(QStringLiteral("nope")));
        QVERIFY(container->read(invalidProxyGroupIdsProvider(1)).isEmpty());

        // The configuration loaded, the group list not (yet): the targets are known, nothing is flagged.
        gate.complete();
        // The list had already loaded, so it is forced back to loading; otherwise both inputs
        // would be ready once the gate opens.
        container->notifier(proxyGroupsProvider(1)).setState(AsyncValue<QList<ProxyGroup>>::loading());
        QVERIFY(spinUntil([&] { return container->read(dravoConfigProvider(1)).isLoaded(); }));
        QVERIFY(!date().loaded);
        QCOMPARE(date().ruleTargets.toList(),
                 (Names{QStringLiteral("DIRECT"), QStringLiteral("REJECT"), QStringLiteral("p1"), QStringLiteral("p2")}));
        QVERIFY(target(QStringLiteral("nope")));
        QVERIFY(container->read(invalidProxyGroupIdsProvider(1)).isEmpty());
    }

    void failedConfigurationFlagsNothing() {
        core->fail = true;
        Held held(*container, customOverwriteDateProvider(1));
        QVERIFY(spinUntil([&] { return container->read(dravoConfigProvider(1)).isFailed(); }));
        QVERIFY(spinUntil([&] { return container->read(proxyGroupsProvider(1)).isLoaded(); }));
        // The group refers to an unknown name, yet without a configuration there is nothing to
        // judge it against, so it must stay unflagged.
        put(group(7, QStringLiteral("bad"), Names{QStringLiteral("nope")}));
        QVERIFY(!date().loaded);
        QVERIFY(target(QStringLiteral("nope")));
        QVERIFY(container->read(invalidProxyGroupIdsProvider(1)).isEmpty());
    }

    void dateAndValidity() {
        Held held(*container, customOverwriteDateProvider(1));
        Held ids(*container, invalidProxyGroupIdsProvider(1));
        QVERIFY(spinUntil([&] { return container->read(proxyGroupsProvider(1)).isLoaded(); }));
        put(group(1, QStringLiteral("A"), Names{QStringLiteral("p1"), QStringLiteral("DIRECT")}));
        put(group(2, QStringLiteral("B"), Names{QStringLiteral("Own")}));           // the configuration's own group
        // Naming itself and repeating p2 are both accepted, so id 3 is absent from the invalid ids
        // below.
        put(group(3, QStringLiteral("C"), Names{QStringLiteral("C"), QStringLiteral("p2"), QStringLiteral("p2")}));
        put(group(4, QStringLiteral("D"), Names{}, Names{QStringLiteral("rp")})); // a rule provider only
        put(group(5, QStringLiteral("E"), Names{QStringLiteral("nope")}, Names{QStringLiteral("nope")}));
        put(group(6, QStringLiteral("p1"), std::nullopt, Names{QStringLiteral("prov")})); // named like a proxy
        put(group(8, QStringLiteral("G"), Names{QStringLiteral("direct")}));
        // The database re-delivers after each commit; wait for the delivery that holds all seven groups.
        QVERIFY(spinUntil([&] { return date().loaded && date().ruleTargets.size() == 10; }));

        QCOMPARE(date().proxyNames, (Names{QStringLiteral("p1"), QStringLiteral("p1"), QStringLiteral("p2")}));
        // For a repeated proxy name the later entry decides the type, so vmess replaces ss, while
        // proxyNames keeps both.
        QCOMPARE(date().proxyTypes.value(QStringLiteral("p1")), QStringLiteral("vmess"));
        QCOMPARE(date().ruleTargets.toList(),
                 (Names{QStringLiteral("DIRECT"), QStringLiteral("REJECT"), QStringLiteral("p1"), QStringLiteral("p2"),
                        QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                        QStringLiteral("E"), QStringLiteral("G")}));
        QCOMPARE(date().subRules.toList(), Names{QStringLiteral("sr")});
        QCOMPARE(date().proxyProviders.toList(), Names{QStringLiteral("prov")});
        // Group 2 names the configuration's own group, 4 uses a rule provider, 5 has unknown names
        // in both lists, and 8 writes DIRECT in lower case.
        QCOMPARE(container->read(invalidProxyGroupIdsProvider(1)).toList(), (QList<qint64>{2, 4, 5, 8}));

        QVERIFY(target(QStringLiteral("DIRECT")) && target(QStringLiteral("REJECT")) && target(QStringLiteral("A")));
        // Names must match exactly, including case and trailing spaces.
        QVERIFY(!target(QStringLiteral("direct")) && !target(QStringLiteral("Own")) && !target(QStringLiteral("A ")));
        QVERIFY(proxies({}) && proxies({QStringLiteral("p1"), QStringLiteral("p1")}));
        QVERIFY(!proxies({QStringLiteral("p1"), QStringLiteral("Own")}));
        QVERIFY(use({}) && use({QStringLiteral("prov")}) && !use({QStringLiteral("rp")}));
        QVERIFY(provider(QStringLiteral("prov")) && !provider(QStringLiteral("rp")) && !provider(QStringLiteral("sr")));
    }

    void readersHearOnlyWhenTheirAnswerFlips() {
        Held answer(*container, customOverwriteTargetIsValidProvider({1, QStringLiteral("Z")}));
        QVERIFY(spinUntil([&] { return date().loaded; }));
        QVERIFY(!target(QStringLiteral("Z")));
        // Taken after loading, because the answer starts as valid while inputs are missing and
        // turns invalid once they arrive.
        const int before = answer.changes;
        put(group(1, QStringLiteral("A"), Names{}));
        QVERIFY(spinUntil([&] { return date().proxyGroups.size() == 1; }));
        // Adding A changed the underlying data but not the verdict on Z, so the listener must not
        // be told.
        QCOMPARE(answer.changes, before);
        put(group(2, QStringLiteral("Z"), Names{}));
        QVERIFY(spinUntil([&] { return target(QStringLiteral("Z")); }));
        QCOMPARE(answer.changes, before + 1);
        // Two group edits recomputed the data from the configuration already fetched.
        QCOMPARE(core->calls, 1);
    }

    void scopedEditCells() {
        try {
            container->read(proxyGroupProvider);
            QFAIL("read outside a scope");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("proxyGroupProvider must be overridden before it is read"));
        }
        QVERIFY_THROWS_EXCEPTION(StateError, container->read(ruleProvider));

        // The child container supplies its own value for the cell, so the read that threw on the
        // parent works here.
        Container editor(*container, {proxyGroupProvider.seed(group(1, QStringLiteral("A"), std::nullopt))});
        editor.notifier(proxyGroupProvider).update([](const ProxyGroup &g) {
            return g.copyWith([](ProxyGroup &c) { c.name = QStringLiteral("B"); });
        });
        QCOMPARE(editor.read(proxyGroupProvider).name, QStringLiteral("B"));
    }
};

// Provides an event loop without a GUI. The .moc include is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(StateCustomOverwriteTest)
#include "state_custom_overwrite_test.moc"
