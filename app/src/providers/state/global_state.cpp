/*
 * Keeps the process-wide state in one instance built on first use: write-once values, a pointer to
 * the state container, and replaceable ports to the interface. Reading a write-once value or the
 * container before it is set throws, while an unset port answers with a do-nothing default object.
 * Failures caught by safeRun arrive in reportFailure, which logs first and then shows the text
 * through the dialogs port. Log lines enter the container's log list only after setAttached has
 * run and while a container is set.
 */
#include "providers/state/global_state.h"

#include "common/common_print.h"
#include "profile_and_network/request.h"
#include "common/state_error.h"
#include "common/string_ext.h"
#include "l10n/app_localizations.h"
#include "l10n/user_facing_error.h"
#include "providers/container.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

namespace {

// A second set throws even when the value is equal, and the first value stays in place.
template <typename T>
void setOnce(std::optional<T> &slot, T value, const char *what) {
    if (slot)
        throw StateError(QStringLiteral("GlobalState.") + QLatin1String(what) + QStringLiteral(" is already set"));
    slot = std::move(value);
}

template <typename T>
const T &readSet(const std::optional<T> &slot, const char *what) {
    if (!slot)
        throw StateError(QStringLiteral("GlobalState.") + QLatin1String(what) + QStringLiteral(" is not set yet"));
    return *slot;
}

} // namespace

const QString &GlobalState::appEnv() const {
    return readSet(_appEnv, "appEnv");
}

void GlobalState::setAppEnv(QString env) {
    setOnce(_appEnv, std::move(env), "appEnv");
}

const PackageInfo &GlobalState::packageInfo() const {
    return readSet(_packageInfo, "packageInfo");
}

void GlobalState::setPackageInfo(PackageInfo info) {
    setOnce(_packageInfo, std::move(info), "packageInfo");
}

Container &GlobalState::container() const {
    if (!_container)
        throw StateError(QStringLiteral("GlobalState.container is not set yet"));
    return *_container;
}

// Only the address is kept, so the container must outlive its use through this object.
void GlobalState::setContainer(Container &container) {
    if (_container)
        throw StateError(QStringLiteral("GlobalState.container is already set"));
    _container = &container;
}

void GlobalState::setAttached() {
    _attached = true;
    // The container is looked up for each line, so the sink may be installed before setContainer;
    // until then lines skip the log list.
    commonPrint().setSink([this](const QString &line, LogLevel level) {
        if (!_container)
            return;
        Log log = Log::app(line);
        log.logLevel = level;
        _container->notifier(logsProvider).add(log);
    });
}

Dialogs &GlobalState::dialogs() const {
    // Spares callers a null check; passing null to the setter brings this default back.
    static Dialogs none;
    return _dialogs ? *_dialogs : none;
}

void GlobalState::setDialogs(Dialogs *dialogs) {
    _dialogs = dialogs;
}

WindowPort &GlobalState::windowPort() const {
    static WindowPort none;
    return _window ? *_window : none;
}

void GlobalState::setWindowPort(WindowPort *port) {
    _window = port;
}

TrayPort &GlobalState::trayPort() const {
    static TrayPort none;
    return _tray ? *_tray : none;
}

void GlobalState::setTrayPort(TrayPort *port) {
    _tray = port;
}

NavigationPort &GlobalState::navigationPort() const {
    static NavigationPort none;
    return _navigation ? *_navigation : none;
}

void GlobalState::setNavigationPort(NavigationPort *port) {
    _navigation = port;
}

CorePrivileges &GlobalState::privilegesPort() const {
    static CorePrivileges none;
    return _privileges ? *_privileges : none;
}

void GlobalState::setPrivilegesPort(CorePrivileges *port) {
    _privileges = port;
}

QString GlobalState::ua() const {
    // packageInfo() would throw before start-up has set it, so the optional is tested directly and
    // packageVersion() fills in.
    const QString fallback = defaultUserAgent(_packageInfo ? _packageInfo->version : packageVersion());
    if (!_container)
        return fallback;
    return StringExt::takeFirstValid(_container->read(patchDravoConfigProvider).globalUa, {fallback});
}

void GlobalState::reportFailure(const std::exception_ptr &error, const std::optional<QString> &title,
                                bool silence) const {
    const QString compact = compactError(error) + QStringLiteral(", ") + errorStack(error);
    commonPrint().log(title ? *title + QStringLiteral(" ===> ") + compact : compact, LogLevel::warning);
    const AppLocalizations &l10n = currentAppLocalizations();
    const QString text = userFacingErrorMessage(error, l10n);
    if (silence) {
        dialogs().showNotifier(text, MessageLevel::error);
        return;
    }
    // Nothing here waits for the user's answer, so safeRun can go on to its onEnd while the dialog
    // is open.
    detached(dialogs().showMessage(text, Dialogs::MessageOptions{.title = title ? *title : l10n.tip()}),
             QStringLiteral("showMessage"));
}

void GlobalState::startLoading(LoadingTag tag) const {
    container().notifier(loadingProvider(tag)).start();
}

void GlobalState::stopLoading(LoadingTag tag) const {
    detached(container().notifier(loadingProvider(tag)).stop(), QStringLiteral("Loading.stop"));
}

void GlobalState::resetForTest() {
    // Assigning a fresh object clears the flag but not the sink held by commonPrint, so the sink
    // goes first, while the flag still tells that one was installed.
    if (_attached)
        commonPrint().setSink({});
    *this = GlobalState();
}

GlobalState &globalState() {
    static GlobalState instance;
    return instance;
}

OSTREL_RECORD_INSTANTIATE(NavigationItem);
