/*
 * Describes the settings as nested value records, where the member initialisers hold the defaults
 * and the OSTREL_RECORD list names the fields that take part in JSON. Decoding starts at
 * Config::realFromJson and runs down into the nested records. App settings and theme have their
 * own recovering readers, as has the dashboard list inside the app settings; damage in the other
 * parts fails the whole load. A new setting therefore needs a member with a sensible default and
 * an entry in its record list.
 */
#pragma once

// The settings tree: every user setting, stored as one JSON object under the preference key
// "config". Damaged app-settings, theme and dashboard parts fall back to their defaults alone.

#include "enum/enum.h"
#include "models/patch_dravo_config.h"
#include "models/record.h"

#include <QSizeF>

// The interface toolkit's theme mode and colour-scheme variant, stored by name.
OSTREL_ENUM(ThemeMode, system, light, dark)
OSTREL_ENUM(DynamicSchemeVariant, tonalSpot, fidelity, monochrome, neutral, vibrant, expressive, content, rainbow,
            fruitSalad)

struct HotKeyAction {
    // The field is required in the record, so this initialiser serves only objects built in code.
    HotAction action = HotAction::start;
    // Absent when no key is recorded for the action, which keeps 0 from having a special meaning.
    std::optional<qint64> key;
    // A set, so a modifier counts once however often it is added.
    OrderedSet<KeyboardModifier> modifiers;

    OSTREL_RECORD(HotKeyAction,
                  OSTREL_FIELD(action).required(),
                  OSTREL_FIELD(key),
                  OSTREL_FIELD(modifiers))
};
OSTREL_RECORD_EXTERN(HotKeyAction);

namespace app_settings_defaults {
// A public address answering HTTP 204, for delay tests.
inline const QString testUrl = QStringLiteral("https://www.gstatic.com/generate_204");
// A function rather than a constant: the list is built on the first call, so it is ready for
// initialisers that run before main, whatever order the source files are initialised in.
const QList<DashboardWidget> &dashboardWidgets();
} // namespace app_settings_defaults

// Reads a stored dashboard list; a damaged list gives the defaults (with the warning), and the
// start button is always in the result, appended last when missing.
QList<DashboardWidget> dashboardWidgetsSafeFormJson(const Json &json);

// General application preferences. A decode failure in one of them resets the whole group, because
// safeFromJson then returns a default object; the rest of Config is not affected.
struct AppSettingProps {
    std::optional<QString> locale;
    // The namespace is needed here, as a bare dashboardWidgets would name this member itself. The
    // default list already ends with the start button, so it meets the rule that the reader
    // enforces.
    QList<DashboardWidget> dashboardWidgets = app_settings_defaults::dashboardWidgets();
    bool onlyStatisticsProxy = false;
    bool showNotificationStopAction = true;
    bool autoLaunch = false;
    bool silentLaunch = false;
    bool autoRun = false;
    bool openLogs = false;
    bool closeConnections = true;
    QString testUrl = app_settings_defaults::testUrl;
    bool isAnimateToPage = true;
    bool autoCheckUpdate = true;
    bool showLabel = false;
    // A reset after damaged app settings also returns this to false, so an earlier acceptance is
    // forgotten with the other values.
    bool disclaimerAccepted = false;
    bool crashlyticsTip = false;
    bool crashlytics = false;
    bool minimizeOnExit = true;
    bool hidden = false;
    bool developerMode = false;
    RestoreStrategy restoreStrategy = RestoreStrategy::compatible;
    bool showTrayTitle = true;
    // Starts as true, so a reset after damage turns the check back on even if it had been switched
    // off.
    bool checkCertificate = true;
    QString customUserAgent;
    QString whmcsEmail;
    // Marked storedSecret() in the record, as is whmcsApiKey; keep the mark when the field is
    // renamed or moved.
    QString whmcsPassword;
    bool whmcsSavePassword = false;
    QString whmcsApiKey;
    QString whmcsCache;
    // Starts at 0 and has no absent state, unlike the optional currentProfileId in Config; the
    // same holds for whmcsManagedProfileId.
    qint64 whmcsActiveServiceId = 0;
    qint64 whmcsManagedProfileId = 0;

    // Absent gives the defaults; a damaged object gives the defaults with the warning line.
    static AppSettingProps safeFromJson(const Json &json);

    // The dashboard list has its own reader, which recovers inside this decode. A damaged list
    // therefore costs only the dashboard layout, and the surrounding fields keep their stored
    // values.
    OSTREL_RECORD(AppSettingProps,
                  OSTREL_FIELD(locale),
                  OSTREL_FIELD(dashboardWidgets).read(&dashboardWidgetsSafeFormJson),
                  OSTREL_FIELD(onlyStatisticsProxy),
                  OSTREL_FIELD(showNotificationStopAction),
                  OSTREL_FIELD(autoLaunch),
                  OSTREL_FIELD(silentLaunch),
                  OSTREL_FIELD(autoRun),
                  OSTREL_FIELD(openLogs),
                  OSTREL_FIELD(closeConnections),
                  OSTREL_FIELD(testUrl),
                  OSTREL_FIELD(isAnimateToPage),
                  OSTREL_FIELD(autoCheckUpdate),
                  OSTREL_FIELD(showLabel),
                  OSTREL_FIELD(disclaimerAccepted),
                  OSTREL_FIELD(crashlyticsTip),
                  OSTREL_FIELD(crashlytics),
                  OSTREL_FIELD(minimizeOnExit),
                  OSTREL_FIELD(hidden),
                  OSTREL_FIELD(developerMode),
                  OSTREL_FIELD(restoreStrategy),
                  OSTREL_FIELD(showTrayTitle),
                  OSTREL_FIELD(checkCertificate),
                  OSTREL_FIELD(customUserAgent),
                  OSTREL_FIELD(whmcsEmail),
                  OSTREL_FIELD(whmcsPassword).storedSecret(),
                  OSTREL_FIELD(whmcsSavePassword),
                  OSTREL_FIELD(whmcsApiKey).storedSecret(),
                  OSTREL_FIELD(whmcsCache),
                  OSTREL_FIELD(whmcsActiveServiceId),
                  OSTREL_FIELD(whmcsManagedProfileId))
};
OSTREL_RECORD_EXTERN(AppSettingProps);

// Turning enable off leaves the name and password in place, so they are still there when it is
// turned on again; credentials() gives an empty list in the meantime.
struct AuthenticationProps {
    bool enable = false;
    QString username;
    QString password;

    OSTREL_RECORD(AuthenticationProps,
                  OSTREL_FIELD(enable),
                  OSTREL_FIELD(username),
                  OSTREL_FIELD(password).storedSecret())
};
OSTREL_RECORD_EXTERN(AuthenticationProps);

namespace AuthenticationPropsExt {
// The core's "authentication" entries: one "<username>:<password>" when on and named, else none.
QList<QString> credentials(const AuthenticationProps &props);
} // namespace AuthenticationPropsExt

namespace network_defaults {
// Only the starting value of NetworkProps::bypassDomain. A list that was already stored is read as
// it is, so a later change to these defaults does not reach it.
const QList<QString> &bypassDomain();
} // namespace network_defaults

// Has no recovering reader, so a field here that cannot be decoded makes Config::realFromJson fail
// instead of resetting the network part.
struct NetworkProps {
    bool systemProxy = true;
    QList<QString> bypassDomain = network_defaults::bypassDomain();
    RouteMode routeMode = RouteMode::config;
    bool autoSetSystemDns = true;
    bool appendSystemDns = false;
    // Held by value, so a default NetworkProps carries authentication that is switched off and has
    // no name.
    AuthenticationProps authentication;

    OSTREL_RECORD(NetworkProps,
                  OSTREL_FIELD(systemProxy),
                  OSTREL_FIELD(bypassDomain),
                  OSTREL_FIELD(routeMode),
                  OSTREL_FIELD(autoSetSystemDns),
                  OSTREL_FIELD(appendSystemDns),
                  OSTREL_FIELD(authentication))
};
OSTREL_RECORD_EXTERN(NetworkProps);

// The accept and reject lists are stored side by side, so changing mode discards neither
// selection.
struct AccessControlProps {
    bool enable = false;
    AccessControlMode mode = AccessControlMode::rejectSelected;
    QList<QString> acceptList;
    QList<QString> rejectList;
    AccessSortType sort = AccessSortType::none;
    bool isFilterSystemApp = true;
    bool isFilterNonInternetApp = true;

    OSTREL_RECORD(AccessControlProps,
                  OSTREL_FIELD(enable),
                  OSTREL_FIELD(mode),
                  OSTREL_FIELD(acceptList),
                  OSTREL_FIELD(rejectList),
                  OSTREL_FIELD(sort),
                  OSTREL_FIELD(isFilterSystemApp),
                  OSTREL_FIELD(isFilterNonInternetApp))
};
OSTREL_RECORD_EXTERN(AccessControlProps);

// Settings of the virtual-network mode of mobile systems; kept and passed on unchanged here.
struct VpnProps {
    bool enable = true;
    // Separate from NetworkProps::systemProxy despite the shared name: the two are stored in
    // different records, and changing one leaves the other alone.
    bool systemProxy = true;
    bool ipv6 = false;
    bool allowBypass = true;
    bool dnsHijacking = false;
    AccessControlProps accessControlProps;

    OSTREL_RECORD(VpnProps,
                  OSTREL_FIELD(enable),
                  OSTREL_FIELD(systemProxy),
                  OSTREL_FIELD(ipv6),
                  OSTREL_FIELD(allowBypass),
                  OSTREL_FIELD(dnsHijacking),
                  OSTREL_FIELD(accessControlProps))
};
OSTREL_RECORD_EXTERN(VpnProps);

// The factor is kept apart from the switch, so turning scaling off does not lose the chosen value.
// Nothing here limits its range.
struct TextScale {
    bool enable = false;
    double scale = 1.0;

    OSTREL_RECORD(TextScale,
                  OSTREL_FIELD(enable),
                  OSTREL_FIELD(scale))
};
OSTREL_RECORD_EXTERN(TextScale);

namespace theme_defaults {
const QList<qint64> &primaryColors();
// Also an entry of primaryColors(), so the seed colour of fresh settings appears among the default
// choices. Change both together to keep that true.
inline constexpr qint64 settingsPrimaryColor = 0xFFD8C0C3;
} // namespace theme_defaults

// ThemeProps{} and settingsTheme() are not the same: the first has no primary colour, the second
// has settingsPrimaryColor. Code that wants the look of fresh settings must use settingsTheme().
struct ThemeProps {
    std::optional<qint64> primaryColor;
    QList<qint64> primaryColors = theme_defaults::primaryColors();
    ThemeMode themeMode = ThemeMode::dark;
    DynamicSchemeVariant schemeVariant = DynamicSchemeVariant::content;
    bool pureBlack = false;
    TextScale textScale;

    // The theme of fresh settings: the defaults with the settings' own seed colour.
    static ThemeProps settingsTheme();
    // Absent gives the settings theme; a damaged object gives it with the warning line.
    static ThemeProps safeFromJson(const Json &json);

    OSTREL_RECORD(ThemeProps,
                  OSTREL_FIELD(primaryColor),
                  OSTREL_FIELD(primaryColors),
                  OSTREL_FIELD(themeMode),
                  OSTREL_FIELD(schemeVariant),
                  OSTREL_FIELD(pureBlack),
                  OSTREL_FIELD(textScale))
};
OSTREL_RECORD_EXTERN(ThemeProps);

// Consists of plain choices with a usable default for each, so a default object is complete
// without further setup.
struct ProxiesStyleProps {
    ProxiesType type = ProxiesType::tab;
    ProxiesSortType sortType = ProxiesSortType::none;
    ProxiesLayout layout = ProxiesLayout::standard;
    ProxiesIconStyle iconStyle = ProxiesIconStyle::standard;
    ProxyCardType cardType = ProxyCardType::expand;

    OSTREL_RECORD(ProxiesStyleProps,
                  OSTREL_FIELD(type),
                  OSTREL_FIELD(sortType),
                  OSTREL_FIELD(layout),
                  OSTREL_FIELD(iconStyle),
                  OSTREL_FIELD(cardType))
};
OSTREL_RECORD_EXTERN(ProxiesStyleProps);

// The last recorded window geometry. A width or height of 0 means not recorded, which
// WindowPropsExt::size() replaces with its default size.
struct WindowProps {
    double width = 0.0;
    double height = 0.0;
    // Optional, unlike the sizes, because 0 is a valid screen coordinate and cannot double as a
    // mark for "not recorded".
    std::optional<double> top;
    std::optional<double> left;

    OSTREL_RECORD(WindowProps,
                  OSTREL_FIELD(width),
                  OSTREL_FIELD(height),
                  OSTREL_FIELD(top),
                  OSTREL_FIELD(left))
};
OSTREL_RECORD_EXTERN(WindowProps);

namespace WindowPropsExt {
// The size to restore: the recorded one, or 680 x 580 when either side was not recorded.
QSizeF size(const WindowProps &props);
} // namespace WindowPropsExt

// Config holds this as an optional, so absence of the whole record means that nothing is set up.
// When it is present, uri and user are required, and an object lacking either fails the load of
// the settings.
struct DAVProps {
    QString uri;
    QString user;
    QString password;
    // Gives objects built with only the server details a usable file name.
    QString fileName = QStringLiteral("backup.zip");

    OSTREL_RECORD(DAVProps,
                  OSTREL_FIELD(uri).required(),
                  OSTREL_FIELD(user).required(),
                  OSTREL_FIELD(password).storedSecret(),
                  OSTREL_FIELD(fileName))
};
OSTREL_RECORD_EXTERN(DAVProps);

// The root of the tree. A default-constructed Config is what realFromJson returns when nothing is
// stored, so these initialisers define the settings of a first start.
struct Config {
    // Absent when no profile is current.
    std::optional<qint64> currentProfileId;
    bool overrideDns = false;
    QList<HotKeyAction> hotKeyActions;
    AppSettingProps appSettingProps;
    std::optional<DAVProps> davProps;
    NetworkProps networkProps;
    VpnProps vpnProps;
    // Set explicitly because the initialisers of ThemeProps alone would leave the primary colour
    // absent. This also makes a fresh Config agree with what ThemeProps::safeFromJson gives for
    // null.
    ThemeProps themeProps = ThemeProps::settingsTheme();
    ProxiesStyleProps proxiesStyleProps;
    WindowProps windowProps;
    PatchDravoConfig patchDravoConfig;
    QList<QString> excludeSSIDs;

    // The stored settings object; null (nothing stored) gives the default settings. Fails on
    // damage outside the parts that restore their own defaults.
    static Config realFromJson(const Json &json);

    // The two read() hooks mark where recovery happens. A damaged themeProps gives the settings
    // theme and leaves the other fields as stored, while a damaged windowProps has no hook and
    // fails the whole object. A part that should recover alone needs a hook of this kind.
    OSTREL_RECORD(Config,
                  OSTREL_FIELD(currentProfileId),
                  OSTREL_FIELD(overrideDns),
                  OSTREL_FIELD(hotKeyActions),
                  OSTREL_FIELD(appSettingProps).read(&AppSettingProps::safeFromJson),
                  OSTREL_FIELD(davProps),
                  OSTREL_FIELD(networkProps),
                  OSTREL_FIELD(vpnProps),
                  OSTREL_FIELD(themeProps).read(&ThemeProps::safeFromJson),
                  OSTREL_FIELD(proxiesStyleProps),
                  OSTREL_FIELD(windowProps),
                  OSTREL_FIELD(patchDravoConfig),
                  OSTREL_FIELD(excludeSSIDs))
};
OSTREL_RECORD_EXTERN(Config);
