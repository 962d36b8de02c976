#pragma once

#include "common/shared_future.h"
#include "common/stream.h"
#include "providers/async_value.h"
#include "providers/container.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <type_traits>
#include <variant>

// Cell kinds and their declaration. Cells are static handles named <thing>Provider; their nodes are
// made lazily inside a Container. A family is called with its argument to get the member's handle.
//
// Coroutine builds and operations: liveness after a suspension.
//   A build or operation that suspends (co_await) may resume after its cell was rebuilt (a newer
//   build runs) or discarded. Before its first co_await it takes the token of its build, and after
//   each co_await it checks that token before it touches anything of the cell (its Ref, its
//   operations object, other cells on its behalf):
//       [](Ref ref, qint64 id) -> QCoro::Task<DravoConfig> {
//           const auto profile = ref.watch(profileProvider(id)); // watched before the first co_await, copied
//           const LiveToken token = ref.buildToken();
//           auto parsing = parse(profile);
//           DravoConfig config = co_await parsing;
//           if (!token.isLive())
//               co_return {}; // superseded or discarded: the result is dropped anyway
//           ...
//       }
//   A coroutine build takes its Ref (and its argument) by value: a reference would dangle after
//   the first suspension, and such a build does not compile. The Ref it holds belongs to its build:
//   used once that build is superseded or the cell discarded, it throws a StateError instead of
//   reaching the newer build or a freed cell, and its buildToken() answers for its own build. An
//   operations object takes `ref().buildToken()` (or `liveToken()` for the cell's life) the same
//   way and checks it before it touches its own members, since the object goes with its cell; the
//   Ref its ref() returns is checked like a copy.
//
// Plain value cell (operations: value(), setValue(), update()):
//   inline const auto initProvider = valueCell<bool>("initProvider", Lifetime::keepAlive, false);
// Value cell with its own operations object:
//   class Logs : public Notifier<FixedList<Log>> {
//   public:
//       FixedList<Log> build() override { return FixedList<Log>(5000); }
//       void add(const Log &log) { update([&](const auto &list) { return list.append(log); }); }
//   };
//   inline const auto logsProvider = notifierCell<Logs>("logsProvider", Lifetime::keepAlive);
// Derived cell, and one that watches only a part of its input:
//   inline const auto viewModeProvider = derivedCell<ViewMode>("viewModeProvider", Lifetime::keepAlive,
//       [](Ref &ref) { return viewModeOf(ref.watch(viewWidthProvider)); });
//   ... ref.watch(appSettingProvider, [](const AppSettingProps &s) { return s.showTrayTitle; })
// Families: the notifier is constructed with the argument; equal arguments reach one cell.
//   inline const auto loadingProvider = notifierFamily<Loading, LoadingTag>("loadingProvider", Lifetime::keepAlive);
//   inline const auto isUpdatingProvider = derivedFamily<bool, QString>("isUpdatingProvider",
//       Lifetime::autoDispose, [](Ref &ref, const QString &key) { return ref.watch(updatingKeysProvider).contains(key); });
// Asynchronous cells hold AsyncValue<T>; their build returns a QCoro::Task<T>, a Stream<T> or a T.
// Coroutine builds follow the liveness rule above:
//   inline const auto dravoConfigProvider = asyncFamily<DravoConfig, qint64>("dravoConfigProvider",
//       Lifetime::autoDispose, [](Ref ref, qint64 id) -> QCoro::Task<DravoConfig> { ... });
//   class Scripts : public AsyncNotifier<QList<Script>> { AsyncBuild<QList<Script>> build() override; ... };
// Actions and scoped cells:
//   class SetupAction : public Action { ... };
//   inline const auto setupActionProvider = actionCell<SetupAction>("setupActionProvider");
//   class ProxyGroupProvider : public ScopedNotifier<ProxyGroup> {};
//   inline const auto proxyGroupProvider = scopedCell<ProxyGroupProvider>("proxyGroupProvider");
//   Container editor(container, {proxyGroupProvider.seed(group)}); // the editor's nested scope
// Using them:
//   Container container({initProvider.seed(false), ...});
//   container.read(viewModeProvider); container.notifier(logsProvider).add(log);
//   auto subscription = container.listen(coreStatusProvider, [](const CoreStatus *previous, const CoreStatus &next) {});
//   co_await container.future(dravoConfigProvider(id));

// What an asynchronous build yields: a value at once, a task, or a stream of values.
template <typename T>
class AsyncBuild {
public:
    AsyncBuild() = default;
    AsyncBuild(T value) : _source(std::in_place_index<1>, std::move(value)) {}
    AsyncBuild(QCoro::Task<T> &&task) : _source(std::in_place_index<2>, std::move(task)) {}
    AsyncBuild(Stream<T> stream) : _source(std::in_place_index<3>, std::move(stream)) {}

    std::variant<std::monostate, T, QCoro::Task<T>, Stream<T>> &source() { return _source; }

private:
    std::variant<std::monostate, T, QCoro::Task<T>, Stream<T>> _source;
};

namespace cell_detail {

// What a build's call looks like: its result and its first parameter, when the callable has one
// call operator (generic lambdas are not looked into).
template <typename M>
struct CallShape {
    static constexpr bool known = false;
};
template <typename R, typename P, typename... A>
struct CallShape<R (*)(P, A...)> {
    static constexpr bool known = true;
    using Result = R;
    using First = P;
};
template <typename C, typename R, typename P, typename... A>
struct CallShape<R (C::*)(P, A...)> : CallShape<R (*)(P, A...)> {};
template <typename C, typename R, typename P, typename... A>
struct CallShape<R (C::*)(P, A...) const> : CallShape<R (*)(P, A...)> {};
template <typename C, typename R, typename P, typename... A>
struct CallShape<R (C::*)(P, A...) noexcept> : CallShape<R (*)(P, A...)> {};
template <typename C, typename R, typename P, typename... A>
struct CallShape<R (C::*)(P, A...) const noexcept> : CallShape<R (*)(P, A...)> {};

template <typename T>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {};

// Whether a build is a coroutine that takes its Ref by reference: the reference dangles once the
// coroutine suspends, since the Ref it was handed lives only during the call.
template <typename F>
constexpr bool coroutineTakesRefByReference() {
    using Plain = std::decay_t<F>;
    if constexpr (requires { &Plain::operator(); }) {
        using Shape = CallShape<decltype(&Plain::operator())>;
        if constexpr (Shape::known)
            return IsTask<typename Shape::Result>::value && !std::is_same_v<typename Shape::First, Ref>;
        return false;
    } else if constexpr (std::is_pointer_v<Plain>) {
        using Shape = CallShape<Plain>;
        if constexpr (Shape::known)
            return IsTask<typename Shape::Result>::value && !std::is_same_v<typename Shape::First, Ref>;
        return false;
    } else {
        return false;
    }
}

template <typename V>
struct SeedOf {
    using type = V;
};
template <typename T>
struct SeedOf<AsyncValue<T>> {
    using type = T;
};

template <typename T>
std::optional<T> seedCopy(const void *seed) {
    return seed ? std::optional<T>(*static_cast<const T *>(seed)) : std::nullopt;
}

// A derived cell: a function of other cells.
template <typename T, typename F = std::function<T(Ref &)>>
class DerivedNode final : public TypedNode<T> {
public:
    DerivedNode(Container &owner, std::shared_ptr<const CellDef> def, F build)
        : TypedNode<T>(owner, std::move(def)), _build(std::move(build)) {
        this->kind = &kindTag;
    }

    void runBuild() override { build(); }
    void rebuild() override { trackedBuild(); }
    // Many dependents of one source are often cells of one declaration (a family, a list of
    // rows): their builds run here in one loop.
    std::size_t visitFanOut(std::size_t i, std::size_t last, std::size_t depth, quint64 flushId) override {
        Engine &engine = this->engine();
        NodeBase *member = this;
        do {
            auto &node = static_cast<DerivedNode &>(*member);
            engine.visitFromFanOut(node, depth, flushId, [&engine, &node] {
                engine.trackedUnder(nullptr, node, [&node] { node.build(); });
            });
        } while (++i < last && (member = engine.fanOutMember(i)) && member->kind == &kindTag);
        return i;
    }

private:
    inline static const char kindTag = 0;

    void trackedBuild() { this->engine().tracked(*this, [this] { build(); }); }
    void build() {
        try {
            Ref ref(*this);
            this->store(_build(ref), false); // nobody reads the set counter of a derived cell
        } catch (...) {
            this->assignError(std::current_exception(), false);
        }
    }

    F _build;
};

// A derived cell seeded in its container: the seed replaces its build.
template <typename T>
class SeededNode final : public TypedNode<T> {
public:
    SeededNode(Container &owner, std::shared_ptr<const CellDef> def, const void *seed)
        : TypedNode<T>(owner, std::move(def)), _seed(*static_cast<const T *>(seed)) {}
    void runBuild() override {
        try {
            this->assign(_seed, false);
        } catch (...) {
            this->assignError(std::current_exception(), false);
        }
    }

private:
    T _seed;
};

template <typename T, typename F>
NodeBase *makeDerivedNode(Container &owner, std::shared_ptr<const CellDef> def, F build, const void *seed) {
    if (seed)
        return new SeededNode<T>(owner, std::move(def), seed);
    return new DerivedNode<T, F>(owner, std::move(def), std::move(build));
}

// A value cell whose operations object (notifier) holds the build and the writes.
template <typename N>
class NotifierNode final : public TypedNode<typename N::ValueType> {
    using T = typename N::ValueType;

public:
    NotifierNode(Container &owner, std::shared_ptr<const CellDef> def, std::unique_ptr<N> ops, const void *seed)
        : TypedNode<T>(owner, std::move(def)), _ops(std::move(ops)), _seed(seedCopy<T>(seed)) {
        NodeBase::bindOps(*_ops, this);
        this->customCompare = true;
    }

    void runBuild() override {
        try {
            this->assign(_seed ? *_seed : _ops->build(), false);
        } catch (...) {
            this->assignError(std::current_exception(), false);
        }
    }
    OpsBase *ops() override { return _ops.get(); }

protected:
    bool shouldNotify(const T &previous, const T &next) const override {
        return _ops->updateShouldNotify(previous, next);
    }

private:
    std::unique_ptr<N> _ops;
    std::optional<T> _seed;
};

// An asynchronous cell: loading, loaded or failed. Results of superseded builds are dropped.
template <typename T>
class AsyncNode : public TypedNode<AsyncValue<T>> {
public:
    using State = AsyncValue<T>;

    AsyncNode(Container &owner, std::shared_ptr<const CellDef> def, const void *seed)
        : TypedNode<State>(owner, std::move(def)), _seed(seedCopy<T>(seed)) {}
    ~AsyncNode() override {
        // Whoever awaits the loading phase learns that the cell is gone, in a later turn (this
        // runs inside a container's teardown).
        if (_loadingPhase && _loadingPhase->waiterCount() > 0 && QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [phase = *_loadingPhase]() mutable { phase.complete(); },
                Qt::QueuedConnection);
    }

    void runBuild() override {
        if (_seed) {
            put(State::loaded(*_seed), false);
            return;
        }
        AsyncBuild<T> build;
        try {
            build = produce();
        } catch (...) {
            put(State::failed(std::current_exception(), latest()), false);
            return;
        }
        const LiveToken token = this->buildToken();
        auto &source = build.source();
        _receivedInBuild = false;
        if (auto *value = std::get_if<1>(&source)) {
            put(State::loaded(std::move(*value)), false);
        } else if (auto *task = std::get_if<2>(&source)) {
            run(this, token, std::move(*task));
            if (!_receivedInBuild)
                enterLoading();
        } else if (auto *stream = std::get_if<3>(&source)) {
            this->startedBuildWork();
            _stream = stream->listen(
                [this, token](const T &value) {
                    if (token)
                        receive(State::loaded(value), token);
                },
                [this, token](const std::exception_ptr &error) {
                    if (token)
                        receive(State::failed(error, latest()), token);
                });
            if (!_receivedInBuild)
                enterLoading();
        } else {
            put(State::failed(std::make_exception_ptr(StateError(this->displayName() + QStringLiteral(" built nothing"))),
                              latest()),
                false);
        }
    }

    void stopBuild() override { _stream.cancel(); }
    bool allowsLateWatch() const override { return true; }

    // Completes when the cell leaves its current loading phase, whichever way (a result, a
    // failure, a newer build that yields at once, a write, its disposal); done when not loading.
    SharedFuture<void> settled() const {
        if (_loadingPhase)
            return *_loadingPhase;
        SharedFuture<void> done;
        done.complete();
        return done;
    }

    // A write from outside: the new state under the notification rule, then a flush.
    void writeState(State next) {
        this->engine().assertThread();
        this->engine().checkWritable(*this);
        this->engine().refresh(*this);
        put(std::move(next), true);
        this->engine().afterWrite();
    }

protected:
    virtual AsyncBuild<T> produce() = 0;

    std::optional<T> latest() const { return this->_value ? this->_value->latest() : std::nullopt; }

private:
    static QCoro::Task<> run(AsyncNode *self, LiveToken token, QCoro::Task<T> task) {
        std::optional<State> outcome;
        try {
            outcome = State::loaded(co_await std::move(task));
        } catch (...) {
            if (!token)
                co_return;
            outcome = State::failed(std::current_exception(), self->latest());
        }
        if (token)
            self->receive(std::move(*outcome), token);
    }

    void enterLoading() { put(State::loading(latest()), false); }

    // Every change of the state goes through here: entering loading opens a loading phase,
    // leaving it ends the phase (its waiters resume once the write and its flush are over).
    void put(State next, bool external) {
        this->assign(std::move(next), external);
        const bool loading = this->_value && this->_value->isLoading();
        if (loading) {
            if (!_loadingPhase)
                _loadingPhase.emplace();
        } else if (_loadingPhase) {
            SharedFuture<void> ended = std::move(*_loadingPhase);
            _loadingPhase.reset();
            this->engine().whenIdle([ended]() mutable { ended.complete(); });
        }
    }

    void receive(State next, const LiveToken &token) {
        if (this->building()) {
            // Completed synchronously inside the build: no loading state in between.
            _receivedInBuild = true;
            put(std::move(next), false);
            return;
        }
        if (this->engine().currentBuild()) {
            // Another cell is building: no write may happen now.
            this->engine().post([this, token, next = std::move(next)]() mutable {
                if (token)
                    receive(std::move(next), token);
            });
            return;
        }
        put(std::move(next), true);
        this->engine().afterWrite();
    }

    std::optional<T> _seed;
    std::optional<SharedFuture<void>> _loadingPhase; // present exactly while the state is loading
    StreamSubscription _stream;
    bool _receivedInBuild = false;
};

template <typename T>
class DerivedAsyncNode final : public AsyncNode<T> {
public:
    DerivedAsyncNode(Container &owner, std::shared_ptr<const CellDef> def, std::function<AsyncBuild<T>(Ref &)> build,
                     const void *seed)
        : AsyncNode<T>(owner, std::move(def), seed), _build(std::move(build)) {}

protected:
    AsyncBuild<T> produce() override {
        Ref ref(*this);
        return _build(ref);
    }

private:
    std::function<AsyncBuild<T>(Ref &)> _build;
};

template <typename N>
class AsyncNotifierNode final : public AsyncNode<typename N::DataType> {
    using T = typename N::DataType;

public:
    AsyncNotifierNode(Container &owner, std::shared_ptr<const CellDef> def, std::unique_ptr<N> ops,
                      const void *seed)
        : AsyncNode<T>(owner, std::move(def), seed), _ops(std::move(ops)) {
        NodeBase::bindOps(*_ops, this);
        this->customCompare = true;
    }
    OpsBase *ops() override { return _ops.get(); }

protected:
    AsyncBuild<T> produce() override { return _ops->build(); }
    bool shouldNotify(const AsyncValue<T> &previous, const AsyncValue<T> &next) const override {
        return _ops->updateShouldNotify(previous, next);
    }

private:
    std::unique_ptr<N> _ops;
};

template <typename N>
class ActionNode final : public TypedNode<std::monostate> {
public:
    ActionNode(Container &owner, std::shared_ptr<const CellDef> def, std::unique_ptr<N> ops)
        : TypedNode<std::monostate>(owner, std::move(def)), _ops(std::move(ops)) {
        NodeBase::bindOps(*_ops, this);
    }
    void runBuild() override {
        try {
            _ops->build();
            assign(std::monostate{}, false);
        } catch (...) {
            assignError(std::current_exception(), false);
        }
    }
    OpsBase *ops() override { return _ops.get(); }

private:
    std::unique_ptr<N> _ops;
};

} // namespace cell_detail

// ---------------------------------------------------------------------------------------------
// Operations objects

// The operations object of a value cell: `value()` reads, `setValue` and `update` write under the
// notification rule (an equal value notifies nobody and the held value stays).
template <typename T>
class Notifier : public cell_detail::OpsBase {
public:
    using ValueType = T;

    // The initial value; runs again when a cell it watches changes.
    virtual T build() = 0;

    // The current value. The reference stays valid until the cell's next change.
    const T &value() const {
        auto &n = node();
        n.engine().assertThread();
        n.engine().refresh(n);
        return n.get();
    }
    void setValue(T next) { node().write(std::move(next)); }
    // setValue(fn(value())): nothing happens when the result equals the current value.
    template <typename F>
    void update(F &&fn) {
        setValue(std::forward<F>(fn)(value()));
    }
    // The comparison of the notification rule; the new value is on the left.
    virtual bool updateShouldNotify(const T &previous, const T &next) const { return !(next == previous); }

    // Bumped on every write, equal or not: an optimistic write rolls back only when nothing wrote since.
    quint64 setCount() const { return _node->setCount; }
    LiveToken liveToken() const { return _node->liveToken(); }

protected:
    Ref ref() const { return Ref::guarded(*_node); }

private:
    cell_detail::TypedNode<T> &node() const { return static_cast<cell_detail::TypedNode<T> &>(*_node); }
};

// The notifier of a plain value cell: its build yields the initial value.
template <typename T>
class ValueNotifier final : public Notifier<T> {
public:
    explicit ValueNotifier(std::function<T()> initial) : _initial(std::move(initial)) {}
    T build() override { return _initial(); }

private:
    std::function<T()> _initial;
};

// The notifier of a scoped cell: it has no build; a nested scope seeds it.
template <typename T>
class ScopedNotifier : public Notifier<T> {
public:
    T build() override {
        throw StateError(this->_node->def().name + QStringLiteral(" must be overridden before it is read"));
    }
};

// The operations object of an asynchronous value cell.
template <typename T>
class AsyncNotifier : public cell_detail::OpsBase {
public:
    using ValueType = AsyncValue<T>;
    using DataType = T;

    virtual AsyncBuild<T> build() = 0;

    const AsyncValue<T> &state() const {
        auto &n = node();
        n.engine().assertThread();
        n.engine().refresh(n);
        return n.get();
    }
    // Puts the cell into the loaded state holding the value.
    void setValue(T value) { node().writeState(AsyncValue<T>::loaded(std::move(value))); }
    void setState(AsyncValue<T> state) { node().writeState(std::move(state)); }
    virtual bool updateShouldNotify(const AsyncValue<T> &previous, const AsyncValue<T> &next) const {
        return !(next == previous);
    }

    quint64 setCount() const { return _node->setCount; }
    LiveToken liveToken() const { return _node->liveToken(); }

protected:
    Ref ref() const { return Ref::guarded(*_node); }

private:
    cell_detail::AsyncNode<T> &node() const { return static_cast<cell_detail::AsyncNode<T> &>(*_node); }
};

// A use-case action reached as a keep-alive cell. Its build may register listeners for its whole life.
class Action : public cell_detail::OpsBase {
public:
    virtual void build() {}

protected:
    Ref ref() const { return Ref::guarded(*_node); }
    Container &container() const { return _node->owner(); }
    LiveToken liveToken() const { return _node->liveToken(); }
};

// ---------------------------------------------------------------------------------------------
// Handles

// A plain cell.
template <typename V, typename Ops = void>
class Cell {
public:
    using Value = V;
    using Operations = Ops;
    using SeedType = typename cell_detail::SeedOf<V>::type;

    explicit Cell(std::shared_ptr<const cell_detail::CellDef> def) : _index(def->index), _def(std::move(def)) {}

    cell_detail::NodeBase &resolve(Container &container) const { return container.resolveSingle(_def, _index); }
    cell_detail::NodeBase *find(const Container &container) const { return container.findSingle(*_def); }
    // Whether node is this cell's node (in whichever container it lives).
    bool refersTo(const cell_detail::NodeBase &node) const { return &node.def() == _def.get(); }
    Seed seed(SeedType value) const { return Seed{_def, std::make_shared<const SeedType>(std::move(value)), nullptr}; }
    const QString &name() const { return _def->name; }

private:
    int _index;
    std::shared_ptr<const cell_detail::CellDef> _def;
};

// One member of a family.
template <typename V, typename Ops, typename A>
class FamilyMember {
public:
    using Value = V;
    using Operations = Ops;
    using SeedType = typename cell_detail::SeedOf<V>::type;

    FamilyMember(std::shared_ptr<const cell_detail::FamilyDef<A>> def, A arg)
        : _def(std::move(def)), _arg(std::move(arg)) {}

    cell_detail::NodeBase &resolve(Container &container) const { return container.resolveMember(_def, _arg); }
    cell_detail::NodeBase *find(const Container &container) const { return container.findMember(*_def, _arg); }
    // Whether node is this member's node (in whichever container it lives).
    bool refersTo(const cell_detail::NodeBase &node) const {
        return &node.def() == _def.get() && static_cast<const cell_detail::Arg<A> &>(*node.arg).value == _arg;
    }
    Seed seed(SeedType value) const {
        return Seed{_def, std::make_shared<const SeedType>(std::move(value)),
                    std::make_shared<const cell_detail::Arg<A>>(_arg)};
    }

private:
    std::shared_ptr<const cell_detail::FamilyDef<A>> _def;
    A _arg;
};

// A cell per argument value: equal arguments reach the same member.
template <typename V, typename Ops, typename A>
class Family {
public:
    using Member = FamilyMember<V, Ops, A>;
    explicit Family(std::shared_ptr<const cell_detail::FamilyDef<A>> def) : _def(std::move(def)) {}
    Member operator()(A arg) const { return Member(_def, std::move(arg)); }
    const QString &name() const { return _def->name; }

private:
    std::shared_ptr<const cell_detail::FamilyDef<A>> _def;
};

// ---------------------------------------------------------------------------------------------
// Declarations

namespace cell_detail {

template <typename Make>
std::shared_ptr<CellDef> makeDef(QString name, Lifetime lifetime, bool scoped, Make make) {
    auto def = std::make_shared<CellDef>(std::move(name), lifetime, scoped);
    def->create = std::move(make);
    return def;
}

template <typename A, typename Make>
std::shared_ptr<FamilyDef<A>> makeFamilyDef(QString name, Lifetime lifetime, Make make) {
    auto def = std::make_shared<FamilyDef<A>>(std::move(name), lifetime);
    def->createMember = std::move(make);
    return def;
}

} // namespace cell_detail

// A derived cell: build(Ref&) -> T.
template <typename T, typename F>
Cell<T> derivedCell(QString name, Lifetime lifetime, F build) {
    using namespace cell_detail;
    return Cell<T>(makeDef(std::move(name), lifetime, false,
                           [build](Container &c, std::shared_ptr<const CellDef> def, const void *seed) -> NodeBase * {
                               return makeDerivedNode<T>(c, std::move(def), build, seed);
                           }));
}

// A family of derived cells: build(Ref&, const A&) -> T.
template <typename T, typename A, typename F>
Family<T, void, A> derivedFamily(QString name, Lifetime lifetime, F build) {
    using namespace cell_detail;
    std::function<T(Ref &, const A &)> fn(std::move(build));
    return Family<T, void, A>(makeFamilyDef<A>(
        std::move(name), lifetime,
        [fn](Container &c, std::shared_ptr<const CellDef> def, const A &arg, const void *seed) -> NodeBase * {
            return makeDerivedNode<T>(c, std::move(def), std::function<T(Ref &)>([fn, arg](Ref &ref) { return fn(ref, arg); }),
                                      seed);
        }));
}

// An asynchronous derived cell: build(Ref&) yields a QCoro::Task<T>, a Stream<T> or a T.
template <typename T, typename F>
Cell<AsyncValue<T>> asyncCell(QString name, Lifetime lifetime, F build) {
    using namespace cell_detail;
    static_assert(!coroutineTakesRefByReference<F>(), "a coroutine build takes its Ref by value");
    std::function<AsyncBuild<T>(Ref &)> fn([build = std::move(build)](Ref &ref) -> AsyncBuild<T> { return build(ref); });
    return Cell<AsyncValue<T>>(
        makeDef(std::move(name), lifetime, false,
                [fn](Container &c, std::shared_ptr<const CellDef> def, const void *seed) -> NodeBase * {
                    return new DerivedAsyncNode<T>(c, std::move(def), fn, seed);
                }));
}

template <typename T, typename A, typename F>
Family<AsyncValue<T>, void, A> asyncFamily(QString name, Lifetime lifetime, F build) {
    using namespace cell_detail;
    static_assert(!coroutineTakesRefByReference<F>(), "a coroutine build takes its Ref by value");
    std::function<AsyncBuild<T>(Ref &, const A &)> fn(
        [build = std::move(build)](Ref &ref, const A &arg) -> AsyncBuild<T> { return build(ref, arg); });
    return Family<AsyncValue<T>, void, A>(makeFamilyDef<A>(
        std::move(name), lifetime,
        [fn](Container &c, std::shared_ptr<const CellDef> def, const A &arg, const void *seed) -> NodeBase * {
            return new DerivedAsyncNode<T>(c, std::move(def), [fn, arg](Ref &ref) { return fn(ref, arg); }, seed);
        }));
}

// A stream cell: every element of the stream build(Ref&) returns becomes the loaded value.
template <typename T, typename F>
Cell<AsyncValue<T>> streamCell(QString name, Lifetime lifetime, F build) {
    return asyncCell<T>(std::move(name), lifetime, std::move(build));
}

template <typename T, typename A, typename F>
Family<AsyncValue<T>, void, A> streamFamily(QString name, Lifetime lifetime, F build) {
    return asyncFamily<T, A>(std::move(name), lifetime, std::move(build));
}

// A value cell with its own notifier class N (derived from Notifier<T>).
template <typename N>
Cell<typename N::ValueType, N> notifierCell(QString name, Lifetime lifetime) {
    using namespace cell_detail;
    return Cell<typename N::ValueType, N>(
        makeDef(std::move(name), lifetime, false,
                [](Container &c, std::shared_ptr<const CellDef> def, const void *seed) -> NodeBase * {
                    return new NotifierNode<N>(c, std::move(def), std::make_unique<N>(), seed);
                }));
}

// A family of value cells; each member's notifier is constructed with the argument.
template <typename N, typename A>
Family<typename N::ValueType, N, A> notifierFamily(QString name, Lifetime lifetime) {
    using namespace cell_detail;
    static_assert(std::is_constructible_v<N, const A &>, "a family notifier is constructed with its argument");
    return Family<typename N::ValueType, N, A>(makeFamilyDef<A>(
        std::move(name), lifetime,
        [](Container &c, std::shared_ptr<const CellDef> def, const A &arg, const void *seed) -> NodeBase * {
            return new NotifierNode<N>(c, std::move(def), std::make_unique<N>(arg), seed);
        }));
}

// A plain value cell: starts from initial; Notifier<T> gives value, setValue and update.
template <typename T>
Cell<T, Notifier<T>> valueCell(QString name, Lifetime lifetime, T initial) {
    using namespace cell_detail;
    return Cell<T, Notifier<T>>(makeDef(
        std::move(name), lifetime, false,
        [initial](Container &c, std::shared_ptr<const CellDef> def, const void *seed) -> NodeBase * {
            return new NotifierNode<ValueNotifier<T>>(
                c, std::move(def), std::make_unique<ValueNotifier<T>>([initial] { return initial; }), seed);
        }));
}

// A family of plain value cells: initial(arg) gives each member's first value.
template <typename T, typename A, typename F>
Family<T, Notifier<T>, A> valueFamily(QString name, Lifetime lifetime, F initial) {
    using namespace cell_detail;
    std::function<T(const A &)> fn(std::move(initial));
    return Family<T, Notifier<T>, A>(makeFamilyDef<A>(
        std::move(name), lifetime,
        [fn](Container &c, std::shared_ptr<const CellDef> def, const A &arg, const void *seed) -> NodeBase * {
            return new NotifierNode<ValueNotifier<T>>(
                c, std::move(def), std::make_unique<ValueNotifier<T>>([fn, arg] { return fn(arg); }), seed);
        }));
}

// An asynchronous value cell with its notifier class N (derived from AsyncNotifier<T>).
template <typename N>
Cell<AsyncValue<typename N::DataType>, N> asyncNotifierCell(QString name, Lifetime lifetime) {
    using namespace cell_detail;
    using T = typename N::DataType;
    return Cell<AsyncValue<T>, N>(
        makeDef(std::move(name), lifetime, false,
                [](Container &c, std::shared_ptr<const CellDef> def, const void *seed) -> NodeBase * {
                    return new AsyncNotifierNode<N>(c, std::move(def), std::make_unique<N>(), seed);
                }));
}

template <typename N, typename A>
Family<AsyncValue<typename N::DataType>, N, A> asyncNotifierFamily(QString name, Lifetime lifetime) {
    using namespace cell_detail;
    using T = typename N::DataType;
    static_assert(std::is_constructible_v<N, const A &>, "a family notifier is constructed with its argument");
    return Family<AsyncValue<T>, N, A>(makeFamilyDef<A>(
        std::move(name), lifetime,
        [](Container &c, std::shared_ptr<const CellDef> def, const A &arg, const void *seed) -> NodeBase * {
            return new AsyncNotifierNode<N>(c, std::move(def), std::make_unique<N>(arg), seed);
        }));
}

// A keep-alive action cell whose operations object is the action N (derived from Action).
template <typename N>
Cell<std::monostate, N> actionCell(QString name) {
    using namespace cell_detail;
    return Cell<std::monostate, N>(
        makeDef(std::move(name), Lifetime::keepAlive, false,
                [](Container &c, std::shared_ptr<const CellDef> def, const void *) -> NodeBase * {
                    return new ActionNode<N>(c, std::move(def), std::make_unique<N>());
                }));
}

// A scoped cell: exists only inside a nested scope seeded with its value; N derives from
// ScopedNotifier<T>. Reading it anywhere else fails with "<name> must be overridden before it is read".
template <typename N>
Cell<typename N::ValueType, N> scopedCell(QString name) {
    using namespace cell_detail;
    return Cell<typename N::ValueType, N>(
        makeDef(std::move(name), Lifetime::autoDispose, true,
                [](Container &c, std::shared_ptr<const CellDef> def, const void *seed) -> NodeBase * {
                    return new NotifierNode<N>(c, std::move(def), std::make_unique<N>(), seed);
                }));
}

// ---------------------------------------------------------------------------------------------

template <typename H>
QCoro::Task<typename H::Value::DataType> Container::future(H handle) {
    using T = typename H::Value::DataType;
    using V = AsyncValue<T>;
    _engine->assertThread();
    auto &async = static_cast<cell_detail::AsyncNode<T> &>(handle.resolve(*this));
    // Listening keeps the cell alive and pulled: when a cell it watches changes meanwhile, the
    // flush rebuilds it, and the state of its latest build is the one awaited.
    const CellSubscription<V> subscription = listen(handle, [](const V *, const V &) {});
    while (true) {
        if (!subscription.active())
            throw StateError(QStringLiteral("an awaited cell was discarded before it loaded"));
        const V &state = subscription.read();
        if (state.isLoaded())
            co_return *state.valueOrNull();
        if (state.isFailed())
            std::rethrow_exception(state.error());
        // Loading: the mark of this loading phase is open until the cell leaves it, so this suspends.
        SharedFuture<void> settled = async.settled();
        if (settled.isDone()) // never spin on the interface thread
            throw StateError(QStringLiteral("%1 is loading without an open loading phase").arg(async.displayName()));
        co_await settled;
    }
}

template <typename H>
auto Ref::future(H handle) const {
    return _node->owner().future(std::move(handle));
}
