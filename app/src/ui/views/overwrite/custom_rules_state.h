#pragma once

// The custom rules of a profile: the rule list page (CustomRulesView.qml) and the sheet that adds
// or edits one rule (EditCustomRuleView.qml) in the nested editing sheet.
//
// The sheet offers every rule type. Which fields a type uses: MATCH only a target; RULE-SET a
// rule set of the configuration and a target; SUB-RULE a content and a sub-rule of the
// configuration; every other type a content and a target. Fields a type does not use are kept in
// the edited rule, so switching back brings them back. Saving checks only that the used fields
// are filled: a payload the core cannot read, a target that no longer exists and a duplicate rule
// are all stored.
//
// Rules cross into QML as maps (recordToQml: the id as text, the type by its name).

#include "models/dravo_config.h"
#include "models/rule.h"
#include "providers/async_value.h"
#include "providers/container.h"
#include "ui/kit/navigator.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcoroqmltask.h>

class AppLocalizations;

namespace customrules {

// The longest content the content field takes.
constexpr int maxContentLength = 1024;

// The rows the sheet shows for a type.
struct Rows {
    bool content = false;
    bool ruleSet = false;
    bool subRule = false;
    bool target = false;
    // The no-resolve and source switches.
    bool params = false;
    friend bool operator==(const Rows &, const Rows &) = default;
};
Rows rowsOf(RuleAction action);

// Why a rule cannot be saved: the first used field that is absent or empty, in the sheet's order.
enum class Refusal { none, ruleSet, content, subRule, target };
Refusal refusalOf(const Rule &rule);
// The message of a refusal ("" for none).
QString refusalMessage(Refusal refusal, const AppLocalizations &l10n);

// The names a rule may refer to, as the list page watches them.
RuleTargetsSelectorState targetsOf(const CustomOverwriteDate &date);
// A listed rule is shown invalid when its sub-rule (SUB-RULE) or its target (every other type)
// is not among the names; nothing is invalid while the names have not loaded.
bool checkInvalid(const Rule &rule, const RuleTargetsSelectorState &targets);

// Stores the rule edited in scope (the nested sheet's scope) in the profile's custom rules: a new
// rule (id -1) gets a new id first. A refused rule shows its message (not awaited) and stores
// nothing. True when stored.
bool saveRule(Container &scope, qint64 profileId);

} // namespace customrules

// The list page's state: the profile's custom rules, the names they may refer to, and the page's
// actions (open the sheet, reorder, delete the selected rules after asking).
class CustomRulesViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    // Rule maps in list order; empty while the list loads.
    Q_PROPERTY(QVariantList rules READ rules NOTIFY rulesChanged)
    // Bumped whenever the names the rules may refer to change: row checks read it.
    Q_PROPERTY(int targetsRevision READ targetsRevision NOTIFY targetsChanged)

public:
    explicit CustomRulesViewState(QObject *parent = nullptr);
    // For tests without QML.
    CustomRulesViewState(Container &container, qint64 profileId, QObject *parent = nullptr);
    ~CustomRulesViewState() override;

    void classBegin() override {}
    void componentComplete() override;

    QString profileId() const;
    void setProfileId(const QString &id);
    QVariantList rules() const { return _rules; }
    int targetsRevision() const { return _targetsRevision; }
    const RuleTargetsSelectorState &targets() const { return _targets; }

    // Whether the row of this rule map is shown invalid.
    Q_INVOKABLE bool isInvalid(const QVariant &rule) const;
    // Moves a rule; to is its index in the reordered list. Not awaited.
    Q_INVOKABLE void reorder(int from, int to);
    // Asks, then removes the rules of these ids that the list still holds once answered; true when
    // removed. False when the question was declined or dismissed, the page went away meanwhile,
    // or the list no longer holds any of them.
    Q_INVOKABLE QCoro::QmlTask deleteRules(const QStringList &ids);
    QCoro::Task<bool> handleDelete(QList<qint64> ids);
    // Opens the nested sheet on a copy of the rule map, or on a new rule when rule is not a map;
    // builder makes the sheet's first page.
    Q_INVOKABLE RouteHandle *openRule(QQuickItem *context, const QVariant &builder, const QVariant &rule);

Q_SIGNALS:
    void profileIdChanged();
    void rulesChanged();
    void targetsChanged();

private:
    void attach();

    Container *_container = nullptr;
    std::optional<qint64> _profileId;
    bool _complete = false;
    QVariantList _rules;
    QList<Rule> _ruleValues;
    RuleTargetsSelectorState _targets;
    int _targetsRevision = 0;
    CellSubscription<AsyncValue<QList<Rule>>> _rulesFeed;
    CellSubscription<CustomOverwriteDate> _targetsFeed;
};

// The rule sheet's state over the nested scope of the edited rule (Scope.stateScope). Every
// setter writes a changed copy of the edited rule; the other fields stay as they are.
class CustomRuleSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The nested scope (StateScope) holding the edited rule.
    Q_PROPERTY(QObject *scope READ scope WRITE setScope NOTIFY scopeChanged)
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    // The rule has been stored before (its id is not -1).
    Q_PROPERTY(bool editing READ editing NOTIFY ruleChanged)
    // The type by name ("DOMAIN_SUFFIX").
    Q_PROPERTY(QString ruleAction READ ruleAction NOTIFY ruleChanged)
    // The fields, "" when absent.
    Q_PROPERTY(QString content READ content NOTIFY ruleChanged)
    Q_PROPERTY(QString ruleProvider READ ruleProvider NOTIFY ruleChanged)
    Q_PROPERTY(QString subRule READ subRule NOTIFY ruleChanged)
    Q_PROPERTY(QString ruleTarget READ ruleTarget NOTIFY ruleChanged)
    Q_PROPERTY(bool noResolve READ noResolve NOTIFY ruleChanged)
    Q_PROPERTY(bool src READ src NOTIFY ruleChanged)
    // The rows of the type.
    Q_PROPERTY(bool showsContent READ showsContent NOTIFY ruleChanged)
    Q_PROPERTY(bool showsRuleSet READ showsRuleSet NOTIFY ruleChanged)
    Q_PROPERTY(bool showsSubRule READ showsSubRule NOTIFY ruleChanged)
    Q_PROPERTY(bool showsTarget READ showsTarget NOTIFY ruleChanged)
    Q_PROPERTY(bool hasParams READ hasParams NOTIFY ruleChanged)
    // DIRECT, REJECT, a custom group or a proxy of the configuration (true while they load).
    Q_PROPERTY(bool targetValid READ targetValid NOTIFY targetValidChanged)
    // "<target> is an invalid policy".
    Q_PROPERTY(QString invalidTargetMessage READ invalidTargetMessage NOTIFY ruleChanged)
    // Every type by name, in the order the type picker offers them.
    Q_PROPERTY(QVariantList ruleActions READ ruleActionsValue CONSTANT)
    // The configuration's rule sets and sub-rules (empty while it loads).
    Q_PROPERTY(QVariantList ruleSets READ ruleSetsValue NOTIFY configChanged)
    Q_PROPERTY(QVariantList subRules READ subRulesValue NOTIFY configChanged)
    // The custom groups and the configuration's proxies, in order.
    Q_PROPERTY(QVariantList groupNames READ groupNamesValue NOTIFY namesChanged)
    Q_PROPERTY(QVariantList proxyNames READ proxyNamesValue NOTIFY namesChanged)
    // The two built-in targets.
    Q_PROPERTY(QVariantList baseTargets READ baseTargetsValue CONSTANT)
    // (The name lists cross as variant lists: the selection sheet's sections take those.)

public:
    explicit CustomRuleSheetState(QObject *parent = nullptr);
    ~CustomRuleSheetState() override;

    QObject *scope() const { return _scope; }
    void setScope(QObject *scope);
    QString profileId() const;
    void setProfileId(const QString &id);

    const Rule &rule() const { return _rule; }
    bool editing() const { return _rule.id != -1; }
    QString ruleAction() const;
    QString content() const { return _rule.content.value_or(QString()); }
    QString ruleProvider() const { return _rule.ruleProvider.value_or(QString()); }
    QString subRule() const { return _rule.subRule.value_or(QString()); }
    QString ruleTarget() const { return _rule.ruleTarget.value_or(QString()); }
    bool noResolve() const { return _rule.noResolve; }
    bool src() const { return _rule.src; }
    bool showsContent() const { return customrules::rowsOf(_rule.ruleAction).content; }
    bool showsRuleSet() const { return customrules::rowsOf(_rule.ruleAction).ruleSet; }
    bool showsSubRule() const { return customrules::rowsOf(_rule.ruleAction).subRule; }
    bool showsTarget() const { return customrules::rowsOf(_rule.ruleAction).target; }
    bool hasParams() const { return customrules::rowsOf(_rule.ruleAction).params; }
    bool targetValid() const { return _targetValid; }
    QString invalidTargetMessage() const;
    static QStringList ruleActions();
    QStringList ruleSets() const { return _ruleSets; }
    QStringList subRules() const { return _subRules; }
    QStringList groupNames() const;
    QStringList proxyNames() const { return _date.proxyNames; }
    static QStringList baseTargets();
    static QVariantList ruleActionsValue() { return QVariant(ruleActions()).toList(); }
    QVariantList ruleSetsValue() const { return QVariant(ruleSets()).toList(); }
    QVariantList subRulesValue() const { return QVariant(subRules()).toList(); }
    QVariantList groupNamesValue() const { return QVariant(groupNames()).toList(); }
    QVariantList proxyNamesValue() const { return QVariant(proxyNames()).toList(); }
    static QVariantList baseTargetsValue() { return QVariant(baseTargets()).toList(); }

    // The localised description of a type, by name.
    Q_INVOKABLE static QString actionDescription(const QString &name);
    // A custom group's type name ("URLTest"); "" for another name.
    Q_INVOKABLE QString groupType(const QString &name) const;
    // A proxy's type from the configuration; "" when it has none.
    Q_INVOKABLE QString proxyType(const QString &name) const;

    Q_INVOKABLE void setRuleAction(const QString &name);
    // Kept as typed, cut to maxContentLength characters.
    Q_INVOKABLE void setContent(const QString &content);
    Q_INVOKABLE void setRuleProvider(const QString &name);
    Q_INVOKABLE void setSubRule(const QString &name);
    Q_INVOKABLE void setRuleTarget(const QString &name);
    Q_INVOKABLE void setNoResolve(bool on);
    Q_INVOKABLE void setSrc(bool on);

    // Saves the rule; when stored and page is still shown, the whole sheet closes. True when stored.
    Q_INVOKABLE bool save(QQuickItem *page);
    // Asks, then removes the rule and closes the whole sheet.
    Q_INVOKABLE void deleteRule(QQuickItem *page);
    QCoro::Task<> handleDelete(QPointer<QQuickItem> page);

Q_SIGNALS:
    void scopeChanged();
    void profileIdChanged();
    void ruleChanged();
    void targetValidChanged();
    void configChanged();
    void namesChanged();

private:
    Container *container() const;
    void attach();
    void watchTarget();
    void write(const std::function<void(Rule &)> &change);

    QPointer<QObject> _scope;
    std::optional<qint64> _profileId;
    Rule _rule = Rule::init();
    bool _targetValid = true;
    QString _watchedTarget;
    QStringList _ruleSets;
    QStringList _subRules;
    CustomOverwriteDate _date;
    CellSubscription<Rule> _ruleFeed;
    CellSubscription<bool> _targetFeed;
    CellSubscription<AsyncValue<DravoConfig>> _configFeed;
    CellSubscription<CustomOverwriteDate> _dateFeed;
};
