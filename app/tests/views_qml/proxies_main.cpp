// Qt Quick tests of the proxies page over a real state container: a real database with one
// profile, groups as the core reports them and a core whose delay tests and provider updates the
// tests count. Time is a fake clock the tests move; motion is off.

#include "proxies_world.h"
#include "ui/kit/control_style.h"

#include "common/clock.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/cell_index.h"
#include "ui/kit/theme.h"

#include <QQmlEngine>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace proxies_qml {

using namespace proxies_world;

namespace {

// Lets the tests set the core's answers and look into the state.
class Probe : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { world().clock.advance(std::chrono::milliseconds(ms)); }
    // G: a selector, U: a url-test group, L: a load-balance group.
    Q_INVOKABLE void resetGroups() {
        Container &c = *world().container;
        c.notifier(groupsProvider).setValue({group("G", GroupType::Selector, {"A", "B", "C"}),
                                             group("U", GroupType::URLTest, {"A", "B"}),
                                             group("L", GroupType::LoadBalance, {"A", "B"})});
        c.notifier(providersProvider).setValue({});
        c.notifier(proxiesStyleSettingProvider).setValue(ProxiesStyleProps{});
        c.notifier(proxiesActionProvider).updateCurrentUnfoldSet({});
        world().notices->notices.clear();
        world().core.delayCalls = 0;
    }
    Q_INVOKABLE void setGroupNames(const QStringList &names) {
        QList<Group> groups;
        for (const QString &name : names)
            groups.append(group(name, GroupType::Selector, {"A"}));
        world().container->notifier(groupsProvider).setValue(groups);
    }
    // Adds a selector "Big" of `count` proxies P0, P1, ...
    Q_INVOKABLE void addBigGroup(int count) {
        QList<QString> names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("P%1").arg(i));
        QList<Group> groups = world().container->read(groupsProvider);
        groups.append(group("Big", GroupType::Selector, names));
        world().container->notifier(groupsProvider).setValue(groups);
    }
    Q_INVOKABLE void addProvider() {
        world().container->notifier(providersProvider).setValue({{.name = "subs", .type = "Proxy", .count = 2}});
    }
    Q_INVOKABLE QString stored(const QString &group) const {
        const std::optional<Profile> p = world().container->read(currentProfileProvider);
        return p ? p->selectedMap.value(group) : QString();
    }
    Q_INVOKABLE QString currentGroup() const {
        const std::optional<Profile> p = world().container->read(currentProfileProvider);
        return p && p->currentGroupName ? *p->currentGroupName : QString();
    }
    Q_INVOKABLE QString styleType() const { return enumName(world().container->read(proxiesStyleSettingProvider).type); }
    Q_INVOKABLE void setDelay(const QString &name, int ms) {
        world().container->notifier(proxiesActionProvider).setDelay(Delay{name, "http://default.test/", ms});
    }
    Q_INVOKABLE int delayCalls() const { return world().core.delayCalls; }
    Q_INVOKABLE int warnings() const {
        int n = 0;
        for (const auto &notice : world().notices->notices)
            n += notice.second == MessageLevel::warning ? 1 : 0;
        return n;
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
        registerStateBridgeTypes();
        world();
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        installStateContainer(*engine, *world().container);
        static bool registered = false;
        if (!std::exchange(registered, true))
            qmlRegisterSingletonType<Probe>("ProxiesTest", 1, 0, "Probe",
                                            [](QQmlEngine *, QJSEngine *) -> QObject * { return new Probe; });
    }
    void cleanupTestCase() {
        world().notices.reset();
        settleDatabase(*world().db); // the last choices' writes
    }
};

} // namespace

} // namespace proxies_qml

QUICK_TEST_MAIN_WITH_SETUP(proxies_qml, proxies_qml::Setup)
#include "proxies_main.moc"
