// Qt Quick tests of the dashboard over a real application container: the settings come from and
// go to the real preference store of a temporary home directory, the profiles live in its real
// database, and the core is a recording fake. Time is a fake clock the tests move; motion is off.

#include "app_test_env.h"
#include "database/preferences.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"
#include "providers/state/whmcs_session.h"
#include "ui/kit/dialog_service.h"

#include <QQmlEngine>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_dashboard {

namespace {

Config storedConfig(Preferences &store) {
    const std::optional<Json> json = store.getConfigMapNow();
    return json ? Config::realFromJson(*json) : Config{};
}

QStringList names(const QList<DashboardWidget> &widgets) {
    QStringList result;
    for (DashboardWidget w : widgets)
        result << enumName(w);
    return result;
}

// One container per test file: the application as it starts from the stored settings.
struct Session {
    std::unique_ptr<Container> container;
    CellSubscription<Config> saving;
    int configChanges = 0;
};
Session &session() {
    static Session s;
    return s;
}

void startSession() {
    Session &s = session();
    s.saving = {};
    s.container = createAppContainer(AppState{}, storedConfig(preferences()));
    s.container->read(commonActionProvider); // keeps the action alive for the view
    globalState().resetForTest();
    globalState().setContainer(*s.container);
    globalState().setDialogs(&DialogService::instance());
    // Every settings change is saved, debounced, as the running application does.
    s.saving = s.container->listen(configProvider, [](const Config *, const Config &) {
        ++session().configChanges;
        session().container->notifier(storeActionProvider).savePreferencesDebounce();
    });
}

} // namespace

// Lets the tests look into and change the application state.
class DashboardProbe : public QObject {
    Q_OBJECT
public:
    Container &c() const { return *session().container; }

    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
    Q_INVOKABLE QStringList widgets() const { return names(c().read(appSettingProvider).dashboardWidgets); }
    Q_INVOKABLE void setWidgets(const QStringList &list) {
        QList<DashboardWidget> widgets;
        for (const QString &name : list)
            widgets << enumFromName<DashboardWidget>(name);
        c().notifier(appSettingProvider).update([&](const AppSettingProps &a) {
            return a.copyWith([&](AppSettingProps &n) { n.dashboardWidgets = widgets; });
        });
    }
    // The dashboard an application started now from the preference file would show.
    Q_INVOKABLE QStringList restartedWidgets() const {
        Preferences fresh(Preferences::fileOptions(appPath().sharedPreferencesStorePaths()));
        auto restarted = createAppContainer(AppState{}, storedConfig(fresh));
        return names(restarted->read(dashboardStateProvider).dashboardWidgets);
    }
    Q_INVOKABLE int configChanges() const { return session().configChanges; }

    Q_INVOKABLE void setProfiles(int count) {
        c().notifier(profilesProvider).setAndReorder({});
        for (int i = 0; i < count; ++i) {
            Profile p;
            p.id = 100 + i;
            p.label = QStringLiteral("profile %1").arg(i);
            c().notifier(profilesProvider).put(p);
        }
    }
    Q_INVOKABLE bool isStart() const { return c().read(isStartProvider); }
    Q_INVOKABLE int coreCalls(const QString &call) const { return fakeCore().count(call); }
    Q_INVOKABLE void setCoreStatus(const QString &status) {
        c().notifier(coreStatusProvider).setValue(enumFromName<CoreStatus>(status));
    }
    Q_INVOKABLE void setRunTime(double ms) { c().notifier(runTimeProvider).setValue(qint64(ms)); }
    Q_INVOKABLE void setMode(const QString &mode) {
        c().notifier(patchDravoConfigProvider).update([&](const PatchDravoConfig &p) {
            return p.copyWith([&](PatchDravoConfig &n) { n.mode = enumFromName<Mode>(mode); });
        });
    }
    Q_INVOKABLE QString mode() const { return enumName(c().read(patchDravoConfigProvider).mode); }
    Q_INVOKABLE void setDetection(bool loading, const QString &ip, const QString &country) {
        NetworkDetectionState state;
        state.isLoading = loading;
        if (!ip.isEmpty())
            state.ipInfo = IpInfo{ip, country};
        c().notifier(networkDetectionProvider).setValue(state);
    }
    Q_INVOKABLE void setLocalIp(const QVariant &ip) {
        c().notifier(localIpProvider).setValue(ip.isValid() && !ip.isNull() ? std::optional<QString>(ip.toString()) : std::nullopt);
    }
    Q_INVOKABLE void addTraffic(double up, double down) {
        c().notifier(trafficsProvider).add(Traffic{up, down});
        c().notifier(totalTrafficProvider).update([&](const Traffic &t) { return Traffic{t.up + up, t.down + down}; });
    }
    // The TUN record and the network and VPN records as their JSON texts.
    Q_INVOKABLE QString tun() const { return QString::fromStdString(c().read(patchDravoConfigProvider).tun.toJson().dump()); }
    Q_INVOKABLE QString network() const { return QString::fromStdString(c().read(networkSettingProvider).toJson().dump()); }
    Q_INVOKABLE QString vpn() const { return QString::fromStdString(c().read(vpnSettingProvider).toJson().dump()); }
    Q_INVOKABLE void setTun(bool enable, const QString &stack, const QString &device) {
        c().notifier(patchDravoConfigProvider).update([&](const PatchDravoConfig &p) {
            return p.copyWith([&](PatchDravoConfig &n) {
                n.tun = n.tun.copyWith([&](Tun &t) {
                    t.enable = enable;
                    t.stack = enumFromName<TunStack>(stack);
                    t.device = device;
                    t.dnsHijack = {QStringLiteral("any:53"), QStringLiteral("tcp://any:53")};
                    t.routeAddress = {QStringLiteral("10.0.0.0/8")};
                });
            });
        });
    }
    // plans < 0: signed out; otherwise signed in with that many active plans.
    Q_INVOKABLE void setBillingPlans(int plans) {
        WhmcsSessionState state;
        if (plans >= 0) {
            state.status = WhmcsStatus::loggedIn;
            state.account = WhmcsAccount{.id = 7, .email = QStringLiteral("client@example.com"), .name = QStringLiteral("Client")};
            for (int i = 0; i < plans; ++i)
                state.services << WhmcsService{.id = 601 + i, .productName = QStringLiteral("Plan %1").arg(i + 1),
                                               .status = QStringLiteral("Active")};
        }
        c().notifier(whmcsSessionProvider).setValue(state);
    }
    Q_INVOKABLE void setAuthentication(bool enable) {
        c().notifier(networkSettingProvider).update([&](const NetworkProps &p) {
            return p.copyWith([&](NetworkProps &n) { n.authentication.enable = enable; });
        });
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        prepareAppTestEnvironment();
        qmlRegisterSingletonType<DashboardProbe>("DashboardTest", 1, 0, "Probe",
                                                 [](QQmlEngine *, QJSEngine *) -> QObject * { return new DashboardProbe; });
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        startSession();
        installStateContainer(*engine, *session().container);
    }
    void cleanupTestCase() {
        session().saving = {};
    }
};

} // namespace views_dashboard

QUICK_TEST_MAIN_WITH_SETUP(views_dashboard, views_dashboard::Setup)

#include "dashboard_main.moc"
