/*
 * Supplies the default values of the settings and the tolerant readers that fall back to them.
 * Null JSON means nothing was stored and gives defaults directly, while a failed decode goes
 * through decodeOrRestoreDefault, which replaces only the part being read. Config::realFromJson
 * has no such guard, so damage elsewhere reaches its caller.
 */
#include "models/config.h"

const QList<DashboardWidget> &app_settings_defaults::dashboardWidgets() {
    using W = DashboardWidget;
    static const QList<W> list{W::networkSpeed,     W::systemProxyButton, W::tunButton,  W::outboundMode,
                               W::networkDetection, W::trafficUsage,      W::intranetIp, W::startButton};
    return list;
}

QList<DashboardWidget> dashboardWidgetsSafeFormJson(const Json &json) {
    QList<DashboardWidget> widgets = decodeOrRestoreDefault(
        QStringLiteral("dashboard widgets"),
        [&] {
            return json.is_null() ? app_settings_defaults::dashboardWidgets()
                                  : ValueCodec<QList<DashboardWidget>>::read(json);
        },
        [] { return app_settings_defaults::dashboardWidgets(); });
    // Runs after the decode, so it also completes a valid list: a stored tunButton alone becomes
    // tunButton, startButton.
    if (!widgets.contains(DashboardWidget::startButton))
        widgets.append(DashboardWidget::startButton);
    return widgets;
}

AppSettingProps AppSettingProps::safeFromJson(const Json &json) {
    if (json.is_null())
        return AppSettingProps{};
    return decodeOrRestoreDefault(
        QStringLiteral("app settings"), [&] { return AppSettingProps::fromJson(json); },
        [] { return AppSettingProps{}; });
}

// An empty password is accepted, so the name "ann" alone gives "ann:"; an empty name gives no
// entry.
QList<QString> AuthenticationPropsExt::credentials(const AuthenticationProps &props) {
    if (!props.enable || props.username.isEmpty())
        return {};
    return {props.username + QLatin1Char(':') + props.password};
}

// The 172 patterns together span the private range 172.16 to 172.31; "172.2*" stands for 172.20 to
// 172.29.
const QList<QString> &network_defaults::bypassDomain() {
    static const QList<QString> list{
        QStringLiteral("*.baidu.com"), QStringLiteral("*.qq.com"),   QStringLiteral("*.taobao.com"),
        QStringLiteral("*.bilibili.com"), QStringLiteral("www.163.com"), QStringLiteral("localhost"),
        QStringLiteral("*.local"),     QStringLiteral("127.*"),      QStringLiteral("10.*"),
        QStringLiteral("172.16.*"),    QStringLiteral("172.17.*"),   QStringLiteral("172.18.*"),
        QStringLiteral("172.19.*"),    QStringLiteral("172.2*"),     QStringLiteral("172.30.*"),
        QStringLiteral("172.31.*"),    QStringLiteral("192.168.*"),
    };
    return list;
}

const QList<qint64> &theme_defaults::primaryColors() {
    static const QList<qint64> list{0xFF795548, 0xFF03A9F4, 0xFFFFFF00, 0xFFBBC9CC,
                                    0xFFABD397, 0xFFD8C0C3, 0xFF665390};
    return list;
}

// The members not named here keep their initialisers, such as dark mode and the content variant.
ThemeProps ThemeProps::settingsTheme() {
    return ThemeProps{.primaryColor = theme_defaults::settingsPrimaryColor};
}

ThemeProps ThemeProps::safeFromJson(const Json &json) {
    if (json.is_null())
        return settingsTheme();
    return decodeOrRestoreDefault(
        QStringLiteral("theme settings"), [&] { return ThemeProps::fromJson(json); }, [] { return settingsTheme(); });
}

// The sides are judged as a pair: a stored 900 x 0 gives 680 x 580, not 900 x 580.
QSizeF WindowPropsExt::size(const WindowProps &props) {
    if (props.width <= 0 || props.height <= 0)
        return QSizeF(680, 580);
    return QSizeF(props.width, props.height);
}

// Only null is replaced by defaults; a failure is passed on, so damaged settings are not silently
// taken for fresh ones.
Config Config::realFromJson(const Json &json) {
    return json.is_null() ? Config{} : Config::fromJson(json);
}

// These lines pair with the OSTREL_RECORD_EXTERN lines of the header; a new record needs both.
OSTREL_RECORD_INSTANTIATE(HotKeyAction);
OSTREL_RECORD_INSTANTIATE(AppSettingProps);
OSTREL_RECORD_INSTANTIATE(AuthenticationProps);
OSTREL_RECORD_INSTANTIATE(NetworkProps);
OSTREL_RECORD_INSTANTIATE(AccessControlProps);
OSTREL_RECORD_INSTANTIATE(VpnProps);
OSTREL_RECORD_INSTANTIATE(TextScale);
OSTREL_RECORD_INSTANTIATE(ThemeProps);
OSTREL_RECORD_INSTANTIATE(ProxiesStyleProps);
OSTREL_RECORD_INSTANTIATE(WindowProps);
OSTREL_RECORD_INSTANTIATE(DAVProps);
OSTREL_RECORD_INSTANTIATE(Config);
