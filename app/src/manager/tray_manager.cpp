/*
 * Turns application state into a tray item, and tray events back into application actions. AppTray
 * builds a complete spec (icon, tooltip, menu) from a TrayState, hands it to the tray and then
 * sets the title. TrayManager keeps the last values it was notified of and asks for work only when
 * a new one differs: state and language changes go through the updateTray hook, title changes
 * straight to AppTray::updateTitle. After AppTray::shutdown has begun, updates that start later
 * return without touching the tray.
 */
#include "manager/tray_manager.h"

#include "common/common_print.h"
#include "common/errors.h"
#include "l10n/app_localizations.h"
#include "providers/state/derived_cells.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Copies the function and its arguments into the closure, so an entry keeps the action it was
// built with and a later setActions takes effect only in the next menu built. The argument types
// are deduced from both the function and the values, so the two must match exactly.
template <typename... A>
std::function<void()> bind(const std::function<void(A...)> &fn, A... args) {
    return [fn, args...] {
        if (fn)
            fn(args...);
    };
}

} // namespace

AppTray::AppTray(Tray &tray, TrayActions actions) : _tray(tray), _actions(std::move(actions)) {}

AppTray &AppTray::instance() {
    // Allocated once and not deleted, so no destructor runs for it while other static objects are
    // being destroyed at exit.
    static AppTray *tray = new AppTray(Tray::instance(), {});
    return *tray;
}

QString AppTray::getTrayIcon(bool isStart, bool tunEnable) {
    // Stopped gives 1 whatever tunEnable says; running gives 2, or 3 with tunEnable set.
    const int n = !isStart ? 1 : (tunEnable ? 3 : 2);
    return QStringLiteral("assets/images/tray/unix/status_%1.png").arg(n);
}

std::vector<TrayMenuItem> AppTray::buildMenu(Container &container, const TrayState &state) const {
    const AppLocalizations &l10n = currentAppLocalizations();
    const TrayActions &a = _actions;
    std::vector<TrayMenuItem> menu;
    menu.push_back(TrayMenuItem::action(l10n.show(), bind(a.showWindow)));
    // This box stays unchecked in both states; the label alone tells whether a click starts or
    // stops.
    menu.push_back(TrayMenuItem::checkbox(state.isStart ? l10n.stop() : l10n.start(), false, bind(a.toggleRunning)));
    menu.push_back(TrayMenuItem::checkbox(l10n.speedStatistics(), state.showTrayTitle, bind(a.updateSpeedStatistics)));
    menu.push_back(TrayMenuItem::separator());
    const std::pair<Mode, QString> modes[] = {{Mode::rule, l10n.rule()}, {Mode::global, l10n.global()}, {Mode::direct, l10n.direct()}};
    for (const auto &[mode, label] : modes)
        menu.push_back(TrayMenuItem::checkbox(label, state.mode == mode, bind(a.changeMode, mode)));
    menu.push_back(TrayMenuItem::separator());
    for (const Group &group : state.groups) {
        // What the group really uses: the core's pick for url-test and fallback groups.
        const std::optional<QString> selected = container.read(selectedProxyNameProvider(group.name));
        std::vector<TrayMenuItem> proxies;
        // The comparison is by name, and a group without a selection compares unequal to each
        // proxy, so nothing in it is checked.
        for (const Proxy &proxy : group.all)
            proxies.push_back(TrayMenuItem::checkbox(proxy.name, selected == proxy.name, bind(a.changeProxy, group.name, proxy.name)));
        menu.push_back(TrayMenuItem::submenu(group.name, std::move(proxies)));
    }
    // Closes the block of groups. Without groups the separator after the modes is already the last
    // entry, and another would stand right beside it.
    if (!state.groups.isEmpty())
        menu.push_back(TrayMenuItem::separator());
    if (state.isStart) {
        menu.push_back(TrayMenuItem::checkbox(l10n.tun(), state.tunEnable, bind(a.updateTun)));
        menu.push_back(TrayMenuItem::checkbox(l10n.systemProxy(), state.systemProxy, bind(a.updateSystemProxy)));
        menu.push_back(TrayMenuItem::separator());
    }
    menu.push_back(TrayMenuItem::checkbox(l10n.autoLaunch(), state.autoLaunch, bind(a.updateAutoLaunch)));
    // The port is fixed when the menu is built, so a changed port reaches the copied text only
    // through a rebuild.
    const QString envVar = QStringLiteral("export all_proxy=http://127.0.0.1:%1").arg(state.port);
    // Not made with bind, because an unset copyText has a fallback here: the Qt clipboard.
    menu.push_back(TrayMenuItem::action(l10n.copyEnvVar(), [copy = a.copyText, envVar] {
        if (copy)
            copy(envVar);
        else if (QGuiApplication::clipboard())
            QGuiApplication::clipboard()->setText(envVar);
    }));
    menu.push_back(TrayMenuItem::separator());
    menu.push_back(TrayMenuItem::action(l10n.exit(), bind(a.exit)));
    return menu;
}

// Kept out of the coroutines: GCC 12 mishandles brace-built temporaries inside them.
TraySpec AppTray::buildSpec(Container &container, const TrayState &state) const {
    TrayIcon icon;
    icon.asset = getTrayIcon(state.isStart, state.tunEnable);
    icon.isTemplate = false;
    icon.size = 18;
    TraySpec spec;
    spec.icon = icon;
    spec.toolTip = QStringLiteral("Kyv Access");
    spec.menu = buildMenu(container, state);
    return spec;
}

QCoro::Task<> AppTray::update(Container &container, Traffic traffic, TrayState state) {
    if (_closed)
        co_return;
    // The container is used only here, before the first suspension, so the reference need not
    // outlive the wait. Traffic and state are taken by value because they are needed after it.
    TraySpec spec = buildSpec(container, state);
    co_await _tray.show(std::move(spec));
    // updateTitle tests _closed again, which covers a shutdown that began while show was pending.
    co_await updateTitle(state.showTrayTitle, traffic);
}

QCoro::Task<> AppTray::updateTitle(bool showTrayTitle, Traffic traffic) {
    if (_closed)
        co_return;
    QString title = showTrayTitle ? TrafficExt::trayTitle(traffic) : QString();
    co_await _tray.setTitle(std::move(title));
}

QCoro::Task<> AppTray::shutdown() {
    // Set before the wait, so that an update starting while the item is being hidden already
    // returns early.
    _closed = true;
    co_await _tray.hide();
}

TrayManager::TrayManager(Tray &tray, AppTray &appTray, Hooks hooks)
    : _tray(tray), _appTray(appTray), _hooks(std::move(hooks)) {}

void TrayManager::start(Container &container) {
    _events = _tray.events().listen([this](const TrayEvent &event) { onEvent(event); });
    // The current values are stored before listening, so the first notification is compared with a
    // real baseline instead of counting as a change.
    _trayState = container.read(trayStateProvider);
    _locale = container.read(loadedLocaleProvider);
    _titleState = container.read(trayTitleStateProvider);
    _cells.listen(container, trayStateProvider, [this](const TrayState *, const TrayState &next) { onTrayState(next); });
    _cells.listen(container, loadedLocaleProvider,
                  [this](const std::optional<Locale> *, const std::optional<Locale> &next) { onLocale(next); });
    _cells.listen(container, trayTitleStateProvider,
                  [this](const TrayTitleState *, const TrayTitleState &next) { onTrayTitleState(next); });
}

void TrayManager::stop() {
    _events.cancel();
    _cells.clear();
}

void TrayManager::onTrayState(const TrayState &state) {
    if (_trayState == state)
        return;
    // Stored before the hook runs, so a state that arrives during the update is compared with this
    // one.
    _trayState = state;
    if (_hooks.updateTray)
        watch(_hooks.updateTray());
}

void TrayManager::onLocale(const std::optional<Locale> &locale) {
    // The new value is stored even when the change is then ignored: going from none to English
    // updates nothing, but English becomes the baseline, and a later switch to Chinese rebuilds
    // the labels.
    const std::optional<Locale> previous = std::exchange(_locale, locale);
    // The first load after start is not a switch; only a change between two loaded locales is.
    if (!previous || !locale || *previous == *locale)
        return;
    if (_hooks.updateTray)
        watch(_hooks.updateTray());
}

void TrayManager::onTrayTitleState(const TrayTitleState &state) {
    if (_titleState == state)
        return;
    _titleState = state;
    watch(_appTray.updateTitle(state.showTrayTitle, state.traffic));
}

void TrayManager::onEvent(TrayEvent event) {
    switch (event) {
    case TrayEvent::iconActivated:
        if (_hooks.showWindow)
            watch(_hooks.showWindow());
        break;
    case TrayEvent::menuRequested:
        watch(_tray.openMenu());
        break;
    case TrayEvent::menuItemSelected:
        if (_hooks.active)
            _hooks.active();
        break;
    }
}

void TrayManager::watch(QCoro::Task<> &&task) {
    // The task is passed as a parameter, not captured: parameters live in the coroutine frame,
    // while captures would die with the temporary lambda at the end of this statement, possibly
    // before the task completes. Nobody awaits the result, so an exception has to be caught and
    // logged here.
    [](QCoro::Task<> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            commonPrint().log(QStringLiteral("Tray operation failed: ") + compactError(std::current_exception()), LogLevel::error);
        }
    }(std::move(task));
}
