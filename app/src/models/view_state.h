/*
 * Gives each consumer a record holding just the values it reacts to, with the record macros
 * supplying comparison, hashing and text. What a record contains decides what wakes its consumer:
 * some carry whole groups, others only names or flags, so adding a member means more
 * notifications. Nothing here checks members against one another, so readers must cope with odd
 * combinations such as an id that matches no entry. The FixedList codec stands first because a
 * template specialisation has to be declared before anything instantiates it, and AppState holds
 * three such lists.
 */
#pragma once

// Small records that the state container derives from its cells for views, managers and
// background jobs, and AppState, the initial runtime values it is seeded with. Equal values
// notify nobody, so each is a plain value with deep equality.

#include "common/fixed_list.h"
#include "enum/enum.h"
#include "models/config.h"
#include "models/core_messages.h"
#include "models/dravo_config.h"
#include "models/patch_dravo_config.h"
#include "models/profile.h"
#include "models/record.h"
#include "models/rule.h"
#include "models/runtime.h"

// Record support for bounded lists: equal when they hold equal entries in the same order and
// keep the same bound; the text form shows the entries.
template <typename T>
struct ValueCodec<FixedList<T>> {
    using Entries = ValueCodec<QList<T>>;
    // The name is built from the inside out: an entry type that calls itself Log gives
    // "FixedList<Log>".
    static QString typeName() { return QStringLiteral("FixedList<") + ValueCodec<T>::typeName() + QLatin1Char('>'); }
    static bool equal(const FixedList<T> &a, const FixedList<T> &b) {
        // The bound is a cheap integer test, so it runs first and can spare the walk over the
        // entries. Two lists with the same entries but bounds of 30 and 50 are unequal.
        return a.maxLength() == b.maxLength() && Entries::equal(a.list(), b.list());
    }
    static size_t hash(const FixedList<T> &v, size_t seed) {
        // The bound is mixed into the seed before the entries, so the hash draws on the same two
        // things as equal. Keep the two functions in step: values that compare equal must hash
        // alike.
        return Entries::hash(v.list(), value_detail::combine(seed, static_cast<size_t>(v.maxLength())));
    }
    static void text(QString &out, const FixedList<T> &v) { Entries::text(out, v.list()); }
    // Only the entries are written, so the output does not tell the bound. There is no reading
    // counterpart here, which fits AppState, the holder of three bounded lists, being declared
    // write-only.
    static Json write(const FixedList<T> &v) { return Entries::write(v.list()); }
};

// Light or dark appearance of the platform.
OSTREL_ENUM(Brightness, light, dark)

// The platform's system overlay style (status and navigation bars of mobile systems).
struct SystemUiOverlayStyle {
    // Every member is optional, so an unset colour stays distinct from the number 0 and an unset
    // brightness from light.
    std::optional<qint64> statusBarColor;
    std::optional<Brightness> statusBarIconBrightness;
    std::optional<qint64> systemNavigationBarColor;
    std::optional<Brightness> systemNavigationBarIconBrightness;

    // C++ cannot list members by itself, so the record support knows a field only through this
    // list. A new member must be added here too, or comparison and text will pass over it.
    OSTREL_RECORD(SystemUiOverlayStyle,
                  OSTREL_FIELD(statusBarColor),
                  OSTREL_FIELD(statusBarIconBrightness),
                  OSTREL_FIELD(systemNavigationBarColor),
                  OSTREL_FIELD(systemNavigationBarIconBrightness))
};
OSTREL_RECORD_EXTERN(SystemUiOverlayStyle);

// proxy test address -> (proxy name -> delay in milliseconds)
using DelayMap = OrderedMap<QString, OrderedMap<QString, qint64>>;

// Initial runtime values, one per runtime cell; used once at start-up.
struct AppState {
    bool isInit = false;
    PageLabel pageLabel = PageLabel::dashboard;
    QList<Package> packages;
    int sortNum = 0;
    // The zeros are spelled out because a default QSizeF is -1 by -1, which Qt treats as invalid.
    QSizeF viewSize{0, 0};
    double sideWidth = 0.0;
    // The test address is the outer key, so one proxy can have a delay per address: {A: {p: 120},
    // B: {p: 80}} holds two results for p.
    DelayMap delayMap;
    QList<Group> groups;
    int checkIpNum = 0;
    Brightness brightness = Brightness::light;
    // Empty means there is no run time at all, which a plain 0 could not tell apart from a run
    // that has just begun.
    std::optional<qint64> runTime;
    QList<ExternalProvider> providers;
    std::optional<QString> localIp;
    // The bound is fixed at construction and counts in equality, so a replacement list needs the
    // same 2000 to compare equal. The same goes for logs and traffics with their own bounds.
    FixedList<TrackerInfo> requests = FixedList<TrackerInfo>(2000);
    int version = 0;
    FixedList<Log> logs = FixedList<Log>(5000);
    FixedList<Traffic> traffics = FixedList<Traffic>(30);
    Traffic totalTraffic;
    TunAuthorizationState authorizedTunEnable = TunAuthorizationState::none;
    SystemUiOverlayStyle systemUiOverlayStyle;
    CoreStatus coreStatus = CoreStatus::connecting;

    OSTREL_RECORD(AppState,
                  OSTREL_FIELD(isInit),
                  OSTREL_FIELD(pageLabel),
                  OSTREL_FIELD(packages),
                  OSTREL_FIELD(sortNum),
                  OSTREL_FIELD(viewSize),
                  OSTREL_FIELD(sideWidth),
                  OSTREL_FIELD(delayMap),
                  OSTREL_FIELD(groups),
                  OSTREL_FIELD(checkIpNum),
                  OSTREL_FIELD(brightness),
                  OSTREL_FIELD(runTime),
                  OSTREL_FIELD(providers),
                  OSTREL_FIELD(localIp),
                  OSTREL_FIELD(requests),
                  OSTREL_FIELD(version),
                  OSTREL_FIELD(logs),
                  OSTREL_FIELD(traffics),
                  OSTREL_FIELD(totalTraffic),
                  OSTREL_FIELD(authorizedTunEnable),
                  OSTREL_FIELD(systemUiOverlayStyle),
                  OSTREL_FIELD(coreStatus))
};
OSTREL_RECORD_EXTERN_WRITE_ONLY(AppState);

// Gives any selected value deep equality, so a derived cell notifies only on a real change.
template <typename T>
struct SelectValue {
    // No default is given, so a scalar T needs its value from whoever builds the record. T itself
    // must have record support, since equality is passed down to it.
    T value;

    OSTREL_GENERIC_RECORD(SelectValue, T, OSTREL_FIELD(value))
};

// Both members count, so switching the current profile makes the state unequal even when the list
// is untouched.
struct ProfilesState {
    QList<Profile> profiles;
    // May be empty, and nothing ties it to profiles, so a lookup by this id has to allow for no
    // match.
    std::optional<qint64> currentProfileId;

    OSTREL_RECORD(ProfilesState,
                  OSTREL_FIELD(profiles),
                  OSTREL_FIELD(currentProfileId))
};
OSTREL_RECORD_EXTERN(ProfilesState);

// The two members are independent: an earlier ipInfo can stay in place while isLoading is true,
// and both can be unset when no result exists.
struct NetworkDetectionState {
    bool isLoading = false;
    std::optional<IpInfo> ipInfo;

    OSTREL_RECORD(NetworkDetectionState,
                  OSTREL_FIELD(isLoading),
                  OSTREL_FIELD(ipInfo))
};
OSTREL_RECORD_EXTERN(NetworkDetectionState);

// Live traffic is deliberately absent and sits in TrayTitleState, so a new traffic figure leaves
// this state equal and the tray's groups and switches need no rebuild.
struct TrayState {
    Mode mode = Mode::rule;
    int port = 0;
    bool autoLaunch = false;
    bool systemProxy = false;
    bool tunEnable = false;
    bool isStart = false;
    QList<Group> groups;
    OrderedMap<QString, QString> selectedMap;
    bool showTrayTitle = false;

    OSTREL_RECORD(TrayState,
                  OSTREL_FIELD(mode),
                  OSTREL_FIELD(port),
                  OSTREL_FIELD(autoLaunch),
                  OSTREL_FIELD(systemProxy),
                  OSTREL_FIELD(tunEnable),
                  OSTREL_FIELD(isStart),
                  OSTREL_FIELD(groups),
                  OSTREL_FIELD(selectedMap),
                  OSTREL_FIELD(showTrayTitle))
};
OSTREL_RECORD_EXTERN(TrayState);

// Pairs the fast-changing figure with the switch that governs it. The traffic is compared even
// while showTrayTitle is false, so this state can still change then.
struct TrayTitleState {
    Traffic traffic;
    bool showTrayTitle = false;

    OSTREL_RECORD(TrayTitleState,
                  OSTREL_FIELD(traffic),
                  OSTREL_FIELD(showTrayTitle))
};
OSTREL_RECORD_EXTERN(TrayTitleState);

// Wraps the list so that it compares as one record. Order counts: the same groups sorted
// differently are a different value.
struct GroupsState {
    QList<Group> value;

    OSTREL_RECORD(GroupsState, OSTREL_FIELD(value))
};
OSTREL_RECORD_EXTERN(GroupsState);

// Holds whole groups, so a change inside any one of them makes the state unequal, as does a change
// to the unfolded set or the card type.
struct ProxiesListState {
    QList<Group> groups;
    OrderedSet<QString> currentUnfoldSet;
    ProxyCardType proxyCardType = ProxyCardType::expand;

    OSTREL_RECORD(ProxiesListState,
                  OSTREL_FIELD(groups),
                  OSTREL_FIELD(currentUnfoldSet),
                  OSTREL_FIELD(proxyCardType))
};
OSTREL_RECORD_EXTERN(ProxiesListState);

// Like ProxiesListState it carries whole groups, but with one optional current group name in place
// of a set of unfolded ones.
struct ProxiesTabState {
    QList<Group> groups;
    std::optional<QString> currentGroupName;
    ProxyCardType proxyCardType = ProxyCardType::expand;

    OSTREL_RECORD(ProxiesTabState,
                  OSTREL_FIELD(groups),
                  OSTREL_FIELD(currentGroupName),
                  OSTREL_FIELD(proxyCardType))
};
OSTREL_RECORD_EXTERN(ProxiesTabState);

// Carries names only. A change inside a group, with its name kept, alters ProxiesTabState but
// leaves this state equal; adding, removing, renaming or reordering groups changes both.
struct ProxiesTabControllerState {
    QList<QString> groupNames;
    std::optional<QString> currentGroupName;

    OSTREL_RECORD(ProxiesTabControllerState,
                  OSTREL_FIELD(groupNames),
                  OSTREL_FIELD(currentGroupName))
};
OSTREL_RECORD_EXTERN(ProxiesTabControllerState);

// What the system-proxy manager needs; bassDomain holds the bypass patterns.
struct ProxyState {
    bool isStart = false;
    bool systemProxy = false;
    // Spelled differently from bypassDomain in SystemProxySelectorState, so copying between the
    // two records has to map the names by hand.
    QList<QString> bassDomain;
    int port = 0;

    OSTREL_RECORD(ProxyState,
                  OSTREL_FIELD(isStart),
                  OSTREL_FIELD(systemProxy),
                  OSTREL_FIELD(bassDomain),
                  OSTREL_FIELD(port))
};
OSTREL_RECORD_EXTERN(ProxyState);

// Narrower than ProxyState: without isStart and port, a start, a stop or a new port leaves this
// state equal.
struct SystemProxySelectorState {
    bool systemProxy = false;
    QList<QString> bypassDomain;

    OSTREL_RECORD(SystemProxySelectorState,
                  OSTREL_FIELD(systemProxy),
                  OSTREL_FIELD(bypassDomain))
};
OSTREL_RECORD_EXTERN(SystemProxySelectorState);

// The list is ordered, so moving a widget counts as a change just as adding one does.
struct DashboardState {
    QList<DashboardWidget> dashboardWidgets;

    OSTREL_RECORD(DashboardState, OSTREL_FIELD(dashboardWidgets))
};
OSTREL_RECORD_EXTERN(DashboardState);

// The proxy a group has really selected and the address to test it with.
struct SelectedProxyState {
    QString proxyName;
    bool group = false;
    // Unset is distinct from an empty string, so test for a value before reading it.
    std::optional<QString> testUrl;

    OSTREL_RECORD(SelectedProxyState,
                  OSTREL_FIELD(proxyName),
                  OSTREL_FIELD(group),
                  OSTREL_FIELD(testUrl))
};
OSTREL_RECORD_EXTERN(SelectedProxyState);

// Input of the background job that turns the core's proxies into sorted groups.
struct ComputeGroupsState {
    ProxiesData proxiesData;
    ProxiesSortType sortType = ProxiesSortType::none;
    // Passed in next to sortType, so the job has the measured delays at hand without reaching for
    // the runtime cells.
    DelayMap delayMap;
    OrderedMap<QString, QString> selectedMap;
    QString defaultTestUrl;

    OSTREL_RECORD(ComputeGroupsState,
                  OSTREL_FIELD(proxiesData),
                  OSTREL_FIELD(sortType),
                  OSTREL_FIELD(delayMap),
                  OSTREL_FIELD(selectedMap),
                  OSTREL_FIELD(defaultTestUrl))
};
OSTREL_RECORD_EXTERN(ComputeGroupsState);

// Input of the final core configuration build; the credentials never show in the text form.
struct MakeRealProfileState {
    QString profilesPath;
    qint64 profileId = 0;
    // Starts as an empty object rather than null, so it has the shape of a configuration even
    // before one is filled in.
    Json rawConfig = Json::object();
    PatchDravoConfig realPatchConfig;
    bool overrideDns = false;
    bool appendSystemDns = false;
    QList<ProxyGroup> proxyGroups;
    QList<Rule> rules;
    // Kept apart from rules, so the two sources stay distinguishable up to the build. Putting a
    // rule in the other list gives an unequal state.
    QList<Rule> addedRules;
    QString defaultUA;
    QList<QString> authentication;
    std::optional<QString> matchTarget;

    OSTREL_RECORD(MakeRealProfileState,
                  OSTREL_FIELD(profilesPath),
                  OSTREL_FIELD(profileId),
                  OSTREL_FIELD(rawConfig),
                  OSTREL_FIELD(realPatchConfig),
                  OSTREL_FIELD(overrideDns),
                  OSTREL_FIELD(appendSystemDns),
                  OSTREL_FIELD(proxyGroups),
                  OSTREL_FIELD(rules),
                  OSTREL_FIELD(addedRules),
                  OSTREL_FIELD(defaultUA),
                  OSTREL_FIELD(authentication).secret(),
                  OSTREL_FIELD(matchTarget))
};
OSTREL_RECORD_EXTERN(MakeRealProfileState);

// Result of converting older stored data.
struct MigrationData {
    // Unset means there is no configuration, which differs from one that is present but empty. The
    // lists have no such distinction: empty is their only form of nothing.
    std::optional<Json> configMap;
    QList<Rule> rules;
    QList<Script> scripts;
    QList<Profile> profiles;
    QList<ProfileRuleLink> links;
    QList<ProxyGroup> proxyGroups;

    OSTREL_RECORD(MigrationData,
                  OSTREL_FIELD(configMap),
                  OSTREL_FIELD(rules),
                  OSTREL_FIELD(scripts),
                  OSTREL_FIELD(profiles),
                  OSTREL_FIELD(links),
                  OSTREL_FIELD(proxyGroups))
};
OSTREL_RECORD_EXTERN(MigrationData);

// Everything a profile apply depends on.
struct SetupState {
    std::optional<qint64> profileId;
    // Lets refreshed content count as a change when all else is the same: with equal id and rules,
    // a date moving from 1000 to 2000 still makes the states unequal.
    std::optional<qint64> profileLastUpdateDate; // milliseconds since the epoch
    OverwriteType overwriteType = OverwriteType::standard;
    QList<Rule> rules;
    QList<ProxyGroup> proxyGroups;
    QList<Rule> addedRules;
    std::optional<Script> script;
    bool overrideDns = false;
    // Compared whatever overrideDns says, so editing these settings changes the state even while
    // the override is off.
    Dns dns;
    std::optional<QString> matchTarget;

    OSTREL_RECORD(SetupState,
                  OSTREL_FIELD(profileId),
                  OSTREL_FIELD(profileLastUpdateDate),
                  OSTREL_FIELD(overwriteType),
                  OSTREL_FIELD(rules),
                  OSTREL_FIELD(proxyGroups),
                  OSTREL_FIELD(addedRules),
                  OSTREL_FIELD(script),
                  OSTREL_FIELD(overrideDns),
                  OSTREL_FIELD(dns),
                  OSTREL_FIELD(matchTarget))
};
OSTREL_RECORD_EXTERN(SetupState);
