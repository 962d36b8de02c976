// Qt Quick tests of the override list page and its rows over one container, with the edited group
// in a nested scope as the editing sheet holds it. Time is a fake clock the tests move; motion is
// off.

#include "app_test_env.h"
#include "common/clock.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/runtime.h"
#include "ui/kit/control_style.h"
#include "ui/views/overwrite/overwrite_stage.h"
#include "ui/kit/theme.h"

#include <QPointer>
#include <QQmlEngine>
#include <QtQuickTest>

// A namespace of its own: the Quick tests share one executable, compiled a batch at a time.
namespace overwrite_list_qml {

namespace {

Container &testContainer() {
    static Container container;
    return container;
}

// Moves time, opens an editing scope over a group and reads the group back.
class Fixture : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void advance(int ms) { fakeClock().advance(std::chrono::milliseconds(ms)); }
    // A new nested scope holding a group with these members (the previous one is dropped).
    Q_INVOKABLE QObject *openGroup(const QStringList &proxies) {
        delete _scope.data();
        ProxyGroup group;
        group.id = 1;
        group.name = QStringLiteral("Auto");
        group.proxies = QList<QString>(proxies.begin(), proxies.end());
        _scope = new StateScope(testContainer(), {proxyGroupProvider.seed(group)}, this);
        return _scope;
    }
    Q_INVOKABLE QStringList proxies() const {
        if (!_scope)
            return {};
        const auto proxies = _scope->container().read(proxyGroupProvider).proxies.value_or(QList<QString>{});
        return QStringList(proxies.begin(), proxies.end());
    }
    Q_INVOKABLE QStringList pendingTags() const {
        QStringList tags(pendingOverwriteStageTags().begin(), pendingOverwriteStageTags().end());
        tags.sort();
        return tags;
    }
    // Writes a selection cell from outside, as another part of the application could.
    Q_INVOKABLE void setSelection(const QString &key, const QStringList &ids) {
        testContainer().notifier(itemsProvider(key)).setValue(QSet<QString>(ids.begin(), ids.end()));
    }

private:
    QPointer<StateScope> _scope;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        setAppClock(&fakeClock());
        useApplicationStyle();
        Theme::instance().setMotionScale(0);
    }
    void qmlEngineAvailable(QQmlEngine *engine) {
        installStateContainer(*engine, testContainer());
        static bool registered = false;
        if (!std::exchange(registered, true)) {
            registerStateBridgeTypes();
            qmlRegisterSingletonType<Fixture>("OverwriteListTest", 1, 0, "Fixture",
                                              [](QQmlEngine *, QJSEngine *) -> QObject * { return new Fixture; });
        }
    }
};

} // namespace

} // namespace overwrite_list_qml

QUICK_TEST_MAIN_WITH_SETUP(overwrite_list_qml, overwrite_list_qml::Setup)
#include "overwrite_list_main.moc"
