#pragma once

#include "common/state_error.h"

#include <QDebug>
#include <QObject>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

// Internals of the state container: nodes, dependency edges, listeners and the flush engine.
// Everything here runs on the GUI thread only.

class Container;

// How long a cell lives: until the container ends, or until nothing watches or listens to it.
enum class Lifetime { keepAlive, autoDispose };

namespace cell_detail {
struct LiveFlag {
    bool alive = true;
    bool freed = false;     // the node's memory is gone (it may outlive its life briefly)
    quint64 generation = 0; // the current build of the node
};
} // namespace cell_detail

// True while the cell it was taken from is still in its container (and, for a build token, while
// that build is still the latest). Async work captures it before a suspension and checks it after.
class LiveToken {
public:
    LiveToken() = default;
    explicit LiveToken(std::shared_ptr<cell_detail::LiveFlag> flag) : _flag(std::move(flag)) {}
    LiveToken(std::shared_ptr<cell_detail::LiveFlag> flag, quint64 generation)
        : _flag(std::move(flag)), _generation(generation), _ofBuild(true) {}
    bool isLive() const { return _flag && _flag->alive && (!_ofBuild || _flag->generation == _generation); }
    explicit operator bool() const { return isLive(); }
    // Whether it answers for one build (else for the cell's life, or for nothing when empty).
    bool isBuildToken() const { return _ofBuild; }
    // The token of the cell's life that this token was taken from.
    LiveToken cellToken() const { return LiveToken(_flag); }

private:
    std::shared_ptr<cell_detail::LiveFlag> _flag;
    quint64 _generation = 0;
    bool _ofBuild = false;
};

namespace cell_detail {

class NodeBase;
class Engine;

// The static description of a cell or a family, shared by every node made from it.
struct CellDef {
    CellDef(QString name, Lifetime lifetime, bool scoped = false);
    virtual ~CellDef() = default;
    QString name;
    Lifetime lifetime;
    bool scoped;
    int index; // slot of the cell (or family) in every container

    // Creates the node of a plain cell; seed points at a value of the cell's data type or is null.
    std::function<NodeBase *(Container &, std::shared_ptr<const CellDef>, const void *seed)> create;
};

// A family: one node per argument value.
template <typename A>
struct FamilyDef : CellDef {
    using CellDef::CellDef;
    std::function<NodeBase *(Container &, std::shared_ptr<const CellDef>, const A &, const void *seed)> createMember;
};

// ---- family arguments: value equality, hashing and a diagnostic text ----

template <typename A>
concept QtHashable = requires(const A &a) {
    { qHash(a, size_t(0)) } -> std::convertible_to<size_t>;
};
template <typename A>
concept StdHashable = requires(const A &a) {
    { std::hash<A>{}(a) } -> std::convertible_to<size_t>;
};
template <typename A>
struct IsTupleLike : std::false_type {};
template <typename... Ts>
struct IsTupleLike<std::tuple<Ts...>> : std::true_type {};
template <typename A, typename B>
struct IsTupleLike<std::pair<A, B>> : std::true_type {};

template <typename A>
constexpr bool isHashable();

template <typename Tuple, std::size_t... I>
constexpr bool tupleHashable(std::index_sequence<I...>) {
    return (isHashable<std::tuple_element_t<I, Tuple>>() && ...);
}

template <typename A>
constexpr bool isHashable() {
    if constexpr (IsTupleLike<A>::value)
        return tupleHashable<A>(std::make_index_sequence<std::tuple_size_v<A>>{});
    else
        return QtHashable<A> || StdHashable<A>;
}

template <typename A>
size_t argHash(const A &a) {
    if constexpr (IsTupleLike<A>::value) {
        size_t seed = 0;
        std::apply([&](const auto &...parts) { ((seed ^= argHash(parts) + 0x9e3779b9 + (seed << 6) + (seed >> 2)), ...); },
                   a);
        return seed;
    } else if constexpr (QtHashable<A>) {
        return qHash(a, size_t(0));
    } else {
        return std::hash<A>{}(a);
    }
}

template <typename A>
struct ArgHasher {
    size_t operator()(const A &a) const { return argHash(a); }
};

template <typename A>
concept DebugPrintable = requires(QDebug &d, const A &a) { d << a; };

template <typename A>
QString describeArg(const A &a) {
    if constexpr (std::is_convertible_v<A, QString>) {
        return QString(a);
    } else if constexpr (std::is_arithmetic_v<A>) {
        return QString::number(a);
    } else if constexpr (std::is_enum_v<A>) {
        return QString::number(static_cast<qint64>(a));
    } else if constexpr (IsTupleLike<A>::value) {
        QStringList parts;
        std::apply([&](const auto &...p) { (parts << ... << describeArg(p)); }, a);
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    } else if constexpr (DebugPrintable<A>) {
        QString text;
        QDebug(&text).noquote().nospace() << a;
        return text;
    } else {
        return QStringLiteral("?");
    }
}

// The argument of a family member, kept by its node.
struct ArgBase {
    virtual ~ArgBase() = default;
    virtual QString describe() const = 0;
};

template <typename A>
struct Arg final : ArgBase {
    explicit Arg(A v) : value(std::move(v)) {}
    QString describe() const override { return describeArg(value); }
    A value;
};

// The members of one family inside one container, keyed by argument value.
class FamilyTableBase {
public:
    virtual ~FamilyTableBase() = default;
    virtual void erase(const ArgBase &arg) = 0;
};

template <typename A>
class FamilyTable final : public FamilyTableBase {
public:
    NodeBase *find(const A &arg) const {
        if constexpr (isHashable<A>()) {
            auto it = _hashed.find(arg);
            return it == _hashed.end() ? nullptr : it->second;
        } else {
            for (const auto &[key, node] : _linear)
                if (key == arg)
                    return node;
            return nullptr;
        }
    }
    void insert(const A &arg, NodeBase *node) {
        if constexpr (isHashable<A>())
            _hashed.emplace(arg, node);
        else
            _linear.emplace_back(arg, node);
    }
    void erase(const ArgBase &arg) override {
        const A &key = static_cast<const Arg<A> &>(arg).value;
        if constexpr (isHashable<A>()) {
            _hashed.erase(key);
        } else {
            for (auto it = _linear.begin(); it != _linear.end(); ++it)
                if (it->first == key) {
                    _linear.erase(it);
                    return;
                }
        }
    }

private:
    // Arguments without a hash still work, compared one by one.
    std::unordered_map<A, NodeBase *, ArgHasher<A>> _hashed;
    std::vector<std::pair<A, NodeBase *>> _linear;
};

// ---- edges and listeners ----

// The part of a source that a dependent selected, with the last selected value.
class ProjectionBase {
public:
    virtual ~ProjectionBase() = default;
    // Whether the selected part differs from the one seen at the last build.
    virtual bool changed(NodeBase &source) = 0;
};

struct Edge {
    NodeBase *source = nullptr;
    std::unique_ptr<ProjectionBase> projection;
};

// The edges of a node in the order its build watched the sources. Most cells watch one other
// cell: the first edge lives inside the node, so a rebuild does not reach for another allocation.
class EdgeList {
public:
    EdgeList() = default;
    EdgeList(const EdgeList &) = delete;
    EdgeList &operator=(const EdgeList &) = delete;

    Edge *data() { return _begin; }
    Edge *begin() { return _begin; }
    Edge *end() { return _end; }
    const Edge *begin() const { return _begin; }
    const Edge *end() const { return _end; }
    std::size_t size() const { return std::size_t(_end - _begin); }
    Edge &operator[](std::size_t i) { return _begin[i]; }

    void push_back(Edge edge) {
        if (size() == _capacity)
            grow();
        *_end++ = std::move(edge);
    }
    // Moves the edges from position n on out of the list.
    std::vector<Edge> takeFrom(std::size_t n) {
        std::vector<Edge> taken(std::make_move_iterator(_begin + n), std::make_move_iterator(_end));
        _end = _begin + n;
        return taken;
    }
    void clear() { takeFrom(0); }

private:
    void grow() {
        auto larger = std::make_unique<Edge[]>(2 * _capacity);
        _end = std::move(_begin, _end, larger.get());
        _heap = std::move(larger);
        _begin = _heap.get();
        _capacity *= 2;
    }

    Edge *_begin = _first;
    Edge *_end = _first;
    std::size_t _capacity = 1;
    Edge _first[1];
    std::unique_ptr<Edge[]> _heap;
};

class ListenerBase {
public:
    virtual ~ListenerBase() = default;

    NodeBase *source = nullptr;
    std::shared_ptr<LiveFlag> sourceLife;
    quint64 since = 0; // engine epoch at subscription: older changes are not delivered
};

// The listeners of a node holding V are all Listener<V>.
template <typename V>
class Listener : public ListenerBase {
public:
    using OnError = std::function<void(const std::exception_ptr &)>;
    explicit Listener(OnError error) : onError(std::move(error)) {}
    virtual void change(const V *previous, const V &next) = 0;
    void deliverError(const std::exception_ptr &error) {
        if (onError)
            onError(error);
    }
    OnError onError;
};

// A listener calling onChange(previous, next): one call from the delivery to the callback.
template <typename V, typename F>
class CallbackListener final : public Listener<V> {
public:
    CallbackListener(F onChange, typename Listener<V>::OnError onError)
        : Listener<V>(std::move(onError)), _onChange(std::move(onChange)) {}
    void change(const V *previous, const V &next) override { _onChange(previous, next); }

private:
    F _onChange;
};

// The operations object of a cell (its notifier or action); knows its node.
class OpsBase {
public:
    virtual ~OpsBase() = default;

protected:
    NodeBase *_node = nullptr;
    friend class NodeBase;
};

// The rarely used parts of a node, made on first use.
struct NodeExtras {
    std::vector<std::function<void()>> disposers;
    std::vector<std::unique_ptr<ListenerBase>> ownedListeners;   // listen() calls made by this cell
    std::vector<std::unique_ptr<ListenerBase>> retiredListeners; // closed during a delivery
    std::vector<Edge> oldTail; // edges of the last build a rewiring build has not watched again yet
};

// Where a node's build is: not running, or running and recording its dependencies.
enum class BuildState : quint8 {
    idle,
    reusing,  // it has watched what the last build did, so far
    slow,     // it recorded an edge the slow way (a selected part), where the last build had one
    rewiring, // it departed from the sources of the last build
};

enum class Freshness : quint8 {
    clean, // value is current
    check, // a source may have changed: verify the sources before use
    dirty, // never built, or a source certainly changed
};

// One cell inside one container.
class NodeBase {
public:
    NodeBase(Container &owner, std::shared_ptr<const CellDef> def);
    virtual ~NodeBase();
    NodeBase(const NodeBase &) = delete;
    NodeBase &operator=(const NodeBase &) = delete;

    Container &owner() const { return *_owner; }
    Engine &engine() const { return *_engine; }
    const CellDef &def() const { return *_def; }
    // The cell name, followed by the argument in parentheses for a family member.
    QString displayName() const;

    // Runs the build (or applies the seed) and stores its outcome without marking dependents.
    virtual void runBuild() = 0;
    // runBuild() with dependency tracking; leaves the node clean. Node kinds on the hot path
    // override it to have their build inlined into the tracking.
    virtual void rebuild();
    // The flush's visit of a fan-out at this node, its member number i (of those before last).
    // Returns the number of the next member to visit: node kinds on the hot path go on through
    // the following members of their own kind without a call per node.
    virtual std::size_t visitFanOut(std::size_t i, std::size_t last, std::size_t depth, quint64 flushId);
    // Calls the listeners with the pending change.
    virtual void deliver() = 0;
    // Ends work started by the current build (stream subscriptions, running tasks).
    virtual void stopBuild() {}
    virtual OpsBase *ops() { return nullptr; }
    // Async nodes may record dependencies after their build suspended.
    virtual bool allowsLateWatch() const { return false; }

    int subscriberCount() const { return int(dependents.size()) + listenerCount + keepCount; }
    bool hasListeners() const { return listenerCount > 0; }

    void addDependent(NodeBase *node) { dependents.push_back(node); }
    void removeDependent(NodeBase *node);
    void addListener(ListenerBase *listener);
    // Ends a subscription. A listener closed while this node calls its listeners is kept until
    // that call is over, since it may be the one running.
    void removeListener(std::unique_ptr<ListenerBase> listener);
    void retain() { ++keepCount; }
    void release();

    // Dependency recording during a build. The usual rebuild watches the same cells in the same
    // order, so an edge is reused when the next recorded source is the one watched. Depth and
    // projections only change when an edge does: they are worked out again on the slow path.
    void beginTracking() {
        _nextEdge = deps.begin();
        buildState = BuildState::reusing;
    }
    bool building() const { return buildState != BuildState::idle; }
    // Whether the last build had a next edge, watching the whole value of its source.
    bool hasNextPlainEdge() const {
        if (_nextEdge == deps.end() || _nextEdge->projection) [[unlikely]]
            return false;
        return true;
    }
    NodeBase *nextPlainSource() const { return _nextEdge->source; }
    // Records that the build watched nextPlainSource() again.
    void reuseNextEdge() { ++_nextEdge; }
    void track(NodeBase *source) { trackSlow(source); }
    void track(NodeBase *source, std::unique_ptr<ProjectionBase> projection) {
        trackSlow(source, std::move(projection));
    }
    void finishTracking() {
        if (buildState != BuildState::reusing || _nextEdge != deps.end())
            finishTrackingSlow();
    }

    // Runs the clean-ups of the current build and closes its listeners; invalidates its token.
    void endBuild() {
        if (buildCleanup)
            endBuildSlow();
    }
    // What a build leaves for endBuild: clean-ups, its own listeners, running work.
    void addDisposer(std::function<void()> fn) {
        extras().disposers.push_back(std::move(fn));
        buildCleanup = true;
    }
    void ownListener(std::unique_ptr<ListenerBase> listener) {
        extras().ownedListeners.push_back(std::move(listener));
        buildCleanup = true;
    }
    NodeExtras &extras() {
        if (!_extras)
            _extras = std::make_unique<NodeExtras>();
        return *_extras;
    }
    void startedBuildWork() {
        hasBuildWork = true;
        buildCleanup = true;
    }
    void attachArg(std::unique_ptr<ArgBase> arg, FamilyTableBase *table);

    LiveToken liveToken() const { return LiveToken(life); }
    LiveToken buildToken() {
        buildTokenIssued = true;
        buildCleanup = true;
        return LiveToken(life, life->generation);
    }
    static void bindOps(OpsBase &ops, NodeBase *node) { ops._node = node; }

    // --- graph state, owned by the engine. What the flush touches for every node comes first,
    // so that it shares few cache lines (the value of a typed node follows all of this). ---
protected:
    Engine *_engine;

private:
    // While a build watches the same sources as the last one, the edge the next watch should
    // match; the end of the edges outside a build and once the build departs from them.
    Edge *_nextEdge = nullptr;

public:
    const void *kind = nullptr; // identifies the node class, for node kinds that visit runs of their own kind
    Freshness fresh = Freshness::dirty;
    BuildState buildState = BuildState::idle;
    bool queued = false; // the flush will visit this node (alone, or in the fan-out of a source)
    bool notifyPending = false;
    bool customCompare = false; // the operations object decides what counts as a change
    bool buildCleanup = false;  // endBuild has something to do
    // What a change of a source makes of this node: dirty, or check when some edge watches only
    // a selected part of its source (the selected part may not have changed).
    Freshness staleMark = Freshness::dirty;

private:
    bool _deepening = false; // deepenDependents() runs for this node (a guard against cycles)

public:
    int depth = 0; // deeper than each of its sources
    int listenerCount = 0;
    quint64 verifiedAt = 0; // epoch at which the value was last known current
    quint64 setCount = 0;   // bumped on every write, equal or not
    EdgeList deps;
    std::vector<NodeBase *> dependents;
    // What a delivery touches.
    quint64 changedAt = 0; // epoch of the last notified change
    std::vector<ListenerBase *> listeners;
    quint64 flushId = 0;
    int flushDeliveries = 0;
    int delivering = 0;
    bool listenerHoles = false;
    bool disposed = false; // discarded: notifies nobody, and goes once nothing walks it any more

    std::shared_ptr<LiveFlag> life = std::make_shared<LiveFlag>();
    std::unique_ptr<ArgBase> arg;
    FamilyTableBase *table = nullptr;
    std::size_t slot = 0; // position in the owner's node list
    int keepCount = 0;
    bool hasBuildWork = false; // stopBuild() has something to end
    bool buildTokenIssued = false;
    bool disposeQueued = false;
    bool pinned = false; // held by a nested scope for its whole life

protected:
    Container *_owner;
    std::shared_ptr<const CellDef> _def;

private:
    void deepenDependents();
    void trackSlow(NodeBase *source);
    void trackSlow(NodeBase *source, std::unique_ptr<ProjectionBase> projection);
    void finishTrackingSlow();
    void endBuildSlow();

    std::unique_ptr<NodeExtras> _extras;
};

// The shared machinery of one root container and its nested scopes.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    void assertThread() const {
        Q_ASSERT_X(QThread::currentThread() == _thread, "state container", "used outside the GUI thread");
    }
    // Brings a node up to date, rebuilding it when a source really changed.
    void refresh(NodeBase &node) {
        if (node.fresh != Freshness::clean)
            refreshStale(node);
    }
    // Marks everything downstream of a changed node as possibly stale. A direct dependent that
    // selects no part of its sources is certainly stale and skips the check of its sources.
    // Direct dependents with listeners are not queued one by one: the flush visits them as a
    // list taken in their order (the node's fan-out), one level below the node.
    void markDependents(NodeBase &node) {
        const std::size_t first = _fanOutMembers.size();
        _fanOutMembers.resize(first + node.dependents.size());
        NodeBase **const members = _fanOutMembers.data() + first;
        NodeBase **end = members;
        for (NodeBase *dependent : node.dependents) {
            if (dependent->fresh != Freshness::clean)
                continue;
            dependent->fresh = dependent->staleMark;
            if (dependent->hasListeners() && !dependent->queued) {
                dependent->queued = true;
                *end++ = dependent;
            }
            if (!dependent->dependents.empty()) [[unlikely]]
                markBelow(*dependent);
        }
        const std::size_t last = first + std::size_t(end - members);
        _fanOutMembers.resize(last);
        if (last != first)
            push(std::size_t(node.depth) + 1, {&node, std::uint32_t(first), std::uint32_t(last)});
    }
    NodeBase *fanOutMember(std::size_t i) const { return _fanOutMembers[i]; }
    // Queues a node with listeners for the flush, behind the others of its depth.
    void enqueue(NodeBase &node) {
        if (node.queued)
            return;
        node.queued = true;
        push(std::size_t(node.depth), {&node, 0, 0});
    }
    // Flushes pending notifications and runs deferred work unless a flush or build is running.
    void afterWrite() {
        if (idle() && (anyQueued() || !_idleWork.empty()))
            settle();
    }
    // Throws when someone writes while a cell builds.
    void checkWritable(const NodeBase &target) const {
        if (_building)
            throwNotWritable(target);
    }
    // Runs fn once the current write and its flush have finished, at the latest in the next turn
    // of the event loop.
    void whenIdle(std::function<void()> fn);
    // Frees nodes of a scope closed while a flush or a build ran (a delivery may still walk one of
    // them) once the engine is idle again.
    void bury(std::vector<NodeBase *> nodes);
    // Queues an auto-dispose node without subscribers for disposal at the end of the event-loop turn.
    void maybeQueueDispose(NodeBase &node);
    // Removes a node that goes away outside a sweep from every queue.
    void forget(NodeBase *node);
    void sweep();
    // Runs body as the build of node: records its dependencies, keeps the stack of running
    // builds, and leaves the node clean.
    template <typename Body>
    void tracked(NodeBase &node, Body &&body);
    // tracked() for a build started while parent builds (none, in the flush).
    template <typename Body>
    void trackedUnder(NodeBase *parent, NodeBase &node, Body &&body);
    // The flush's visit of a node its fan-out reached: brings it up to date with rebuild() when
    // it is stale and calls its listeners when it changed.
    template <typename Node, typename Rebuild>
    void visitFromFanOut(Node &node, std::size_t depth, quint64 flushId, Rebuild &&rebuild);
    bool idle() const { return !_flushing && !_building; }
    const NodeBase *currentBuild() const { return _building; }
    void post(std::function<void()> fn);

    quint64 epoch = 0;

    // A node may be delivered this many times in one flush before the flush is taken for a feedback loop.
    static constexpr int maxDeliveriesPerFlush = 100;

private:
    void refreshStale(NodeBase &node);
    bool sourcesChanged(NodeBase &node);
    // Brings a node marked for checking up to date.
    void refreshChecked(NodeBase &node);
    [[noreturn]] static void throwCycle(const NodeBase &node);
    [[noreturn]] void throwNotWritable(const NodeBase &target) const;
    void settle();
    void flush();
    // Marks everything below a node just marked: they may be stale, their sources tell.
    [[gnu::noinline]] void markBelow(NodeBase &node) {
        // A node that is not clean has all its dependents marked already.
        for (NodeBase *dependent : node.dependents) {
            if (dependent->fresh != Freshness::clean)
                continue;
            dependent->fresh = Freshness::check;
            if (dependent->hasListeners())
                enqueue(*dependent);
            markBelow(*dependent);
        }
    }
    void postSweep();
    void buryDoomed();

    // A queued node, or the fan-out of one: its direct dependents queued by a write, kept in
    // _fanOutMembers from first to last.
    struct Entry {
        NodeBase *node;
        std::uint32_t first;
        std::uint32_t last;
        bool isFanOut() const { return first != last; }
    };
    // The entries of one depth in queueing order; those before head are done.
    struct Bucket {
        std::vector<Entry> entries;
        std::size_t head = 0;
    };
    void push(std::size_t depth, Entry entry) {
        if (depth >= _buckets.size())
            _buckets.resize(depth + 1);
        _buckets[depth].entries.push_back(entry);
        if (depth < _minBucket)
            _minBucket = depth;
    }
    bool anyQueued() const { return _minBucket != nothingQueued; }
    // The next entry, shallowest first; false when nothing is queued.
    bool popQueue(Entry &entry) {
        while (anyQueued()) {
            Bucket &bucket = _buckets[_minBucket];
            if (bucket.head < bucket.entries.size()) {
                entry = bucket.entries[bucket.head++];
                if (entry.node)
                    return true;
                continue;
            }
            bucket.entries.clear();
            bucket.head = 0;
            skipEmptyBuckets();
        }
        return false;
    }
    // Moves _minBucket to the first bucket holding an entry, or to nothingQueued.
    void skipEmptyBuckets() {
        while (++_minBucket < _buckets.size())
            if (!_buckets[_minBucket].entries.empty())
                return;
        _minBucket = nothingQueued;
    }
    inline void flushFanOut(const Entry &entry, std::size_t depth, quint64 flushId);
    template <typename Node, typename Rebuild>
    void visit(Node &node, quint64 flushId, Rebuild &&rebuild);
    // Calls the listeners of a node the flush found changed, unless it changed too often.
    template <typename Node>
    void deliverInFlush(Node &node, quint64 flushId) {
        if (node.flushId != flushId) {
            node.flushId = flushId;
            node.flushDeliveries = 0;
        }
        if (++node.flushDeliveries > maxDeliveriesPerFlush)
            throwFeedback(node);
        node.deliver();
    }
    [[noreturn]] static void throwFeedback(NodeBase &node);

    QThread *_thread;
    QObject _context; // posts end-of-turn work
    std::vector<Bucket> _buckets;
    std::vector<NodeBase *> _fanOutMembers; // of the queued fan-outs; emptied when the flush ends
    static constexpr std::size_t nothingQueued = std::size_t(-1);
    std::size_t _minBucket = nothingQueued; // the first bucket holding an entry
    NodeBase *_building = nullptr; // innermost running build
    std::vector<NodeBase *> _disposeQueue;
    std::vector<std::function<void()>> _idleWork;
    std::vector<NodeBase *> _doomed; // nodes of closed scopes, freed when idle
    quint64 _flushCounter = 0;
    bool _flushing = false;
    bool _sweepPosted = false;
    bool _idleNudgePosted = false;
    bool _drainingIdle = false;
};

template <typename Node, typename Rebuild>
inline void Engine::visit(Node &node, quint64 flushId, Rebuild &&rebuild) {
    // Stays marked as queued meanwhile: its own change must not queue it again. No build runs
    // while the flush visits a node, so it cannot be one that depends on itself.
    if (node.fresh == Freshness::dirty) [[likely]]
        rebuild();
    else if (node.fresh == Freshness::check)
        refreshChecked(node);
    node.queued = false;
    if (node.notifyPending)
        deliverInFlush(node, flushId);
}

template <typename Node, typename Rebuild>
inline void Engine::visitFromFanOut(Node &node, std::size_t depth, quint64 flushId, Rebuild &&rebuild) {
    if (!node.queued)
        return; // done already (a failed flush queues its fan-out again)
    if (std::size_t(node.depth) > depth) {
        // Deeper than its fan-out (it also watches cells derived from the source): it waits.
        node.queued = false;
        enqueue(node);
        return;
    }
    visit(node, flushId, std::forward<Rebuild>(rebuild));
}

template <typename Body>
inline void Engine::tracked(NodeBase &node, Body &&body) {
    trackedUnder(_building, node, std::forward<Body>(body));
}

template <typename Body>
inline void Engine::trackedUnder(NodeBase *parent, NodeBase &node, Body &&body) {
    node.endBuild();
    node.beginTracking();
    _building = &node;
    try {
        body();
    } catch (...) {
        node.finishTracking();
        _building = parent;
        node.buildState = BuildState::idle;
        throw;
    }
    node.finishTracking();
    _building = parent;
    node.buildState = BuildState::idle;
    node.fresh = Freshness::clean;
    node.verifiedAt = epoch;
}

void logListenerFailure(const NodeBase &node);

// A node holding a value of type V, with the notification rule.
template <typename V>
class TypedNode : public NodeBase {
public:
    using NodeBase::NodeBase;

    // The current value; rethrows the failure of the last build. The node must be fresh.
    const V &get() const {
        if (_error)
            rethrowError();
        return *_value;
    }
    bool failed() const { return static_cast<bool>(_error); }
    const std::exception_ptr &error() const { return _error; }

    // A write from outside a build: refreshes, stores under the notification rule, then flushes.
    void write(V next) {
        engine().assertThread();
        engine().checkWritable(*this);
        engine().refresh(*this);
        assign(std::move(next), true);
        engine().afterWrite();
    }

    // Stores a value. Equal values (by the cell's comparison) notify nobody; a value the comparison
    // lets through silently but that is not == replaces the held one without notifying.
    void assign(V next, bool external) {
        ++setCount;
        store(std::move(next), external);
    }
    // assign() without counting the write: for builds of cells no operations object reads it of.
    void store(V next, bool external) {
        if (!_current) [[unlikely]] {
            assignFirst(std::move(next), external);
            return;
        }
        if (customCompare) {
            if (!shouldNotify(*_value, next)) {
                if (!(next == *_value))
                    _value = std::move(next);
                return;
            }
        } else if (next == *_value) {
            return;
        }
        replace(std::move(next), external);
    }
    void assignError(std::exception_ptr error, bool external) {
        ++setCount;
        _error = std::move(error);
        _current = false;
        changed(external);
    }

    void deliver() override {
        if (!notifyPending)
            return;
        notifyPending = false;
        const std::optional<V> previous = std::exchange(_pendingPrev, std::nullopt);
        const V *const previousValue = previous ? &*previous : nullptr;
        const quint64 at = changedAt;
        ++delivering;
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            auto *listener = static_cast<Listener<V> *>(listeners[i]);
            if (!listener || listener->since >= at)
                continue;
            try {
                if (_current) [[likely]]
                    listener->change(previousValue, *_value);
                else
                    listener->deliverError(_error);
            } catch (...) {
                logListenerFailure(*this);
            }
            if (disposed) [[unlikely]]
                break; // a listener discarded the cell (closed its scope): the rest are closed
        }
        --delivering;
        if (delivering == 0 && listenerHoles) {
            std::erase(listeners, nullptr);
            extras().retiredListeners.clear();
            listenerHoles = false;
        }
    }

protected:
    virtual bool shouldNotify(const V &previous, const V &next) const { return !(next == previous); }
    [[noreturn, gnu::noinline]] void rethrowError() const { std::rethrow_exception(_error); }

    std::optional<V> _value;
    std::exception_ptr _error; // the failure of the last build, instead of a value
    bool _current = false;     // holds a value and no failure: what a write usually finds

private:
    // A value after a failure (a change), or the very first value (no change to tell).
    [[gnu::noinline]] void assignFirst(V next, bool external) {
        if (_error) {
            _error = nullptr;
            replace(std::move(next), external);
            return;
        }
        _value = std::move(next);
        _current = true;
        changedAt = ++engine().epoch;
    }
    [[gnu::noinline]] void replace(V next, bool external) {
        if (hasListeners() && !notifyPending)
            _pendingPrev = std::move(_value);
        _value = std::move(next);
        _current = true;
        changed(external);
    }
    void changed(bool external) {
        changedAt = ++engine().epoch;
        if (external) [[unlikely]]
            markDependents();
        if (hasListeners()) {
            notifyPending = true;
            engine().enqueue(*this);
        }
    }
    // A change from outside a build reaches everything downstream.
    [[gnu::noinline]] void markDependents() { engine().markDependents(*this); }

    std::optional<V> _pendingPrev;
};

// Projection of a source of type V through select, compared with the last selected value.
template <typename V, typename R, typename F>
class Projection final : public ProjectionBase {
public:
    explicit Projection(F select) : _select(std::move(select)) {}
    // Selects the part of a value and remembers it as the one the build saw.
    R select(const V &value) {
        R selected = _select(value);
        _last = selected;
        return selected;
    }
    bool changed(NodeBase &source) override {
        auto &typed = static_cast<TypedNode<V> &>(source);
        if (typed.failed() || !_last)
            return true;
        try {
            return !(_select(typed.get()) == *_last);
        } catch (...) {
            return true;
        }
    }

private:
    F _select;
    std::optional<R> _last;
};

} // namespace cell_detail
