#pragma once

// The closed value sets shared by every part of the application, with the constant data some
// values carry and the small operations declared with them. See common/enum_meta.h for the generic
// name, wire text and parsing operations.

#include "common/ordered_set.h"
#include "common/base_enums.h"
#include "common/enum_meta.h"

OSTREL_ENUM(SupportPlatform, Windows, MacOS, Linux, Android)

OSTREL_ENUM(GroupType, Selector, URLTest, Fallback, LoadBalance, Relay)
OSTREL_ENUM_WIRE(GroupType, "select", "url-test", "fallback", "load-balance", "relay")

OSTREL_ENUM(Mode, rule, global, direct)
OSTREL_ENUM(ViewMode, mobile, laptop, desktop)

OSTREL_ENUM(MessageLevel, info, success, warning, error)
OSTREL_ENUM(NavigationItemMode, mobile, desktop, more)
OSTREL_ENUM(ProxiesSortType, none, delay, name)
OSTREL_ENUM(TunStack, gvisor, system, mixed)
OSTREL_ENUM(AccessControlMode, acceptSelected, rejectSelected)
OSTREL_ENUM(AccessSortType, none, name, time)
OSTREL_ENUM(ProfileType, file, url)
OSTREL_ENUM(ResultType, success, error)
OSTREL_ENUM(CoreEventType, log, delay, request, loaded, crash, geoUpdate)
OSTREL_ENUM(FindProcessMode, always, off)
OSTREL_ENUM(InterfaceNameMode, clear, follow, custom)
OSTREL_ENUM(CommonCardType, plain, filled)
OSTREL_ENUM(ProxiesType, tab, list)
OSTREL_ENUM(ProxiesLayout, loose, standard, tight)
OSTREL_ENUM(ProxyCardType, expand, shrink, min)

OSTREL_ENUM(DnsMode, normal, fakeIp, redirHost, hosts)
OSTREL_ENUM_WIRE(DnsMode, "normal", "fake-ip", "redir-host", "hosts")

// close: the core's external controller is off (empty address).
OSTREL_ENUM(ExternalControllerStatus, close, open)
OSTREL_ENUM_WIRE(ExternalControllerStatus, "", "127.0.0.1:9090")

OSTREL_ENUM(KeyboardModifier, alt, capsLock, control, fn, meta, shift)
OSTREL_ENUM(HotAction, start, view, mode, proxy, tun)
OSTREL_ENUM(ProxiesIconStyle, none, standard, icon)
OSTREL_ENUM(RouteMode, bypassPrivate, config)
OSTREL_ENUM(AuthorizeCode, none, success, error)
OSTREL_ENUM(TunAuthorizationState, none, authorized, unauthorized)
OSTREL_ENUM(DashboardWidget, networkSpeed, outboundModeV2, outboundMode, trafficUsage, networkDetection, tunButton,
            vpnButton, systemProxyButton, intranetIp, memoryInfo, startButton, whmcsLogin)
OSTREL_ENUM(GeodataLoader, standard, memconservative)

OSTREL_ENUM(GeoResource, MMDB, ASN, GEOIP, GEOSITE)
OSTREL_ENUM_WIRE(GeoResource, "mmdb", "asn", "geoip", "geosite")

// Rule types of the core's rule lines. Written by name ("DOMAIN_SUFFIX") in the application's own
// JSON and the database; by keyword ("DOMAIN-SUFFIX", RuleActionExt::value) in rule lines.
OSTREL_ENUM(RuleAction, DOMAIN, DOMAIN_SUFFIX, DOMAIN_KEYWORD, DOMAIN_REGEX, DOMAIN_WILDCARD, GEOSITE, IP_CIDR,
            IP_CIDR6, IP_SUFFIX, IP_ASN, GEOIP, SRC_GEOIP, SRC_IP_ASN, SRC_IP_CIDR, SRC_IP_SUFFIX, DST_PORT,
            SRC_PORT, IN_PORT, IN_TYPE, IN_USER, IN_NAME, REMATCH_NAME, PROCESS_PATH, PROCESS_PATH_REGEX,
            PROCESS_PATH_WILDCARD, PROCESS_NAME, PROCESS_NAME_REGEX, PROCESS_NAME_WILDCARD, UID, NETWORK, DSCP,
            RULE_SET, AND, OR, NOT, SUB_RULE, MATCH)

OSTREL_ENUM(OverwriteType, standard, script, custom)
OSTREL_ENUM(RuleTarget, DIRECT, REJECT)
OSTREL_ENUM(RestoreStrategy, compatible, override)
OSTREL_ENUM(Language, yaml, javaScript, json)
OSTREL_ENUM(QueryTag, proxies)
OSTREL_ENUM(LoadingTag, profiles, proxies, batteryOptimization)
OSTREL_ENUM(CoreStatus, connecting, connected, disconnected)
OSTREL_ENUM(UpdatingScope, core, local)
OSTREL_ENUM(RuleScene, added, disabled, custom)
OSTREL_ENUM(ItemPosition, start, middle, end, startAndEnd)

// Colour roles of the interface theme's colour scheme; the colour operations below name the role
// and the interface resolves it against the current theme.
OSTREL_ENUM(ColorSchemeRole, primary, tertiary, error, errorContainer, onErrorContainer, surfaceContainerHigh,
            onSurfaceVariant, outline)

namespace SupportPlatformExt {
// The platform the application runs as: always MacOS.
SupportPlatform currentPlatform();
} // namespace SupportPlatformExt

namespace GroupTypeExtension {
// The configuration text ("url-test").
const QString &value(GroupType type);
// Case-insensitive; also accepts "selector", "urltest" and "loadbalance". Throws UnimplementedError
// for any other text.
GroupType parse(const QString &text);
// Group types whose current proxy the core chooses itself (URLTest, Fallback).
bool isComputedSelected(GroupType type);
// "Selector", "URLTest", "Fallback", "LoadBalance", "Relay".
const QStringList &valueList();
} // namespace GroupTypeExtension

namespace ExternalControllerStatusExt {
// "" for close, "127.0.0.1:9090" for open.
const QString &value(ExternalControllerStatus status);
} // namespace ExternalControllerStatusExt

namespace DashboardWidgetExt {
// The platforms on which the widget is offered.
const QList<SupportPlatform> &platforms(DashboardWidget widget);
} // namespace DashboardWidgetExt

namespace KeyboardModifierExt {
// Physical key codes (USB HID usages as 0x70000 + usage id; Fn is the toolkit's code 0x12).
const QList<quint32> &physicalKeys(KeyboardModifier modifier);
} // namespace KeyboardModifierExt

namespace RuleActionExt {
// The core keyword of the rule type ("DOMAIN-SUFFIX").
const QString &value(RuleAction action);
// Rule types that take the trailing "no-resolve"/"src" parameters.
bool hasParams(RuleAction action);
// Rule types whose payload may itself contain commas.
bool hasCommaPayload(RuleAction action);
// The key of the rule type's localised description: "ruleAction" + the name's parts capitalised +
// "Desc" (DOMAIN_SUFFIX gives "ruleActionDomainSuffixDesc").
QString getDesc(RuleAction action);
// Every rule type the user may add: all but MATCH, RULE_SET and SUB_RULE, in declaration order.
QList<RuleAction> addedRuleActions();
} // namespace RuleActionExt

namespace RuleTargetExt {
// "DIRECT", "REJECT"; shared and read-only.
const QStringList &baseTargetNames();
const OrderedSet<QString> &baseTargets();
} // namespace RuleTargetExt

namespace GeoResourceExt {
// Exact: "mmdb", "asn", "geo-ip"/"geoip", "geo-site"/"geosite". Throws InvalidArgumentError
// (argument "value", the text, "Invalid geo resource") for any other text.
GeoResource fromJson(const QString &text);
// "geo_resource_<name>".
QString updatingKey(GeoResource resource);
} // namespace GeoResourceExt

namespace MessageLevelExt {
ColorSchemeRole containerColor(MessageLevel level);
ColorSchemeRole contentColor(MessageLevel level);
ColorSchemeRole iconColor(MessageLevel level);
} // namespace MessageLevelExt

namespace LogLevelExt {
// Absent for info: the default text colour applies.
std::optional<ColorSchemeRole> color(LogLevel level);
} // namespace LogLevelExt

namespace ItemPositionExt {
// The position of row `index` among the visible rows of a visually grouped block; `hidden` holds
// the rows that are not shown (any collection with contains() and size()).
template <typename Rows, typename Hidden>
ItemPosition calculateVisualPosition(qsizetype index, const Rows &rows, const Hidden &hidden) {
    const auto place = [](qsizetype position, qsizetype count) {
        if (count == 1)
            return ItemPosition::startAndEnd;
        if (position == count - 1)
            return ItemPosition::end;
        if (position == 0)
            return ItemPosition::start;
        return ItemPosition::middle;
    };
    const qsizetype count = static_cast<qsizetype>(rows.size());
    if (hidden.size() == 0)
        return place(index, count);
    if (hidden.contains(rows[index]))
        return ItemPosition::middle;
    const qsizetype visible = count - static_cast<qsizetype>(hidden.size());
    if (visible <= 0)
        return ItemPosition::middle;
    qsizetype hiddenBefore = 0;
    for (qsizetype i = 0; i < index; ++i)
        if (hidden.contains(rows[i]))
            ++hiddenBefore;
    return place(index - hiddenBefore, visible);
}
} // namespace ItemPositionExt
