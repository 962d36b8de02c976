/*
 * Wires state cells and desktop signals to the callbacks in Hooks, each of which may be left
 * empty. start() stores the container and makes the subscriptions; stop() undoes both and clears
 * the shared _mounted flag, which a callback postponed to a later frame tests before it runs.
 * Suspend changes take a longer way: onSuspend() hands them to the debouncer, which starts a
 * coroutine that awaits the listener hook and then calls add() on checkIpNumProvider.
 */
#include "manager/app_state_manager.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/debouncer.h"
#include "enum/enum.h"
#include "manager/system_brightness.h"
#include "manager/system_dns.h"
#include "providers/actions/theme_action.h"
#include "providers/container.h"
#include "providers/state/derived_cells.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QGuiApplication>

#include <algorithm>

namespace {

// Parameters by value: the debounced function that starts it does not outlive its call.
QCoro::Task<> suspendReaction(bool suspended, std::function<QCoro::Task<bool>()> stopListener,
                              std::function<QCoro::Task<bool>()> startListener, Container *container) {
    // An empty hook is skipped, yet the add() below still runs. It comes after the await, so that
    // cell changes only once the listener call has completed; a hook that throws skips it.
    if (suspended && stopListener)
        co_await stopListener();
    else if (!suspended && startListener)
        co_await startListener();
    container->notifier(checkIpNumProvider).add();
}

} // namespace

AppStateManager::AppStateManager(Hooks hooks, QObject *parent) : QObject(parent), _hooks(std::move(hooks)) {}

AppStateManager::~AppStateManager() { stop(); }

void AppStateManager::start(Container &container) {
    _container = &container;
    *_mounted = true;
    // Under a plain QCoreApplication the cast gives null and application states are not followed.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &AppStateManager::onApplicationState);
    if (SystemBrightness *brightness = _hooks.brightness) {
        _brightnessConnection = connect(brightness, &SystemBrightness::changed, this, [this] {
            if (_container)
                _container->notifier(themeActionProvider).updateBrightness();
        });
    }
    _cells.listen(container, checkIpProvider, [this](const std::tuple<int, bool, bool> *, const std::tuple<int, bool, bool> &next) {
        if (std::get<1>(next) && std::get<2>(next) && _hooks.startNetworkCheck)
            _hooks.startNetworkCheck();
    });
    _cells.listen(container, configProvider, [this](const Config *, const Config &) {
        if (_hooks.savePreferencesDebounce)
            _hooks.savePreferencesDebounce();
    });
    _cells.listen(container, needUpdateGroupsProvider, [this](const auto *, const auto &) {
        if (_hooks.updateGroupsDebounce)
            _hooks.updateGroupsDebounce();
    });
    _cells.listen(container, suspendProvider, [this](const bool *, const bool &next) { onSuspend(next); });
    if (SystemDnsCoordinator *dns = _hooks.dns) {
        // The final true fires the callback at once with the current value, so DNS is synced from
        // the start; the subscriptions above wait for a first change.
        _cells.listen(
            container, shouldPatchSystemDnsProvider,
            [dns](const bool *, const bool &next) { detached(dns->sync(next), QStringLiteral("sync system DNS")); }, true);
    }
}

// A second call finds nothing left to undo, which lets the destructor follow an explicit stop.
void AppStateManager::stop() {
    *_mounted = false;
    _cells.clear();
    _container = nullptr;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->disconnect(this);
    QObject::disconnect(_brightnessConnection);
}

void AppStateManager::onSuspend(bool suspended) {
    // Changes are dropped, not postponed, while isStartProvider reads false.
    if (!_container || !_container->read(isStartProvider))
        return;
    // The lambda captures these copies instead of this, so a debounced call that fires later does
    // not touch the manager.
    Container *container = _container;
    auto stopListener = _hooks.stopListener;
    auto startListener = _hooks.startListener;
    // A burst of changes starts or stops the listeners once, with the last value.
    debouncer().call(FunctionTag::suspend,
                     [=] { return suspendReaction(suspended, stopListener, startListener, container); });
}

void AppStateManager::onApplicationState(Qt::ApplicationState state) {
    commonPrint().log(QStringLiteral("application state: ") + QString::number(int(state)));
    if (state != Qt::ApplicationActive)
        return;
    if (_hooks.resumed)
        _hooks.resumed();
    if (_hooks.tryCheckIp) {
        // The flag is captured by shared pointer, so it can still be read after the manager is
        // destroyed; false then skips the check.
        runAfterNextFrame([mounted = _mounted, check = _hooks.tryCheckIp] {
            if (*mounted)
                check();
        });
    }
}

QString AppEnvRules::ribbonText(const QString &appEnv) {
    // "beta" gives "BETA"; "release" matches only in lower case.
    return appEnv.isEmpty() || appEnv == QLatin1String("release") ? QString() : appEnv.toUpper();
}
