#pragma once

// Staged list edits of the override editors. A tap on Remove or Add stages a name at once (the row
// reacts on screen) and the edited group changes through one debounced commit per list: the
// process-wide debouncer runs it a delay after the last tap, keyed by the list's stage tag.
// Leaving an editor runs its own pending commits at once; leaving the editing sheet runs every
// pending commit of the process (flushPendingOverwriteStages), so no tap is lost.
//
// The staged names live in the keyed selection cell itemsProvider under "<unique key>" or
// "<unique key>_<scene>" (a scene per picker section); the commit applies them to the scoped
// edited group proxyGroupProvider and empties the staged set. Interface thread only.

#include "models/dravo_config.h"
#include "providers/container.h"
#include "providers/unique_key_state.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace overwrite_stage {
inline constexpr std::chrono::milliseconds removalDelay{450};
inline constexpr std::chrono::milliseconds additionDelay{350};
} // namespace overwrite_stage

// The stage tags whose commit is scheduled and has not run yet, process-wide.
const QSet<QString> &pendingOverwriteStageTags();
// Runs every pending staged commit of the process now. Failures are logged, never thrown.
void flushPendingOverwriteStages();

// The staging of one component (a list editor or an add picker).
class OverwriteStageFlow : public UniqueKeyStateMixin {
public:
    // (current group, staged names in the order they were staged) → new group.
    using Apply = std::function<ProxyGroup(const ProxyGroup &group, const QStringList &staged)>;
    // The container the staged sets and the edited group live in; null once it is gone.
    using ContainerOf = std::function<Container *()>;

    // defaultDuration: the delay of a commit scheduled without one (removalDelay or additionDelay).
    OverwriteStageFlow(ContainerOf container, std::chrono::milliseconds defaultDuration);
    // The component is gone: its commits still scheduled do nothing (their staged names are lost).
    ~OverwriteStageFlow();
    OverwriteStageFlow(const OverwriteStageFlow &) = delete;
    OverwriteStageFlow &operator=(const OverwriteStageFlow &) = delete;

    // "<unique key>" without a scene, "<unique key>_<scene>" with one.
    QString stagedKey(const std::optional<QString> &scene = {}) const;
    // The staged names under the scene's key, in the order they were staged.
    QStringList staged(const std::optional<QString> &scene = {}) const;
    // Adds the name to the staged set of the scene (a new set: the old one plus the name).
    void handleStage(const QString &name, const std::optional<QString> &scene = {});
    // Schedules the commit under tag on every change of the scene's staged set to a non-empty set
    // that differs, as a set, from the previous one. Called once per scene.
    void listenForStageChanges(const QString &tag, const std::optional<QString> &scene, Apply apply);
    // Schedules the debounced commit of the scene's staged set under tag.
    void handleRealStage(const QString &tag, Apply apply, const std::optional<QString> &scene = {},
                         std::optional<std::chrono::milliseconds> duration = {});
    // The component leaves the view: runs its own pending commits now.
    void deactivate();
    // Every tag this component has scheduled.
    const QSet<QString> &tags() const { return _tags; }
    void setDefaultDuration(std::chrono::milliseconds duration) { _defaultDuration = duration; }

private:
    void commit(const QString &tag, const Apply &apply, const std::optional<QString> &scene);

    ContainerOf _container;
    std::chrono::milliseconds _defaultDuration;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    QSet<QString> _tags;
    // Press order of the staged names, per staged-set key.
    std::map<QString, QStringList> _order;
    std::map<QString, CellSubscription<QSet<QString>>> _listeners;
};

// QML form of the staging of one component. The group field it edits and whether it removes or
// adds names decide the commit and the default delay:
//   OverwriteStage { id: stage; scope: sheetScope; kind: OverwriteStage.Removal; field: OverwriteStage.Proxies
//                    Component.onCompleted: listen("proxies") }
//   ... onRemove: stage.stage(name); onDismissed: stage.schedule("proxies")
// Destroying it runs its pending commits first (the component left the view).
class OverwriteStage : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // A nested scope (StateScope) holding the edited group; the engine's container when unset.
    Q_PROPERTY(QObject *scope READ scope WRITE setScope NOTIFY scopeChanged)
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(Field field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(QString key READ key CONSTANT)
    // The staged names without a scene, in the order they were staged.
    Q_PROPERTY(QStringList staged READ staged NOTIFY stagedChanged)
    // Bumped on every change of any listened staged set: bindings over stagedIn() read it.
    Q_PROPERTY(int revision READ revision NOTIFY stagedChanged)

public:
    enum Kind { Removal, Addition };
    Q_ENUM(Kind)
    enum Field { Proxies, Use };
    Q_ENUM(Field)

    explicit OverwriteStage(QObject *parent = nullptr);
    ~OverwriteStage() override;

    void classBegin() override {}
    void componentComplete() override;

    QObject *scope() const { return _scope; }
    void setScope(QObject *scope);
    Kind kind() const { return _kind; }
    void setKind(Kind kind);
    Field field() const { return _field; }
    void setField(Field field);
    QString key() const { return _flow.uniqueKey(); }
    QStringList staged() const;
    int revision() const { return _revision; }

    // scene: undefined, null or absent for the component's one list, else the section's text.
    Q_INVOKABLE QStringList stagedIn(const QVariant &scene = {}) const;
    Q_INVOKABLE bool isStaged(const QString &name, const QVariant &scene = {}) const;
    Q_INVOKABLE void stage(const QString &name, const QVariant &scene = {});
    Q_INVOKABLE void listen(const QString &tag, const QVariant &scene = {});
    Q_INVOKABLE void schedule(const QString &tag, const QVariant &scene = {});
    Q_INVOKABLE void deactivate() { _flow.deactivate(); }

    // The commit of this kind and field: removes the staged names from the field, or appends those
    // not yet in it in the order they were staged.
    static ProxyGroup applyStaged(Kind kind, Field field, const ProxyGroup &group, const QStringList &staged);

Q_SIGNALS:
    void scopeChanged();
    void kindChanged();
    void fieldChanged();
    void stagedChanged();

private:
    Container *container() const;
    OverwriteStageFlow::Apply apply() const;
    static std::optional<QString> sceneOf(const QVariant &scene);

    QPointer<QObject> _scope;
    bool _scopeSet = false;
    // The engine's container, kept from completion: the engine may go before this object.
    Container *_engineContainer = nullptr;
    Kind _kind = Removal;
    Field _field = Proxies;
    int _revision = 0;
    bool _complete = false;
    // Listens started before completion, run once the container is reachable.
    QList<std::pair<QString, std::optional<QString>>> _deferredListens;
    std::map<QString, CellSubscription<QSet<QString>>> _watches;
    OverwriteStageFlow _flow;
};

// Process-wide operations of the staging, for QML.
class OverwriteStages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit OverwriteStages(QObject *parent = nullptr) : QObject(parent) {}
    // Runs every pending staged commit now (leaving the editing sheet).
    Q_INVOKABLE void flushPending() { flushPendingOverwriteStages(); }
    Q_INVOKABLE bool isPending(const QString &tag) const { return pendingOverwriteStageTags().contains(tag); }
};
