// Qt Quick tests of the custom proxy group pages over a real database file in a temporary folder:
// the group list, the group's editing sheet (a nested sheet over the application's dialogs), the
// member list editors and their add pages. The profile's parsed configuration comes from a fake
// core controller (the outer edge). Time is a fake clock the tests move; motion is off.

#include "../core_handler_fake.h"
#include "../state_test_support.h"

#include "common/clock.h"
#include "common/debouncer.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/bridge/qml_values.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/database_cells.h"
#include "ui/kit/control_style.h"
#include "ui/kit/dialog_service.h"
#include "ui/views/overwrite/overwrite_stage.h"
#include "ui/kit/theme.h"

#include <QQmlEngine>
#include <QtQuickTest>

void registerAppLocalizationsForQml();

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_overwrite_groups {

namespace {

constexpr qint64 profileId = 1;

Json smallConfig() {
    return Json::parse(R"({
      "proxies": [{"name": "Tokyo", "type": "ss"}, {"name": "Paris", "type": "vmess"}, {"name": "Oslo", "type": "http"}],
      "proxy-providers": {"prov-a": {}, "prov-b": {}}
    })");
}

struct World {
    FakeClock clock;
    SystemClock realClock;
    DbFolder folder;
    FakeCoreHandler core;
    std::unique_ptr<Database> db;
    std::unique_ptr<DataAccess> access;
    std::unique_ptr<Container> container;

    void open() {
        core.config = smallConfig();
        db = folder.open(realClock);
        Profile profile;
        profile.id = profileId;
        profile.label = QStringLiteral("Custom");
        await(db->restore({profile}, {}, {}, {}, {}));
        access = std::make_unique<DataAccess>(*db);
        container = std::make_unique<Container>(
            std::vector<Seed>{dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(&core)});
        globalState().setContainer(*container);
        globalState().setDialogs(&DialogService::instance());
    }
};

World &world() {
    static World w;
    return w;
}

Container &c() { return *world().container; }

} // namespace

// Sets the stored groups and the profile's configuration, reads them back and moves time.
class Fixture : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { world().clock.advance(std::chrono::milliseconds(ms)); }
    Q_INVOKABLE QString profileId() const { return QString::number(views_overwrite_groups::profileId); }

    // Replaces the stored groups: {name, type, proxies, use} maps, in order.
    Q_INVOKABLE void setGroups(const QVariantList &groups) {
        QList<ProxyGroup> list;
        qint64 id = 100;
        for (const QVariant &value : groups) {
            const QVariantMap map = value.toMap();
            ProxyGroup group;
            group.id = id++;
            group.profileId = views_overwrite_groups::profileId;
            group.name = map.value(QStringLiteral("name")).toString();
            if (map.contains(QStringLiteral("proxies")))
                group.proxies = map.value(QStringLiteral("proxies")).toStringList();
            if (map.contains(QStringLiteral("use")))
                group.use = map.value(QStringLiteral("use")).toStringList();
            list.append(group);
        }
        await(world().db->setProfileCustomData(views_overwrite_groups::profileId, list, {}));
        waitForGroups(int(list.size()));
    }
    // The configuration: the small one, or one of `proxies` proxies (and no providers).
    Q_INVOKABLE void useConfig(int proxies = 0) {
        if (proxies == 0) {
            world().core.config = smallConfig();
        } else {
            Json list = Json::array();
            for (int i = 0; i < proxies; ++i)
                list.push_back({{"name", QStringLiteral("node-%1").arg(i, 4, 10, QLatin1Char('0')).toStdString()},
                                {"type", i % 2 ? "vmess" : "ss"}});
            world().core.config = Json{{"proxies", list}, {"proxy-providers", Json::object()}};
        }
        // Read when the configuration cell is next made (it goes with the last page watching it).
    }
    // The stored groups in order, as maps.
    Q_INVOKABLE QVariantList groups() const {
        QVariantList out;
        const AsyncValue<QList<ProxyGroup>> state = c().read(proxyGroupsProvider(views_overwrite_groups::profileId));
        for (const ProxyGroup &group : state.latest().value_or(QList<ProxyGroup>{}))
            out.append(recordToQml(group));
        return out;
    }
    Q_INVOKABLE QStringList groupNames() const {
        QStringList names;
        for (const QVariant &group : groups())
            names.append(group.toMap().value(QStringLiteral("name")).toString());
        return names;
    }
    // Whether the group has reached the database (not only the cell).
    Q_INVOKABLE QStringList storedNames() const {
        QStringList names;
        for (const auto &group : await(world().db->proxyGroupsDao().query(views_overwrite_groups::profileId).get()))
            names.append(group.name);
        return names;
    }
    Q_INVOKABLE QStringList pendingTags() const {
        QStringList tags(pendingOverwriteStageTags().begin(), pendingOverwriteStageTags().end());
        tags.sort();
        return tags;
    }

private:
    void waitForGroups(int count) {
        Held held(c(), proxyGroupsProvider(views_overwrite_groups::profileId));
        spinUntil([&] {
            const auto &state = c().read(proxyGroupsProvider(views_overwrite_groups::profileId));
            return state.latest() && state.latest()->size() == count;
        });
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        setAppClock(&world().clock);
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        AppLocalizations::load(Locale{QStringLiteral("en")});
        registerAppLocalizationsForQml();
        registerStateBridgeTypes();
        world().open();
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        installStateContainer(*engine, c());
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<Fixture>("OverwriteGroupsTest", 1, 0, "Fixture",
                                              [](QQmlEngine *, QJSEngine *) -> QObject * { return new Fixture; });
    }
    void cleanupTestCase() {
        // The cells go before the database they read.
        globalState().setDialogs(nullptr);
    }
};

} // namespace views_overwrite_groups

QUICK_TEST_MAIN_WITH_SETUP(views_overwrite_groups, views_overwrite_groups::Setup)
#include "overwrite_groups_main.moc"
