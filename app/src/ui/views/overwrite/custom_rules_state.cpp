/*
 * Two QML-facing objects and the rule checks they share, for listing and editing a profile's
 * custom rules. The list object listens to the profile's rules and the names they may refer to,
 * and turns the rules into maps for the page. Opening a rule seeds a nested scope with a copy; the
 * sheet object shows that copy, writes field changes into it and gets them back through its own
 * listener. Saving runs saveRule, which checks the copy and puts it into the profile's rules, from
 * where it reaches the list again. Subscriptions start once both a container and a profile id are
 * known.
 */
#include "ui/views/overwrite/custom_rules_state.h"

#include "common/async.h"
#include "common/snowflake.h"
#include "common/text_input_limits.h"
#include "l10n/app_localizations.h"
#include "l10n/message_catalogue.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/bridge/qml_values.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/global_state.h"
#include "providers/state/profile_cells.h"
#include "providers/state/rule_cells.h"
#include "ui/views/overwrite/overwrite_sheets.h"
#include "ui/views/overwrite/rule_dialog_state.h"

#include <QScopeGuard>

#include <algorithm>

namespace {

const AppLocalizations &catalogue() { return AppLocalizations::instance(); }

// Absent and empty count the same. Text made up of spaces counts as filled.
bool missing(const std::optional<QString> &text) { return !text || text->isEmpty(); }

std::optional<qint64> profileIdFrom(const QString &text) { return idFromQml(text); }

// Wraps a result that is already known in a task, because the save callback given to the nested
// sheet returns one while saveRule finishes at once.
QCoro::Task<bool> ready(bool value) { co_return value; }

} // namespace

namespace customrules {

// Content and target are decided by exclusion, so a type added to RuleAction gets both rows unless
// it is named here. refusalOf reads the same flags, which keeps a field the sheet hides from
// blocking a save.
Rows rowsOf(RuleAction action) {
    Rows rows;
    rows.content = action != RuleAction::MATCH && action != RuleAction::RULE_SET;
    rows.ruleSet = action == RuleAction::RULE_SET;
    rows.subRule = action == RuleAction::SUB_RULE;
    rows.target = action != RuleAction::SUB_RULE;
    rows.params = RuleActionExt::hasParams(action);
    return rows;
}

// The order of the checks decides which message appears when several fields are missing. A
// SUB_RULE with nothing filled gives content first; once that is filled it gives subRule, and an
// empty target does not matter because its target row is off.
Refusal refusalOf(const Rule &rule) {
    const Rows rows = rowsOf(rule.ruleAction);
    if (rows.ruleSet && missing(rule.ruleProvider))
        return Refusal::ruleSet;
    if (rows.content && missing(rule.content))
        return Refusal::content;
    if (rows.subRule && missing(rule.subRule))
        return Refusal::subRule;
    if (rows.target && missing(rule.ruleTarget))
        return Refusal::target;
    return Refusal::none;
}

QString refusalMessage(Refusal refusal, const AppLocalizations &l10n) {
    switch (refusal) {
    case Refusal::ruleSet:
        return l10n.proxyProvidersNotEmpty();
    case Refusal::content:
        return l10n.contentNotEmpty();
    case Refusal::subRule:
        return l10n.subRuleNotEmpty();
    case Refusal::target:
        return l10n.splitStrategyNotEmpty();
    case Refusal::none:
        break;
    }
    return {};
}

RuleTargetsSelectorState targetsOf(const CustomOverwriteDate &date) {
    return RuleTargetsSelectorState{.loaded = date.loaded, .ruleTargets = date.ruleTargets, .subRules = date.subRules};
}

bool checkInvalid(const Rule &rule, const RuleTargetsSelectorState &targets) {
    // Without this, rows would be marked invalid against an empty name list during loading.
    if (!targets.loaded)
        return false;
    if (rule.ruleAction == RuleAction::SUB_RULE)
        return !targets.subRules.contains(rule.subRule.value_or(QString()));
    // An absent target is looked up as empty text, so it is invalid unless the list itself holds
    // an empty name.
    return !targets.ruleTargets.contains(rule.ruleTarget.value_or(QString()));
}

bool saveRule(Container &scope, qint64 profileId) {
    Rule rule = scope.read(ruleProvider);
    const Refusal refusal = refusalOf(rule);
    if (refusal != Refusal::none) {
        // The sheet stays open under the message; nothing waits for it.
        detached(globalState().dialogs().showMessage(refusalMessage(refusal, catalogue()),
                                                     Dialogs::MessageOptions{.cancelable = false}),
                 QStringLiteral("showing why a rule was not saved"));
        return false;
    }
    // The new id goes into this local copy, not back into the scope, where the edited rule still
    // has id -1. Calling this twice for the same new rule would therefore store two rules.
    if (rule.id == -1)
        rule.id = snowflake().id();
    scope.notifier(profileCustomRulesProvider(profileId)).put(rule);
    return true;
}

} // namespace customrules

// ---------------------------------------------------------------------------------------------

CustomRulesViewState::CustomRulesViewState(QObject *parent) : QObject(parent) {}

// No QML engine calls componentComplete here, so the object counts as complete from the start and
// a later setProfileId attaches at once.
CustomRulesViewState::CustomRulesViewState(Container &container, qint64 profileId, QObject *parent)
    : QObject(parent), _container(&container), _profileId(profileId), _complete(true) {
    attach();
}

CustomRulesViewState::~CustomRulesViewState() = default;

// QML assigns the initial properties before this call, so a profile id may already be stored.
// setProfileId holds back until now because the container has not been looked up yet.
void CustomRulesViewState::componentComplete() {
    _complete = true;
    _container = stateContainerOf(this);
    attach();
}

QString CustomRulesViewState::profileId() const { return _profileId ? idToQml(*_profileId) : QString(); }

void CustomRulesViewState::setProfileId(const QString &id) {
    const std::optional<qint64> next = profileIdFrom(id);
    // Text that gives no id equals an unset profile, so going from one to the other sends no
    // signal and keeps the subscriptions.
    if (next == _profileId)
        return;
    _profileId = next;
    Q_EMIT profileIdChanged();
    if (_complete)
        attach();
}

// The old subscriptions go first, so values of the previous profile cannot arrive after the
// switch, even when there is no new profile to listen to.
void CustomRulesViewState::attach() {
    _rulesFeed = {};
    _targetsFeed = {};
    if (!_container || !_profileId)
        return;
    _rulesFeed = _container->listen(
        profileCustomRulesProvider(*_profileId),
        [this](const AsyncValue<QList<Rule>> *, const AsyncValue<QList<Rule>> &next) {
            // Loading or failed shows as an empty list.
            const QList<Rule> *list = next.valueOrNull();
            const QList<Rule> rules = list ? *list : QList<Rule>{};
            // An equal list sends no signal, which spares the page a rebuild of its rows. Going
            // from loading to a loaded list without rules is such a case: both are empty.
            if (rules == _ruleValues && !_rules.isEmpty() == !rules.isEmpty())
                return;
            // The typed rules are kept beside their QML maps: this comparison and the id lookup in
            // handleDelete work on them.
            _ruleValues = rules;
            _rules.clear();
            for (const Rule &rule : rules)
                _rules.append(recordToQml(rule));
            Q_EMIT rulesChanged();
        },
        true);
    _targetsFeed = _container->listen(
        customOverwriteDateProvider(*_profileId),
        [this](const CustomOverwriteDate *, const CustomOverwriteDate &next) {
            // Only the names the rows are checked against matter here.
            RuleTargetsSelectorState targets = customrules::targetsOf(next);
            if (targets == _targets)
                return;
            // The names must be in place before the signal, because bindings can rerun during the
            // emit and call isInvalid, which reads _targets.
            _targets = std::move(targets);
            ++_targetsRevision;
            Q_EMIT targetsChanged();
        },
        true);
}

// A value that cannot be read as a rule is reported as not invalid.
bool CustomRulesViewState::isInvalid(const QVariant &rule) const {
    const std::optional<Rule> value = ruledialog::ruleFromQml(rule);
    return value && customrules::checkInvalid(*value, _targets);
}

void CustomRulesViewState::reorder(int from, int to) {
    if (!_container || !_profileId)
        return;
    // Called from QML: an index outside the list or a key that does not fit is logged, and the
    // list stays as it was.
    try {
        _container->notifier(profileCustomRulesProvider(*_profileId)).order(from, to);
    } catch (...) {
        logDetachedFailure(std::current_exception(), QStringLiteral("reordering custom rules"));
    }
}

QCoro::QmlTask CustomRulesViewState::deleteRules(const QStringList &ids) {
    QList<qint64> values;
    // Text that does not parse as an id is left out and the remaining ids go on.
    for (const QString &id : ids)
        if (const std::optional<qint64> value = idFromQml(id))
            values.append(*value);
    return toQmlTask(handleDelete(std::move(values)), QStringLiteral("deleting custom rules"), this);
}

QCoro::Task<bool> CustomRulesViewState::handleDelete(QList<qint64> ids) {
    // The page can be destroyed while the question is open. After the wait the code goes through
    // self, which is null by then, and not through this; ids is safe to use because the coroutine
    // holds its own copy.
    QPointer<CustomRulesViewState> self(this);
    const AppLocalizations &l10n = catalogue();
    // Built before the wait: GCC 12 destroys temporaries of an awaited call's arguments twice.
    Dialogs::MessageOptions options;
    options.title = l10n.tip();
    options.cancelable = true;
    QString message = l10n.deleteMultipTip(l10n.rule());
    QCoro::Task<std::optional<bool>> asking = globalState().dialogs().showMessage(std::move(message), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    // A dismissed question gives no value, which also differs from true, so it ends here just like
    // a refusal.
    if (answer != true || !self || !self->_container || !self->_profileId)
        co_return false;
    // The list may have changed while the question was open (the rules written again under new
    // ids, or removed elsewhere): only the rules it still holds go, and with none left nothing
    // was removed.
    QList<qint64> held;
    // With 5, 7 and 9 selected and a list that now holds 7, 9 and 12, held becomes 7 and 9.
    for (const qint64 id : std::as_const(ids))
        if (std::any_of(self->_ruleValues.cbegin(), self->_ruleValues.cend(), [id](const Rule &r) { return r.id == id; }))
            held.append(id);
    if (held.isEmpty())
        co_return false;
    self->_container->notifier(profileCustomRulesProvider(*self->_profileId)).delAll(held);
    co_return true;
}

RouteHandle *CustomRulesViewState::openRule(QQuickItem *context, const QVariant &builder, const QVariant &rule) {
    if (!_profileId)
        throw StateError(QStringLiteral("the custom rules page has no profile"));
    const Rule edited = ruledialog::ruleFromQml(rule).value_or(Rule::init());
    // Copied for the save callback, so the rule goes to the profile the sheet was opened for even
    // if the page switches to another one meanwhile.
    const qint64 profileId = *_profileId;
    // The seed gives the sheet's scope its own edited rule, so changes stay out of the profile's
    // list until the callback saves them.
    return showOverwriteNestedSheet(context, ruleProvider, builder, {ruleProvider.seed(edited)}, profileId,
                                    [profileId](QQuickItem *, Container &scope) {
                                        return ready(customrules::saveRule(scope, profileId));
                                    });
}

// ---------------------------------------------------------------------------------------------

CustomRuleSheetState::CustomRuleSheetState(QObject *parent) : QObject(parent) {}

CustomRuleSheetState::~CustomRuleSheetState() = default;

// Scope and profile id may be set in either order, and each setter attaches again with whatever is
// known so far. The signal goes out before attach, so its handlers still see the previous rule.
void CustomRuleSheetState::setScope(QObject *scope) {
    if (_scope == scope)
        return;
    _scope = scope;
    Q_EMIT scopeChanged();
    attach();
}

QString CustomRuleSheetState::profileId() const { return _profileId ? idToQml(*_profileId) : QString(); }

void CustomRuleSheetState::setProfileId(const QString &id) {
    const std::optional<qint64> next = profileIdFrom(id);
    if (next == _profileId)
        return;
    _profileId = next;
    Q_EMIT profileIdChanged();
    attach();
}

// Null when no scope is set, when it has been destroyed or when the object is not a StateScope.
// Callers ask again at each use and do not store the pointer.
Container *CustomRuleSheetState::container() const {
    auto *scope = qobject_cast<StateScope *>(_scope.data());
    return scope ? &scope->container() : nullptr;
}

void CustomRuleSheetState::attach() {
    _ruleFeed = {};
    _targetFeed = {};
    _configFeed = {};
    _dateFeed = {};
    _watchedTarget.clear();
    Container *c = container();
    if (!c)
        return;
    // The edited rule needs no profile, so its fields can show before the profile id is set; the
    // feeds below depend on it.
    _ruleFeed = c->listen(
        ::ruleProvider,
        [this](const Rule *, const Rule &next) {
            _rule = next;
            Q_EMIT ruleChanged();
            // Any rule change may bring another target, so the validity watch follows; it returns
            // early when the target is the same.
            watchTarget();
        },
        true);
    if (!_profileId)
        return;
    _configFeed = c->listen(
        dravoConfigProvider(*_profileId),
        [this](const AsyncValue<DravoConfig> *, const AsyncValue<DravoConfig> &next) {
            const DravoConfig *config = next.valueOrNull();
            QStringList ruleSets = config ? QStringList(config->ruleProviders) : QStringList{};
            QStringList subRules = config ? QStringList(config->subRules) : QStringList{};
            if (ruleSets == _ruleSets && subRules == _subRules)
                return;
            _ruleSets = std::move(ruleSets);
            _subRules = std::move(subRules);
            Q_EMIT configChanged();
        },
        true);
    _dateFeed = c->listen(
        customOverwriteDateProvider(*_profileId),
        [this](const CustomOverwriteDate *, const CustomOverwriteDate &next) {
            // Stored whole and without a comparison, since group names, group types and proxy
            // types are all read from it.
            _date = next;
            Q_EMIT namesChanged();
        },
        true);
    // Starts the target watch if the rule listener has not done so yet; otherwise the call finds
    // the same target and returns.
    watchTarget();
}

void CustomRuleSheetState::watchTarget() {
    Container *c = container();
    if (!c || !_profileId)
        return;
    const QString target = ruleTarget();
    // Validity is watched per profile and target, so another target needs a new subscription. The
    // check for an active feed matters after attach: a rule without a target gives empty text,
    // equal to the cleared _watchedTarget, and would otherwise never be watched.
    if (_targetFeed.active() && target == _watchedTarget)
        return;
    _watchedTarget = target;
    _targetFeed = c->listen(
        customOverwriteTargetIsValidProvider({*_profileId, target}),
        [this](const bool *, const bool &valid) {
            if (valid == _targetValid)
                return;
            _targetValid = valid;
            Q_EMIT targetValidChanged();
        },
        true);
}

// _rule is not touched here: the changed copy goes into the scope's cell and comes back through
// _ruleFeed, which sends ruleChanged. The lambda borrows change by reference, so it has to run
// before this function returns.
void CustomRuleSheetState::write(const std::function<void(Rule &)> &change) {
    Container *c = container();
    if (!c)
        return;
    c->notifier(::ruleProvider).update([&change](const Rule &rule) {
        Rule next = rule;
        change(next);
        return next;
    });
}

QString CustomRuleSheetState::ruleAction() const { return enumName(_rule.ruleAction); }

QString CustomRuleSheetState::invalidTargetMessage() const { return catalogue().invalidPolicy(ruleTarget()); }

QStringList CustomRuleSheetState::ruleActions() { return enumNames<RuleAction>(); }

QStringList CustomRuleSheetState::baseTargets() { return RuleTargetExt::baseTargetNames(); }

QStringList CustomRuleSheetState::groupNames() const {
    QStringList names;
    for (const ProxyGroup &group : _date.proxyGroups)
        names.append(group.name);
    return names;
}

QString CustomRuleSheetState::actionDescription(const QString &name) {
    const std::optional<RuleAction> action = enumTryFromName<RuleAction>(name);
    return action ? MessageCatalogue::lookup(RuleActionExt::getDesc(*action)) : QString();
}

QString CustomRuleSheetState::groupType(const QString &name) const {
    for (const ProxyGroup &group : _date.proxyGroups)
        if (group.name == name)
            return enumName(group.type);
    return {};
}

QString CustomRuleSheetState::proxyType(const QString &name) const { return _date.proxyTypes.value(name); }

void CustomRuleSheetState::setRuleAction(const QString &name) {
    // An unknown name leaves the rule as it is.
    const std::optional<RuleAction> action = enumTryFromName<RuleAction>(name);
    if (!action)
        return;
    write([action](Rule &rule) { rule.ruleAction = *action; });
}

void CustomRuleSheetState::setContent(const QString &content) {
    static const QList<TextInputFormatter> limit = TextInputLimits::limit(customrules::maxContentLength);
    // The limit is given both the current and the new text. The parameter hides the getter of the
    // same name, hence this->.
    const QString kept = TextInputLimits::apply(limit, this->content(), content);
    write([&kept](Rule &rule) { rule.content = kept; });
    // The field may hold more than was kept: tell it the kept text again.
    if (kept != content)
        Q_EMIT ruleChanged();
}

void CustomRuleSheetState::setRuleProvider(const QString &name) {
    write([&name](Rule &rule) { rule.ruleProvider = name; });
}

void CustomRuleSheetState::setSubRule(const QString &name) {
    write([&name](Rule &rule) { rule.subRule = name; });
}

void CustomRuleSheetState::setRuleTarget(const QString &name) {
    write([&name](Rule &rule) { rule.ruleTarget = name; });
}

void CustomRuleSheetState::setNoResolve(bool on) {
    write([on](Rule &rule) { rule.noResolve = on; });
}

void CustomRuleSheetState::setSrc(bool on) {
    write([on](Rule &rule) { rule.src = on; });
}

bool CustomRuleSheetState::save(QQuickItem *page) {
    Container *c = container();
    if (!c || !_profileId)
        return false;
    QPointer<QQuickItem> shown(page);
    // One save per sheet: the sheet stays on screen while it leaves, and a second press then
    // would store the new rule again under another id.
    OverwriteNestedSheetState *sheet = OverwriteNestedSheetState::ofScope(_scope);
    // A sheet that refuses another save ends the call before anything is stored. Without a sheet
    // for this scope the save goes ahead without that guard.
    if (sheet && !sheet->beginSave())
        return false;
    bool stored = false;
    {
        // The guard reads stored by reference when the block ends, so endSave gets the final
        // result, or false if saveRule throws. The block closes before the pop below, so the sheet
        // knows the outcome before it is asked to leave.
        const auto ended = qScopeGuard([&] {
            if (sheet)
                sheet->endSave(stored);
        });
        stored = customrules::saveRule(*c, *_profileId);
    }
    if (!stored)
        return false;
    if (shown)
        Navigator::instance().safeNestedPop(shown);
    return true;
}

void CustomRuleSheetState::deleteRule(QQuickItem *page) {
    detached(handleDelete(QPointer<QQuickItem>(page)), QStringLiteral("deleting a custom rule"));
}

QCoro::Task<> CustomRuleSheetState::handleDelete(QPointer<QQuickItem> page) {
    QPointer<CustomRuleSheetState> self(this);
    const AppLocalizations &l10n = catalogue();
    Dialogs::MessageOptions options;
    options.cancelable = true;
    QString message = l10n.deleteTip(l10n.rule());
    QCoro::Task<std::optional<bool>> asking = globalState().dialogs().showMessage(std::move(message), std::move(options));
    const std::optional<bool> answer = co_await std::move(asking);
    // Unlike a deletion from the list page, this one is also dropped when the page has gone, even
    // if the answer was yes.
    if (answer != true || !self || !page)
        co_return;
    // Fetched after the wait, because the scope may have been replaced or destroyed while the
    // question was open.
    Container *c = self->container();
    if (!c || !self->_profileId)
        co_return;
    // The id is read from the rule held now, not from one remembered before the question. The
    // removal comes before the pop because c belongs to the sheet's scope.
    c->notifier(profileCustomRulesProvider(*self->_profileId)).delAll({self->_rule.id});
    Navigator::instance().safeNestedPop(page);
}
