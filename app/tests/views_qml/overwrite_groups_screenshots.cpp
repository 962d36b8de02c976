// Renders the custom proxy group pages (the group list, a group's editing sheet and its member
// add page) in light and dark at the mobile and desktop widths into PNG files under the build
// folder, over a real database file; fails when QML logs any warning.

#include "../core_handler_fake.h"
#include "../database_test_support.h"
#include "showcase_runner.h"
#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/container.h"
#include "providers/state/data_access.h"
#include "providers/state/global_state.h"
#include "ui/kit/control_style.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace views_overwrite_groups_screenshots {

namespace {

// The profile id is fixed at 1 and must match the profile stored below, or the groups would belong
// to no profile shown. Leaving out the icon stores it as absent, not as an empty text.
ProxyGroup group(qint64 id, const QString &name, GroupType type, QList<QString> proxies, std::optional<QString> icon = {}) {
    ProxyGroup g;
    g.id = id;
    g.profileId = 1;
    g.name = name;
    g.type = type;
    g.proxies = std::move(proxies);
    g.icon = std::move(icon);
    return g;
}

} // namespace

OSTREL_GROUPED_MAIN(views_overwrite_groups_screenshots) {
    // Must be set before the first window is created, since Qt Quick picks its backend then; the
    // software one needs no GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    screenshots::countWarnings();
    // The application reads the fake clock, which nothing here advances, while the database gets
    // the real one.
    FakeClock clock;
    SystemClock realClock;
    setAppClock(&clock);
    Theme::instance().setMotionScale(0);
    AppLocalizations::load(Locale{QStringLiteral("en")});
    registerStateBridgeTypes();

    // The order of these locals matters: they are destroyed in reverse, so the engine goes before
    // the container, the container before the data access and core it was seeded with, and the
    // database before its folder.
    DbFolder folder;
    auto db = folder.open(realClock);
    Profile profile;
    profile.id = 1;
    profile.label = QStringLiteral("Custom");
    await(db->restore({profile}, {}, {}, {}, {}));
    // Each group shows a different row: one with another group and a built-in target among its
    // members, one with an overlong name, one with no members. "Removed node" is deliberately
    // missing from the core's proxies below, so it is a member that matches nothing.
    await(db->setProfileCustomData(
        1,
        {group(11, QStringLiteral("Auto select"), GroupType::URLTest, {QStringLiteral("Tokyo 01"), QStringLiteral("Paris 02")}),
         group(12, QStringLiteral("Streaming"), GroupType::Selector,
               {QStringLiteral("Auto select"), QStringLiteral("Tokyo 01"), QStringLiteral("Removed node"), QStringLiteral("DIRECT")}),
         group(13, QStringLiteral("Fallback with a name long enough to be cut at the end of its row"), GroupType::Fallback,
               {QStringLiteral("Oslo 03")}),
         group(14, QStringLiteral("Balance"), GroupType::LoadBalance, {})},
        {}));
    FakeCoreHandler core;
    // Tokyo, Paris and Oslo are the names the groups use; the other five are in no group, which
    // leaves the add page something to offer.
    Json proxies = Json::array();
    for (const char *name : {"Tokyo 01", "Paris 02", "Oslo 03", "Lima 04", "Cairo 05", "Quito 06", "Seoul 07", "Delhi 08"})
        proxies.push_back({{"name", name}, {"type", "ss"}});
    core.config = Json{{"proxies", proxies}, {"proxy-providers", {{"provider-a", Json::object()}}}};
    DataAccess access(*db);
    Container container(std::vector<Seed>{dataAccessProvider.seed(&access), coreHandlerProvider.seed(&core)});
    globalState().setContainer(container);
    globalState().setDialogs(&DialogService::instance());

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, container);
    QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(OSTREL_TEST_DATA_DIR "/views_qml/OverwriteGroupsShowcase.qml")));
    // A QML file that fails to load ends the run with status 1 before anything is rendered.
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    return screenshots::renderShowcases(
        component, QStringLiteral("overwrite-groups"),
        {QStringLiteral("warm-up"), QStringLiteral("list"), QStringLiteral("sheet"), QStringLiteral("picker")}, {},
        [](QQuickItem *root, const QString &page) {
            // The steps build on each other: "warm-up" and "list" stop here, "sheet" goes on to
            // `openSheet`, and "picker" needs both `openSheet` and `openPicker`, in that order.
            // Settling after each call lets its changes take effect before the next one relies on
            // them.
            QMetaObject::invokeMethod(root, "showcase");
            screenshots::settle(40);
            if (page == u"sheet" || page == u"picker") {
                QMetaObject::invokeMethod(root, "openSheet");
                screenshots::settle(40);
            }
            if (page == u"picker") {
                QMetaObject::invokeMethod(root, "openPicker");
                screenshots::settle(40);
            }
        },
        [] {
            // The navigator is one shared instance, so pages pushed for one picture would
            // otherwise still be there for the next.
            Navigator::instance().popToFirst();
            screenshots::settle();
        });
}

} // namespace views_overwrite_groups_screenshots
