/*
 * Checks the enums and their helper classes through names, wire strings, display texts, parsing,
 * platform lists, colour roles and row positions. The broad check turns one enum type at a time
 * into an EnumRow of plain strings, so a single test slot can compare them all against
 * comma-separated literals. A slot whose name ends in _data fills a table first, and the slot of
 * the same name then runs once per row. The conversions under test often run while that table is
 * built, so a row already carries results or error texts. The remaining slots call the helpers
 * directly with fixed values.
 */
#include "enum/enum.h"

#include <QTest>

namespace {

// Holds only strings, so the template part ends in describe and the comparing slot needs no
// knowledge of the enum type. The lists run in the order of enumValues, and entries at the same
// index belong to the same value.
struct EnumRow {
    QString typeName;
    QStringList names;
    QStringList wires;
    QStringList texts;
    QStringList parsedBack; // names of enumFromWire(wire) and enumFromName(name), each value
};

// E appears in no parameter, so callers must name it, as in describe<Mode>(). A wire or name that
// does not parse back throws from here, which is while the table is being built and not while a
// row is compared.
template <AppEnum E>
EnumRow describe() {
    // The initialiser follows the member order of EnumRow, so reordering those members would
    // silently swap lists of the same type. The last two start empty and are filled by the loop.
    EnumRow row{enumTypeName<E>(), enumNames<E>(), enumWires<E>(), {}, {}};
    for (const E value : enumValues<E>()) {
        row.texts << enumText(value);
        // Both round trips are recorded as one entry: GroupType::URLTest goes out as "url-test"
        // and as "URLTest", and must return as "URLTest/URLTest". Two enumerators sharing a wire
        // would show up here as a wrong first half.
        row.parsedBack << enumName(enumFromWire<E>(enumWire(value))) + QLatin1Char('/')
                + enumName(enumFromName<E>(enumName(value)));
        // A value whose index does not lead back to it adds an extra entry. The list is then
        // longer than the expected one, so the comparison fails and prints the reason.
        if (enumValues<E>().at(enumIndex(value)) != value)
            row.parsedBack << QStringLiteral("index out of order");
    }
    return row;
}

// Turns a thrown error into text that can sit in a table row. Only AppException and its subclasses
// are caught; anything else leaves the function and interrupts the data slot.
template <typename F>
QString errorOf(F &&action) {
    try {
        action();
    } catch (const AppException &error) {
        return error.toString();
    }
    // Reached when the action did not throw. The text differs from the expected messages, so a
    // missing error fails as an ordinary mismatch.
    return QStringLiteral("no error");
}

// An empty string yields a list with one empty entry, not an empty list, so callers that want no
// entries pass QStringList() instead.
QStringList split(const char *list) { return QString::fromLatin1(list).split(QLatin1Char(',')); }

} // namespace

// Lets QTest store an EnumRow in a column and QFETCH read it back. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(EnumRow)

class EnumTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Adds one row per enum type, tagged with its type name. The literals fix the order of the
    // values as well as their spelling, so inserting or moving an enumerator means changing its
    // line here.
    void namesWiresAndTexts_data() {
        QTest::addColumn<EnumRow>("row");
        QTest::addColumn<QString>("names");
        QTest::addColumn<QString>("wires"); // empty: same as the names
        const auto add = [](EnumRow row, const char *names, const char *wires = "") {
            // The named byte array keeps the characters alive while newRow reads the pointer.
            const QByteArray tag = row.typeName.toLatin1();
            QTest::newRow(tag.constData()) << row << QString::fromLatin1(names) << QString::fromLatin1(wires);
        };
        add(describe<SupportPlatform>(), "Windows,MacOS,Linux,Android");
        // Names and wires are paired by position: the second name, URLTest, belongs to the second
        // wire, "url-test". A list of wires is passed only where at least one differs from its
        // name.
        add(describe<GroupType>(), "Selector,URLTest,Fallback,LoadBalance,Relay",
            "select,url-test,fallback,load-balance,relay");
        add(describe<Mode>(), "rule,global,direct");
        add(describe<ViewMode>(), "mobile,laptop,desktop");
        add(describe<LogLevel>(), "debug,info,warning,error,silent");
        add(describe<MessageLevel>(), "info,success,warning,error");
        add(describe<TrafficUnit>(), "B,KB,MB,GB,TB");
        add(describe<NavigationItemMode>(), "mobile,desktop,more");
        add(describe<ProxiesSortType>(), "none,delay,name");
        add(describe<TunStack>(), "gvisor,system,mixed");
        add(describe<AccessControlMode>(), "acceptSelected,rejectSelected");
        add(describe<AccessSortType>(), "none,name,time");
        add(describe<ProfileType>(), "file,url");
        add(describe<ResultType>(), "success,error");
        add(describe<CoreEventType>(), "log,delay,request,loaded,crash,geoUpdate");
        add(describe<FindProcessMode>(), "always,off");
        add(describe<InterfaceNameMode>(), "clear,follow,custom");
        add(describe<CommonCardType>(), "plain,filled");
        add(describe<ProxiesType>(), "tab,list");
        add(describe<ProxiesLayout>(), "loose,standard,tight");
        add(describe<ProxyCardType>(), "expand,shrink,min");
        add(describe<DnsMode>(), "normal,fakeIp,redirHost,hosts", "normal,fake-ip,redir-host,hosts");
        // The leading comma makes the first wire empty, for close, and leaves the rest for open.
        // Because the whole string is not empty, it is not taken as "same as the names".
        add(describe<ExternalControllerStatus>(), "close,open", ",127.0.0.1:9090");
        add(describe<KeyboardModifier>(), "alt,capsLock,control,fn,meta,shift");
        add(describe<HotAction>(), "start,view,mode,proxy,tun");
        add(describe<ProxiesIconStyle>(), "none,standard,icon");
        add(describe<RouteMode>(), "bypassPrivate,config");
        add(describe<AuthorizeCode>(), "none,success,error");
        add(describe<TunAuthorizationState>(), "none,authorized,unauthorized");
        // The adjacent literals join into one string, so each piece but the last must keep its
        // trailing comma or two names would merge. The same holds for the other lists that span
        // lines.
        add(describe<FunctionTag>(),
            "updateConfig,updateGroups,applyProfile,savePreferences,changeProxy,checkIp,updateDelay,autoLaunch,"
            "renderPause,logs,requests,loadedProvider,suspend,coreErrorNotifier");
        add(describe<DashboardWidget>(),
            "networkSpeed,outboundModeV2,outboundMode,trafficUsage,networkDetection,tunButton,vpnButton,"
            "systemProxyButton,intranetIp,memoryInfo,startButton,whmcsLogin");
        add(describe<GeodataLoader>(), "standard,memconservative");
        add(describe<GeoResource>(), "MMDB,ASN,GEOIP,GEOSITE", "mmdb,asn,geoip,geosite");
        add(describe<PageLabel>(), "dashboard,proxies,profiles,tools,logs,requests,resources,connections,login");
        // The order matters beyond this row: spotTexts expects MATCH at index 36, and
        // ruleActionSets compares filtered lists in this order.
        add(describe<RuleAction>(),
            "DOMAIN,DOMAIN_SUFFIX,DOMAIN_KEYWORD,DOMAIN_REGEX,DOMAIN_WILDCARD,GEOSITE,IP_CIDR,IP_CIDR6,IP_SUFFIX,"
            "IP_ASN,GEOIP,SRC_GEOIP,SRC_IP_ASN,SRC_IP_CIDR,SRC_IP_SUFFIX,DST_PORT,SRC_PORT,IN_PORT,IN_TYPE,IN_USER,"
            "IN_NAME,REMATCH_NAME,PROCESS_PATH,PROCESS_PATH_REGEX,PROCESS_PATH_WILDCARD,PROCESS_NAME,"
            "PROCESS_NAME_REGEX,PROCESS_NAME_WILDCARD,UID,NETWORK,DSCP,RULE_SET,AND,OR,NOT,SUB_RULE,MATCH");
        add(describe<OverwriteType>(), "standard,script,custom");
        add(describe<RuleTarget>(), "DIRECT,REJECT");
        add(describe<RestoreStrategy>(), "compatible,override");
        add(describe<Language>(), "yaml,javaScript,json");
        add(describe<QueryTag>(), "proxies");
        add(describe<LoadingTag>(), "profiles,proxies,batteryOptimization");
        add(describe<CoreStatus>(), "connecting,connected,disconnected");
        add(describe<UpdatingScope>(), "core,local");
        add(describe<RuleScene>(), "added,disabled,custom");
        add(describe<ItemPosition>(), "start,middle,end,startAndEnd");
    }

    // Builds its expectations from the name list alone and compares whole lists, so a missing,
    // extra or misplaced value fails as well as a misspelt one.
    void namesWiresAndTexts() {
        QFETCH(EnumRow, row);
        QFETCH(QString, names);
        QFETCH(QString, wires);
        const QStringList expectedNames = names.split(QLatin1Char(','));
        QCOMPARE(row.names, expectedNames);
        // Wires fall back to the names when the column is empty, as for Mode, whose wires are
        // "rule", "global" and "direct".
        QCOMPARE(row.wires, wires.isEmpty() ? expectedNames : wires.split(QLatin1Char(',')));
        QStringList texts;
        QStringList parsed;
        for (const QString &name : expectedNames) {
            // A display text is the type name, a dot and the value name, for example "Mode.rule".
            // The parsed entry repeats the name because both the wire and the name must lead back
            // to the same value.
            texts << row.typeName + QLatin1Char('.') + name;
            parsed << name + QLatin1Char('/') + name;
        }
        QCOMPARE(row.texts, texts);
        QCOMPARE(row.parsedBack, parsed);
    }

    // Compares against full literals instead of texts assembled from the row, and sets the generic
    // functions beside the helper classes where their results differ.
    void spotTexts() {
        QCOMPARE(enumText(GroupType::URLTest), QStringLiteral("GroupType.URLTest"));
        QCOMPARE(enumWire(GroupType::URLTest), QStringLiteral("url-test"));
        // QString treats a null and an empty string as equal, so this accepts either form.
        QCOMPARE(enumWire(ExternalControllerStatus::close), QString());
        QCOMPARE(enumWire(DnsMode::fakeIp), QStringLiteral("fake-ip"));
        // The generic wire keeps the underscore of the enumerator, while RuleActionExt::value
        // answers the hyphenated form. The two are not interchangeable for rule actions with
        // several words.
        QCOMPARE(enumWire(RuleAction::DOMAIN_SUFFIX), QStringLiteral("DOMAIN_SUFFIX"));
        QCOMPARE(RuleActionExt::value(RuleAction::DOMAIN_SUFFIX), QStringLiteral("DOMAIN-SUFFIX"));
        QCOMPARE(RuleActionExt::value(RuleAction::IP_CIDR6), QStringLiteral("IP-CIDR6"));
        QCOMPARE(RuleActionExt::value(RuleAction::MATCH), QStringLiteral("MATCH"));
        QCOMPARE(GroupTypeExtension::value(GroupType::LoadBalance), QStringLiteral("load-balance"));
        QCOMPARE(ExternalControllerStatusExt::value(ExternalControllerStatus::open), QStringLiteral("127.0.0.1:9090"));
        // Indexes start at zero, so the last of 37 values has index 36. A new rule action changes
        // the count, and also this index if it comes before MATCH.
        QCOMPARE(enumIndex(RuleAction::MATCH), 36);
        QCOMPARE(enumCount<RuleAction>(), 37);
    }

    // Each action runs here and its error text becomes the actual column, so parseFailures only
    // has to compare two strings. The supported values appear in the message in enum order.
    void parseFailures_data() {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        // Wires match exactly: an underscore in place of the hyphen is enough to be refused.
        QTest::newRow("unknown wire text")
            << errorOf([] { enumFromWire<DnsMode>(QStringLiteral("fake_ip")); })
            << QStringLiteral("Invalid argument(s): `fake_ip` is not one of the supported values: normal, fake-ip, "
                              "redir-host, hosts");
        // The enumerator name is no substitute for its wire. "fakeIp" would be found by
        // enumFromName, but enumFromWire lists "fake-ip" as the supported spelling.
        QTest::newRow("name is not a wire text")
            << errorOf([] { enumFromWire<DnsMode>(QStringLiteral("fakeIp")); })
            << QStringLiteral("Invalid argument(s): `fakeIp` is not one of the supported values: normal, fake-ip, "
                              "redir-host, hosts");
        // Names are case-sensitive, so "Rule" does not find rule.
        QTest::newRow("unknown name") << errorOf([] { enumFromName<Mode>(QStringLiteral("Rule")); })
                                      << QStringLiteral("Invalid argument(s): `Rule` is not one of the supported "
                                                        "values: rule, global, direct");
        // enumMissingValueError returns the error object and does not throw it, so the lambda has
        // to.
        QTest::newRow("missing value") << errorOf([] { throw enumMissingValueError<CoreEventType>(); })
                                       << QStringLiteral("Invalid argument(s): A value must be provided. Supported "
                                                         "values: log, delay, request, loaded, crash, geoUpdate");
        // The group type parser accepts "url-test" and "urltest" in any of the cases tried in
        // groupTypeParse, but not an underscore. It reports this with a different error, which
        // lists no supported values.
        QTest::newRow("group type unknown") << errorOf([] { GroupTypeExtension::parse(QStringLiteral("url_test")); })
                                            << QStringLiteral("UnimplementedError");
        // Case counts here: "geoip" is accepted in geoResourceFromJson, while the upper-case
        // enumerator name is refused.
        QTest::newRow("geo resource upper case")
            << errorOf([] { GeoResourceExt::fromJson(QStringLiteral("GEOIP")); })
            << QStringLiteral("Invalid argument (value): Invalid geo resource: \"GEOIP\"");
    }

    void parseFailures() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // Looks at the parts of the error separately, where parseFailures sees only the joined text.
    // Catching InvalidArgumentError also fixes the concrete type that callers can rely on.
    void invalidArgumentCarriesItsParts() {
        try {
            GeoResourceExt::fromJson(QStringLiteral("geo_ip"));
            // Records a failure and leaves the slot if the call above returns, so a missing
            // exception cannot pass unnoticed.
            QFAIL("no error");
        } catch (const InvalidArgumentError &error) {
            QCOMPARE(error.argumentName(), std::optional<QString>(QStringLiteral("value")));
            QCOMPARE(error.invalidValue(), std::optional<QString>(QStringLiteral("geo_ip")));
            QCOMPARE(error.message(), QStringLiteral("Invalid geo resource"));
        }
        try {
            enumFromWire<Mode>(QStringLiteral("script"));
            QFAIL("no error");
        } catch (const InvalidArgumentError &error) {
            // message() holds the bare sentence; the "Invalid argument(s): " prefix seen in
            // parseFailures is added by toString().
            QCOMPARE(error.message(),
                     QStringLiteral("`script` is not one of the supported values: rule, global, direct"));
        }
        // The enumTry forms report an unknown text as an empty optional instead of throwing, so
        // callers can supply their own fallback.
        QCOMPARE(enumTryFromWire<Mode>(QStringLiteral("script")), std::nullopt);
        QCOMPARE(enumTryFromName<Mode>(QStringLiteral("global")), std::optional<Mode>(Mode::global));
    }

    // Covers the spellings the parser has to fold together: letter case is ignored, and both the
    // enumerator name and the wire are accepted. "Selector" and "select" therefore give the same
    // type, as do "LoadBalance" and "load-balance".
    void groupTypeParse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<GroupType>("type");
        QTest::newRow("URL-Test") << QStringLiteral("URL-Test") << GroupType::URLTest;
        QTest::newRow("urltest") << QStringLiteral("urltest") << GroupType::URLTest;
        QTest::newRow("select") << QStringLiteral("select") << GroupType::Selector;
        QTest::newRow("Selector") << QStringLiteral("Selector") << GroupType::Selector;
        QTest::newRow("fallback") << QStringLiteral("FALLBACK") << GroupType::Fallback;
        QTest::newRow("load-balance") << QStringLiteral("load-balance") << GroupType::LoadBalance;
        QTest::newRow("LoadBalance") << QStringLiteral("LoadBalance") << GroupType::LoadBalance;
        QTest::newRow("relay") << QStringLiteral("relay") << GroupType::Relay;
    }

    void groupTypeParse() {
        QFETCH(QString, text);
        QFETCH(GroupType, type);
        QCOMPARE(GroupTypeExtension::parse(text), type);
    }

    // Two resources have a hyphenated alias beside their wire, so "geo-ip" and "geoip" both give
    // GEOIP. The key checked at the end uses the upper-case enumerator name, not the wire.
    void geoResourceFromJson() {
        const QList<std::pair<const char *, GeoResource>> cases{
            {"mmdb", GeoResource::MMDB},       {"asn", GeoResource::ASN},
            {"geo-ip", GeoResource::GEOIP},    {"geoip", GeoResource::GEOIP},
            {"geo-site", GeoResource::GEOSITE}, {"geosite", GeoResource::GEOSITE},
        };
        for (const auto &[text, resource] : cases)
            QCOMPARE(GeoResourceExt::fromJson(QString::fromLatin1(text)), resource);
        QCOMPARE(GeoResourceExt::updatingKey(GeoResource::GEOIP), QStringLiteral("geo_resource_GEOIP"));
    }

    // valueList answers enumerator names, not wires: its first entry is "Selector", not "select".
    // The loop then collects the types whose selection is computed, which must be exactly URLTest
    // and Fallback.
    void groupTypeOperations() {
        QCOMPARE(GroupTypeExtension::valueList(), split("Selector,URLTest,Fallback,LoadBalance,Relay"));
        QStringList computed;
        for (const GroupType type : enumValues<GroupType>())
            if (GroupTypeExtension::isComputedSelected(type))
                computed << enumName(type);
        QCOMPARE(computed, split("URLTest,Fallback"));
    }

    // Asks both predicates about each action and keeps the names in enum order, so an action that
    // wrongly joins or leaves a set fails the list comparison.
    void ruleActionSets() {
        QStringList params;
        QStringList commas;
        for (const RuleAction action : enumValues<RuleAction>()) {
            if (RuleActionExt::hasParams(action))
                params << enumName(action);
            if (RuleActionExt::hasCommaPayload(action))
                commas << enumName(action);
        }
        QCOMPARE(params, split("IP_CIDR,IP_CIDR6,IP_SUFFIX,IP_ASN,GEOIP,RULE_SET"));
        QCOMPARE(commas, split("DOMAIN_REGEX,PROCESS_PATH_REGEX,PROCESS_NAME_REGEX,AND,OR,NOT,SUB_RULE"));

        const QList<RuleAction> added = RuleActionExt::addedRuleActions();
        // The 37 actions less RULE_SET, SUB_RULE and MATCH leave 34. NOT comes last because
        // SUB_RULE and MATCH, which follow it in the enum, are both left out.
        QCOMPARE(added.size(), 34);
        QCOMPARE(added.first(), RuleAction::DOMAIN);
        QCOMPARE(added.last(), RuleAction::NOT);
        QVERIFY(!added.contains(RuleAction::RULE_SET) && !added.contains(RuleAction::SUB_RULE)
                && !added.contains(RuleAction::MATCH));
    }

    // A key is "ruleAction", the enumerator's words with only their first letters capitalised, and
    // "Desc". IP_CIDR6 gives "Ip" and "Cidr6", hence "ruleActionIpCidr6Desc".
    void ruleActionDescriptionKeys() {
        const QList<std::pair<RuleAction, const char *>> cases{
            {RuleAction::DOMAIN_SUFFIX, "ruleActionDomainSuffixDesc"},
            {RuleAction::IP_CIDR6, "ruleActionIpCidr6Desc"},
            {RuleAction::GEOIP, "ruleActionGeoipDesc"},
            {RuleAction::SRC_IP_ASN, "ruleActionSrcIpAsnDesc"},
            {RuleAction::MATCH, "ruleActionMatchDesc"},
            {RuleAction::PROCESS_NAME_WILDCARD, "ruleActionProcessNameWildcardDesc"},
        };
        for (const auto &[action, key] : cases)
            QCOMPARE(RuleActionExt::getDesc(action), QString::fromLatin1(key));
        // A set drops duplicates, so a size of 37 shows that no two actions share a description
        // key.
        QSet<QString> keys;
        for (const RuleAction action : enumValues<RuleAction>())
            keys.insert(RuleActionExt::getDesc(action));
        QCOMPARE(keys.size(), 37);
    }

    void ruleTargetsAreShared() {
        QCOMPARE(RuleTargetExt::baseTargetNames(), split("DIRECT,REJECT"));
        QCOMPARE(RuleTargetExt::baseTargets().toList(), split("DIRECT,REJECT"));
        // Handed out by const reference: a caller's copy can change, the shared list cannot.
        static_assert(std::is_const_v<std::remove_reference_t<decltype(RuleTargetExt::baseTargetNames())>>);
        // Appending detaches this copy from the shared data, so the next call must still answer
        // two names.
        QStringList copy = RuleTargetExt::baseTargetNames();
        copy << QStringLiteral("PASS");
        QCOMPARE(RuleTargetExt::baseTargetNames().size(), 2);
        // Compares addresses, not contents: both calls must hand out the same set object.
        QCOMPARE(&RuleTargetExt::baseTargets(), &RuleTargetExt::baseTargets());
    }

    // The first check expects MacOS, so the slot passes only where currentPlatform reports it. The
    // count of offered widgets depends on that platform too.
    void platformData() {
        QCOMPARE(SupportPlatformExt::currentPlatform(), SupportPlatform::MacOS);
        QStringList offered;
        for (const DashboardWidget widget : enumValues<DashboardWidget>())
            if (DashboardWidgetExt::platforms(widget).contains(SupportPlatformExt::currentPlatform()))
                offered << enumName(widget);
        // Of the 12 dashboard widgets only vpnButton is left out here, since its platform list
        // holds just Android.
        QCOMPARE(offered.size(), 11);
        QVERIFY(!offered.contains(QStringLiteral("vpnButton")));
        QCOMPARE(DashboardWidgetExt::platforms(DashboardWidget::networkSpeed),
                 (QList<SupportPlatform>{SupportPlatform::Windows, SupportPlatform::MacOS, SupportPlatform::Linux,
                                         SupportPlatform::Android}));
        QCOMPARE(DashboardWidgetExt::platforms(DashboardWidget::vpnButton),
                 QList<SupportPlatform>{SupportPlatform::Android});

        // Order is part of the result. Alt, control, meta and shift each answer two codes that
        // differ by 4, while capsLock and fn answer one. The parentheses keep the commas inside
        // the braces from splitting the macro's arguments.
        QCOMPARE(KeyboardModifierExt::physicalKeys(KeyboardModifier::alt), (QList<quint32>{0x700E2, 0x700E6}));
        QCOMPARE(KeyboardModifierExt::physicalKeys(KeyboardModifier::capsLock), QList<quint32>{0x70039});
        QCOMPARE(KeyboardModifierExt::physicalKeys(KeyboardModifier::control), (QList<quint32>{0x700E0, 0x700E4}));
        QCOMPARE(KeyboardModifierExt::physicalKeys(KeyboardModifier::fn), QList<quint32>{0x12});
        QCOMPARE(KeyboardModifierExt::physicalKeys(KeyboardModifier::meta), (QList<quint32>{0x700E3, 0x700E7}));
        QCOMPARE(KeyboardModifierExt::physicalKeys(KeyboardModifier::shift), (QList<quint32>{0x700E1, 0x700E5}));
    }

    // Each message row gives the container, content and icon roles in that order. Success and
    // warning differ from info only in the icon, while error changes all three.
    void colourRoles() {
        using R = ColorSchemeRole;
        const QList<std::tuple<MessageLevel, R, R, R>> messages{
            {MessageLevel::info, R::surfaceContainerHigh, R::onSurfaceVariant, R::onSurfaceVariant},
            {MessageLevel::success, R::surfaceContainerHigh, R::onSurfaceVariant, R::primary},
            {MessageLevel::warning, R::surfaceContainerHigh, R::onSurfaceVariant, R::tertiary},
            {MessageLevel::error, R::errorContainer, R::onErrorContainer, R::onErrorContainer},
        };
        for (const auto &[level, container, content, icon] : messages) {
            QCOMPARE(MessageLevelExt::containerColor(level), container);
            QCOMPARE(MessageLevelExt::contentColor(level), content);
            QCOMPARE(MessageLevelExt::iconColor(level), icon);
        }
        // Info has no colour role of its own, so callers must handle an empty optional.
        const QList<std::pair<LogLevel, std::optional<R>>> logs{
            {LogLevel::debug, R::onSurfaceVariant}, {LogLevel::info, std::nullopt}, {LogLevel::warning, R::tertiary},
            {LogLevel::error, R::error},            {LogLevel::silent, R::outline},
        };
        for (const auto &[level, colour] : logs)
            QCOMPARE(LogLevelExt::color(level), colour);
    }

    // Positions are counted among visible rows, and a hidden row answers middle. With "a" hidden
    // from "a,b,c", b becomes start and c end. With "z" hidden, three rows less one entry leave
    // two, so b is already the end and c, past it, is middle.
    void calculateVisualPosition_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QList<ItemPosition>>("positions"); // one per row index
        using P = ItemPosition;
        // A lone visible row is both first and last, so it needs its own value instead of start or
        // end.
        QTest::newRow("single") << split("a") << QStringList() << QList<P>{P::startAndEnd};
        QTest::newRow("two") << split("a,b") << QStringList() << QList<P>{P::start, P::end};
        QTest::newRow("three") << split("a,b,c") << QStringList() << QList<P>{P::start, P::middle, P::end};
        QTest::newRow("middle hidden") << split("a,b,c") << split("b") << QList<P>{P::start, P::middle, P::end};
        QTest::newRow("first hidden") << split("a,b,c") << split("a") << QList<P>{P::middle, P::start, P::end};
        QTest::newRow("one left") << split("a,b,c") << split("a,c") << QList<P>{P::middle, P::startAndEnd, P::middle};
        QTest::newRow("all hidden") << split("a,b") << split("a,b") << QList<P>{P::middle, P::middle};
        // Hidden entries that are not rows still count against the visible rows.
        QTest::newRow("stranger hidden") << split("a,b,c") << split("z") << QList<P>{P::start, P::end, P::middle};
    }

    void calculateVisualPosition() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, hidden);
        QFETCH(QList<ItemPosition>, positions);
        // The function is tried with an OrderedSet and a QSet of the same entries. The answers
        // must agree for each index, so the kind of set has no influence on the position.
        const OrderedSet<QString> hiddenSet = OrderedSet<QString>::fromRange(hidden);
        QList<ItemPosition> actual;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            actual << ItemPositionExt::calculateVisualPosition(i, rows, hiddenSet);
            QCOMPARE(ItemPositionExt::calculateVisualPosition(i, rows, QSet<QString>(hidden.begin(), hidden.end())),
                     actual.last());
        }
        QCOMPARE(actual, positions);
    }

    // Needs a usable hash and equality for these enums, or the containers would not compile. The
    // repeated MMDB collapses, leaving two of the three listed resources.
    void enumsAsHashKeys() {
        QHash<KeyboardModifier, int> counts;
        counts[KeyboardModifier::meta] = 1;
        QSet<GeoResource> resources{GeoResource::MMDB, GeoResource::MMDB, GeoResource::ASN};
        QCOMPARE(counts.value(KeyboardModifier::meta), 1);
        QCOMPARE(resources.size(), 2);
    }
};

// Runs the slots under a core application without a GUI. The included moc output is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(EnumTest)
#include "enum_test.moc"
