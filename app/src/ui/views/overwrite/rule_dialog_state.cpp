/*
 * Converts rule maps coming from QML into Rule values and back for a dialog that edits one rule,
 * and works out the colours, texts and height of rule rows. The free functions hold the rules
 * themselves, while the two QObject classes call them with the current catalogue and theme. In the
 * dialog, setRule takes the map, initState fills the fields once the component is complete, the
 * setters and selectTarget change them, and submit checks them and returns a new map. The row
 * methods keep nothing between calls: each parses its map again through ruleFromQml.
 */
#include "ui/views/overwrite/rule_dialog_state.h"

#include "common/snowflake.h"
#include "common/text_input_limits.h"
#include "l10n/app_localizations.h"
#include "providers/bridge/qml_values.h"
#include "ui/kit/theme.h"

namespace {
// The catalogue of the current language.
const AppLocalizations &catalogue() { return AppLocalizations::instance(); }
} // namespace

namespace ruledialog {

QList<TargetEntry> targetEntries(const AppLocalizations &l10n) {
    // The order counts beyond the menu: initState preselects the first entry for a new rule, so
    // the list must not be empty.
    QList<TargetEntry> entries;
    for (const QString &name : RuleTargetExt::baseTargetNames())
        entries.append({name, name});
    entries.append({QStringLiteral("MATCH"), l10n.matchTarget()});
    return entries;
}

QString targetLabel(const QList<TargetEntry> &entries, const QString &value) {
    for (const TargetEntry &entry : entries)
        if (entry.value == value)
            return entry.label;
    // A target such as a proxy group's name has no entry and is shown as it is. An empty value
    // also comes back empty, which is what targetError later detects.
    return value;
}

QString contentError(const QString &content, const AppLocalizations &l10n) {
    return content.isEmpty() ? l10n.emptyTip(l10n.content()) : QString();
}

QString targetError(const QString &targetText, const AppLocalizations &l10n) {
    return targetText.isEmpty() ? l10n.emptyTip(l10n.ruleTarget()) : QString();
}

Rule buildRule(const Draft &draft) {
    // Keeping the edited id lets putRule replace the stored rule, while a fresh id makes it add
    // one. Only the draft's fields reach the result, so a rule set, sub-rule or order held by the
    // edited rule is not carried over.
    return Rule{
        .id = draft.editedId ? *draft.editedId : snowflake().id(),
        .ruleAction = draft.ruleAction,
        .content = draft.content,
        .ruleTarget = draft.ruleTarget,
        .ruleProvider = std::nullopt,
        .subRule = std::nullopt,
        .noResolve = draft.noResolve,
        .src = draft.src,
        .order = std::nullopt,
    };
}

std::optional<Rule> ruleFromQml(const QVariant &value) {
    if (!value.isValid() || value.isNull() || !value.canConvert<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = value.toMap();
    // An empty map counts as no rule too, so the dialog opens for adding rather than editing a
    // blank rule.
    if (map.isEmpty())
        return std::nullopt;
    // Keeps a missing or null key apart from an empty text: {content: ""} gives a present empty
    // string, {} gives an absent one. The comparison in setRule sees these as different rules.
    const auto text = [&map](const char *key) -> std::optional<QString> {
        const QVariant v = map.value(QLatin1StringView(key));
        if (!v.isValid() || v.isNull())
            return std::nullopt;
        return v.toString();
    };
    Rule rule;
    // A map from QML may hold the id as text (as it crossed) or, for small ids, as a number.
    const QVariant id = map.value(QStringLiteral("id"));
    // A JavaScript number is exact only up to 2^53, so large ids must travel as text. Text that
    // idFromQml rejects gives id 0, and so does a missing id.
    if (id.typeId() == QMetaType::QString)
        rule.id = idFromQml(id.toString()).value_or(0);
    else
        rule.id = id.toLongLong();
    // A missing type takes the same path as an unknown one, so the map is still accepted.
    rule.ruleAction = enumTryFromName<RuleAction>(text("ruleAction").value_or(QString())).value_or(RuleAction::DOMAIN);
    rule.content = text("content");
    rule.ruleTarget = text("ruleTarget");
    rule.ruleProvider = text("ruleProvider");
    rule.subRule = text("subRule");
    rule.noResolve = map.value(QStringLiteral("noResolve")).toBool();
    rule.src = map.value(QStringLiteral("src")).toBool();
    rule.order = text("order");
    return rule;
}

} // namespace ruledialog

namespace rulerows {

namespace {
// Opaque ARGB base colours; validity shifts them toward the scheme's primary before use.
constexpr QRgb greenColor = 0xFF4CAF50;
constexpr QRgb orangeColor = 0xFFFF9800;
} // namespace

Validity validity(const Rule &rule, bool allowMatchTarget, const std::function<bool(const Rule &)> &checkInvalid,
                  const color::ColorScheme &scheme) {
    // A SUB_RULE rule points to its subRule, so even a ruleTarget of "DIRECT" must not make it
    // valid here.
    if (rule.ruleAction != RuleAction::SUB_RULE) {
        const QString target = rule.ruleTarget.value_or(QString()).toUpper();
        if (target == u"DIRECT")
            return {color::harmonize(greenColor, scheme.primary), false};
        if (target == u"REJECT")
            return {color::harmonize(orangeColor, scheme.primary), false};
        // Where the row does not allow it, "MATCH" falls through and is judged by checkInvalid
        // like a group name.
        if (target == u"MATCH" && allowMatchTarget)
            return {scheme.tertiary, false};
    }
    const bool invalid = checkInvalid ? checkInvalid(rule) : true;
    return {invalid ? scheme.error : scheme.tertiary, invalid};
}

QString payload(const Rule &rule) {
    switch (rule.ruleAction) {
    case RuleAction::MATCH:
        return {};
    case RuleAction::RULE_SET:
        return rule.ruleProvider.value_or(QString());
    default:
        return rule.content.value_or(QString());
    }
}

QString targetText(const Rule &rule, bool allowMatchTarget, const AppLocalizations &l10n) {
    const QString text = (rule.ruleAction == RuleAction::SUB_RULE ? rule.subRule : rule.ruleTarget).value_or(QString());
    // Ignores case as validity does, so "match" gets both the tertiary colour and the special
    // label.
    if (allowMatchTarget && text.compare(u"MATCH", Qt::CaseInsensitive) == 0)
        return l10n.matchTarget();
    return text;
}

QString invalidMessage(const Rule &rule, const AppLocalizations &l10n) {
    if (rule.ruleAction == RuleAction::SUB_RULE)
        return l10n.invalidSubRule(rule.subRule.value_or(QString()));
    return l10n.invalidPolicy(rule.ruleTarget.value_or(QString()));
}

// The 12 is added once for the whole row: line heights of 24 and 20 give 56.
double itemHeightOf(double bodyLargeHeight, double bodyMediumHeight) {
    return bodyLargeHeight + bodyMediumHeight + 12;
}

double ruleItemHeight() {
    // The static is initialised once. RuleRows exposes the height as a CONSTANT property without a
    // change signal, so it must stay the same after the first read.
    static const double height = [] {
        const Theme &theme = Theme::instance();
        return itemHeightOf(theme.lineHeight(Theme::TypeRole::bodyLarge), theme.lineHeight(Theme::TypeRole::bodyMedium));
    }();
    return height;
}

} // namespace rulerows

RuleDialogState::RuleDialogState(QObject *parent) : QObject(parent) {}

// QML calls this after the initial properties are set, so initState already sees the rule given to
// the dialog.
void RuleDialogState::componentComplete() {
    if (!_initialised)
        initState();
}

void RuleDialogState::setRule(const QVariant &rule) {
    const std::optional<Rule> next = ruledialog::ruleFromQml(rule);
    _rule = next ? rule : QVariant();
    // Compares parsed rules, not maps: an id of 5 and one of "5" are equal, so setting the same
    // rule again keeps what the user has typed.
    const bool differs = next != _edited;
    _edited = next;
    Q_EMIT ruleChanged();
    // Before completion the first initialisation takes it; afterwards only a different rule
    // starts the dialog over.
    if (_initialised && differs)
        initState();
}

void RuleDialogState::initState() {
    _initialised = true;
    // Must come before selectTarget, which looks up the label in these entries.
    _entries = ruledialog::targetEntries(catalogue());
    Q_EMIT initialised();
    if (!_edited) {
        _ruleAction = RuleActionExt::addedRuleActions().first();
        _content.clear();
        _noResolve = false;
        _src = false;
        Q_EMIT ruleActionChanged();
        Q_EMIT contentChanged();
        Q_EMIT flagsChanged();
        selectTarget(_entries.first().value);
    } else {
        _ruleAction = _edited->ruleAction;
        // Assigned directly, without setContent's length limit, so a longer stored payload is
        // loaded whole.
        _content = _edited->content.value_or(QString());
        _noResolve = _edited->noResolve;
        _src = _edited->src;
        Q_EMIT ruleActionChanged();
        Q_EMIT contentChanged();
        Q_EMIT flagsChanged();
        // A rule without a target leaves the field empty, and submit refuses it until one is
        // chosen.
        selectTarget(_edited->ruleTarget.value_or(QString()));
    }
    if (!_contentError.isEmpty() || !_targetError.isEmpty()) {
        _contentError.clear();
        _targetError.clear();
        Q_EMIT errorsChanged();
    }
}

QString RuleDialogState::ruleAction() const { return enumName(_ruleAction); }

void RuleDialogState::setRuleAction(const QString &name) {
    const std::optional<RuleAction> action = enumTryFromName<RuleAction>(name);
    if (!action || *action == _ruleAction)
        return;
    // Content, target and flags keep their values when the type changes.
    _ruleAction = *action;
    Q_EMIT ruleActionChanged();
}

QString RuleDialogState::ruleActionValue() const { return RuleActionExt::value(_ruleAction); }

bool RuleDialogState::hasParams() const { return RuleActionExt::hasParams(_ruleAction); }

void RuleDialogState::setContent(const QString &content) {
    static const QList<TextInputFormatter> limit = TextInputLimits::limit(ruledialog::maxContentLength);
    // With 1024 characters stored and one more typed at the end, the kept text equals the old one
    // while the field holds 1025.
    const QString kept = TextInputLimits::apply(limit, _content, content);
    if (_content == kept) {
        // The field may hold more than was kept: tell it the kept text again.
        if (kept != content)
            Q_EMIT contentChanged();
        return;
    }
    _content = kept;
    Q_EMIT contentChanged();
}

void RuleDialogState::setNoResolve(bool on) {
    // Returning early on an equal value keeps a two-way binding from echoing signals.
    if (_noResolve == on)
        return;
    _noResolve = on;
    Q_EMIT flagsChanged();
}

void RuleDialogState::setSrc(bool on) {
    if (_src == on)
        return;
    _src = on;
    Q_EMIT flagsChanged();
}

QVariantList RuleDialogState::targetEntriesValue() const {
    QVariantList list;
    for (const ruledialog::TargetEntry &entry : _entries)
        list.append(QVariantMap{{QStringLiteral("value"), entry.value}, {QStringLiteral("label"), entry.label}});
    return list;
}

QStringList RuleDialogState::ruleActions() const {
    QStringList names;
    for (const RuleAction action : RuleActionExt::addedRuleActions())
        names.append(enumName(action));
    return names;
}

QString RuleDialogState::actionValue(const QString &name) {
    const std::optional<RuleAction> action = enumTryFromName<RuleAction>(name);
    return action ? RuleActionExt::value(*action) : name;
}

void RuleDialogState::selectTarget(const QString &value) {
    // The two texts can differ: choosing "MATCH" stores that value but shows "MATCH-TARGET".
    _ruleTarget = value;
    _targetText = ruledialog::targetLabel(_entries, value);
    Q_EMIT targetChanged();
}

QVariant RuleDialogState::submit() {
    // Both fields are checked before refusing, so both errors can show at once. The signal is also
    // sent on success, which clears errors of an earlier attempt.
    _contentError = ruledialog::contentError(_content, catalogue());
    _targetError = ruledialog::targetError(_targetText, catalogue());
    Q_EMIT errorsChanged();
    if (!_contentError.isEmpty() || !_targetError.isEmpty())
        return {};
    return recordToQml(ruledialog::buildRule({
        .editedId = _edited ? std::optional<qint64>(_edited->id) : std::nullopt,
        .ruleAction = _ruleAction,
        .content = _content,
        .ruleTarget = _ruleTarget,
        .noResolve = _noResolve,
        .src = _src,
    }));
}


QVariantMap RuleRows::validity(const QVariant &rule, bool allowMatchTarget, const QJSValue &checkInvalid) const {
    // A value that is not a rule map is read as a default Rule, here and in the other row methods.
    const Rule value = ruledialog::ruleFromQml(rule).value_or(Rule{});
    std::function<bool(const Rule &)> check;
    if (checkInvalid.isCallable()) {
        // QJSValue::call is not const, hence the copy and the mutable lambda.
        QJSValue fn = checkInvalid;
        const QVariant map = rule;
        // The page's check gets the map it passed in.
        check = [fn, map, engine = qmlEngine(this)](const Rule &) mutable {
            const QJSValue argument = engine ? engine->toScriptValue(map) : QJSValue(QJSValue::UndefinedValue);
            return fn.call({argument}).toBool();
        };
    }
    const rulerows::Validity result = rulerows::validity(value, allowMatchTarget, check, Theme::instance().scheme());
    // fromRgba keeps the alpha byte, which fromRgb would ignore.
    return {{QStringLiteral("color"), QColor::fromRgba(result.color)}, {QStringLiteral("invalid"), result.invalid}};
}

QString RuleRows::payload(const QVariant &rule) const {
    return rulerows::payload(ruledialog::ruleFromQml(rule).value_or(Rule{}));
}

QString RuleRows::targetText(const QVariant &rule, bool allowMatchTarget) const {
    return rulerows::targetText(ruledialog::ruleFromQml(rule).value_or(Rule{}), allowMatchTarget, catalogue());
}

QString RuleRows::invalidMessage(const QVariant &rule) const {
    return rulerows::invalidMessage(ruledialog::ruleFromQml(rule).value_or(Rule{}), catalogue());
}

QString RuleRows::rawValue(const QVariant &rule) const {
    return RuleExt::rawValue(ruledialog::ruleFromQml(rule).value_or(Rule{}));
}
