/*
 * Backs the override pages of one profile with two QML state objects that mirror provider cells
 * into members and signal each change. Setting a profile id parses it and announces changed
 * arguments; subscribe() drops the feeds of the previous profile and opens new ones for the
 * current id. Edits do not touch the mirrored members: they go to the container's notifiers, and
 * the new values come back through the feeds. The first object serves the profile's settings,
 * added rules, global rules and scripts. The second watches the counts of custom groups and rules,
 * and can fill both lists from the parsed configuration in a coroutine that may outlive it.
 */
#include "ui/views/overwrite/overwrite_view_state.h"

#include "common/async.h"
#include "l10n/app_localizations.h"
#include "providers/actions/setup_action.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/bridge/qml_values.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/database_cells.h"
#include "providers/state/global_state.h"
#include "providers/state/profile_cells.h"
#include "providers/state/rule_cells.h"
#include "ui/views/overwrite/rule_dialog_state.h"

#include <QPointer>

namespace {

// Loading, failed and loaded but empty all come out as an empty list, so callers cannot tell them
// apart.
template <typename T>
QList<T> loadedOrEmpty(const AsyncValue<QList<T>> &value) {
    const QList<T> *list = value.valueOrNull();
    return list ? *list : QList<T>{};
}

// Keeps target equal to the loaded list of the cell (empty while loading or failed) and tells.
template <typename T, typename H, typename F>
CellSubscription<AsyncValue<QList<T>>> followList(Container &c, const H &handle, QList<T> &target, F changed) {
    // The callback keeps a reference to target, so target has to live at least as long as the
    // returned subscription; here both are members of the same object.
    return c.listen(
        handle,
        [&target, changed](const AsyncValue<QList<T>> *, const AsyncValue<QList<T>> &next) {
            // Stored before the signal goes out, so bindings that read the list again get the new
            // one.
            target = loadedOrEmpty(next);
            changed();
        },
        true);
}

QVariantList rulesToQml(const QList<Rule> &rules) {
    QVariantList out;
    out.reserve(rules.size());
    for (const Rule &rule : rules)
        out.append(recordToQml(rule));
    return out;
}

} // namespace

// ---- OverwriteViewState ----

OverwriteViewState::OverwriteViewState(QObject *parent) : CellWatcher(parent) {}

// Skipped when no container was ever attached or the id text did not parse.
OverwriteViewState::~OverwriteViewState() {
    // Leaving the page applies the current profile again with what was changed here.
    if (_container && _profileId)
        _container->notifier(setupActionProvider).autoApplyProfile();
}

// The comparison is on the text, so a different text is announced even when it does not parse. In
// that case _profileId is empty, subscribe() opens no feeds and the edit methods do nothing.
void OverwriteViewState::setProfileId(const QString &id) {
    if (id == _profileIdText)
        return;
    _profileIdText = id;
    _profileId = idFromQml(id);
    Q_EMIT profileIdChanged();
    argumentsChanged();
}

void OverwriteViewState::unsubscribe() {
    _profileFeed = {};
    _configFeed = {};
    _addedFeed = {};
    _globalFeed = {};
    _disabledFeed = {};
    _scriptsFeed = {};
}

void OverwriteViewState::subscribe(Container &c) {
    unsubscribe();
    // Set even without a valid id, which is why the edit methods check both the container and the
    // id.
    _container = &c;
    if (!_profileId)
        return;
    const qint64 id = *_profileId;
    // The profile holds the match target, and whether that target is valid also depends on the
    // configuration, so this feed and the configuration feed both emit targetsChanged.
    _profileFeed = c.listen(
        profileProvider(std::optional<qint64>(id)),
        [this](const std::optional<Profile> *, const std::optional<Profile> &next) {
            _profile = next;
            Q_EMIT profileChanged();
            Q_EMIT targetsChanged();
        },
        true);
    // Kept for the page's life, so the parsed configuration stays loaded while the override pages are open.
    _configFeed = c.listen(
        dravoConfigProvider(id),
        [this](const AsyncValue<DravoConfig> *, const AsyncValue<DravoConfig> &next) {
            const DravoConfig *config = next.valueOrNull();
            // Cleared while the configuration is loading or has failed: the name lists are then
            // empty and no target is reported as invalid.
            _config = config ? std::optional<DravoConfig>(*config) : std::nullopt;
            Q_EMIT targetsChanged();
        },
        true);
    _addedFeed = followList(c, profileAddedRulesProvider(id), _addedRules, [this] { Q_EMIT addedRulesChanged(); });
    _globalFeed = followList(c, globalRulesProvider, _globalRules, [this] { Q_EMIT globalRulesChanged(); });
    // Shares the signal of the global rules, because a change in the disabled ids alters how those
    // rules are shown although the rules stay the same.
    _disabledFeed = followList(c, profileDisabledRuleIdsProvider(id), _disabledIds, [this] { Q_EMIT globalRulesChanged(); });
    _scriptsFeed = followList(c, scriptsProvider, _scripts, [this] { Q_EMIT scriptsChanged(); });
}

QString OverwriteViewState::overwriteType() const {
    return enumName(_profile ? _profile->overwriteType : OverwriteType::standard);
}

QString OverwriteViewState::matchTarget() const {
    return _profile ? _profile->matchTarget.value_or(QString()) : QString();
}

// Tests the optional and not the text: only a missing target shows the "follow profile" label,
// while a target that is set appears as it is.
QString OverwriteViewState::matchTargetText() const {
    const QString target = matchTarget();
    return _profile && _profile->matchTarget ? target : AppLocalizations::instance().followProfile();
}

// False also means "not known yet": without a profile, a target or a loaded configuration nothing
// is flagged. After that a target is invalid only if it is no base target and neither a group nor
// a proxy of the configuration bears its name.
bool OverwriteViewState::matchTargetInvalid() const {
    if (!_profile || !_profile->matchTarget || !_config)
        return false;
    const QString &target = *_profile->matchTarget;
    if (RuleTargetExt::baseTargets().contains(target))
        return false;
    // Generic because groups and proxies are different types that share only the name member used
    // here.
    const auto named = [&](const auto &list) {
        return std::any_of(list.cbegin(), list.cend(), [&](const auto &item) { return item.name == target; });
    };
    return !named(_config->proxyGroups) && !named(_config->proxies);
}

QVariantList OverwriteViewState::groupNames() const {
    QVariantList names;
    if (_config)
        for (const ProxyGroup &group : _config->proxyGroups)
            names.append(group.name);
    return names;
}

QVariantList OverwriteViewState::proxyNames() const {
    QVariantList names;
    if (_config)
        for (const Proxy &proxy : _config->proxies)
            names.append(proxy.name);
    return names;
}

// An empty result covers both an unknown name and a configuration that is not loaded. If a name
// occurs twice, the first group counts.
QString OverwriteViewState::groupType(const QString &name) const {
    if (_config)
        for (const ProxyGroup &group : _config->proxyGroups)
            if (group.name == name)
                return enumName(group.type);
    return QString();
}

QString OverwriteViewState::proxyType(const QString &name) const {
    if (_config)
        for (const Proxy &proxy : _config->proxies)
            if (proxy.name == name)
                return proxy.type;
    return QString();
}

QVariantList OverwriteViewState::addedRules() const { return rulesToQml(_addedRules); }

// Ids reach QML as text, since a JavaScript number holds integers exactly only up to 2^53 and a
// qint64 can be larger.
QStringList OverwriteViewState::addedRuleIds() const {
    QStringList ids;
    for (const Rule &rule : _addedRules)
        ids.append(idToQml(rule.id));
    return ids;
}

QVariantList OverwriteViewState::globalRules() const { return rulesToQml(_globalRules); }

QStringList OverwriteViewState::disabledRuleIds() const {
    QStringList ids;
    for (qint64 id : _disabledIds)
        ids.append(idToQml(id));
    return ids;
}

QVariantList OverwriteViewState::scripts() const {
    QVariantList rows;
    for (const Script &script : _scripts)
        rows.append(QVariantMap{{QStringLiteral("id"), idToQml(script.id)}, {QStringLiteral("label"), script.label}});
    return rows;
}

QString OverwriteViewState::scriptId() const { return _profile ? idToQml(_profile->scriptId) : QString(); }

// The change is applied to the profile the notifier passes in, not to the mirrored _profile, so it
// builds on the value held there. The callback refers to change by reference and is valid only for
// the length of this call.
void OverwriteViewState::updateProfile(const std::function<void(Profile &)> &change) {
    if (!_container || !_profileId)
        return;
    _container->notifier(profilesProvider).updateProfile(*_profileId, [&change](const Profile &profile) {
        return profile.copyWith(change);
    });
}

// A name that matches no OverwriteType is ignored and the profile stays as it is.
void OverwriteViewState::setOverwriteType(const QString &type) {
    const std::optional<OverwriteType> value = enumTryFromName<OverwriteType>(type);
    if (value)
        updateProfile([&](Profile &p) { p.overwriteType = *value; });
}

// Empty text clears the target, which matchTargetText() then shows as following the profile.
void OverwriteViewState::setMatchTarget(const QString &target) {
    updateProfile([&](Profile &p) { p.matchTarget = target.isEmpty() ? std::nullopt : std::optional<QString>(target); });
}

void OverwriteViewState::putRule(const QVariant &value) {
    const std::optional<Rule> rule = ruledialog::ruleFromQml(value);
    if (_container && _profileId && rule)
        _container->notifier(profileAddedRulesProvider(*_profileId)).put(*rule);
}

// Texts that do not parse as ids are skipped and the others are still deleted; if none is left,
// the notifier is not called.
void OverwriteViewState::deleteRules(const QStringList &ids) {
    QList<qint64> ruleIds;
    for (const QString &text : ids)
        if (const std::optional<qint64> id = idFromQml(text))
            ruleIds.append(*id);
    if (_container && _profileId && !ruleIds.isEmpty())
        _container->notifier(profileAddedRulesProvider(*_profileId)).delAll(ruleIds);
}

void OverwriteViewState::orderRule(int from, int to) {
    if (!_container || !_profileId || from == to)
        return;
    // Qt does not support exceptions passing through its event handling, so a failed move is
    // caught here and reported as a notice instead of leaving a method that QML calls.
    try {
        _container->notifier(profileAddedRulesProvider(*_profileId)).order(from, to);
    } catch (...) {
        globalState().reportFailure(std::current_exception(), std::nullopt, true);
    }
}

// The cell stores the disabled ids, so the logic is reversed: enabling a rule deletes its id and
// disabling it adds the id.
void OverwriteViewState::setGlobalRuleEnabled(const QString &ruleId, bool enabled) {
    const std::optional<qint64> id = idFromQml(ruleId);
    if (!_container || !_profileId || !id)
        return;
    ProfileDisabledRuleIds &disabled = _container->notifier(profileDisabledRuleIdsProvider(*_profileId));
    if (enabled)
        disabled.del(*id);
    else
        disabled.put(*id);
}

void OverwriteViewState::tapScript(const QString &scriptId) {
    const std::optional<qint64> id = idFromQml(scriptId);
    if (!id || !_profile)
        return;
    // Tapping the selected script deselects it. With script 7 selected, a tap on 7 clears the
    // choice and a tap on 9 selects 9. The id is known to be set here, so a profile without a
    // script never matches.
    const bool clear = _profile->scriptId == id;
    updateProfile([&](Profile &p) { p.scriptId = clear ? std::nullopt : id; });
}

// ---- CustomContentState ----

CustomContentState::CustomContentState(QObject *parent) : CellWatcher(parent) {}

CustomContentState::~CustomContentState() = default;

void CustomContentState::setProfileId(const QString &id) {
    if (id == _profileIdText)
        return;
    _profileIdText = id;
    _profileId = idFromQml(id);
    Q_EMIT profileIdChanged();
    argumentsChanged();
}

// A count of -1 means not known, so the offer does not flash up while the lists load. With 0
// groups and a configuration that has groups it is shown, whatever the number of rules.
bool CustomContentState::showQuickFill() const {
    return (_groupCount == 0 && _hasGroups) || (_ruleCount == 0 && _hasRules);
}

void CustomContentState::unsubscribe() {
    _groupCountFeed = {};
    _ruleCountFeed = {};
    _configFeed = {};
    _groupsFeed = {};
    _rulesFeed = {};
    _dateFeed = {};
}

void CustomContentState::subscribe(Container &c) {
    unsubscribe();
    _container = &c;
    if (!_profileId)
        return;
    const qint64 id = *_profileId;
    // Uses -1 for loading or failed, to keep that apart from a real count of 0.
    const auto countOf = [](const AsyncValue<int> &value) {
        const int *count = value.valueOrNull();
        return count ? *count : -1;
    };
    _groupCountFeed = c.listen(
        proxyGroupsCountProvider(id),
        [this, countOf](const AsyncValue<int> *, const AsyncValue<int> &next) {
            _groupCount = countOf(next);
            Q_EMIT countsChanged();
            Q_EMIT quickFillChanged();
        },
        true);
    _ruleCountFeed = c.listen(
        customRulesCountProvider(id),
        [this, countOf](const AsyncValue<int> *, const AsyncValue<int> &next) {
            _ruleCount = countOf(next);
            Q_EMIT countsChanged();
            Q_EMIT quickFillChanged();
        },
        true);
    _configFeed = c.listen(
        dravoConfigProvider(id),
        [this](const AsyncValue<DravoConfig> *, const AsyncValue<DravoConfig> &next) {
            const DravoConfig *config = next.valueOrNull();
            const bool groups = config && !config->proxyGroups.isEmpty();
            const bool rules = config && !config->rules.isEmpty();
            // Only whether the lists are empty matters here, so a reloaded configuration with the
            // same answer sends no signals.
            if (groups == _hasGroups && rules == _hasRules)
                return;
            _hasGroups = groups;
            _hasRules = rules;
            Q_EMIT configChanged();
            Q_EMIT quickFillChanged();
        },
        true);
    // Only held: the custom editors read the same cells.
    _groupsFeed = c.listen(proxyGroupsProvider(id), [](const AsyncValue<QList<ProxyGroup>> *, const AsyncValue<QList<ProxyGroup>> &) {});
    _rulesFeed = c.listen(profileCustomRulesProvider(id), [](const AsyncValue<QList<Rule>> *, const AsyncValue<QList<Rule>> &) {});
    _dateFeed = c.listen(customOverwriteDateProvider(id), [](const CustomOverwriteDate *, const CustomOverwriteDate &) {});
}

// One fill at a time. A QCoro task runs at once up to its first suspension, so _filling is already
// set when this returns and a second tap stops at the check.
void CustomContentState::quickFill() {
    if (!_container || !_profileId || _filling)
        return;
    detached(runQuickFill(*_profileId), QStringLiteral("quickFill"));
}

// The id is passed by value and the container copied to a local, so a fill keeps working on the
// profile it was started for even if the page moves to another one or is destroyed meanwhile.
QCoro::Task<> CustomContentState::runQuickFill(qint64 profileId) {
    QPointer<CustomContentState> self(this);
    Container *container = _container;
    _filling = true;
    Q_EMIT fillingChanged();
    SafeRunOptions options;
    options.title = AppLocalizations::instance().quickFill();
    options.silence = true;
    // Both lists are replaced in one transaction, so a failure leaves the custom data as they were;
    // the failure is shown as an error notice.
    auto filling = globalState().safeRun(
        [container, profileId]() -> QCoro::Task<void> {
            // Waits for the parsed configuration before any write. If reading it fails, the
            // exception leaves the lambda here and the write is never started.
            QCoro::Task<DravoConfig> reading = container->future(dravoConfigProvider(profileId));
            const DravoConfig config = co_await std::move(reading);
            DataAccess *access = container->read(dataAccessProvider);
            QCoro::Task<void> writing = access->setProfileCustomData(profileId, config.proxyGroups, config.rules);
            co_await std::move(writing);
        },
        options);
    const bool ok = co_await std::move(filling);
    // The object may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    // The busy state ends on success and on failure alike; only the argument of quickFillFinished
    // tells them apart.
    _filling = false;
    Q_EMIT fillingChanged();
    Q_EMIT quickFillFinished(ok);
}
