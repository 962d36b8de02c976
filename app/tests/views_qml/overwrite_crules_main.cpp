// Qt Quick tests of the custom rules page and its rule sheet over a real database file in a
// temporary folder, the application's dialogs and a core that answers the profile's parsed
// configuration (proxies, rule sets, sub-rules). Motion is off; the English catalogue.

#include "custom_rules_world.h"

#include "l10n/app_localizations.h"
#include "l10n/locale.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/bridge/qml_values.h"
#include "providers/state/global_state.h"
#include "ui/kit/control_style.h"
#include "ui/kit/dialog_service.h"
#include "ui/kit/theme.h"

#include <QQmlEngine>
#include <QtQuickTest>

void registerAppLocalizationsForQml();

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace views_overwrite_crules {

namespace {

using namespace custom_rules_world;

World &world() {
    static World w;
    return w;
}

} // namespace

// Sets up the profile's stored custom groups and rules, and reads them back.
class Probe : public QObject {
    Q_OBJECT
public:
    // Replaces the custom data: rule lines and groups [{name, type}] (type as "URLTest").
    Q_INVOKABLE void setCustom(const QStringList &rules, const QVariantList &groups = {}) {
        QList<std::pair<QString, GroupType>> list;
        for (const QVariant &v : groups) {
            const QVariantMap map = v.toMap();
            list.append({map.value(QStringLiteral("name")).toString(),
                         enumTryFromName<GroupType>(map.value(QStringLiteral("type")).toString()).value_or(GroupType::Selector)});
        }
        world().setCustom(rules, list);
    }
    // The stored custom rules in their order, as configuration lines.
    Q_INVOKABLE QStringList storedRules() const {
        QStringList lines;
        for (const Rule &rule : await(world().db->rulesDao().queryProfileCustomRules(profileId).get()))
            lines.append(RuleExt::rawValue(rule));
        return lines;
    }
    // The stored rules' ids in their order.
    Q_INVOKABLE QStringList storedIds() const {
        QStringList ids;
        for (const Rule &rule : await(world().db->rulesDao().queryProfileCustomRules(profileId).get()))
            ids.append(QString::number(rule.id));
        return ids;
    }
    // The stored rule of an id as a map of its fields; empty when none.
    Q_INVOKABLE QVariantMap storedRule(const QString &id) const {
        for (const Rule &rule : await(world().db->rulesDao().queryProfileCustomRules(profileId).get()))
            if (QString::number(rule.id) == id)
                return recordToQml(rule);
        return {};
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        AppLocalizations::load(Locale{QStringLiteral("en")});
        registerAppLocalizationsForQml();
        registerStateBridgeTypes();
        world().start();
        globalState().setDialogs(&DialogService::instance());
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        installStateContainer(*engine, *world().container);
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<Probe>("CustomRulesTest", 1, 0, "Probe",
                                            [](QQmlEngine *, QJSEngine *) -> QObject * { return new Probe; });
    }
    void cleanupTestCase() { world().stop(); }
};

} // namespace views_overwrite_crules

QUICK_TEST_MAIN_WITH_SETUP(views_overwrite_crules, views_overwrite_crules::Setup)
#include "overwrite_crules_main.moc"
