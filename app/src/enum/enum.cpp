/*
 * Backs the shared enumerations with the operations that generic name and text handling cannot
 * supply: error messages, keyword conversions, rule type predicates, key building and colour
 * roles. Nothing here keeps state that changes; the tables are function-local statics, built on
 * first call and handed out by reference. Keywords and localisation keys are derived from the
 * enumerator names, so renaming a value changes them too. The parsers compare against literals and
 * throw on unknown text instead of choosing a default.
 */
#include "enum/enum.h"

// The backquotes keep an empty value visible: "" gives "`` is not one of the supported values:
// ...".
QString enum_detail::unsupportedValueMessage(const QString &text, const QStringList &supported) {
    return QLatin1Char('`') + text + QStringLiteral("` is not one of the supported values: ")
        + supported.join(QStringLiteral(", "));
}

QString enum_detail::missingValueMessage(const QStringList &supported) {
    return QStringLiteral("A value must be provided. Supported values: ") + supported.join(QStringLiteral(", "));
}

SupportPlatform SupportPlatformExt::currentPlatform() { return SupportPlatform::MacOS; }

const QString &GroupTypeExtension::value(GroupType type) { return enumWire(type); }

// Lowercasing first lets this read back what value() writes ("url-test") as well as the entries of
// valueList() ("URLTest" becomes "urltest").
GroupType GroupTypeExtension::parse(const QString &text) {
    const QString lower = text.toLower();
    if (lower == u"url-test" || lower == u"urltest")
        return GroupType::URLTest;
    if (lower == u"select" || lower == u"selector")
        return GroupType::Selector;
    if (lower == u"fallback")
        return GroupType::Fallback;
    if (lower == u"load-balance" || lower == u"loadbalance")
        return GroupType::LoadBalance;
    if (lower == u"relay")
        return GroupType::Relay;
    throw UnimplementedError();
}

bool GroupTypeExtension::isComputedSelected(GroupType type) {
    return type == GroupType::URLTest || type == GroupType::Fallback;
}

const QStringList &GroupTypeExtension::valueList() {
    // Each value's text form after its last ".".
    static const QStringList list = [] {
        QStringList out;
        for (const GroupType type : enumValues<GroupType>()) {
            const QString text = enumText(type);
            // Without a dot lastIndexOf() gives -1, so mid(0) keeps the whole text;
            // "GroupType.Relay" has its dot at 9 and mid(10) leaves "Relay".
            out.append(text.mid(text.lastIndexOf(QLatin1Char('.')) + 1));
        }
        return out;
    }();
    return list;
}

const QString &ExternalControllerStatusExt::value(ExternalControllerStatus status) { return enumWire(status); }

const QList<SupportPlatform> &DashboardWidgetExt::platforms(DashboardWidget widget) {
    using P = SupportPlatform;
    static const QList<P> all{P::Windows, P::MacOS, P::Linux, P::Android};
    static const QList<P> desktop{P::Linux, P::MacOS, P::Windows};
    static const QList<P> android{P::Android};
    switch (widget) {
    case DashboardWidget::tunButton:
    case DashboardWidget::systemProxyButton:
        return desktop;
    case DashboardWidget::vpnButton:
        return android;
    // A newly declared widget lands here and is offered on all four platforms; one bound to a
    // platform needs its own case.
    default:
        return all;
    }
}

const QList<quint32> &KeyboardModifierExt::physicalKeys(KeyboardModifier modifier) {
    // Rows must follow the declaration order of KeyboardModifier, because enumIndex() picks them:
    // control has index 2 and gets 0x700E0 and 0x700E4. A modifier added to the enumeration needs
    // a row at the same place.
    static const QList<QList<quint32>> keys{
        {0x700E2, 0x700E6}, // alt: left, right
        {0x70039},          // capsLock
        {0x700E0, 0x700E4}, // control: left, right
        {0x12},             // fn
        {0x700E3, 0x700E7}, // meta: left, right
        {0x700E1, 0x700E5}, // shift: left, right
    };
    return keys.at(enumIndex(modifier));
}

const QString &RuleActionExt::value(RuleAction action) {
    static const QStringList keywords = [] {
        QStringList out;
        // replace() edits in place, so it works on a copy and leaves the shared name list alone:
        // PROCESS_NAME_REGEX becomes "PROCESS-NAME-REGEX".
        for (const QString &name : enumNames<RuleAction>())
            out.append(QString(name).replace(QLatin1Char('_'), QLatin1Char('-')));
        return out;
    }();
    return keywords.at(enumIndex(action));
}

// The source-side types, such as SRC_GEOIP and SRC_IP_CIDR, fall to the default and take no
// parameters.
bool RuleActionExt::hasParams(RuleAction action) {
    switch (action) {
    case RuleAction::GEOIP:
    case RuleAction::IP_ASN:
    case RuleAction::IP_CIDR:
    case RuleAction::IP_CIDR6:
    case RuleAction::IP_SUFFIX:
    case RuleAction::RULE_SET:
        return true;
    default:
        return false;
    }
}

// Logical rules nest whole comma-separated rules in their payload, and a regular expression may
// hold a quantifier such as "{1,3}", so splitting such a line at every comma would cut the payload
// apart.
bool RuleActionExt::hasCommaPayload(RuleAction action) {
    switch (action) {
    case RuleAction::AND:
    case RuleAction::OR:
    case RuleAction::NOT:
    case RuleAction::SUB_RULE:
    case RuleAction::DOMAIN_REGEX:
    case RuleAction::PROCESS_NAME_REGEX:
    case RuleAction::PROCESS_PATH_REGEX:
        return true;
    default:
        return false;
    }
}

QString RuleActionExt::getDesc(RuleAction action) {
    QString key = QStringLiteral("ruleAction");
    // Each part keeps one capital and the rest is lowered, so IP_CIDR6 adds "IpCidr6" and GEOIP,
    // having no underscore, adds "Geoip".
    for (const QString &part : enumName(action).split(QLatin1Char('_'), Qt::SkipEmptyParts))
        key += part.left(1).toUpper() + part.mid(1).toLower();
    return key + QStringLiteral("Desc");
}

QList<RuleAction> RuleActionExt::addedRuleActions() {
    QList<RuleAction> out;
    // Works by exclusion: a rule type added to the enumeration becomes addable unless it is named
    // here.
    for (const RuleAction action : enumValues<RuleAction>())
        if (action != RuleAction::MATCH && action != RuleAction::RULE_SET && action != RuleAction::SUB_RULE)
            out.append(action);
    return out;
}

const QStringList &RuleTargetExt::baseTargetNames() { return enumNames<RuleTarget>(); }

const OrderedSet<QString> &RuleTargetExt::baseTargets() {
    static const OrderedSet<QString> targets = OrderedSet<QString>::fromRange(baseTargetNames());
    return targets;
}

// Unlike GroupTypeExtension::parse, this does not fold case: "MMDB" throws.
GeoResource GeoResourceExt::fromJson(const QString &text) {
    if (text == u"mmdb")
        return GeoResource::MMDB;
    if (text == u"asn")
        return GeoResource::ASN;
    if (text == u"geo-ip" || text == u"geoip")
        return GeoResource::GEOIP;
    if (text == u"geo-site" || text == u"geosite")
        return GeoResource::GEOSITE;
    throw InvalidArgumentError(QStringLiteral("value"), text, QStringLiteral("Invalid geo resource"));
}

QString GeoResourceExt::updatingKey(GeoResource resource) {
    // Uses the enumerator name, not the wire text: GEOIP gives "geo_resource_GEOIP".
    return QStringLiteral("geo_resource_") + enumName(resource);
}

// Info, success and warning share the same container and content colours; only iconColor() tells
// them apart.
ColorSchemeRole MessageLevelExt::containerColor(MessageLevel level) {
    return level == MessageLevel::error ? ColorSchemeRole::errorContainer : ColorSchemeRole::surfaceContainerHigh;
}

ColorSchemeRole MessageLevelExt::contentColor(MessageLevel level) {
    return level == MessageLevel::error ? ColorSchemeRole::onErrorContainer : ColorSchemeRole::onSurfaceVariant;
}

ColorSchemeRole MessageLevelExt::iconColor(MessageLevel level) {
    switch (level) {
    case MessageLevel::info:
        return ColorSchemeRole::onSurfaceVariant;
    case MessageLevel::success:
        return ColorSchemeRole::primary;
    case MessageLevel::warning:
        return ColorSchemeRole::tertiary;
    case MessageLevel::error:
        return ColorSchemeRole::onErrorContainer;
    }
    // Reached only by a number outside the declared levels, since each enumerator returns inside
    // the switch.
    return ColorSchemeRole::onSurfaceVariant;
}

std::optional<ColorSchemeRole> LogLevelExt::color(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return ColorSchemeRole::onSurfaceVariant;
    case LogLevel::info:
        return std::nullopt;
    case LogLevel::warning:
        return ColorSchemeRole::tertiary;
    case LogLevel::error:
        return ColorSchemeRole::error;
    case LogLevel::silent:
        return ColorSchemeRole::outline;
    }
    return std::nullopt;
}
