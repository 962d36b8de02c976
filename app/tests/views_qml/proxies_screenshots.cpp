// The proxies page in its tab and list layouts, light and dark, at the mobile and desktop widths,
// as PNG files under the build folder; fails when the page logged a QML warning.

#include "../screenshot_support.h"
#include "proxies_world.h"
#include "ui/kit/control_style.h"

#include "providers/bridge/qml_bridge.h"
#include "ui/kit/theme.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace views_proxies_screenshots {

using namespace proxies_world;

namespace {
using screenshots::settle;


// Eight groups share the same eight members. Only the second, Auto, is a url-test group; the
// others are selectors.
QList<Group> showcaseGroups() {
    QList<Group> groups;
    const QStringList names{"🇯🇵 Tokyo 01", "🇯🇵 Tokyo 02", "🇺🇸 Los Angeles", "🇸🇬 Singapore", "🇩🇪 Frankfurt",
                            "🇬🇧 London", "Relay node with a rather long name that wraps", "DIRECT"};
    const QStringList groupNames{"Proxy", "Auto", "Streaming", "Telegram", "Apple", "Microsoft", "Final", "Ads"};
    for (qsizetype i = 0; i < groupNames.size(); ++i) {
        Group g = group(groupNames.at(i), i == 1 ? GroupType::URLTest : GroupType::Selector, names);
        // entry() makes every member Shadowsocks, so changing the second one puts two proxy types
        // into each group. This needs at least two names.
        g.all[1].type = QStringLiteral("Vmess");
        groups.append(g);
    }
    return groups;
}

} // namespace

// Two layouts, two brightness modes and two widths give eight images. The first image that cannot
// be created or saved ends the run with 1.
OSTREL_GROUPED_MAIN(views_proxies_screenshots) {
    // Must be set before the first window is created, because Qt Quick picks its renderer then.
    // Software rendering needs no GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    // Installed before any QML loads, so that warnings from loading count too.
    screenshots::countWarnings();
    Theme::instance().setMotionScale(0);
    registerStateBridgeTypes();
    // The first call to world() builds the database and container and waits on the event loop, so
    // it has to follow the application object.
    Container &container = *world().container;
    container.notifier(groupsProvider).setValue(showcaseGroups());
    ProxiesAction &action = container.notifier(proxiesActionProvider);
    action.updateCurrentUnfoldSet({QStringLiteral("Proxy")});
    action.changeProxyDebounce(QStringLiteral("Proxy"), QStringLiteral("🇯🇵 Tokyo 02"));
    // Four of the eight names get a delay, one of them negative; the other four stay without a
    // result. The address equals the testUrl setting that World seeds.
    for (const auto &[name, ms] : QList<std::pair<QString, qint64>>{{"🇯🇵 Tokyo 01", 86}, {"🇯🇵 Tokyo 02", 120},
                                                                   {"🇺🇸 Los Angeles", 640}, {"🇸🇬 Singapore", -1}})
        action.setDelay(Delay{name, QStringLiteral("http://default.test/"), ms});

    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, container);
    QQmlComponent component(&engine);
    // The import is resolved through the import path added above. The URL names no real file; it
    // gives the inline source a name for error messages.
    component.setData("import Ostrel.Views\nProxiesView {}\n", QUrl(QStringLiteral("proxies.qml")));
    for (const QString &layout : {QStringLiteral("tab"), QStringLiteral("list")})
        for (bool dark : {false, true})
            for (int width : {500, 1000}) {
                ProxiesStyleProps style;
                style.type = layout == u"tab" ? ProxiesType::tab : ProxiesType::list;
                container.notifier(proxiesStyleSettingProvider).setValue(style);
                // Colours and width are set before create(), so the page is built with them, and
                // the window colour below already comes from the new scheme.
                Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
                Theme::instance().setWindowWidth(width);
                QQuickWindow window;
                window.setColor(Theme::instance().surface());
                window.resize(width, 760);
                // Null when creation fails or when the root is not an item.
                auto *root = qobject_cast<QQuickItem *>(component.create());
                if (!root) {
                    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                    return 1;
                }
                root->setParentItem(window.contentItem());
                root->setSize(QSizeF(width, 760));
                window.show();
                settle(20);
                const QImage image = window.grabWindow();
                // For example proxies-tab-dark-500.png. The width has its own arg() because the
                // multi-argument form takes only strings.
                const QString name = QStringLiteral("%1/proxies-%2-%3-%4.png").arg(outDir, layout, dark ? "dark" : "light").arg(width);
                if (image.isNull() || !image.save(name)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(name));
                    return 1;
                }
                std::printf("%s\n", qPrintable(name));
                // setParentItem() sets the visual parent, not an owner, so the page must be
                // deleted here, while its window still exists.
                delete root;
            }
    world().notices.reset();
    // Checked after the loop, so the images are there to look at even when warnings make the run
    // fail.
    if (screenshots::warningCount() > 0) {
        std::fprintf(stderr, "%d warnings while rendering\n", screenshots::warningCount());
        return 1;
    }
    return 0;
}

} // namespace views_proxies_screenshots
