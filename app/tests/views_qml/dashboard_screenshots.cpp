// Renders the dashboard (out of and in edit mode, with the billing account signed in, under the
// dialog that asks to add a profile from a link, with the system proxy's sheet open: a bottom sheet
// in the mobile view, a side sheet in the desktop one; and with its bypass domains page opened from
// that sheet) and the billing-account page (signed out and in) in light and dark at the mobile and
// desktop widths, into PNG files under the build folder, from a seeded home directory (real
// preference store and database); fails when QML logs any warning.

#include "../screenshot_support.h"
#include "../core_handler_fake.h"
#include "common/app_path.h"
#include "common/clock.h"
#include "database/preferences.h"
#include "l10n/app_localization_delegate.h"
#include "l10n/app_localizations.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"
#include "providers/state/whmcs_session.h"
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
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

// A namespace of its own: the runners share one executable with the Quick tests.
namespace views_dashboard_screenshots {

namespace {
using screenshots::findByName;

void settle(FakeClock &clock, int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        clock.advance(std::chrono::milliseconds(50));
        QThread::msleep(15);
    }
}

// The core of the pictures answers its memory use.
class PictureCore : public FakeCoreHandler {
public:
    QCoro::Task<qint64> getMemory() override { co_return qint64(61) * 1024 * 1024; }
};

// A running proxy with some traffic, a public address and a local one.
void seed(Container &c) {
    Profile profile;
    profile.id = 1;
    profile.label = QStringLiteral("home");
    c.notifier(profilesProvider).put(profile);
    c.notifier(coreStatusProvider).setValue(CoreStatus::connected);
    c.notifier(runTimeProvider).setValue(qint64(3723000));
    c.notifier(localIpProvider).setValue(QStringLiteral("192.168.1.20"));
    c.notifier(networkDetectionProvider).setValue(NetworkDetectionState{false, IpInfo{QStringLiteral("203.0.113.7"), QStringLiteral("de")}});
    for (int i = 0; i < 30; ++i)
        c.notifier(trafficsProvider).add(Traffic{double((i * 7919) % 200000), double((i * 104729) % 900000)});
    c.notifier(totalTrafficProvider).setValue(Traffic{48.5 * 1024 * 1024, 1.7 * 1024 * 1024 * 1024});
    c.notifier(appSettingProvider).update([](const AppSettingProps &a) {
        return a.copyWith([](AppSettingProps &n) {
            n.dashboardWidgets = {DashboardWidget::networkSpeed, DashboardWidget::outboundModeV2, DashboardWidget::systemProxyButton,
                                  DashboardWidget::tunButton, DashboardWidget::outboundMode, DashboardWidget::networkDetection,
                                  DashboardWidget::trafficUsage, DashboardWidget::intranetIp, DashboardWidget::memoryInfo,
                                  DashboardWidget::whmcsLogin, DashboardWidget::startButton};
        });
    });
}
// The billing session signed out, or signed in with the sample account's plans.
void setBilling(Container &c, bool signedIn) {
    WhmcsSessionState state;
    if (signedIn) {
        const WhmcsServices sample = whmcsSampleServices();
        state.status = WhmcsStatus::loggedIn;
        state.account = sample.account;
        state.services = sample.services;
    }
    c.notifier(whmcsSessionProvider).setValue(state);
}

// Renders the component in a window of the width and writes it as <name>.png.
bool render(QQmlComponent &component, FakeClock &clock, bool dark, int width, const QString &file,
            const std::function<void(QQuickWindow &)> &prepare = {}) {
    Theme::instance().setSeed(QColor(0xD8, 0xC0, 0xC3), dark, static_cast<int>(DynamicSchemeVariant::content));
    const int height = width < 600 ? 1500 : 900;
    QQuickWindow window;
    window.resize(width, height);
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root)
        return false;
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(width, height));
    window.show();
    settle(clock);
    if (prepare)
        prepare(window);
    settle(clock, 30);
    const QImage image = window.grabWindow();
    const bool written = !image.isNull() && image.save(file);
    if (written)
        std::printf("%s\n", qPrintable(file));
    else
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
    Navigator::instance().popToFirst();
    settle(clock);
    delete root;
    settle(clock);
    return written;
}
} // namespace

OSTREL_GROUPED_MAIN(views_dashboard_screenshots) {
    screenshots::chooseBackend();
    QGuiApplication app(argc, argv);
    useApplicationStyle();
    screenshots::countWarnings();
    FakeClock clock;
    setAppClock(&clock);
    QTemporaryDir home;
    const QString path = home.path();
    setDirectoryQueries({[path]() -> QString { return path + QStringLiteral("/home"); }, [path] { return path; }, {}, {}});
    loadStartupLocale(QStringLiteral("en"));
    PictureCore core;
    setCoreHandler(&core);
    Theme::instance().setMotionScale(0);
    registerStateBridgeTypes();

    auto container = createAppContainer(AppState{}, Config{});
    globalState().setContainer(*container);
    globalState().setDialogs(&DialogService::instance());
    seed(*container);

    const QString outDir = QStringLiteral(OSTREL_BIN_DIR "/../screenshots");
    QDir().mkpath(outDir);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral(OSTREL_BIN_DIR));
    installStateContainer(engine, *container);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Ostrel.Widgets\nimport Ostrel.Views\n"
                      "NavigatorHost { initialPage: Component { DashboardView {} } }",
                      QUrl(QStringLiteral("qrc:/dashboard_screenshots.qml")));
    if (component.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQmlComponent billing(&engine);
    billing.setData("import QtQuick\nimport Ostrel.Widgets\nimport Ostrel.Views\n"
                    "NavigatorHost { initialPage: Component { WhmcsLoginView {} } }",
                    QUrl(QStringLiteral("qrc:/billing_screenshots.qml")));
    if (billing.isError()) {
        std::fprintf(stderr, "%s\n", qPrintable(billing.errorString()));
        return 1;
    }
    for (bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (int width : {500, 1000}) {
            // The dashboard with the account widget signed out, out of and in edit mode; then
            // with the account signed in.
            setBilling(*container, false);
            for (bool editing : {false, true}) {
                const QString name = QStringLiteral("%1/dashboard-%2-%3%4.png")
                                         .arg(outDir, theme)
                                         .arg(width)
                                         .arg(editing ? QStringLiteral("-edit") : QString());
                const bool written = render(component, clock, dark, width, name, [editing](QQuickWindow &window) {
                    if (editing)
                        if (QObject *page = findByName(window.contentItem(), QStringLiteral("dashboardView")))
                            QMetaObject::invokeMethod(page, "enterEdit");
                });
                if (!written)
                    return 1;
            }
            // A dialog over the dashboard, and the system proxy's sheet.
            const QString stem = QStringLiteral("%1/dashboard-%2-%3").arg(outDir, theme).arg(width);
            const bool dialog = render(component, clock, dark, width, stem + QStringLiteral("-dialog.png"), [](QQuickWindow &) {
                const AppLocalizations &l = AppLocalizations::instance();
                const QString url = QStringLiteral("https://sub.example.com/home");
                Navigator::instance().showDialog(QStringLiteral("message"),
                                                 {{QStringLiteral("title"), l.addProfile()},
                                                  {QStringLiteral("text"), l.createProfileFromUrlTip(url)},
                                                  {QStringLiteral("confirmText"), l.confirm()},
                                                  {QStringLiteral("cancelText"), l.cancel()}});
            });
            const bool sheet = render(component, clock, dark, width, stem + QStringLiteral("-system-proxy-sheet.png"), [](QQuickWindow &window) {
                if (QObject *card = findByName(window.contentItem(), QStringLiteral("systemProxyButton")))
                    QMetaObject::invokeMethod(card, "clicked");
            });
            // Its bypass domains page over it: grown out of the row in the mobile view, a page in
            // the desktop one.
            const bool page = render(component, clock, dark, width, stem + QStringLiteral("-system-proxy-bypass.png"), [&clock](QQuickWindow &window) {
                if (QObject *card = findByName(window.contentItem(), QStringLiteral("systemProxyButton")))
                    QMetaObject::invokeMethod(card, "clicked");
                settle(clock);
                if (QObject *row = findByName(window.contentItem(), QStringLiteral("bypassDomainItem")))
                    QMetaObject::invokeMethod(row, "activate");
            });
            if (!dialog || !sheet || !page)
                return 1;
            setBilling(*container, true);
            if (!render(component, clock, dark, width, QStringLiteral("%1/dashboard-%2-%3-account.png").arg(outDir, theme).arg(width)))
                return 1;
            // The billing page signed out and signed in.
            for (bool signedIn : {false, true}) {
                setBilling(*container, signedIn);
                const QString name = QStringLiteral("%1/billing-%2-%3-%4.png")
                                         .arg(outDir, theme)
                                         .arg(width)
                                         .arg(signedIn ? QStringLiteral("signed-in") : QStringLiteral("signed-out"));
                if (!render(billing, clock, dark, width, name))
                    return 1;
            }
        }
    }
    if (screenshots::warningCount() > 0) {
        std::fprintf(stderr, "%d QML warning(s)\n", screenshots::warningCount());
        return 1;
    }
    return 0;
}

} // namespace views_dashboard_screenshots
