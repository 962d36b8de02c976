#pragma once

// The rule dialog of an override (add or edit one added rule: type, payload, target, flags) and
// the rules of the rule rows (validity colour, label texts, the fixed row height). Rules cross
// into QML as maps (recordToQml: the id as text, the type by its name).

#include "models/rule.h"
#include "ui/kit/hct.h"

#include <QJSValue>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVariant>

#include <functional>

class AppLocalizations;

namespace ruledialog {

// The longest payload the content field takes, in characters as the user sees them.
constexpr int maxContentLength = 1024;

// An entry of the target drop-down: the value stored in the rule and the text shown for it.
struct TargetEntry {
    QString value;
    QString label;
    friend bool operator==(const TargetEntry &, const TargetEntry &) = default;
};

// DIRECT, REJECT (each shown by its own name), then the special target "MATCH" shown as
// "MATCH-TARGET".
QList<TargetEntry> targetEntries(const AppLocalizations &l10n);
// The label of the entry holding value, or value itself when no entry holds it.
QString targetLabel(const QList<TargetEntry> &entries, const QString &value);

// The field checks: an error text, or "" when valid. Only emptiness is checked; blanks are content.
QString contentError(const QString &content, const AppLocalizations &l10n);
QString targetError(const QString &targetText, const AppLocalizations &l10n);

// What the dialog confirms. The id is the edited rule's, or a new one from the process-wide
// generator; the content is kept exactly as typed; rule set, sub-rule and order stay absent.
struct Draft {
    std::optional<qint64> editedId;
    RuleAction ruleAction = RuleAction::DOMAIN;
    QString content;
    QString ruleTarget;
    bool noResolve = false;
    bool src = false;
};
Rule buildRule(const Draft &draft);

// A rule from its QML map; absent when the value is not a map. Unknown types read as DOMAIN.
std::optional<Rule> ruleFromQml(const QVariant &value);

} // namespace ruledialog

namespace rulerows {

// A row's validity: the colour of its target text and whether it is shown in error.
struct Validity {
    QRgb color = 0;
    bool invalid = false;
    friend bool operator==(const Validity &, const Validity &) = default;
};
// DIRECT (green) and REJECT (orange), in any case, are valid with their colour harmonised toward
// the scheme's primary; "MATCH" is valid in the tertiary colour where the row allows it. Every
// other target and every SUB-RULE rule is judged by checkInvalid (invalid when there is none):
// the error colour when invalid, tertiary otherwise.
Validity validity(const Rule &rule, bool allowMatchTarget, const std::function<bool(const Rule &)> &checkInvalid,
                  const color::ColorScheme &scheme);

// The payload line of the label: empty for MATCH, the rule set for RULE-SET, the content otherwise.
QString payload(const Rule &rule);
// The target text of the row: the sub-rule for SUB-RULE, the target otherwise ("" when absent);
// "MATCH" in any case reads as "MATCH-TARGET" where the row allows that target.
QString targetText(const Rule &rule, bool allowMatchTarget, const AppLocalizations &l10n);
// What the tip button of an invalid row explains.
QString invalidMessage(const Rule &rule, const AppLocalizations &l10n);

// The fixed row height of rule lists from the two line heights.
double itemHeightOf(double bodyLargeHeight, double bodyMediumHeight);
// The process-wide row height: the theme's large and medium body line heights plus 12, read at
// the first call; later text-scale changes leave it as it was.
double ruleItemHeight();

} // namespace rulerows

// The dialog's state. Set rule (a rule map, or nothing to add one) before the component completes;
// a later rule that differs starts the dialog over from it. The target text changes only through
// selectTarget; the content is the field's text as typed, cut to maxContentLength characters.
// Errors show after a refused submit.
class RuleDialogState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariant rule READ rule WRITE setRule NOTIFY ruleChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY ruleChanged)
    // The type by name ("DOMAIN_SUFFIX") and by keyword ("DOMAIN-SUFFIX").
    Q_PROPERTY(QString ruleAction READ ruleAction WRITE setRuleAction NOTIFY ruleActionChanged)
    Q_PROPERTY(QString ruleActionValue READ ruleActionValue NOTIFY ruleActionChanged)
    // The type shows the two flag chips.
    Q_PROPERTY(bool hasParams READ hasParams NOTIFY ruleActionChanged)
    Q_PROPERTY(QString ruleTarget READ ruleTarget NOTIFY targetChanged)
    Q_PROPERTY(QString targetText READ targetText NOTIFY targetChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(bool noResolve READ noResolve WRITE setNoResolve NOTIFY flagsChanged)
    Q_PROPERTY(bool src READ src WRITE setSrc NOTIFY flagsChanged)
    // {value, label} maps, in menu order.
    Q_PROPERTY(QVariantList targetEntries READ targetEntriesValue NOTIFY initialised)
    // The types the type choice offers, by name.
    Q_PROPERTY(QStringList ruleActions READ ruleActions CONSTANT)
    Q_PROPERTY(QString contentError READ contentError NOTIFY errorsChanged)
    Q_PROPERTY(QString targetError READ targetError NOTIFY errorsChanged)

public:
    explicit RuleDialogState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    QVariant rule() const { return _rule; }
    void setRule(const QVariant &rule);
    bool editing() const { return _edited.has_value(); }
    QString ruleAction() const;
    void setRuleAction(const QString &name);
    QString ruleActionValue() const;
    bool hasParams() const;
    QString ruleTarget() const { return _ruleTarget; }
    QString targetText() const { return _targetText; }
    QString content() const { return _content; }
    void setContent(const QString &content);
    bool noResolve() const { return _noResolve; }
    void setNoResolve(bool on);
    bool src() const { return _src; }
    void setSrc(bool on);
    QVariantList targetEntriesValue() const;
    QStringList ruleActions() const;
    QString contentError() const { return _contentError; }
    QString targetError() const { return _targetError; }

    // The type's keyword ("DOMAIN-SUFFIX") of a type name.
    Q_INVOKABLE static QString actionValue(const QString &name);
    // Takes value as the target; the field shows its entry's label, or the value itself.
    Q_INVOKABLE void selectTarget(const QString &value);
    // Checks both fields; the confirmed rule's map when they pass, else undefined (the errors show).
    Q_INVOKABLE QVariant submit();

Q_SIGNALS:
    void ruleChanged();
    void ruleActionChanged();
    void targetChanged();
    void contentChanged();
    void flagsChanged();
    void initialised();
    void errorsChanged();

private:
    void initState();

    QVariant _rule;
    std::optional<Rule> _edited;
    bool _initialised = false;
    RuleAction _ruleAction = RuleAction::DOMAIN;
    QString _ruleTarget;
    QString _targetText;
    QString _content;
    bool _noResolve = false;
    bool _src = false;
    QList<ruledialog::TargetEntry> _entries;
    QString _contentError;
    QString _targetError;
};

// The rules of the rule rows for QML; colours follow the current theme.
class RuleRows : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double itemHeight READ itemHeight CONSTANT)

public:
    explicit RuleRows(QObject *parent = nullptr) : QObject(parent) {}

    static double itemHeight() { return rulerows::ruleItemHeight(); }
    // {color, invalid} of a row; checkInvalid is a function of the rule map, or nothing.
    Q_INVOKABLE QVariantMap validity(const QVariant &rule, bool allowMatchTarget, const QJSValue &checkInvalid) const;
    Q_INVOKABLE QString payload(const QVariant &rule) const;
    Q_INVOKABLE QString targetText(const QVariant &rule, bool allowMatchTarget) const;
    Q_INVOKABLE QString invalidMessage(const QVariant &rule) const;
    // The rule's configuration line.
    Q_INVOKABLE QString rawValue(const QVariant &rule) const;
};
