#pragma once

#include "providers/cell_node.h"

#include <qcoro/qcorotask.h>

// The reactive state container: holds every cell's node, keyed by (handle, argument), and runs the
// notification flush. GUI thread only. Cells are declared in providers/cells.h.

class Container;
class Ref;

using ErrorCallback = std::function<void(const std::exception_ptr &)>;

// Replaces a cell's build with a value, every time the cell is built in the container (or nested
// scope) that was created with it. Made by `handle.seed(value)`.
struct Seed {
    std::shared_ptr<const cell_detail::CellDef> def;
    std::shared_ptr<const void> value;
    std::shared_ptr<const cell_detail::ArgBase> arg; // the argument of a family member, else null
};

// A listen() subscription: keeps the cell alive and calls back on each notified change until closed
// or destroyed.
template <typename V>
class CellSubscription {
public:
    CellSubscription() = default;
    explicit CellSubscription(std::unique_ptr<cell_detail::Listener<V>> listener) : _listener(std::move(listener)) {}
    CellSubscription(CellSubscription &&other) noexcept = default;
    CellSubscription &operator=(CellSubscription &&other) noexcept {
        if (this != &other) {
            close();
            _listener = std::move(other._listener);
        }
        return *this;
    }
    ~CellSubscription() { close(); }

    bool active() const { return _listener && _listener->sourceLife->alive; }
    // The cell's current value (rethrows its failure). Only while active.
    const V &read() const {
        if (!active())
            throw StateError(QStringLiteral("a closed subscription or one of a discarded cell was read"));
        auto &node = static_cast<cell_detail::TypedNode<V> &>(*_listener->source);
        node.engine().assertThread();
        node.engine().refresh(node);
        node.engine().afterWrite();
        if (!active()) // deferred work closed the cell's scope
            throw StateError(QStringLiteral("a subscription's cell was discarded while it was read"));
        return node.get();
    }
    void close() {
        // A cell discarded during its delivery still holds the listener that may be running.
        if (_listener && !_listener->sourceLife->freed) {
            cell_detail::NodeBase *source = _listener->source;
            source->removeListener(std::move(_listener));
        }
        _listener.reset();
    }
    // Hands the listener to a new owner, which must close it.
    std::unique_ptr<cell_detail::Listener<V>> release() { return std::move(_listener); }

private:
    std::unique_ptr<cell_detail::Listener<V>> _listener;
};

// Keeps an auto-dispose cell alive while held (an await in flight).
class KeepAlive {
public:
    KeepAlive() = default;
    explicit KeepAlive(cell_detail::NodeBase &node) : _node(&node), _life(node.life) { node.retain(); }
    KeepAlive(KeepAlive &&other) noexcept
        : _node(std::exchange(other._node, nullptr)), _life(std::move(other._life)) {}
    KeepAlive &operator=(KeepAlive &&other) noexcept {
        if (this != &other) {
            reset();
            _node = std::exchange(other._node, nullptr);
            _life = std::move(other._life);
        }
        return *this;
    }
    ~KeepAlive() { reset(); }
    bool isLive() const { return _node && _life->alive; }
    void reset() {
        if (_node && _life->alive)
            _node->release();
        _node = nullptr;
        _life.reset();
    }

private:
    cell_detail::NodeBase *_node = nullptr;
    std::shared_ptr<cell_detail::LiveFlag> _life;
};

// What a cell's build and its operations use to reach other cells. Handed to builds by reference;
// operations objects get theirs through ref().
//
// A build uses the Ref it is handed while it runs. A copy of a Ref (what a coroutine build takes
// by value and keeps over its suspensions, or what a callback captures), and the Ref of an
// operations object, belongs to the build that ran when it was made, or, made outside a build, to
// the cell: once that build is superseded or the cell discarded, every use of it fails with a
// StateError instead of reaching a newer build or a discarded cell, and its buildToken() answers
// for the build it belongs to.
class Ref {
public:
    explicit Ref(cell_detail::NodeBase &node) : _node(&node) {}
    Ref(const Ref &other) : _node(other._node), _guard(other.guardOfCopy()), _guarded(true) {}
    // A Ref that checks before each use, like a copy: what operations objects hand out, so that
    // one kept over a suspension cannot reach a newer build or a discarded cell either.
    static Ref guarded(cell_detail::NodeBase &node) {
        Ref ref(node);
        ref._guard = ref.guardOfCopy();
        ref._guarded = true;
        return ref;
    }
    Ref &operator=(const Ref &other) {
        if (this != &other) {
            _guard = other.guardOfCopy();
            _node = other._node;
            _guarded = true;
        }
        return *this;
    }

    // The value of another cell; this cell is rebuilt whenever it notifies. Only during a build
    // (and, for an asynchronous cell, while its build is the latest).
    template <typename H>
    const typename H::Value &watch(const H &handle) const;
    // The selected part of another cell; this cell is rebuilt only when the selected part changes.
    template <typename H, typename F>
    auto watch(const H &handle, F select) const;
    // The value of another cell without subscribing.
    template <typename H>
    const typename H::Value &read(const H &handle) const;
    // The operations object of another cell.
    template <typename H>
    typename H::Operations &notifier(const H &handle) const;
    // Calls back on every change of another cell until this cell is rebuilt or discarded.
    template <typename H, typename F>
    void listen(const H &handle, F &&onChange, bool fireImmediately = false, ErrorCallback onError = {}) const;
    // The loaded value of an asynchronous cell, keeping it alive while awaited.
    template <typename H>
    auto future(H handle) const;

    // Runs when this cell is discarded or rebuilt.
    void onDispose(std::function<void()> fn) const { node().addDisposer(std::move(fn)); }
    // Live while the cell is in its container.
    LiveToken liveToken() const { return _guarded ? _guard.cellToken() : _node->liveToken(); }
    // Live while the build is the latest one: the running build, or the one a copy belongs to.
    // Taken before a suspension and checked after it.
    LiveToken buildToken() const {
        if (!_guarded)
            return _node->buildToken();
        if (_guard.isBuildToken() || !_guard.isLive())
            return _guard;
        return _node->buildToken(); // a copy of the cell's: the build current now
    }
    // Keeps this cell alive while held, even without watchers.
    KeepAlive keepAlive() const { return KeepAlive(node()); }
    Container &container() const { return node().owner(); }

private:
    // The node, after checking that a copy is still allowed to reach it.
    cell_detail::NodeBase &node() const {
        if (_guarded) [[unlikely]]
            checkGuard();
        return *_node;
    }
    void checkGuard() const {
        if (!_guard.isLive())
            throwOutlived();
    }
    [[noreturn]] static void throwOutlived();
    LiveToken guardOfCopy() const {
        if (_guarded)
            return _guard;
        return _node->building() ? _node->buildToken() : _node->liveToken();
    }
    // The slow path of watch(): a source the last build did not watch at this point.
    template <typename H>
    [[gnu::noinline]] cell_detail::NodeBase &watchNew(cell_detail::NodeBase &node, const H &handle) const;

    cell_detail::NodeBase *_node;
    LiveToken _guard;      // what a copy belongs to
    bool _guarded = false; // a copy: checks _guard before each use
};

class Container {
public:
    explicit Container(std::vector<Seed> seeds = {});
    // A nested scope: each seeded cell gets a node of its own here that lives as long as the scope;
    // every other cell is the parent's.
    Container(Container &parent, std::vector<Seed> seeds);
    ~Container();
    Container(const Container &) = delete;
    Container &operator=(const Container &) = delete;

    // The current value without subscribing; creates the cell when needed. Rethrows a failed build.
    // The reference stays valid until the cell's next change or its disposal (an auto-dispose cell
    // nobody watches goes at the end of the event-loop turn): copy what must outlive that.
    template <typename H>
    const typename H::Value &read(const H &handle);
    // The cell's operations object (notifier or action).
    template <typename H>
    typename H::Operations &notifier(const H &handle);
    // Calls onChange(previous, next) on every notified change; previous is null on the immediate call.
    template <typename H, typename F>
    CellSubscription<typename H::Value> listen(const H &handle, F &&onChange, bool fireImmediately = false,
                                               ErrorCallback onError = {});
    // Awaits the loaded value of an asynchronous cell; the cell stays alive meanwhile. Fails with its error.
    template <typename H>
    QCoro::Task<typename H::Value::DataType> future(H handle);
    // Whether the cell currently has a node (here or in a parent).
    template <typename H>
    bool exists(const H &handle) const {
        return handle.find(*this) != nullptr;
    }

    // ---- used by cell handles ----
    cell_detail::NodeBase &resolveSingle(const std::shared_ptr<const cell_detail::CellDef> &def, int index) {
        if (std::size_t(index) < _singles.size() && _singles[std::size_t(index)])
            return *_singles[std::size_t(index)];
        return resolveSingleSlow(def);
    }
    cell_detail::NodeBase *findSingle(const cell_detail::CellDef &def) const;
    template <typename A>
    cell_detail::NodeBase &resolveMember(const std::shared_ptr<const cell_detail::FamilyDef<A>> &def, const A &arg);
    template <typename A>
    cell_detail::NodeBase *findMember(const cell_detail::FamilyDef<A> &def, const A &arg) const;
    cell_detail::Engine &engine() const { return *_engine; }

    // ---- used by the engine ----
    void dispose(cell_detail::NodeBase &node);
    bool tearingDown() const { return _tearingDown; }

private:
    cell_detail::NodeBase &resolveSingleSlow(const std::shared_ptr<const cell_detail::CellDef> &def);
    [[noreturn]] static void throwUnscoped(const cell_detail::CellDef &def);
    const Seed *singleSeed(int index) const;
    template <typename A>
    const Seed *memberSeed(const cell_detail::CellDef &def, const A &arg) const;
    template <typename A>
    cell_detail::FamilyTable<A> *familyTable(int index, bool create);
    void adopt(cell_detail::NodeBase *node, bool seeded);

    std::unique_ptr<cell_detail::Engine> _ownEngine;
    cell_detail::Engine *_engine;
    Container *_parent = nullptr;
    std::vector<Seed> _seeds;
    std::vector<const Seed *> _singleSeeds;                         // by cell index
    std::vector<cell_detail::NodeBase *> _singles;                 // by cell index
    std::vector<std::unique_ptr<cell_detail::FamilyTableBase>> _families; // by family index
    std::vector<cell_detail::NodeBase *> _nodes;                   // every node, for teardown
    bool _tearingDown = false;
};

// ---------------------------------------------------------------------------------------------
// Template definitions

template <typename A>
const Seed *Container::memberSeed(const cell_detail::CellDef &def, const A &arg) const {
    for (const Seed &seed : _seeds)
        if (seed.arg && seed.def.get() == &def
            && static_cast<const cell_detail::Arg<A> &>(*seed.arg).value == arg)
            return &seed;
    return nullptr;
}

template <typename A>
cell_detail::FamilyTable<A> *Container::familyTable(int index, bool create) {
    if (std::size_t(index) >= _families.size()) {
        if (!create)
            return nullptr;
        _families.resize(index + 1);
    }
    auto &slot = _families[index];
    if (!slot) {
        if (!create)
            return nullptr;
        slot = std::make_unique<cell_detail::FamilyTable<A>>();
    }
    return static_cast<cell_detail::FamilyTable<A> *>(slot.get());
}

template <typename A>
cell_detail::NodeBase *Container::findMember(const cell_detail::FamilyDef<A> &def, const A &arg) const {
    for (const Container *c = this; c; c = c->_parent) {
        if (std::size_t(def.index) < c->_families.size() && c->_families[def.index]) {
            auto *table = static_cast<const cell_detail::FamilyTable<A> *>(c->_families[def.index].get());
            if (auto *node = table->find(arg))
                return node;
        }
    }
    return nullptr;
}

template <typename A>
cell_detail::NodeBase &Container::resolveMember(const std::shared_ptr<const cell_detail::FamilyDef<A>> &def,
                                                const A &arg) {
    for (Container *c = this;; c = c->_parent) {
        if (auto *table = c->familyTable<A>(def->index, false))
            if (auto *node = table->find(arg))
                return *node;
        const Seed *seed = c->memberSeed(*def, arg);
        if (seed || !c->_parent) {
            if (def->scoped && !seed)
                throwUnscoped(*def);
            cell_detail::NodeBase *node = def->createMember(*c, def, arg, seed ? seed->value.get() : nullptr);
            auto *table = c->familyTable<A>(def->index, true);
            node->attachArg(std::make_unique<cell_detail::Arg<A>>(arg), table);
            table->insert(arg, node);
            c->adopt(node, seed != nullptr);
            return *node;
        }
    }
}

template <typename H>
const typename H::Value &Container::read(const H &handle) {
    using V = typename H::Value;
    _engine->assertThread();
    cell_detail::NodeBase &node = handle.resolve(*this);
    _engine->refresh(node);
    _engine->maybeQueueDispose(node);
    _engine->afterWrite();
    return static_cast<cell_detail::TypedNode<V> &>(node).get();
}

template <typename H>
typename H::Operations &Container::notifier(const H &handle) {
    static_assert(!std::is_void_v<typename H::Operations>, "this cell has no operations object");
    _engine->assertThread();
    cell_detail::NodeBase &node = handle.resolve(*this);
    _engine->refresh(node);
    _engine->maybeQueueDispose(node);
    _engine->afterWrite();
    return static_cast<typename H::Operations &>(*node.ops());
}

template <typename H, typename F>
CellSubscription<typename H::Value> Container::listen(const H &handle, F &&onChange, bool fireImmediately,
                                                      ErrorCallback onError) {
    using V = typename H::Value;
    _engine->assertThread();
    cell_detail::NodeBase &node = handle.resolve(*this);
    _engine->refresh(node);
    std::unique_ptr<cell_detail::Listener<V>> listener =
        std::make_unique<cell_detail::CallbackListener<V, std::decay_t<F>>>(std::forward<F>(onChange), std::move(onError));
    auto *raw = listener.get();
    node.addListener(raw);
    CellSubscription<V> subscription(std::move(listener));
    if (fireImmediately) {
        auto &typed = static_cast<cell_detail::TypedNode<V> &>(node);
        if (typed.failed())
            raw->deliverError(typed.error());
        else
            raw->change(nullptr, typed.get());
    }
    _engine->afterWrite();
    return subscription;
}

template <typename H>
inline const typename H::Value &Ref::watch(const H &handle) const {
    using V = typename H::Value;
    cell_detail::NodeBase &node = this->node();
    // A rebuild usually watches what the last build did: the next recorded edge then names the
    // source, with no lookup. Nodes of a handle do not move while something watches them.
    cell_detail::NodeBase *source;
    if (node.hasNextPlainEdge() && handle.refersTo(*(source = node.nextPlainSource()))) {
        node.engine().refresh(*source);
        node.reuseNextEdge();
    } else [[unlikely]] {
        source = &watchNew(node, handle);
    }
    return static_cast<cell_detail::TypedNode<V> &>(*source).get();
}

template <typename H>
cell_detail::NodeBase &Ref::watchNew(cell_detail::NodeBase &node, const H &handle) const {
    cell_detail::NodeBase &source = handle.resolve(node.owner());
    node.engine().refresh(source);
    node.track(&source);
    return source;
}

template <typename H, typename F>
auto Ref::watch(const H &handle, F select) const {
    using V = typename H::Value;
    using R = std::decay_t<std::invoke_result_t<F &, const V &>>;
    cell_detail::NodeBase &node = this->node();
    cell_detail::NodeBase &source = handle.resolve(node.owner());
    node.engine().refresh(source);
    auto &typed = static_cast<cell_detail::TypedNode<V> &>(source);
    // The edge is recorded whatever the selection does: a source that fails, or a projection that
    // throws, rebuilds this cell once the source changes.
    auto projection = std::make_unique<cell_detail::Projection<V, R, F>>(std::move(select));
    std::optional<R> selected;
    std::exception_ptr failure;
    try {
        selected.emplace(projection->select(typed.get()));
    } catch (...) {
        failure = std::current_exception();
    }
    node.track(&source, std::move(projection));
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*selected);
}

template <typename H>
const typename H::Value &Ref::read(const H &handle) const {
    using V = typename H::Value;
    cell_detail::NodeBase &node = this->node();
    cell_detail::NodeBase &source = handle.resolve(node.owner());
    node.engine().refresh(source);
    node.engine().maybeQueueDispose(source);
    return static_cast<cell_detail::TypedNode<V> &>(source).get();
}

template <typename H>
typename H::Operations &Ref::notifier(const H &handle) const {
    return node().owner().notifier(handle);
}

template <typename H, typename F>
void Ref::listen(const H &handle, F &&onChange, bool fireImmediately, ErrorCallback onError) const {
    cell_detail::NodeBase &node = this->node();
    auto subscription = node.owner().listen(handle, std::forward<F>(onChange), fireImmediately, std::move(onError));
    // The listener now belongs to this cell's current build.
    node.ownListener(subscription.release());
}
