#include "providers/container.h"

#include "common/async.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>

namespace cell_detail {

namespace {
int nextCellIndex() {
    static std::atomic<int> counter{0};
    return counter++;
}
} // namespace

CellDef::CellDef(QString name_, Lifetime lifetime_, bool scoped_)
    : name(std::move(name_)), lifetime(lifetime_), scoped(scoped_), index(nextCellIndex()) {}

void logListenerFailure(const NodeBase &node) {
    logDetachedFailure(std::current_exception(), QStringLiteral("listener of %1").arg(node.displayName()));
}

// ---- NodeBase ----

NodeBase::NodeBase(Container &owner, std::shared_ptr<const CellDef> def)
    : _engine(&owner.engine()), _owner(&owner), _def(std::move(def)) {
    _nextEdge = deps.end();
}

NodeBase::~NodeBase() {
    life->alive = false;
    life->freed = true;
}

QString NodeBase::displayName() const {
    if (!arg)
        return _def->name;
    return _def->name + QLatin1Char('(') + arg->describe() + QLatin1Char(')');
}

void NodeBase::rebuild() {
    _engine->tracked(*this, [this] { runBuild(); });
}

void NodeBase::removeDependent(NodeBase *node) {
    auto it = std::find(dependents.begin(), dependents.end(), node);
    if (it == dependents.end())
        return;
    *it = dependents.back();
    dependents.pop_back();
    _engine->maybeQueueDispose(*this);
}

void NodeBase::addListener(ListenerBase *listener) {
    listener->source = this;
    listener->sourceLife = life;
    listener->since = _engine->epoch;
    listeners.push_back(listener);
    ++listenerCount;
}

void NodeBase::removeListener(std::unique_ptr<ListenerBase> listener) {
    auto it = std::find(listeners.begin(), listeners.end(), listener.get());
    if (it == listeners.end())
        return;
    if (delivering > 0) {
        // Delivery walks the list by index: leave a hole and compact afterwards.
        *it = nullptr;
        listenerHoles = true;
        extras().retiredListeners.push_back(std::move(listener));
    } else {
        listeners.erase(it);
    }
    --listenerCount;
    _engine->maybeQueueDispose(*this);
}

void NodeBase::release() {
    --keepCount;
    _engine->maybeQueueDispose(*this);
}

void NodeBase::trackSlow(NodeBase *source) {
    trackSlow(source, nullptr);
}

void NodeBase::trackSlow(NodeBase *source, std::unique_ptr<ProjectionBase> projection) {
    if (!building()) {
        if (!allowsLateWatch())
            throw StateError(QStringLiteral("%1 watched %2 outside its build").arg(displayName(), source->displayName()));
        if (disposed)
            return;
        if (projection)
            staleMark = Freshness::check;
        deps.push_back({source, std::move(projection)});
        _nextEdge = deps.end();
        source->addDependent(this);
        if (depth <= source->depth) {
            depth = source->depth + 1;
            deepenDependents();
        }
        return;
    }
    if (buildState != BuildState::rewiring) {
        buildState = BuildState::slow;
        if (_nextEdge != deps.end() && _nextEdge->source == source) {
            _nextEdge->projection = std::move(projection);
            ++_nextEdge;
            return;
        }
        // From here on the build records its edges afresh; the rest of the old ones go at its end.
        buildState = BuildState::rewiring;
        extras().oldTail = deps.takeFrom(std::size_t(_nextEdge - deps.data()));
    }
    deps.push_back({source, std::move(projection)});
    _nextEdge = deps.end();
    source->addDependent(this);
}

void NodeBase::finishTrackingSlow() {
    // New edges were added before old ones go, so a source watched again is never queued for disposal.
    if (buildState == BuildState::rewiring) {
        const std::vector<Edge> oldTail = std::exchange(_extras->oldTail, {});
        for (const Edge &edge : oldTail)
            edge.source->removeDependent(this);
    } else if (_nextEdge != deps.end()) {
        const std::vector<Edge> unused = deps.takeFrom(std::size_t(_nextEdge - deps.data()));
        for (const Edge &edge : unused)
            edge.source->removeDependent(this);
    }
    _nextEdge = deps.end();
    staleMark = Freshness::dirty;
    int below = 0;
    for (const Edge &edge : deps) {
        if (edge.projection)
            staleMark = Freshness::check;
        below = std::max(below, edge.source->depth + 1);
    }
    const bool deeper = below > depth;
    depth = below;
    if (deeper)
        deepenDependents();
}

// Keeps every dependent deeper than this node after it moved deeper.
void NodeBase::deepenDependents() {
    _deepening = true;
    for (NodeBase *dependent : dependents)
        if (dependent->depth <= depth && !dependent->_deepening) {
            dependent->depth = depth + 1;
            dependent->deepenDependents();
        }
    _deepening = false;
}

void NodeBase::endBuildSlow() {
    buildCleanup = false;
    if (buildTokenIssued) {
        ++life->generation;
        buildTokenIssued = false;
    }
    if (hasBuildWork) {
        hasBuildWork = false;
        stopBuild();
    }
    if (!_extras)
        return;
    if (!_extras->disposers.empty()) {
        auto pending = std::exchange(_extras->disposers, {});
        for (auto &fn : pending) {
            try {
                fn();
            } catch (...) {
                logDetachedFailure(std::current_exception(), QStringLiteral("onDispose of %1").arg(displayName()));
            }
        }
    }
    if (!_extras->ownedListeners.empty()) {
        auto owned = std::exchange(_extras->ownedListeners, {});
        for (auto &listener : owned)
            if (!listener->sourceLife->freed)
                listener->source->removeListener(std::move(listener));
    }
}

void NodeBase::attachArg(std::unique_ptr<ArgBase> argument, FamilyTableBase *familyTable) {
    arg = std::move(argument);
    table = familyTable;
}

// ---- Engine ----

Engine::Engine() : _thread(QThread::currentThread()) {}

Engine::~Engine() {
    buryDoomed();
}

// Whether a source of a node marked for checking really changed what the node saw.
bool Engine::sourcesChanged(NodeBase &node) {
    for (std::size_t i = 0; i < node.deps.size(); ++i) {
        NodeBase *source = node.deps[i].source;
        refresh(*source);
        if (source->changedAt > node.verifiedAt) {
            ProjectionBase *projection = node.deps[i].projection.get();
            if (!projection || projection->changed(*source))
                return true;
        }
    }
    return false;
}

void Engine::throwCycle(const NodeBase &node) {
    throw StateError(QStringLiteral("%1 depends on itself").arg(node.displayName()));
}

void Engine::refreshStale(NodeBase &node) {
    if (node.building())
        throwCycle(node);
    if (node.fresh == Freshness::check)
        refreshChecked(node);
    else
        node.rebuild();
}

void Engine::refreshChecked(NodeBase &node) {
    if (sourcesChanged(node)) {
        node.rebuild();
    } else {
        node.fresh = Freshness::clean;
        node.verifiedAt = epoch;
    }
}

void Engine::throwFeedback(NodeBase &node) {
    node.notifyPending = false;
    throw StateError(QStringLiteral("%1 changed more than %2 times in one update: its listeners feed back into it")
                         .arg(node.displayName())
                         .arg(maxDeliveriesPerFlush));
}

std::size_t NodeBase::visitFanOut(std::size_t i, std::size_t, std::size_t depth, quint64 flushId) {
    _engine->visitFromFanOut(*this, depth, flushId, [this] { rebuild(); });
    return i + 1;
}

// Visits the members of a fan-out, in runs of one node kind. When the flush fails half-way, the
// fan-out is queued again: the members visited already are no longer queued and are passed over.
inline void Engine::flushFanOut(const Entry &entry, std::size_t depth, quint64 flushId) {
    try {
        for (std::size_t i = entry.first; i < entry.last;) {
            if (NodeBase *member = _fanOutMembers[i])
                i = member->visitFanOut(i, entry.last, depth, flushId);
            else
                ++i; // gone with its container
        }
    } catch (...) {
        push(depth, entry);
        throw;
    }
}

void Engine::flush() {
    _flushing = true;
    const quint64 id = ++_flushCounter;
    try {
        // Shallow nodes first, so listeners see a change before the changes derived from it.
        Entry entry;
        while (popQueue(entry)) {
            if (entry.isFanOut())
                flushFanOut(entry, _minBucket, id);
            else
                visit(*entry.node, id, [node = entry.node] { node->rebuild(); });
        }
    } catch (...) {
        // What is still queued stays queued: the next write or read flushes it (and fails again
        // while the loop persists).
        _flushing = false;
        throw;
    }
    _fanOutMembers.clear();
    _flushing = false;
}

void Engine::settle() {
    if (anyQueued())
        flush();
    if (_idleWork.empty() || _drainingIdle)
        return;
    _drainingIdle = true;
    while (!_idleWork.empty()) {
        auto work = std::exchange(_idleWork, {});
        for (auto &fn : work) {
            try {
                fn();
            } catch (...) {
                _drainingIdle = false;
                throw;
            }
        }
        if (anyQueued())
            flush();
    }
    _drainingIdle = false;
}

void Engine::throwNotWritable(const NodeBase &target) const {
    throw StateError(QStringLiteral("%1 cannot change while %2 builds").arg(target.displayName(), _building->displayName()));
}

void Engine::whenIdle(std::function<void()> fn) {
    _idleWork.push_back(std::move(fn));
    if (_idleNudgePosted)
        return;
    // Usually the write or read in progress runs it; a refresh without one leaves it to the loop.
    _idleNudgePosted = true;
    QMetaObject::invokeMethod(
        &_context,
        [this] {
            _idleNudgePosted = false;
            if (!idle())
                return; // the write or build running in a nested event loop settles when it ends
            try {
                afterWrite();
            } catch (...) {
                logDetachedFailure(std::current_exception(), QStringLiteral("state container"));
            }
        },
        Qt::QueuedConnection);
}

void Engine::bury(std::vector<NodeBase *> nodes) {
    _doomed.insert(_doomed.end(), nodes.begin(), nodes.end());
    whenIdle([this] { buryDoomed(); });
}

void Engine::buryDoomed() {
    const std::vector<NodeBase *> doomed = std::exchange(_doomed, {});
    for (NodeBase *node : doomed)
        delete node;
}

void Engine::maybeQueueDispose(NodeBase &node) {
    if (node.def().lifetime != Lifetime::autoDispose || node.pinned || node.disposeQueued || node.disposed
        || node.subscriberCount() != 0 || node.owner().tearingDown())
        return;
    node.disposeQueued = true;
    _disposeQueue.push_back(&node);
    postSweep();
}

void Engine::postSweep() {
    if (_sweepPosted)
        return;
    _sweepPosted = true;
    QMetaObject::invokeMethod(
        &_context,
        [this] {
            _sweepPosted = false;
            sweep();
        },
        Qt::QueuedConnection);
}

void Engine::sweep() {
    if (!idle()) {
        postSweep();
        return;
    }
    // Disposing a node can leave its own sources without subscribers: they go in the same sweep.
    while (!_disposeQueue.empty()) {
        NodeBase *node = _disposeQueue.back();
        _disposeQueue.pop_back();
        node->disposeQueued = false;
        if (!node->disposed && node->subscriberCount() == 0)
            node->owner().dispose(*node);
    }
}

void Engine::forget(NodeBase *node) {
    if (node->queued) {
        for (Bucket &bucket : _buckets)
            for (std::size_t i = bucket.head; i < bucket.entries.size(); ++i)
                if (bucket.entries[i].node == node && !bucket.entries[i].isFanOut())
                    bucket.entries[i].node = nullptr;
        node->queued = false;
    }
    // A fan-out queued again after a failed flush lists members visited already (no longer queued).
    std::replace(_fanOutMembers.begin(), _fanOutMembers.end(), node, static_cast<NodeBase *>(nullptr));
    if (node->disposeQueued) {
        std::erase(_disposeQueue, node);
        node->disposeQueued = false;
    }
}

void Engine::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&_context, std::move(fn), Qt::QueuedConnection);
}

} // namespace cell_detail

// ---- Ref ----

void Ref::throwOutlived() {
    throw StateError(QStringLiteral("a copy of a cell's Ref was used after its build was superseded or the cell "
                                    "was discarded: check the build token after each suspension"));
}

// ---- Container ----

using cell_detail::NodeBase;

Container::Container(std::vector<Seed> seeds)
    : _ownEngine(std::make_unique<cell_detail::Engine>()), _engine(_ownEngine.get()), _seeds(std::move(seeds)) {
    for (const Seed &seed : _seeds) {
        if (seed.arg)
            continue;
        const std::size_t index = std::size_t(seed.def->index);
        if (index >= _singleSeeds.size())
            _singleSeeds.resize(index + 1, nullptr);
        _singleSeeds[index] = &seed;
    }
}

Container::Container(Container &parent, std::vector<Seed> seeds) : Container(std::move(seeds)) {
    parent.engine().assertThread();
    _ownEngine.reset();
    _engine = &parent.engine();
    _parent = &parent;
}

Container::~Container() {
    _engine->assertThread();
    _tearingDown = true;
    const std::vector<NodeBase *> nodes = std::move(_nodes);
    for (NodeBase *node : nodes) {
        _engine->forget(node);
        node->disposed = true;
        node->life->alive = false;
    }
    for (NodeBase *node : nodes)
        node->endBuild();
    // Edges into a parent scope go; edges between nodes of this container go with the nodes.
    for (NodeBase *node : nodes)
        for (auto &edge : node->deps)
            if (!edge.source->owner().tearingDown())
                edge.source->removeDependent(node);
    // A scope closed by a listener of one of its cells (or during a build) may have a delivery
    // or a build still walking one of its nodes: the engine frees them when it is idle again.
    // Discarded nodes notify nobody and refer to this container no more.
    if (_parent && !_engine->idle()) {
        _engine->bury(std::move(nodes));
        return;
    }
    for (NodeBase *node : nodes)
        delete node;
}

const Seed *Container::singleSeed(int index) const {
    return std::size_t(index) < _singleSeeds.size() ? _singleSeeds[index] : nullptr;
}

void Container::throwUnscoped(const cell_detail::CellDef &def) {
    throw StateError(def.name + QStringLiteral(" must be overridden before it is read"));
}

NodeBase *Container::findSingle(const cell_detail::CellDef &def) const {
    for (const Container *c = this; c; c = c->_parent)
        if (std::size_t(def.index) < c->_singles.size() && c->_singles[def.index])
            return c->_singles[def.index];
    return nullptr;
}

NodeBase &Container::resolveSingleSlow(const std::shared_ptr<const cell_detail::CellDef> &def) {
    const std::size_t index = std::size_t(def->index);
    for (Container *c = this;; c = c->_parent) {
        if (index < c->_singles.size())
            if (NodeBase *node = c->_singles[index])
                return *node;
        const Seed *seed = c->singleSeed(def->index);
        if (seed || !c->_parent) {
            if (def->scoped && !seed)
                throwUnscoped(*def);
            NodeBase *node = def->create(*c, def, seed ? seed->value.get() : nullptr);
            if (index >= c->_singles.size())
                c->_singles.resize(index + 1, nullptr);
            c->_singles[index] = node;
            c->adopt(node, seed != nullptr);
            return *node;
        }
    }
}

void Container::adopt(NodeBase *node, bool seeded) {
    node->slot = _nodes.size();
    _nodes.push_back(node);
    // A scope holds the cells it seeds for its whole life.
    if (_parent && seeded)
        node->pinned = true;
}

void Container::dispose(NodeBase &node) {
    node.disposed = true;
    node.life->alive = false;
    node.endBuild();
    for (auto &edge : node.deps)
        edge.source->removeDependent(&node);
    node.deps.clear();
    if (node.table)
        node.table->erase(*node.arg);
    else
        _singles[std::size_t(node.def().index)] = nullptr;
    NodeBase *last = _nodes.back();
    last->slot = node.slot;
    _nodes[node.slot] = last;
    _nodes.pop_back();
    _engine->forget(&node);
    delete &node;
}
