// Qt Quick tests of the billing-account page over a real application container (settings in the
// real preference store of a temporary home directory) signing in to a local portal on loopback.
// The wall clock is a fake one, so the plans' days left are fixed.

#include "app_test_env.h"
#include "../whmcs_portal.h"
#include "database/preferences.h"
#include "providers/state/cell_index.h"
#include "providers/state/global_state.h"
#include "providers/state/whmcs_session.h"
#include "ui/kit/dialog_service.h"

#include <QQmlEngine>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_billing {

namespace {

std::unique_ptr<Portal> &portal() {
    static std::unique_ptr<Portal> p;
    return p;
}

std::unique_ptr<Container> &container() {
    static std::unique_ptr<Container> c;
    return c;
}

const QString kEmail = QStringLiteral("client@example.com");
const QString kPassword = QStringLiteral("s3cret-pass");

// A plan as the portal sends it, due the given number of days after the fake clock's today.
Json plan(qint64 id, const QString &name, const QString &status, qint64 used, qint64 limit, int dueInDays) {
    Json p = service(id, name, status, portal()->subscription(name.toLower()));
    p["username"] = "user-" + std::to_string(id);
    p["uuid"] = "uuid-" + std::to_string(id);
    p["billingCycle"] = "Monthly";
    p["nextDueDate"] = fakeClock().now().toLocalTime().date().addDays(dueInDays).toString(Qt::ISODate).toStdString();
    p["traffic"] = {{"used", used}, {"limit", limit}, {"enabled", true}, {"limitKnown", limit > 0}};
    return p;
}

} // namespace

// Lets the tests set up the portal and look into the application state.
class BillingProbe : public QObject {
    Q_OBJECT
public:
    Container &c() const { return *container(); }

    // A fresh portal with one account of three plans, one of them cancelled; signed out.
    Q_INVOKABLE void reset() {
        c().notifier(whmcsSessionProvider).logout();
        portal() = std::make_unique<Portal>();
        const qint64 gib = qint64(1) << 30;
        portal()->accounts.insert(kEmail, Account{kPassword, Json::array({
            plan(501, QStringLiteral("Basic"), QStringLiteral("Active"), 30 * gib, 100 * gib, 20),
            plan(502, QStringLiteral("Old"), QStringLiteral("Cancelled"), 0, gib, 3),
            plan(503, QStringLiteral("Pro"), QStringLiteral("active"), 95 * gib, 100 * gib, 5),
        })});
        c().notifier(whmcsServerUrlProvider).setValue(portal()->address());
        c().notifier(whmcsSampleEnabledProvider).setValue(false);
        c().notifier(appSettingProvider).update([](const AppSettingProps &a) {
            return a.copyWith([](AppSettingProps &n) {
                n.whmcsEmail.clear();
                n.whmcsActiveServiceId = 0;
            });
        });
    }
    Q_INVOKABLE void setViewSize(double width, double height) {
        c().notifier(viewSizeProvider).setValue(QSizeF(width, height));
    }
    // The session of a process started afresh: nothing in memory, the settings as stored.
    Q_INVOKABLE void forgetSession() { c().notifier(whmcsSessionProvider).setValue(WhmcsSessionState{}); }
    Q_INVOKABLE QString email() const { return kEmail; }
    Q_INVOKABLE QString password() const { return kPassword; }
    Q_INVOKABLE QStringList requests() const { return portal()->requests; }
    Q_INVOKABLE void setServerUrl(const QString &url) { c().notifier(whmcsServerUrlProvider).setValue(url); }
    Q_INVOKABLE void setSampleEnabled(bool on) { c().notifier(whmcsSampleEnabledProvider).setValue(on); }
    Q_INVOKABLE QString status() const { return enumName(c().read(whmcsSessionProvider).status); }
    Q_INVOKABLE QString activeServiceId() const { return QString::number(c().read(appSettingProvider).whmcsActiveServiceId); }
    Q_INVOKABLE QString storedEmail() const { return c().read(appSettingProvider).whmcsEmail; }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        prepareAppTestEnvironment();
        qmlRegisterSingletonType<BillingProbe>("BillingTest", 1, 0, "Probe",
                                               [](QQmlEngine *, QJSEngine *) -> QObject * { return new BillingProbe; });
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        container() = createAppContainer(AppState{}, Config{});
        globalState().resetForTest();
        globalState().setContainer(*container());
        globalState().setDialogs(&DialogService::instance());
        installStateContainer(*engine, *container());
    }
    void cleanupTestCase() { portal().reset(); }
};

} // namespace views_billing

QUICK_TEST_MAIN_WITH_SETUP(views_billing, views_billing::Setup)

#include "billing_main.moc"
