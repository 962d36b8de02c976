/*
 * Wires the operating-system managers to the state container and the platform services, and runs
 * them as one ordered list. buildManagerStack fills a ManagerStack with named pairs of start and
 * stop functions; no manager exists until start walks the list, and stop walks back over the part
 * that was started. The window, tray, hot key and application-state managers reach the rest of the
 * application through callbacks, many of which look up a notifier in the container when called.
 * The two functions of an entry share their object through a slot, so the stack itself knows
 * nothing of the manager types.
 */
#include "application/manager_stack.h"

#include "common/async.h"
#include "common/clock.h"
#include "l10n/app_localization_delegate.h"
#include "manager/locale_manager.h"
#include "manager/app_state_manager.h"
#include "manager/connectivity_manager.h"
#include "manager/hotkey_manager.h"
#include "manager/permissions.h"
#include "manager/system_brightness.h"
#include "manager/system_dns.h"
#include "manager/system_proxy.h"
#include "manager/tray_manager.h"
#include "manager/window_manager.h"
#include "plugins/auto_launch.h"
#include "plugins/wifi_ssid_manager.h"
#include "providers/actions/common_action.h"
#include "providers/actions/core_action.h"
#include "providers/actions/setup_action.h"
#include "providers/actions/store_action.h"
#include "providers/actions/system_action.h"
#include "providers/container.h"
#include "providers/core_handler.h"
#include "providers/state/proxies_action.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/kit/render.h"
#include "ui/kit/theme.h"
#include "ui/kit/theme_cells.h"
#include "ui/kit/view_records.h"

#include <QClipboard>
#include <QGuiApplication>

// The list is built on the first call and the same object is returned from then on. Nothing here
// ties it to buildManagerStack, so adding, moving or renaming a manager means changing both: the
// twelve names stand in the order of the twelve add calls.
const QStringList &managerStackOrder() {
    static const QStringList order{
        QStringLiteral("AppEnvManager"),    QStringLiteral("LocaleManager"),       QStringLiteral("StatusManager"),
        QStringLiteral("ThemeManager"),     QStringLiteral("WindowManager"),       QStringLiteral("TrayManager"),
        QStringLiteral("HotKeyManager"),    QStringLiteral("ProxyManager"),        QStringLiteral("AppStateManager"),
        QStringLiteral("CoreManager"),      QStringLiteral("ConnectivityManager"), QStringLiteral("WindowHeaderContainer"),
    };
    return order;
}

// Destroying a stack that is still started stops its managers; after an explicit stop, _started is
// 0 and this call does nothing.
ManagerStack::~ManagerStack() { stop(); }

void ManagerStack::add(Entry entry) { _entries.push_back(std::move(entry)); }

// _started counts the entries already begun and is also the index of the next one, so a second
// call starts just the entries added since the first. A start function must not call add, because
// a growing vector would move the function while it runs.
void ManagerStack::start() {
    while (_started < _entries.size()) {
        const Entry &entry = _entries[_started];
        // Counted before the call, so an entry whose start throws is still stopped. If
        // ProxyManager at index 7 throws, _started is 8, the later four entries do not run, and
        // stop begins with index 7.
        ++_started;
        // The visual entries have empty functions, and calling an empty std::function throws.
        if (entry.start)
            entry.start();
    }
}

void ManagerStack::stop() {
    while (_started > 0) {
        // Lowered before the call, so a stop function that throws or calls stop again is not run
        // twice. At the end _started is 0, and start would begin again from the first entry.
        --_started;
        if (const auto &stop = _entries[_started].stop)
            stop();
    }
}

QStringList ManagerStack::names() const {
    QStringList names;
    for (const Entry &entry : _entries)
        names << entry.name;
    return names;
}

namespace {

// A manager object owned by its stack entry: made on start, stopped and destroyed on stop.
template <typename M>
struct Owned {
    // std::function needs copyable callables, so the lambdas cannot hold a unique_ptr themselves;
    // they copy the shared_ptr and meet at the same inner unique_ptr. That one is null before
    // start and again after stop. The slot lives as long as a lambda holds it, so the local Owned
    // variables in buildManagerStack may go out of scope on return.
    std::shared_ptr<std::unique_ptr<M>> slot = std::make_shared<std::unique_ptr<M>>();
};

void toggleRunning(Container &c) { c.notifier(commonActionProvider).toggleRunning(); }

// The exit's switch-off of the system proxy: queued behind the manager's pending updates, so a
// start still writing finishes first and the user's settings come back after it.
QCoro::Task<bool> stopSystemProxyForExit(std::shared_ptr<std::unique_ptr<ProxyManager>> slot) {
    SystemProxy *systemProxy = proxy();
    // With neither a manager nor a proxy service there is nothing to switch off, which counts as
    // success.
    if (!*slot && !systemProxy)
        co_return true;
    // Without a manager, as after its stop, the service is asked directly; the check above makes
    // systemProxy non-null on that branch. slot is taken by value, so the coroutine frame keeps it
    // alive while the task waits.
    QCoro::Task<bool> stopping = *slot ? (*slot)->stopForExit() : systemProxy->stopProxy();
    co_return co_await std::move(stopping);
}

} // namespace

// Only registers functions; the managers are made in ManagerStack::start. The lambdas keep the
// address of container and the window pointer, so both must outlive the stack, and the container
// also the handlers set in process-wide objects such as AppTray. The order of the add calls
// matters for shutdown too: ConnectivityManager and CoreManager are gone before AppStateManager
// and ProxyManager are stopped.
std::unique_ptr<ManagerStack> buildManagerStack(Container &container, WindowService *window,
                                                std::function<void(const QList<ConnectivityKind> &)> onConnectivityChanged) {
    auto stack = std::make_unique<ManagerStack>();
    Container *c = &container;

    // Visual: the environment ribbon is a QML item of the root view.
    stack->add({QStringLiteral("AppEnvManager"), {}, {}});

    // LocaleManager gets no start or stop call: constructing it is the whole start and destroying
    // it the whole stop. ThemeBinding and CoreManager are handled the same way.
    Owned<LocaleManager> locale;
    stack->add({QStringLiteral("LocaleManager"),
                [c, slot = locale.slot] {
                    *slot = std::make_unique<LocaleManager>(*c, AppLocalizationDelegate::instance());
                },
                [slot = locale.slot] { slot->reset(); }});

    // Visual: the status overlay lives in the root view's navigator host (the root navigator).
    stack->add({QStringLiteral("StatusManager"), {}, {}});

    // The theme follows the settings here; the root view's ThemeManager item reports the view size.
    Owned<ThemeBinding> theme;
    stack->add({QStringLiteral("ThemeManager"),
                [c, slot = theme.slot] { *slot = std::make_unique<ThemeBinding>(*c, Theme::instance(), QDBusConnection::sessionBus()); },
                [slot = theme.slot] { slot->reset(); }});

    Owned<WindowManager> windowManager;
    stack->add({QStringLiteral("WindowManager"),
                [c, window, slot = windowManager.slot] {
                    // Without a window service the slot stays null, and the entry counts as
                    // started although it did nothing.
                    if (!window)
                        return;
                    WindowManager::Hooks hooks{
                        .handleClose = [c] { return c->notifier(systemActionProvider).handleClose(); },
                        .handleExit = [c] { return c->notifier(systemActionProvider).handleExit(); },
                        .savePreferencesDebounce = [c] { c->notifier(storeActionProvider).savePreferencesDebounce(); },
                        .updateAutoLaunch = [](bool enabled) -> QCoro::Task<> {
                            // When autoLaunch() gives null, the task ends without doing anything.
                            // The lambda captures nothing and enabled is copied into the
                            // coroutine, so the task does not depend on the hooks staying alive.
                            if (AutoLaunch *launch = autoLaunch())
                                co_await launch->updateStatus(enabled);
                        },
                        .renderResume = [] { render().resume(); },
                        .renderPause = [] { render().pause(); },
                    };
                    *slot = std::make_unique<WindowManager>(*window, std::move(hooks), appClock());
                    (*slot)->start(*c);
                },
                [slot = windowManager.slot] {
                    // Null when there is no window service, or when start threw before the object
                    // was made. The second case is why the other entries check their slot as well.
                    if (*slot)
                        (*slot)->stop();
                    slot->reset();
                }});

    Owned<TrayManager> tray;
    stack->add({QStringLiteral("TrayManager"),
                [c, slot = tray.slot] {
                    AppTray &appTray = AppTray::instance();
                    // The actions are in place before TrayManager starts, so handlers exist by the
                    // time it runs. They return void, so the ones backed by a task pass it to
                    // detached instead of waiting for it.
                    appTray.setActions(TrayActions{
                        .showWindow = [] { detached(globalState().windowPort().show(), QStringLiteral("show window")); },
                        .toggleRunning = [c] { toggleRunning(*c); },
                        .updateSpeedStatistics = [c] { c->notifier(commonActionProvider).updateSpeedStatistics(); },
                        .changeMode = [c](Mode mode) { c->notifier(setupActionProvider).changeMode(mode); },
                        .changeProxy =
                            [c](QString group, QString proxy) {
                                detached(c->notifier(proxiesActionProvider).changeProxy(group, proxy),
                                         QStringLiteral("change proxy"));
                            },
                        .updateTun = [c] { c->notifier(systemActionProvider).updateTun(); },
                        .updateSystemProxy = [c] { c->notifier(systemActionProvider).updateSystemProxy(); },
                        .updateAutoLaunch = [c] { c->notifier(systemActionProvider).updateAutoLaunch(); },
                        .copyText =
                            [](QString text) {
                                if (QClipboard *clipboard = QGuiApplication::clipboard())
                                    clipboard->setText(text);
                            },
                        .exit = [c] { detached(c->notifier(systemActionProvider).handleExit(), QStringLiteral("exit")); },
                    });
                    // Unlike the actions above, updateTray and showWindow return their task, so
                    // TrayManager can wait for it.
                    TrayManager::Hooks hooks{
                        .updateTray = [c] { return c->notifier(systemActionProvider).updateTray(); },
                        .showWindow = [] { return globalState().windowPort().show(); },
                        .active = [] { render().active(); },
                    };
                    *slot = std::make_unique<TrayManager>(Tray::instance(), appTray, std::move(hooks));
                    (*slot)->start(*c);
                },
                [slot = tray.slot] {
                    if (*slot)
                        (*slot)->stop();
                    slot->reset();
                }});

    Owned<HotKeyManager> hotKeys;
    // The start function writes the connection and the stop function reads it, so they share it on
    // the heap. Before start it is a default Connection, which QObject::disconnect accepts and
    // answers with false.
    auto closeShortcut = std::make_shared<QMetaObject::Connection>();
    stack->add({QStringLiteral("HotKeyManager"),
                [c, slot = hotKeys.slot, closeShortcut] {
                    *slot = std::make_unique<HotKeyManager>([c](HotAction action) {
                        switch (action) {
                        case HotAction::start:
                            toggleRunning(*c);
                            break;
                        case HotAction::view:
                            detached(c->notifier(systemActionProvider).updateVisible(), QStringLiteral("toggle window"));
                            break;
                        case HotAction::mode:
                            c->notifier(commonActionProvider).updateMode();
                            break;
                        case HotAction::proxy:
                            c->notifier(systemActionProvider).updateSystemProxy();
                            break;
                        case HotAction::tun:
                            c->notifier(systemActionProvider).updateTun();
                            break;
                        }
                    });
                    (*slot)->start(*c);
                    // The in-window close shortcut (Ctrl+W) saves and hides, whatever minimise-on-exit says.
                    *closeShortcut = QObject::connect(&Intents::instance(), &Intents::closeWindowRequested, [c] {
                        detached(c->notifier(systemActionProvider).handleClose(false), QStringLiteral("close window"));
                    });
                },
                [slot = hotKeys.slot, closeShortcut] {
                    // The connection leads to a lambda without a receiver object, so destroying
                    // the manager would not remove it. It is cut first, so no close request comes
                    // through it while the manager is torn down.
                    QObject::disconnect(*closeShortcut);
                    if (*slot)
                        (*slot)->stop();
                    slot->reset();
                }});

    Owned<ProxyManager> proxyManager;
    stack->add({QStringLiteral("ProxyManager"),
                [c, slot = proxyManager.slot] {
                    *slot = std::make_unique<ProxyManager>(proxy());
                    (*slot)->start(*c);
                    // The stop function below does not clear this hook. If it is called after the
                    // slot was reset, stopSystemProxyForExit finds no manager and turns to the
                    // proxy service itself.
                    setSystemProxyExitStop([slot] { return stopSystemProxyForExit(slot); });
                },
                [slot = proxyManager.slot] {
                    if (*slot)
                        (*slot)->stop();
                    slot->reset();
                }});

    // AppStateManager receives a raw pointer to the brightness object in its hooks, so the
    // brightness object is made before it and destroyed after it.
    Owned<AppStateManager> appState;
    Owned<SystemBrightness> brightness;
    stack->add({QStringLiteral("AppStateManager"),
                [c, slot = appState.slot, brightnessSlot = brightness.slot] {
                    *brightnessSlot = std::make_unique<SystemBrightness>(QDBusConnection::sessionBus());
                    // The task is not awaited, so AppStateManager can start before it has
                    // finished.
                    detached((*brightnessSlot)->start(), QStringLiteral("follow the desktop brightness"));
                    // The listener callbacks read coreHandlerProvider at each call instead of
                    // keeping the handler, so they use the one that is current then.
                    AppStateManager::Hooks hooks{
                        .savePreferencesDebounce = [c] { c->notifier(storeActionProvider).savePreferencesDebounce(); },
                        .updateGroupsDebounce = [c] { c->notifier(proxiesActionProvider).updateGroupsDebounce(); },
                        .startNetworkCheck = [c] { c->notifier(networkDetectionProvider).startCheck(); },
                        .stopListener = [c] { return c->read(coreHandlerProvider)->stopListener(); },
                        .startListener = [c] { return c->read(coreHandlerProvider)->startListener(); },
                        .resumed =
                            [c] {
                                render().resume();
                                permissions().check(*c);
                            },
                        .tryCheckIp = [c] { c->notifier(setupActionProvider).tryCheckIp(); },
                        .dns = &systemDnsCoordinator(),
                        .brightness = brightnessSlot->get(),
                    };
                    *slot = std::make_unique<AppStateManager>(std::move(hooks));
                    (*slot)->start(*c);
                },
                [slot = appState.slot, brightnessSlot = brightness.slot] {
                    if (*slot)
                        (*slot)->stop();
                    slot->reset();
                    brightnessSlot->reset();
                }});

    Owned<CoreManager> core;
    stack->add({QStringLiteral("CoreManager"), [c, slot = core.slot] { *slot = std::make_unique<CoreManager>(*c); },
                [slot = core.slot] { slot->reset(); }});

    // The manager works on a reference to the source, so the source must live longer. Members are
    // destroyed in reverse order of declaration, which keeps this true even without the explicit
    // resets in the stop function.
    struct Connectivity {
        std::unique_ptr<SystemConnectivitySource> source;
        std::unique_ptr<ConnectivityManager> manager;
    };
    auto connectivity = std::make_shared<Connectivity>();
    stack->add({QStringLiteral("ConnectivityManager"),
                [c, connectivity, onConnectivityChanged] {
                    // The tunnel device name is read once, when the entry starts; nothing here
                    // passes on a later change of the setting.
                    connectivity->source =
                        std::make_unique<SystemConnectivitySource>(c->read(patchDravoConfigProvider).tun.device);
                    connectivity->manager = std::make_unique<ConnectivityManager>(
                        *connectivity->source, [] { return WifiSsidManager::instance().getSsid(); }, onConnectivityChanged);
                    connectivity->manager->start(*c);
                },
                [connectivity] {
                    // Null if making the source or the manager threw during start. The manager is
                    // stopped and released before the source it refers to.
                    if (connectivity->manager)
                        connectivity->manager->stop();
                    connectivity->manager.reset();
                    connectivity->source.reset();
                }});

    // Visual: the window header is a QML item of the root view.
    stack->add({QStringLiteral("WindowHeaderContainer"), {}, {}});
    return stack;
}
