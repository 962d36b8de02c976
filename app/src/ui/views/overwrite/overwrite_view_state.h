#pragma once

// The state of a profile's override page: which override type it uses, the rules it adds in front
// of its own with their catch-all target, the global added rules it switches off, its override
// script, and for the custom type the counts of its own groups and rules with the quick fill that
// copies them from the profile's configuration. Every change is written at once through the
// cells; the page has no Save. When the page's state ends the current profile is applied again.

#include "models/dravo_config.h"
#include "models/profile.h"
#include "models/rule.h"
#include "providers/async_value.h"
#include "providers/bridge/cell_watcher.h"
#include "providers/container.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

#include <optional>

class OverwriteViewState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    // The profile's id as decimal text.
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    Q_PROPERTY(bool exists READ exists NOTIFY profileChanged)
    // "standard", "script" or "custom".
    Q_PROPERTY(QString overwriteType READ overwriteType NOTIFY profileChanged)
    // The stored target, "" when absent (the profile's own then applies).
    Q_PROPERTY(QString matchTarget READ matchTarget NOTIFY profileChanged)
    // The stored target, or "Follow profile" when absent.
    Q_PROPERTY(QString matchTargetText READ matchTargetText NOTIFY profileChanged)
    // Present, the configuration loaded, and neither DIRECT, REJECT nor one of its groups or proxies.
    Q_PROPERTY(bool matchTargetInvalid READ matchTargetInvalid NOTIFY targetsChanged)
    Q_PROPERTY(bool configLoaded READ configLoaded NOTIFY targetsChanged)
    // The configuration's group and proxy names in their order (empty until it has loaded).
    Q_PROPERTY(QVariantList groupNames READ groupNames NOTIFY targetsChanged)
    Q_PROPERTY(QVariantList proxyNames READ proxyNames NOTIFY targetsChanged)
    // The profile's added rules as rule maps, in their stored order (empty while loading).
    Q_PROPERTY(QVariantList addedRules READ addedRules NOTIFY addedRulesChanged)
    Q_PROPERTY(QStringList addedRuleIds READ addedRuleIds NOTIFY addedRulesChanged)
    Q_PROPERTY(QVariantList globalRules READ globalRules NOTIFY globalRulesChanged)
    // Ids of the global rules switched off for this profile.
    Q_PROPERTY(QStringList disabledRuleIds READ disabledRuleIds NOTIFY globalRulesChanged)
    // The override scripts: {id, label}, in their stored order.
    Q_PROPERTY(QVariantList scripts READ scripts NOTIFY scriptsChanged)
    // The profile's script id, "" when it has none.
    Q_PROPERTY(QString scriptId READ scriptId NOTIFY profileChanged)

public:
    explicit OverwriteViewState(QObject *parent = nullptr);
    ~OverwriteViewState() override;

    QString profileId() const { return _profileIdText; }
    void setProfileId(const QString &id);
    bool exists() const { return _profile.has_value(); }
    QString overwriteType() const;
    QString matchTarget() const;
    QString matchTargetText() const;
    bool matchTargetInvalid() const;
    bool configLoaded() const { return _config.has_value(); }
    QVariantList groupNames() const;
    QVariantList proxyNames() const;
    QVariantList addedRules() const;
    QStringList addedRuleIds() const;
    QVariantList globalRules() const;
    QStringList disabledRuleIds() const;
    QVariantList scripts() const;
    QString scriptId() const;

    // The type subtitle of a group, the proxy type of a proxy ("" when unknown).
    Q_INVOKABLE QString groupType(const QString &name) const;
    Q_INVOKABLE QString proxyType(const QString &name) const;

    // Stores the override type by name; an unknown name changes nothing.
    Q_INVOKABLE void setOverwriteType(const QString &type);
    // Stores the catch-all target; "" stores an absent target.
    Q_INVOKABLE void setMatchTarget(const QString &target);
    // Stores a rule map from the rule dialog: the rule with that id is replaced, else it is added.
    Q_INVOKABLE void putRule(const QVariant &rule);
    // Removes the added rules of these ids.
    Q_INVOKABLE void deleteRules(const QStringList &ids);
    // Moves one added rule; `to` is its index in the reordered list.
    Q_INVOKABLE void orderRule(int from, int to);
    // Switches a global rule on or off for this profile only.
    Q_INVOKABLE void setGlobalRuleEnabled(const QString &ruleId, bool enabled);
    // A tap on a script's row: chooses it, or clears the choice when it was the profile's script.
    Q_INVOKABLE void tapScript(const QString &scriptId);

Q_SIGNALS:
    void profileIdChanged();
    void profileChanged();
    void targetsChanged();
    void addedRulesChanged();
    void globalRulesChanged();
    void scriptsChanged();

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    void updateProfile(const std::function<void(Profile &)> &change);

    Container *_container = nullptr;
    QString _profileIdText;
    std::optional<qint64> _profileId;
    std::optional<Profile> _profile;
    std::optional<DravoConfig> _config;
    QList<Rule> _addedRules;
    QList<Rule> _globalRules;
    QList<qint64> _disabledIds;
    QList<Script> _scripts;
    CellSubscription<std::optional<Profile>> _profileFeed;
    CellSubscription<AsyncValue<DravoConfig>> _configFeed;
    CellSubscription<AsyncValue<QList<Rule>>> _addedFeed;
    CellSubscription<AsyncValue<QList<Rule>>> _globalFeed;
    CellSubscription<AsyncValue<QList<qint64>>> _disabledFeed;
    CellSubscription<AsyncValue<QList<Script>>> _scriptsFeed;
};

// The custom override's part of the page: the numbers of the profile's own proxy groups and rules
// (-1 while not known), whether its configuration has groups and rules, and the quick fill. While
// it lives it keeps the custom groups, the custom rules and the names the custom editors refer to
// loaded, so the editors opened from it find them ready.
class CustomContentState : public CellWatcher {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString profileId READ profileId WRITE setProfileId NOTIFY profileIdChanged)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY countsChanged)
    Q_PROPERTY(int ruleCount READ ruleCount NOTIFY countsChanged)
    Q_PROPERTY(bool configHasGroups READ configHasGroups NOTIFY configChanged)
    Q_PROPERTY(bool configHasRules READ configHasRules NOTIFY configChanged)
    // (no groups yet and the configuration has some) or (no rules yet and it has some); never
    // while a count is not known.
    Q_PROPERTY(bool showQuickFill READ showQuickFill NOTIFY quickFillChanged)
    // A quick fill is running.
    Q_PROPERTY(bool filling READ filling NOTIFY fillingChanged)

public:
    explicit CustomContentState(QObject *parent = nullptr);
    ~CustomContentState() override;

    QString profileId() const { return _profileIdText; }
    void setProfileId(const QString &id);
    int groupCount() const { return _groupCount; }
    int ruleCount() const { return _ruleCount; }
    bool configHasGroups() const { return _hasGroups; }
    bool configHasRules() const { return _hasRules; }
    bool showQuickFill() const;
    bool filling() const { return _filling; }

    // Replaces the profile's custom groups and rules by its configuration's, in one database
    // transaction (the caller has asked first). A failure leaves both lists as they were and shows
    // an error notice; quickFillFinished tells how it went.
    Q_INVOKABLE void quickFill();

Q_SIGNALS:
    void profileIdChanged();
    void countsChanged();
    void configChanged();
    void quickFillChanged();
    void fillingChanged();
    void quickFillFinished(bool ok);

protected:
    void subscribe(Container &container) override;
    void unsubscribe() override;

private:
    QCoro::Task<> runQuickFill(qint64 profileId);

    Container *_container = nullptr;
    QString _profileIdText;
    std::optional<qint64> _profileId;
    int _groupCount = -1;
    int _ruleCount = -1;
    bool _hasGroups = false;
    bool _hasRules = false;
    bool _filling = false;
    CellSubscription<AsyncValue<int>> _groupCountFeed;
    CellSubscription<AsyncValue<int>> _ruleCountFeed;
    CellSubscription<AsyncValue<DravoConfig>> _configFeed;
    CellSubscription<AsyncValue<QList<ProxyGroup>>> _groupsFeed;
    CellSubscription<AsyncValue<QList<Rule>>> _rulesFeed;
    CellSubscription<CustomOverwriteDate> _dateFeed;
};
