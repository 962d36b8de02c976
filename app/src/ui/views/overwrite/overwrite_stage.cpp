/*
 * Collects names tapped in a list editor into a shared set cell and later folds them into the
 * edited proxy group in one step. A tap goes through stage() into handleStage(), which changes the
 * set; a listener started by listen() sees the change and has handleRealStage() hand a task to the
 * debouncer, and that task ends in commit(). The set cell says what is staged, while the flow's
 * own order map says in which sequence. Pending tags are kept twice: process-wide for a flush of
 * everything, and per flow for leaving a single editor. Listens asked for before the QML component
 * is complete are queued and started on completion.
 */
#include "ui/views/overwrite/overwrite_stage.h"

#include "common/debouncer.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/custom_overwrite.h"
#include "providers/state/runtime.h"

#include <algorithm>

namespace {

QSet<QString> &pendingTags() {
    static QSet<QString> tags;
    return tags;
}

// Takes the tag's timer and task out of the debouncer and runs the task now; a tag whose commit
// already ran has nothing left, so nothing runs twice. The task logs its own failure.
void runEarly(const QString &tag) {
    if (auto run = debouncer().takePending(tag))
        run();
}

} // namespace

const QSet<QString> &pendingOverwriteStageTags() { return pendingTags(); }

// Walks a copy of the set, because every task that runs erases its own tag from the original and
// would invalidate the loop's iterators.
void flushPendingOverwriteStages() {
    // Each task removes its tag from the set itself.
    const QSet<QString> tags = pendingTags();
    for (const QString &tag : tags)
        runEarly(tag);
}

OverwriteStageFlow::OverwriteStageFlow(ContainerOf container, std::chrono::milliseconds defaultDuration)
    : _container(std::move(container)), _defaultDuration(defaultDuration) {}

// Scheduled tasks hold only a weak reference to this flag, so they can outlive the flow and still
// find out that it is gone before touching any member.
OverwriteStageFlow::~OverwriteStageFlow() { *_alive = false; }

// With unique key "k1", no scene gives "k1" and scene "a" gives "k1_a". A scene that is present
// but empty gives "k1_", a different cell from "k1".
QString OverwriteStageFlow::stagedKey(const std::optional<QString> &scene) const {
    return scene ? uniqueKey() + QLatin1Char('_') + *scene : uniqueKey();
}

// The set cell decides membership and _order only the sequence, so names in _order that have left
// the set are skipped. With order [b, a] and set {a, b, z, c} the result is [b, a, c, z].
QStringList OverwriteStageFlow::staged(const std::optional<QString> &scene) const {
    Container *container = _container();
    if (!container)
        return {};
    const QString key = stagedKey(scene);
    const QSet<QString> set = container->read(itemsProvider(key));
    QStringList names;
    if (auto it = _order.find(key); it != _order.end())
        for (const QString &name : it->second)
            if (set.contains(name))
                names.append(name);
    // Names staged by someone else sharing the key follow in a stable order.
    QStringList others;
    for (const QString &name : set)
        if (!names.contains(name))
            others.append(name);
    std::sort(others.begin(), others.end());
    return names + others;
}

void OverwriteStageFlow::handleStage(const QString &name, const std::optional<QString> &scene) {
    Container *container = _container();
    if (!container)
        return;
    const QString key = stagedKey(scene);
    // The position is recorded before the cell changes, so a listener that calls staged() during
    // the update already finds the name in its place. Staging a name again keeps its first
    // position.
    QStringList &order = _order[key];
    if (!order.contains(name))
        order.append(name);
    container->notifier(itemsProvider(key)).update([&name](const QSet<QString> &set) {
        QSet<QString> next = set;
        next.insert(name);
        return next;
    });
}

void OverwriteStageFlow::listenForStageChanges(const QString &tag, const std::optional<QString> &scene, Apply apply) {
    Container *container = _container();
    if (!container)
        return;
    const QString key = stagedKey(scene);
    // Keyed by the staged set, so a second call for the same scene replaces the earlier listener.
    // The empty set written at the end of commit() also arrives here and is ignored, otherwise
    // each commit would schedule another one.
    _listeners[key] = container->listen(
        itemsProvider(key),
        [this, tag, scene, apply = std::move(apply)](const QSet<QString> *previous, const QSet<QString> &next) {
            // QSet compares as an unordered set: the same members in another order are no change.
            if (next.isEmpty() || (previous && *previous == next))
                return;
            handleRealStage(tag, apply, scene);
        });
}

void OverwriteStageFlow::handleRealStage(const QString &tag, Apply apply, const std::optional<QString> &scene,
                                         std::optional<std::chrono::milliseconds> duration) {
    // Both sets get the tag: the process-wide one loses it when the task runs, while _tags keeps
    // it for the life of the flow so that deactivate() can find it.
    pendingTags().insert(tag);
    _tags.insert(tag);
    debouncer().call(
        tag,
        [this, alive = std::weak_ptr<bool>(_alive), tag, apply = std::move(apply), scene] {
            // Comes before the check of the flag, so the tag of a destroyed component does not
            // stay pending.
            pendingTags().remove(tag);
            const auto flag = alive.lock();
            if (!flag || !*flag)
                return; // the component is gone, and its staged names with it
            commit(tag, apply, scene);
        },
        {.duration = duration.value_or(_defaultDuration)});
}

// The names are read first, since the last two steps wipe their order and the set. The group is
// updated before that, so if the update throws, the names are still staged.
void OverwriteStageFlow::commit(const QString &, const Apply &apply, const std::optional<QString> &scene) {
    Container *container = _container();
    if (!container)
        return;
    const QString key = stagedKey(scene);
    const QStringList names = staged(scene);
    container->notifier(proxyGroupProvider).update([&](const ProxyGroup &group) { return apply(group, names); });
    _order.erase(key);
    container->notifier(itemsProvider(key)).setValue(QSet<QString>());
}

// A tag whose commit has already run has no task left to take, so calling this again does no harm.
void OverwriteStageFlow::deactivate() {
    const QSet<QString> tags = _tags;
    for (const QString &tag : tags) {
        runEarly(tag);
        pendingTags().remove(tag);
    }
}

// ---------------------------------------------------------------------------------------------

OverwriteStage::OverwriteStage(QObject *parent)
    : QObject(parent), _flow([this] { return container(); }, overwrite_stage::removalDelay) {}

OverwriteStage::~OverwriteStage() {
    // Leaving the view: what this component staged reaches the group before it goes (quietly:
    // nothing is left to tell).
    _watches.clear();
    // Must happen here, while _flow and container() still work: once the flow's destructor has
    // run, the remaining tasks would do nothing and the taps would be lost.
    _flow.deactivate();
}

// Without a container the queued listens stay in the queue.
void OverwriteStage::componentComplete() {
    _complete = true;
    _engineContainer = stateContainerOf(this);
    Container *target = container();
    if (!target)
        return;
    _watches[_flow.stagedKey()] = target->listen(itemsProvider(_flow.stagedKey()), [this](const QSet<QString> *, const QSet<QString> &) {
        ++_revision;
        Q_EMIT stagedChanged();
    });
    // The queue is emptied before the loop because listen() may append to it again.
    const auto deferred = std::exchange(_deferredListens, {});
    for (const auto &[tag, scene] : deferred)
        listen(tag, scene ? QVariant(*scene) : QVariant());
}

void OverwriteStage::setScope(QObject *scope) {
    if (_scope == scope)
        return;
    _scope = scope;
    // Remembers that a scope was given even after the QPointer has gone null. container() then
    // returns null, and edits meant for a destroyed scope do not land in the engine's container.
    _scopeSet = scope != nullptr;
    Q_EMIT scopeChanged();
}

void OverwriteStage::setKind(Kind kind) {
    if (_kind == kind)
        return;
    _kind = kind;
    // Applies to commits scheduled from now on: 350 ms for Addition, 450 ms for Removal.
    _flow.setDefaultDuration(kind == Addition ? overwrite_stage::additionDelay : overwrite_stage::removalDelay);
    Q_EMIT kindChanged();
}

void OverwriteStage::setField(Field field) {
    if (_field == field)
        return;
    _field = field;
    Q_EMIT fieldChanged();
}

Container *OverwriteStage::container() const {
    if (_scopeSet) {
        auto *scope = qobject_cast<StateScope *>(_scope.data());
        return scope ? &scope->container() : nullptr;
    }
    return _engineContainer ? _engineContainer : stateContainerOf(this);
}

std::optional<QString> OverwriteStage::sceneOf(const QVariant &scene) {
    if (!scene.isValid() || scene.isNull())
        return std::nullopt;
    return scene.toString();
}

QStringList OverwriteStage::staged() const { return _flow.staged(); }

QStringList OverwriteStage::stagedIn(const QVariant &scene) const { return _flow.staged(sceneOf(scene)); }

bool OverwriteStage::isStaged(const QString &name, const QVariant &scene) const {
    return stagedIn(scene).contains(name);
}

void OverwriteStage::stage(const QString &name, const QVariant &scene) { _flow.handleStage(name, sceneOf(scene)); }

void OverwriteStage::listen(const QString &tag, const QVariant &scene) {
    const std::optional<QString> sceneText = sceneOf(scene);
    Container *target = _complete ? container() : nullptr;
    if (!target) {
        _deferredListens.append({tag, sceneText});
        return;
    }
    const QString key = _flow.stagedKey(sceneText);
    // One watch per key, so several listens on the same set raise the revision once per change and
    // not once per listen.
    if (!_watches.contains(key))
        _watches[key] = target->listen(itemsProvider(key), [this](const QSet<QString> *, const QSet<QString> &) {
            ++_revision;
            Q_EMIT stagedChanged();
        });
    _flow.listenForStageChanges(tag, sceneText, apply());
}

void OverwriteStage::schedule(const QString &tag, const QVariant &scene) {
    _flow.handleRealStage(tag, apply(), sceneOf(scene));
}

// Kind and field are copied at the time of the call. A listener or task that already exists keeps
// the old values when the properties change later.
OverwriteStageFlow::Apply OverwriteStage::apply() const {
    return [kind = _kind, field = _field](const ProxyGroup &group, const QStringList &staged) {
        return applyStaged(kind, field, group, staged);
    };
}

// Removal of [a, c] from [a, b, c] leaves [b]; Addition of [b, d] to [a, b] gives [a, b, d]. A
// field without a list is treated as empty and holds a list afterwards.
ProxyGroup OverwriteStage::applyStaged(Kind kind, Field field, const ProxyGroup &group, const QStringList &staged) {
    ProxyGroup next = group;
    std::optional<QList<QString>> &names = field == Use ? next.use : next.proxies;
    QList<QString> list = names.value_or(QList<QString>{});
    if (kind == Removal) {
        list.removeIf([&staged](const QString &name) { return staged.contains(name); });
    } else {
        for (const QString &name : staged)
            if (!list.contains(name))
                list.append(name);
    }
    names = list;
    return next;
}
