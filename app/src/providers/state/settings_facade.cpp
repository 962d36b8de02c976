/*
 * Exposes single fields of the settings cells to QML as properties with a getter, a setter and a
 * change signal each. The facade keeps no setting of its own: getters read through one watcher
 * member per cell, and setters write to the cell, by changeField() for a field of a struct or by
 * setValue() where the cell holds a bare value. Enums and the profile id cross the border as text,
 * so their setters parse first; text that does not parse is logged by rejected() and leaves the
 * cell as it was. Optional settings have an empty form in QML, which the setters turn back into an
 * absent value.
 */
#include "providers/state/settings_facade.h"

#include "common/common_print.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/bridge/qml_values.h"

namespace {

// Finds the enum value whose name equals the text exactly. An unknown word, an empty text or a
// different case gives none rather than some default, so the calling setter can tell bad input
// from a real choice.
template <typename E>
std::optional<E> enumFromQml(const QString &name) {
    // indexOf() gives -1 when the name is not in the list, and this has to be caught before the
    // index is used below.
    const qsizetype index = enumNames<E>().indexOf(name);
    if (index < 0)
        return std::nullopt;
    // The position found among the names is used among the values, so enumNames() and enumValues()
    // must list the enum in the same order: a name at index 2 stands for the value at index 2.
    return enumValues<E>().at(index);
}

} // namespace

// Binds one watcher to each of the seven cells, then pairs each exposed field with its signal.
// Each lambda picks the field out of the cell's value in the same form as the getter returns it. A
// new property needs its line here as well as a getter and a setter; without the line its signal
// is not connected to the cell.
SettingsFacade::SettingsFacade(Container &container, QObject *parent)
    : QObject(parent), _container(container), _app(container, appSettingProvider), _theme(container, themeSettingProvider),
      _network(container, networkSettingProvider), _patch(container, patchDravoConfigProvider),
      _style(container, proxiesStyleSettingProvider), _overrideDns(container, overrideDnsProvider),
      _currentProfileId(container, currentProfileIdProvider) {
    // An absent locale and an empty text look the same here, as they do in locale(), because QML
    // sees both as an empty string.
    _app.field(this, [](const AppSettingProps &v) { return v.locale.value_or(QString()); }, &SettingsFacade::localeChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.minimizeOnExit; }, &SettingsFacade::minimizeOnExitChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.autoLaunch; }, &SettingsFacade::autoLaunchChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.silentLaunch; }, &SettingsFacade::silentLaunchChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.autoRun; }, &SettingsFacade::autoRunChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.autoCheckUpdate; }, &SettingsFacade::autoCheckUpdateChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.showTrayTitle; }, &SettingsFacade::showTrayTitleChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.onlyStatisticsProxy; }, &SettingsFacade::onlyStatisticsProxyChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.openLogs; }, &SettingsFacade::openLogsChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.closeConnections; }, &SettingsFacade::closeConnectionsChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.isAnimateToPage; }, &SettingsFacade::isAnimateToPageChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.showLabel; }, &SettingsFacade::showLabelChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.developerMode; }, &SettingsFacade::developerModeChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.disclaimerAccepted; }, &SettingsFacade::disclaimerAcceptedChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.hidden; }, &SettingsFacade::hiddenChanged);
    _app.field(this, [](const AppSettingProps &v) { return v.testUrl; }, &SettingsFacade::testUrlChanged);
    // Enum fields are watched by name, the text that QML reads, and not by their enum value.
    _theme.field(this, [](const ThemeProps &v) { return enumName(v.themeMode); }, &SettingsFacade::themeModeChanged);
    _theme.field(this, [](const ThemeProps &v) { return enumName(v.schemeVariant); }, &SettingsFacade::schemeVariantChanged);
    _theme.field(this, [](const ThemeProps &v) { return v.pureBlack; }, &SettingsFacade::pureBlackChanged);
    // An absent colour becomes an invalid QVariant, which QML sees as undefined; a present one
    // travels as a 64-bit integer.
    _theme.field(this, [](const ThemeProps &v) { return v.primaryColor ? QVariant::fromValue(*v.primaryColor) : QVariant(); }, &SettingsFacade::primaryColorChanged);
    _network.field(this, [](const NetworkProps &v) { return v.systemProxy; }, &SettingsFacade::systemProxyChanged);
    _network.field(this, [](const NetworkProps &v) { return v.autoSetSystemDns; }, &SettingsFacade::autoSetSystemDnsChanged);
    _network.field(this, [](const NetworkProps &v) { return v.appendSystemDns; }, &SettingsFacade::appendSystemDnsChanged);
    _network.field(this, [](const NetworkProps &v) { return enumName(v.routeMode); }, &SettingsFacade::routeModeChanged);
    _patch.field(this, [](const PatchDravoConfig &v) { return v.mixedPort; }, &SettingsFacade::mixedPortChanged);
    _patch.field(this, [](const PatchDravoConfig &v) { return enumName(v.mode); }, &SettingsFacade::modeChanged);
    _patch.field(this, [](const PatchDravoConfig &v) { return enumName(v.logLevel); }, &SettingsFacade::logLevelChanged);
    _patch.field(this, [](const PatchDravoConfig &v) { return v.ipv6; }, &SettingsFacade::ipv6Changed);
    _patch.field(this, [](const PatchDravoConfig &v) { return v.allowLan; }, &SettingsFacade::allowLanChanged);
    _patch.field(this, [](const PatchDravoConfig &v) { return v.unifiedDelay; }, &SettingsFacade::unifiedDelayChanged);
    _patch.field(this, [](const PatchDravoConfig &v) { return v.tcpConcurrent; }, &SettingsFacade::tcpConcurrentChanged);
    _patch.field(this, [](const PatchDravoConfig &v) { return enumName(v.findProcessMode); }, &SettingsFacade::findProcessModeChanged);
    // The flag sits one level deeper, in the tun part of the config, but is watched like a direct
    // field.
    _patch.field(this, [](const PatchDravoConfig &v) { return v.tun.enable; }, &SettingsFacade::tunEnableChanged);
    _style.field(this, [](const ProxiesStyleProps &v) { return enumName(v.type); }, &SettingsFacade::proxiesTypeChanged);
    _style.field(this, [](const ProxiesStyleProps &v) { return enumName(v.sortType); }, &SettingsFacade::proxiesSortTypeChanged);
    _style.field(this, [](const ProxiesStyleProps &v) { return enumName(v.layout); }, &SettingsFacade::proxiesLayoutChanged);
    _style.field(this, [](const ProxiesStyleProps &v) { return enumName(v.iconStyle); }, &SettingsFacade::proxiesIconStyleChanged);
    _style.field(this, [](const ProxiesStyleProps &v) { return enumName(v.cardType); }, &SettingsFacade::proxyCardTypeChanged);
    _overrideDns.field(this, [](const bool &v) { return v; }, &SettingsFacade::overrideDnsChanged);
    // The id is converted to the text that currentProfileId() returns, so signal and getter speak
    // of the same value.
    _currentProfileId.field(this, [](const std::optional<qint64> &v) { return idToQml(v); }, &SettingsFacade::currentProfileIdChanged);
}

// Shared ending of the setters that parse text: it logs a warning and changes nothing. The value
// is put in quotes so that an empty one stays visible, as in: ignored the value "" for mode.
void SettingsFacade::rejected(const QString &setting, const QString &value) const {
    commonPrint().log(QStringLiteral("Settings: ignored the value \"") + value + QStringLiteral("\" for ") + setting,
                      LogLevel::warning);
}

QString SettingsFacade::locale() const {
    const auto &v = _app.value();
    return v.locale.value_or(QString());
}

// Maps the empty text back to an absent locale, the reverse of what locale() does. Any other text
// is stored as it is, without a check that such a locale exists.
void SettingsFacade::setLocale(const QString &value) {
    // The second branch builds the optional explicitly because std::nullopt and a plain QString
    // have no common type for the conditional operator.
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.locale = value.isEmpty() ? std::nullopt : std::optional<QString>(value); });
}

bool SettingsFacade::minimizeOnExit() const {
    const auto &v = _app.value();
    return v.minimizeOnExit;
}

// Pattern of the plain setters: the lambda assigns one member of the cell's struct and leaves its
// neighbours alone. The facade stores nothing itself, so the getter gets the new value from the
// cell through the watcher.
void SettingsFacade::setMinimizeOnExit(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.minimizeOnExit = value; });
}

bool SettingsFacade::autoLaunch() const {
    const auto &v = _app.value();
    return v.autoLaunch;
}

void SettingsFacade::setAutoLaunch(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.autoLaunch = value; });
}

bool SettingsFacade::silentLaunch() const {
    const auto &v = _app.value();
    return v.silentLaunch;
}

void SettingsFacade::setSilentLaunch(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.silentLaunch = value; });
}

bool SettingsFacade::autoRun() const {
    const auto &v = _app.value();
    return v.autoRun;
}

void SettingsFacade::setAutoRun(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.autoRun = value; });
}

bool SettingsFacade::autoCheckUpdate() const {
    const auto &v = _app.value();
    return v.autoCheckUpdate;
}

void SettingsFacade::setAutoCheckUpdate(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.autoCheckUpdate = value; });
}

bool SettingsFacade::showTrayTitle() const {
    const auto &v = _app.value();
    return v.showTrayTitle;
}

// A bool needs no parsing, so this group of setters has no rejecting path and each call goes
// straight to the cell.
void SettingsFacade::setShowTrayTitle(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.showTrayTitle = value; });
}

bool SettingsFacade::onlyStatisticsProxy() const {
    const auto &v = _app.value();
    return v.onlyStatisticsProxy;
}

void SettingsFacade::setOnlyStatisticsProxy(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.onlyStatisticsProxy = value; });
}

bool SettingsFacade::openLogs() const {
    const auto &v = _app.value();
    return v.openLogs;
}

void SettingsFacade::setOpenLogs(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.openLogs = value; });
}

bool SettingsFacade::closeConnections() const {
    const auto &v = _app.value();
    return v.closeConnections;
}

void SettingsFacade::setCloseConnections(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.closeConnections = value; });
}

bool SettingsFacade::isAnimateToPage() const {
    const auto &v = _app.value();
    return v.isAnimateToPage;
}

// The property name repeats the field name, including its "is" prefix, so the setter and the
// signal carry the prefix as well.
void SettingsFacade::setIsAnimateToPage(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.isAnimateToPage = value; });
}

bool SettingsFacade::showLabel() const {
    const auto &v = _app.value();
    return v.showLabel;
}

void SettingsFacade::setShowLabel(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.showLabel = value; });
}

bool SettingsFacade::developerMode() const {
    const auto &v = _app.value();
    return v.developerMode;
}

void SettingsFacade::setDeveloperMode(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.developerMode = value; });
}

bool SettingsFacade::disclaimerAccepted() const {
    const auto &v = _app.value();
    return v.disclaimerAccepted;
}

void SettingsFacade::setDisclaimerAccepted(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.disclaimerAccepted = value; });
}

bool SettingsFacade::hidden() const {
    const auto &v = _app.value();
    return v.hidden;
}

void SettingsFacade::setHidden(bool value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.hidden = value; });
}

QString SettingsFacade::testUrl() const {
    const auto &v = _app.value();
    return v.testUrl;
}

// Stores the text as given. Unlike in setLocale(), an empty text has no special meaning here and
// is kept as an empty URL.
void SettingsFacade::setTestUrl(const QString &value) {
    changeField(appSettingProvider, [&](AppSettingProps &c) { c.testUrl = value; });
}

// Gives the enum as its name. setThemeMode() looks names up in enumNames(), so a name read here is
// meant to be accepted there unchanged.
QString SettingsFacade::themeMode() const {
    const auto &v = _theme.value();
    return enumName(v.themeMode);
}

// Pattern of the enum setters: parse, reject, or store. Nothing is written before the text is
// known to be a name of the enum, so a mistyped word in QML keeps the current choice and leaves a
// warning in the log.
void SettingsFacade::setThemeMode(const QString &value) {
    const std::optional<ThemeMode> parsed = enumFromQml<ThemeMode>(value);
    if (!parsed) {
        rejected(QStringLiteral("themeMode"), value);
        return;
    }
    // Reading *parsed is valid only because the empty case has returned above; keep that check in
    // front when changing this.
    changeField(themeSettingProvider, [&](ThemeProps &c) { c.themeMode = *parsed; });
}

QString SettingsFacade::schemeVariant() const {
    const auto &v = _theme.value();
    return enumName(v.schemeVariant);
}

void SettingsFacade::setSchemeVariant(const QString &value) {
    const std::optional<DynamicSchemeVariant> parsed = enumFromQml<DynamicSchemeVariant>(value);
    if (!parsed) {
        // The text passed here is the property name as QML knows it, so the log line points to the
        // binding that sent the value.
        rejected(QStringLiteral("schemeVariant"), value);
        return;
    }
    changeField(themeSettingProvider, [&](ThemeProps &c) { c.schemeVariant = *parsed; });
}

bool SettingsFacade::pureBlack() const {
    const auto &v = _theme.value();
    return v.pureBlack;
}

void SettingsFacade::setPureBlack(bool value) {
    changeField(themeSettingProvider, [&](ThemeProps &c) { c.pureBlack = value; });
}

// The result is a QVariant because a plain integer has no spare value for "no colour"; zero would
// be an ordinary number. QML code has to test for undefined before it uses the result as a number.
QVariant SettingsFacade::primaryColor() const {
    const auto &v = _theme.value();
    return v.primaryColor ? QVariant::fromValue(*v.primaryColor) : QVariant();
}

// Both undefined and null from QML arrive as a null QVariant and clear the colour. Anything else
// is read as a 64-bit integer: 4278190080, for example, is above the 32-bit limit of 2147483647
// and would not fit an int.
void SettingsFacade::setPrimaryColor(const QVariant &value) {
    changeField(themeSettingProvider, [&](ThemeProps &c) { c.primaryColor = value.isNull() ? std::nullopt : std::optional<qint64>(value.toLongLong()); });
}

bool SettingsFacade::systemProxy() const {
    const auto &v = _network.value();
    return v.systemProxy;
}

void SettingsFacade::setSystemProxy(bool value) {
    changeField(networkSettingProvider, [&](NetworkProps &c) { c.systemProxy = value; });
}

bool SettingsFacade::autoSetSystemDns() const {
    const auto &v = _network.value();
    return v.autoSetSystemDns;
}

// From here on the setters write to the network cell, so the theme and application settings are
// not touched by them.
void SettingsFacade::setAutoSetSystemDns(bool value) {
    changeField(networkSettingProvider, [&](NetworkProps &c) { c.autoSetSystemDns = value; });
}

bool SettingsFacade::appendSystemDns() const {
    const auto &v = _network.value();
    return v.appendSystemDns;
}

void SettingsFacade::setAppendSystemDns(bool value) {
    changeField(networkSettingProvider, [&](NetworkProps &c) { c.appendSystemDns = value; });
}

QString SettingsFacade::routeMode() const {
    const auto &v = _network.value();
    return enumName(v.routeMode);
}

// The allowed words are the names of RouteMode. Adding a value to that enum makes it settable here
// without a change to this method.
void SettingsFacade::setRouteMode(const QString &value) {
    const std::optional<RouteMode> parsed = enumFromQml<RouteMode>(value);
    if (!parsed) {
        rejected(QStringLiteral("routeMode"), value);
        return;
    }
    changeField(networkSettingProvider, [&](NetworkProps &c) { c.routeMode = *parsed; });
}

int SettingsFacade::mixedPort() const {
    const auto &v = _patch.value();
    return v.mixedPort;
}

// The number is stored as given. There is no rejecting path as in the enum setters, so the range
// has to be settled by the caller.
void SettingsFacade::setMixedPort(int value) {
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.mixedPort = value; });
}

QString SettingsFacade::mode() const {
    const auto &v = _patch.value();
    return enumName(v.mode);
}

// Rejects an unknown name before the cell is touched, because the cell holds a Mode and has no
// place for free text.
void SettingsFacade::setMode(const QString &value) {
    const std::optional<Mode> parsed = enumFromQml<Mode>(value);
    if (!parsed) {
        rejected(QStringLiteral("mode"), value);
        return;
    }
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.mode = *parsed; });
}

QString SettingsFacade::logLevel() const {
    const auto &v = _patch.value();
    return enumName(v.logLevel);
}

// Parses the same LogLevel enum that rejected() uses for its own warning, but the value set here
// only goes into the config cell; this method does not alter how the warning is logged.
void SettingsFacade::setLogLevel(const QString &value) {
    const std::optional<LogLevel> parsed = enumFromQml<LogLevel>(value);
    if (!parsed) {
        rejected(QStringLiteral("logLevel"), value);
        return;
    }
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.logLevel = *parsed; });
}

bool SettingsFacade::ipv6() const {
    const auto &v = _patch.value();
    return v.ipv6;
}

void SettingsFacade::setIpv6(bool value) {
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.ipv6 = value; });
}

bool SettingsFacade::allowLan() const {
    const auto &v = _patch.value();
    return v.allowLan;
}

void SettingsFacade::setAllowLan(bool value) {
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.allowLan = value; });
}

bool SettingsFacade::unifiedDelay() const {
    const auto &v = _patch.value();
    return v.unifiedDelay;
}

void SettingsFacade::setUnifiedDelay(bool value) {
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.unifiedDelay = value; });
}

bool SettingsFacade::tcpConcurrent() const {
    const auto &v = _patch.value();
    return v.tcpConcurrent;
}

void SettingsFacade::setTcpConcurrent(bool value) {
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.tcpConcurrent = value; });
}

QString SettingsFacade::findProcessMode() const {
    const auto &v = _patch.value();
    return enumName(v.findProcessMode);
}

void SettingsFacade::setFindProcessMode(const QString &value) {
    const std::optional<FindProcessMode> parsed = enumFromQml<FindProcessMode>(value);
    if (!parsed) {
        rejected(QStringLiteral("findProcessMode"), value);
        return;
    }
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.findProcessMode = *parsed; });
}

// Reads one flag of the nested tun settings; the other members of tun are not exposed by this
// facade.
bool SettingsFacade::tunEnable() const {
    const auto &v = _patch.value();
    return v.tun.enable;
}

// Assigns only the enable member inside tun. Replacing the whole tun object here would reset its
// other options each time the switch is used.
void SettingsFacade::setTunEnable(bool value) {
    changeField(patchDravoConfigProvider, [&](PatchDravoConfig &c) { c.tun.enable = value; });
}

// The style properties carry a prefix that the fields lack: proxiesType is the field type,
// proxiesSortType is sortType, and so on. Without the prefix a name such as type would say little
// on an object that holds many kinds of settings.
QString SettingsFacade::proxiesType() const {
    const auto &v = _style.value();
    return enumName(v.type);
}

// The warning names the property, proxiesType, and not the field, type, which helps when searching
// the QML code for the sender.
void SettingsFacade::setProxiesType(const QString &value) {
    const std::optional<ProxiesType> parsed = enumFromQml<ProxiesType>(value);
    if (!parsed) {
        rejected(QStringLiteral("proxiesType"), value);
        return;
    }
    changeField(proxiesStyleSettingProvider, [&](ProxiesStyleProps &c) { c.type = *parsed; });
}

QString SettingsFacade::proxiesSortType() const {
    const auto &v = _style.value();
    return enumName(v.sortType);
}

void SettingsFacade::setProxiesSortType(const QString &value) {
    const std::optional<ProxiesSortType> parsed = enumFromQml<ProxiesSortType>(value);
    if (!parsed) {
        rejected(QStringLiteral("proxiesSortType"), value);
        return;
    }
    changeField(proxiesStyleSettingProvider, [&](ProxiesStyleProps &c) { c.sortType = *parsed; });
}

QString SettingsFacade::proxiesLayout() const {
    const auto &v = _style.value();
    return enumName(v.layout);
}

// Only the layout member changes; type, sort order, icon style and card type share the struct and
// keep their values.
void SettingsFacade::setProxiesLayout(const QString &value) {
    const std::optional<ProxiesLayout> parsed = enumFromQml<ProxiesLayout>(value);
    if (!parsed) {
        rejected(QStringLiteral("proxiesLayout"), value);
        return;
    }
    changeField(proxiesStyleSettingProvider, [&](ProxiesStyleProps &c) { c.layout = *parsed; });
}

QString SettingsFacade::proxiesIconStyle() const {
    const auto &v = _style.value();
    return enumName(v.iconStyle);
}

void SettingsFacade::setProxiesIconStyle(const QString &value) {
    const std::optional<ProxiesIconStyle> parsed = enumFromQml<ProxiesIconStyle>(value);
    if (!parsed) {
        rejected(QStringLiteral("proxiesIconStyle"), value);
        return;
    }
    changeField(proxiesStyleSettingProvider, [&](ProxiesStyleProps &c) { c.iconStyle = *parsed; });
}

QString SettingsFacade::proxyCardType() const {
    const auto &v = _style.value();
    return enumName(v.cardType);
}

// The property prefix is proxy here, not proxies as in its neighbours, and the getter, setter,
// signal and log text all follow that spelling.
void SettingsFacade::setProxyCardType(const QString &value) {
    const std::optional<ProxyCardType> parsed = enumFromQml<ProxyCardType>(value);
    if (!parsed) {
        rejected(QStringLiteral("proxyCardType"), value);
        return;
    }
    changeField(proxiesStyleSettingProvider, [&](ProxiesStyleProps &c) { c.cardType = *parsed; });
}

// This cell holds a bare bool, not a struct, so the watched value is the property itself.
bool SettingsFacade::overrideDns() const {
    const auto &v = _overrideDns.value();
    return v;
}

// With no struct around the value there is no single field to edit, so the setter replaces the
// cell's whole value through its notifier.
void SettingsFacade::setOverrideDns(bool value) {
    _container.notifier(overrideDnsProvider).setValue(value);
}

// The id goes out as text because a JavaScript number is exact only up to 2^53, that is
// 9007199254740992, while a qint64 can be larger; a string keeps each digit.
QString SettingsFacade::currentProfileId() const {
    const auto &v = _currentProfileId.value();
    return idToQml(v);
}

// There are three outcomes: an empty text clears the selection, a readable id is stored, and other
// text is logged and ignored. Whether a profile with that id exists is not checked here.
void SettingsFacade::setCurrentProfileId(const QString &value) {
    // The empty text is handled before parsing so that clearing the selection does not depend on
    // how idFromQml() treats it and is not reported as a bad value.
    if (value.isEmpty()) {
        _container.notifier(currentProfileIdProvider).setValue(std::nullopt);
        return;
    }
    const std::optional<qint64> id = idFromQml(value);
    if (!id) {
        rejected(QStringLiteral("currentProfileId"), value);
        return;
    }
    // The optional is passed on as it is, since the cell has the same type; the check above makes
    // sure it holds an id, so bad input cannot clear the selection.
    _container.notifier(currentProfileIdProvider).setValue(id);
}

// Makes the facade known to QML as Settings in the module Ostrel.State 1.0. QML files import it by
// exactly these names, so a change here has to be made in them too. The call must come before the
// first QML document that imports the module is loaded.
void registerSettingsFacade() {
    registerStateFacade<SettingsFacade>("Ostrel.State", 1, 0, "Settings");
}
