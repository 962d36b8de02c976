/*
 * Exercises the state container: when cells build, notify, rebuild and are discarded, and how
 * asynchronous builds, scopes and awaited cells behave along the way. The providers at the top are
 * definitions; their state lives in the Container a test creates, so the same provider starts
 * afresh in another test. Build counters, pending futures and the fake query are globals outside
 * any container, and a test that relies on them resets them first. Asynchronous builds wait on
 * futures or a stream the test completes by hand, which fixes the order of results. settle() lets
 * the current turn end, the moment at which unheld auto-dispose cells go.
 */
#include "console_capture.h"
#include "common/async.h"
#include "models/core_messages.h"
#include "providers/cells.h"
#include "providers/core_handler.h"
#include "providers/unique_key_state.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>

#include "task_test_support.h"

using namespace std::chrono_literals;

namespace {

// Equality ignores the tag, so a test can see which of two equal values a cell holds.
struct Tagged {
    int value = 0;
    int tag = 0;
    bool operator==(const Tagged &other) const { return value == other.value; }
};

struct Settings {
    QString name;
    int count = 0;
    bool operator==(const Settings &) const = default;
};

// A family argument without any hash: found by comparing one by one.
struct PlainKey {
    QString text;
    int number = 0;
    bool operator==(const PlainKey &) const = default;
};

// Records the changes a listener saw.
template <typename V>
struct Seen {
    // Copies are kept, since the listener gets a pointer and a reference to values the container
    // may replace later. A null previous pointer becomes an empty optional.
    QList<std::pair<std::optional<V>, V>> changes;
    // The callback holds a pointer to this object, so a Seen has to be declared before its
    // subscription and thereby outlive it.
    auto callback() {
        return [this](const V *previous, const V &next) {
            changes.append({previous ? std::optional<V>(*previous) : std::nullopt, next});
        };
    }
};

// ---- cells used by the tests ----

inline const auto taggedProvider = valueCell<Tagged>("taggedProvider", Lifetime::keepAlive, Tagged{1, 100});
inline const auto settingsProvider =
    valueCell<Settings>("settingsProvider", Lifetime::keepAlive, Settings{QStringLiteral("a"), 1});

// The initial value follows from the argument, so members with different ids start apart: id 8
// starts at 8, id 9 at 9.
inline const auto idFamily =
    valueFamily<int, qint64>("idFamily", Lifetime::keepAlive, [](const qint64 &id) { return int(id % 1000); });
inline const auto tupleFamily = valueFamily<int, std::tuple<qint64, QStringList>>(
    "tupleFamily", Lifetime::keepAlive, [](const std::tuple<qint64, QStringList> &) { return 0; });
inline const auto plainFamily =
    valueFamily<int, PlainKey>("plainFamily", Lifetime::keepAlive, [](const PlainKey &key) { return key.number; });

int counterBuilds = 0;
int counterDisposals = 0;
class Counter : public Notifier<int> {
public:
    // The 10 differs from the seed 77 and from the 5 a test writes, so a read tells which of them
    // the cell started from.
    int build() override {
        ++counterBuilds;
        ref().onDispose([] { ++counterDisposals; });
        return 10;
    }
};
inline const auto counterProvider = notifierCell<Counter>("counterProvider", Lifetime::autoDispose);

// Feeds both arms of the diamond below as well as failingProvider.
inline const auto sourceProvider = valueCell<int>("sourceProvider", Lifetime::keepAlive, 1);
int leftBuilds = 0, rightBuilds = 0, bottomBuilds = 0;
QList<std::pair<int, int>> bottomInputs;
inline const auto leftProvider = derivedCell<int>("leftProvider", Lifetime::autoDispose, [](Ref &ref) {
    ++leftBuilds;
    return ref.watch(sourceProvider) + 1;
});
inline const auto rightProvider = derivedCell<int>("rightProvider", Lifetime::autoDispose, [](Ref &ref) {
    ++rightBuilds;
    return ref.watch(sourceProvider) * 2;
});
// Joins both arms: with a source of 3 it sees 4 and 6 and gives 10. The pair is recorded because a
// build with one fresh and one stale input could go unnoticed in the final sum.
inline const auto bottomProvider = derivedCell<int>("bottomProvider", Lifetime::autoDispose, [](Ref &ref) {
    ++bottomBuilds;
    const int left = ref.watch(leftProvider);
    const int right = ref.watch(rightProvider);
    bottomInputs.append({left, right});
    return left + right;
});

int countBuilds = 0;
inline const auto countOnlyProvider = derivedCell<int>("countOnlyProvider", Lifetime::autoDispose, [](Ref &ref) {
    ++countBuilds;
    // Watches a projection, so a change of the name leaves this cell alone and a rebuild needs a
    // different count.
    return ref.watch(settingsProvider, [](const Settings &s) { return s.count; });
});
int parityBuilds = 0;
inline const auto parityProvider = derivedCell<bool>("parityProvider", Lifetime::autoDispose, [](Ref &ref) {
    ++parityBuilds;
    return ref.watch(countOnlyProvider) % 2 == 0;
});

inline const auto xProvider = valueCell<int>("xProvider", Lifetime::keepAlive, 0);
inline const auto yProvider = valueCell<int>("yProvider", Lifetime::keepAlive, 0);
inline const auto yTimesTwoProvider =
    derivedCell<int>("yTimesTwoProvider", Lifetime::autoDispose, [](Ref &ref) { return ref.watch(yProvider) * 2; });

int failingBuilds = 0;
// keepAlive matters here: a failed cell without listeners has to stay around for the test to see
// that repeated reads do not build it again.
inline const auto failingProvider = derivedCell<int>("failingProvider", Lifetime::keepAlive, [](Ref &ref) {
    ++failingBuilds;
    // The watch comes before the throw, so even a failed build depends on the source and a later
    // write can bring the cell back.
    const int source = ref.watch(sourceProvider);
    if (source < 0)
        throw MessageException(QStringLiteral("negative: %1").arg(source));
    return source;
});

// Has no build() of its own; its value comes from the seed given to a scope.
class Edited : public ScopedNotifier<Settings> {};
inline const auto editedProvider = scopedCell<Edited>("editedProvider");

// Each build of loadProvider waits on a future the test completes.
QList<SharedFuture<int>> pendingLoads;
inline const auto intQueryProvider = valueCell<int>("queryProvider", Lifetime::keepAlive, 1);
// The build is a coroutine, so it takes its Ref by value; a reference parameter could outlive the
// object it refers to once the build is suspended.
inline const auto loadProvider = asyncCell<int>("loadProvider", Lifetime::autoDispose, [](Ref ref) -> QCoro::Task<int> {
    const int query = ref.watch(intQueryProvider);
    SharedFuture<int> result;
    // The copy in the list shares its state with the local future, so completing the list entry
    // resumes this build.
    pendingLoads.append(result);
    // The query is worked into the result, which shows which build it came from: query 3 completed
    // with 7 gives 3007.
    co_return query * 1000 + co_await result;
});

// A stream the test feeds by hand, like a watched query.
struct FakeQuery {
    std::unique_ptr<StreamController<QStringList>> controller;
    int subscriptions = 0;
    int cancellations = 0;
    Stream<QStringList> stream() {
        ++subscriptions;
        // A new subscription gets a controller of its own, which replaces the previous one.
        controller = std::make_unique<StreamController<QStringList>>();
        controller->setOnCancel([this] { ++cancellations; });
        return controller->stream();
    }
    // Elements arrive in a later turn of the event loop.
    void emit(QStringList names) {
        // The controller exists only once a cell has opened the stream, so a test must listen to
        // the cell before it emits.
        controller->add(std::move(names));
        QCoreApplication::processEvents();
    }
};
FakeQuery fakeQuery;
inline const auto namesStreamProvider =
    streamCell<QStringList>("namesStreamProvider", Lifetime::autoDispose, [](Ref &) { return fakeQuery.stream(); });

class NamesNotifier : public AsyncNotifier<QStringList> {
public:
    // The same stream as in namesStreamProvider, but behind a notifier, so a test can write the
    // list itself while the query goes on delivering.
    AsyncBuild<QStringList> build() override { return fakeQuery.stream(); }
};
inline const auto namesProvider = asyncNotifierCell<NamesNotifier>("namesProvider", Lifetime::autoDispose);

inline const auto itemsProvider = valueFamily<QSet<QString>, QString>(
    "itemsProvider", Lifetime::autoDispose, [](const QString &) { return QSet<QString>(); });

class Recorder : public Action {
public:
    void build() override {
        // The last argument asks for an immediate first call, so the list starts with the value x
        // has when the action is built.
        ref().listen(xProvider, [this](const int *, const int &x) { seen << x; }, true);
    }
    QList<int> seen;
};
inline const auto recorderProvider = actionCell<Recorder>("recorderProvider");

// An asynchronous cell whose build follows modeProvider: it waits, yields at once, throws before
// it yields, or yields nothing.
enum class BuildMode { waits, yields, throws, nothing };
inline const auto modeProvider = valueCell<BuildMode>("modeProvider", Lifetime::keepAlive, BuildMode::waits);
SharedFuture<int> neverLoads;
// The lambda is not a coroutine itself, so a Ref by reference is enough: it is used up before the
// function returns.
inline const auto modalProvider = asyncCell<int>("modalProvider", Lifetime::autoDispose, [](Ref &ref) -> AsyncBuild<int> {
    // The mode is watched before the branch, so whichever way a build ends, the next change of
    // mode starts another.
    switch (ref.watch(modeProvider)) {
    case BuildMode::waits:
        // The future is passed as a parameter and copied into the coroutine frame; a capture would
        // vanish with the temporary lambda while the coroutine still waits.
        return [](SharedFuture<int> never) -> QCoro::Task<int> { co_return co_await never; }(neverLoads);
    case BuildMode::yields:
        return 5;
    case BuildMode::throws:
        throw MessageException(QStringLiteral("broken"));
    case BuildMode::nothing:
        break;
    }
    // An empty build is neither a value nor a pending one; whoever awaits the cell gets an error
    // saying that it built nothing.
    return {};
});

class Loader : public AsyncNotifier<int> {
public:
    // Returns a plain value, so the cell is loaded as soon as it is built and no coroutine runs
    // behind it.
    AsyncBuild<int> build() override { return 1; }
};
inline const auto loaderProvider = asyncNotifierCell<Loader>("loaderProvider", Lifetime::keepAlive);

// A projection that fails for a negative count.
inline const auto checkedCountProvider = derivedCell<int>("checkedCountProvider", Lifetime::autoDispose, [](Ref &ref) {
    // The exception leaves from inside watch(), so the dependency has to be in place before the
    // projection runs; otherwise a corrected count would never reach this cell.
    return ref.watch(settingsProvider, [](const Settings &s) {
        if (s.count < 0)
            throw MessageException(QStringLiteral("negative count"));
        return s.count;
    });
});

// A coroutine build written by the liveness rule; it reports what it finds after its suspension.
struct AfterSuspension {
    // The value the build read before it was suspended, which tells the recorded builds apart.
    int query = 0;
    bool tokenLive = false;
    bool refTokenLive = false;
    QString refUse; // what using the held Ref did
};
QList<AfterSuspension> resumedBuilds;
QList<SharedFuture<int>> coroutineLoads;
inline const auto coroutineProvider =
    asyncCell<int>("coroutineProvider", Lifetime::autoDispose, [](Ref ref) -> QCoro::Task<int> {
        const int query = ref.watch(intQueryProvider);
        // Taken before the first suspension, while this build is surely the current one. Checked
        // afterwards, it says whether a newer build or the end of the cell has overtaken it.
        const LiveToken token = ref.buildToken();
        SharedFuture<int> result;
        coroutineLoads.append(result);
        const int loaded = co_await result;
        AfterSuspension seen{query, token.isLive(), ref.buildToken().isLive(), {}};
        try {
            // Watching through a Ref whose build is over raises StateError. A live build gets the
            // value and a dependency on x from here on.
            seen.refUse = QString::number(ref.watch(xProvider)); // a late watch: allowed while live
        } catch (const StateError &) {
            seen.refUse = QStringLiteral("refused");
        }
        // Recorded before the liveness check, so that overtaken builds leave a trace too; their
        // return value cannot show it, because it is dropped.
        resumedBuilds.append(seen);
        if (!token.isLive())
            co_return -1;
        // Reached by a live build alone, which may still use its Ref. With query 2, a loaded 20
        // and x at 4 the result is 2024.
        co_return query * 1000 + loaded + ref.read(xProvider);
    });

// The tests compare the address of the handler and call none of its operations, so the answers
// just have to satisfy the interface.
class FakeCoreHandler : public CoreHandler {
public:
    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<Json> getConfig(qint64) override { co_return Json::object(); }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return {}; }
};

} // namespace

class StateContainerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after a test function, also after a single data row, so work left pending
    // by one test ends before the next one starts.
    void cleanup() { settle(); }

    void equalWriteKeepsValueAndNotifiesNobody_data() {
        QTest::addColumn<bool>("throughUpdate");
        QTest::addColumn<int>("written");
        QTest::addColumn<bool>("notifies");
        QTest::addColumn<int>("heldTag");
        // The cell starts with value 1 and tag 100, and the write carries tag 7. As equality looks
        // at the value alone, the tag that is held shows whether the old object was kept.
        QTest::newRow("update, equal") << true << 1 << false << 100;
        QTest::newRow("value, equal") << false << 1 << false << 100;
        QTest::newRow("update, different") << true << 2 << true << 7;
        QTest::newRow("value, different") << false << 2 << true << 7;
    }
    void equalWriteKeepsValueAndNotifiesNobody() {
        QFETCH(bool, throughUpdate);
        QFETCH(int, written);
        QFETCH(bool, notifies);
        QFETCH(int, heldTag);
        Container container;
        Seen<Tagged> seen;
        auto subscription = container.listen(taggedProvider, seen.callback());
        auto &tagged = container.notifier(taggedProvider);
        // The counter is compared relative to this reading, so the test does not depend on whether
        // creating the cell counts as a write.
        const quint64 setsBefore = tagged.setCount();
        if (throughUpdate)
            tagged.update([&](const Tagged &) { return Tagged{written, 7}; });
        else
            tagged.setValue(Tagged{written, 7});
        QCOMPARE(seen.changes.size(), notifies ? 1 : 0);
        QCOMPARE(container.read(taggedProvider).tag, heldTag);
        // Every write counts, equal or not.
        QCOMPARE(tagged.setCount(), setsBefore + 1);
        if (notifies) {
            QCOMPARE(seen.changes[0].first->value, 1);
            QCOMPARE(seen.changes[0].second.value, written);
        }
    }

    void equalRecordThroughValueDoesNotNotify() {
        Container container;
        Seen<Settings> seen;
        auto subscription = container.listen(settingsProvider, seen.callback());
        auto &settings = container.notifier(settingsProvider);
        // A separately built but equal record, compared field by field, so no listener is called;
        // the update below changes one field and is heard.
        settings.setValue(Settings{QStringLiteral("a"), 1});
        QVERIFY(seen.changes.isEmpty());
        settings.update([](Settings s) {
            s.name = QStringLiteral("b");
            return s;
        });
        QCOMPARE(seen.changes.size(), 1);
        QCOMPARE(seen.changes[0].second.name, QStringLiteral("b"));
    }

    void familyMembersFollowArgumentEquality() {
        Container container;
        // Writes through one lookup, reads through an equal argument built separately, and checks an
        // unequal argument keeps its own state.
        auto check = [&](const auto &family, auto first, auto equal, auto other) {
            // Read before the write, so the later comparison shows that writing to one member did
            // not spill over into the other.
            const int otherBefore = container.read(family(other));
            container.notifier(family(first)).setValue(4242);
            QCOMPARE(container.read(family(equal)), 4242);
            QCOMPARE(container.read(family(other)), otherBefore);
            // Compares addresses: equal arguments must lead to the very same notifier, not to two
            // that happen to hold equal values.
            QVERIFY(&container.notifier(family(first)) == &container.notifier(family(equal)));
            QVERIFY(&container.notifier(family(first)) != &container.notifier(family(other)));
        };
        check(idFamily, qint64(7), qint64(7), qint64(8));
        const QStringList names{QStringLiteral("a"), QStringLiteral("b")};
        // The unequal argument has the same number and a shorter list, so a lookup that went by
        // the first tuple element alone would fail here.
        check(tupleFamily, std::make_tuple(qint64(1), names), std::make_tuple(qint64(1), QStringList(names)),
              std::make_tuple(qint64(1), QStringList{QStringLiteral("a")}));
        check(plainFamily, PlainKey{QStringLiteral("k"), 1}, PlainKey{QStringLiteral("k"), 1},
              PlainKey{QStringLiteral("k"), 2});
    }

    void failingListenerIsLoggedAndOthersStillHear() {
        Container container;
        ConsoleCapture console;
        // Registered ahead of the working listener. If the exception were not caught per listener,
        // it would end the delivery before the second one was reached.
        auto failing = container.listen(idFamily(qint64(9)), [](const int *, const int &) {
            throw MessageException(QStringLiteral("boom"));
        });
        Seen<int> seen;
        auto other = container.listen(idFamily(qint64(9)), seen.callback());
        // The member starts at 9, so writing 1 is a real change and both listeners are due.
        container.notifier(idFamily(qint64(9))).setValue(1);
        QCOMPARE(seen.changes.size(), 1);
        QCOMPARE(console.lines.size(), 1);
        // The diagnostic name carries the family argument.
        QVERIFY2(console.lines[0].startsWith(QStringLiteral("[APP] listener of idFamily(9) failed: boom, ")),
                 qPrintable(console.lines[0]));
    }

    void autoDisposeStartsAgainFromBuildOrSeed() {
        for (const bool seeded : {false, true}) {
            counterBuilds = counterDisposals = 0;
            std::vector<Seed> seeds;
            // A seed takes the place of build(). The seeded pass therefore expects no builds, and
            // no disposals either, since it is build() that registers the dispose callback.
            if (seeded)
                seeds.push_back(counterProvider.seed(77));
            Container container(std::move(seeds));
            const int initial = seeded ? 77 : 10;
            auto subscription = container.listen(counterProvider, [](const int *, const int &) {});
            // Goes dead with the cell, which lets the test tell a discarded cell from one that was
            // merely reset.
            const LiveToken token = container.notifier(counterProvider).liveToken();
            container.notifier(counterProvider).setValue(5);

            // A new subscriber before the end of the turn keeps the cell.
            subscription.close();
            // The cell has no listener for a moment, but discarding waits for the end of the turn.
            // The 5 read below shows that the state was kept rather than built again.
            subscription = container.listen(counterProvider, [](const int *, const int &) {});
            settle();
            QCOMPARE(container.read(counterProvider), 5);

            subscription.close();
            settle();
            QVERIFY(!container.exists(counterProvider));
            QVERIFY(!token);
            QCOMPARE(counterDisposals, seeded ? 0 : 1);
            // The read creates the cell anew, so the result is 10 or the seed 77, not the 5
            // written to the discarded one.
            QCOMPARE(container.read(counterProvider), initial);
            // Without a seed the two builds are the one for the first listener and the one for the
            // read just above.
            QCOMPARE(counterBuilds, seeded ? 0 : 2);
            // Read alone does not hold it.
            settle();
            QVERIFY(!container.exists(counterProvider));
        }
    }

    void diamondRecomputesOnceFromFreshInputs() {
        leftBuilds = rightBuilds = bottomBuilds = 0;
        bottomInputs.clear();
        Container container;
        Seen<int> seen;
        auto subscription = container.listen(bottomProvider, seen.callback());
        QCOMPARE(bottomBuilds, 1);
        // The values differ from the initial 1 and from each other, so the three writes are three
        // changes. The sums are 7, 10 and 31.
        for (int value : {2, 3, 10}) {
            container.notifier(sourceProvider).setValue(value);
            QCOMPARE(seen.changes.last().second, (value + 1) + value * 2);
        }
        // One initial build and one per write. If a write were passed on separately through each
        // arm, the bottom cell would build twice per write and reach 7.
        QCOMPARE(bottomBuilds, 4);
        QCOMPARE(leftBuilds, 4);
        QCOMPARE(rightBuilds, 4);
        for (const auto &[left, right] : bottomInputs)
            QCOMPARE(right, (left - 1) * 2); // never one fresh input beside a stale one

        // Without listeners a read after a write still sees fresh values.
        subscription.close();
        // No settle() comes between closing and this write, so the derived cells may still exist
        // with old values; the read must bring them up to date, to 21 + 40.
        container.notifier(sourceProvider).setValue(20);
        QCOMPARE(container.read(bottomProvider), 21 + 40);
    }

    void projectionFiltersNotifications_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("countRebuilds");
        QTest::addColumn<int>("parityRebuilds");
        QTest::addColumn<int>("parityNotifications");
        // The starting record has the name a and count 2. The projection on count gives 2 again,
        // so nothing downstream is built.
        QTest::newRow("other field") << QStringLiteral("b") << 2 << 0 << 0 << 0;
        // From 2 to 4 the count cell changes and the parity cell has to rebuild, but it gets true
        // again, so its listener hears nothing.
        QTest::newRow("selected field, same parity") << QStringLiteral("a") << 4 << 1 << 1 << 0;
        // From 2 to 3 the parity turns from true to false, so the change goes all the way to the
        // listener.
        QTest::newRow("selected field, new parity") << QStringLiteral("a") << 3 << 1 << 1 << 1;
    }
    void projectionFiltersNotifications() {
        QFETCH(QString, name);
        QFETCH(int, count);
        QFETCH(int, countRebuilds);
        QFETCH(int, parityRebuilds);
        QFETCH(int, parityNotifications);
        Container container({settingsProvider.seed(Settings{QStringLiteral("a"), 2})});
        Seen<bool> parity;
        auto subscription = container.listen(parityProvider, parity.callback());
        // Reset after listening, because the first listener causes one build of both cells that
        // does not belong to the write.
        countBuilds = parityBuilds = 0;
        container.notifier(settingsProvider).setValue(Settings{name, count});
        QCOMPARE(countBuilds, countRebuilds);
        QCOMPARE(parityBuilds, parityRebuilds);
        QCOMPARE(parity.changes.size(), parityNotifications);
    }

    void listenerWritesJoinTheFlush() {
        Container container;
        auto forward = container.listen(xProvider, [&](const int *, const int &x) {
            // A write from inside a listener, made while the outer write is still being delivered:
            // x at 3 puts y at 30 and the derived cell at 60.
            container.notifier(yProvider).setValue(x * 10);
        });
        Seen<int> doubled;
        auto subscription = container.listen(yTimesTwoProvider, doubled.callback());
        container.notifier(xProvider).setValue(3);
        // When the outer write returns, the listener's write has reached everything downstream.
        QCOMPARE(doubled.changes.size(), 1);
        QCOMPARE(doubled.changes[0].second, 60);
        QCOMPARE(container.read(yProvider), 30);
    }

    void listenerMayCloseItselfWhileCalled() {
        Container container;
        // Declared before listen() is called, because the listener refers to the subscription in
        // order to close it.
        CellSubscription<int> once;
        QList<int> seenOnce;
        once = container.listen(xProvider, [&](const int *, const int &x) {
            seenOnce << x;
            once.close(); // the listener being called goes away
            // Uses the captured list after the close, so the container has to keep the listener's
            // closure until the call returns. The write of 2 no longer reaches it, which leaves 1
            // and -1.
            seenOnce << -x;
        });
        Seen<int> other;
        auto subscription = container.listen(xProvider, other.callback());
        container.notifier(xProvider).setValue(1);
        container.notifier(xProvider).setValue(2);
        QCOMPARE(seenOnce, (QList<int>{1, -1}));
        QCOMPARE(other.changes.size(), 2);
    }

    void feedbackLoopIsCaught() {
        Container container;
        auto ping = container.listen(xProvider, [&](const int *, const int &x) {
            container.notifier(yProvider).setValue(x + 1);
        });
        auto pong = container.listen(yProvider, [&](const int *, const int &y) {
            // The two listeners raise the value by one at each step, so the rule that equal writes
            // are ignored cannot stop the loop; the container has to break it off with a
            // StateError.
            container.notifier(xProvider).setValue(y + 1);
        });
        Seen<int> doubled;
        auto downstream = container.listen(yTimesTwoProvider, doubled.callback());
        try {
            container.notifier(xProvider).setValue(1);
            QFAIL("a feedback loop must fail");
        } catch (const StateError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("feed back")), qPrintable(error.message()));
        }
        // The container stays usable and its listeners keep hearing changes.
        pong.close();
        // With one half of the loop closed the chain ends by itself: x at -5 gives y at -4 and the
        // derived cell -8. A negative value also cannot equal what the loop left behind.
        container.notifier(xProvider).setValue(-5);
        QCOMPARE(doubled.changes.last().second, -8);
        QCOMPARE(container.read(yProvider), -4);
    }

    void failingBuildRaisesUntilRebuilt() {
        failingBuilds = 0;
        Container container({sourceProvider.seed(-1)});
        for (int i = 0; i < 3; ++i) {
            try {
                container.read(failingProvider);
                QFAIL("the build failed");
            } catch (const MessageException &error) {
                QCOMPARE(error.message(), QStringLiteral("negative: -1"));
            }
        }
        QCOMPARE(failingBuilds, 1); // the failure is kept, not retried on each read
        QStringList errors;
        // An immediate subscription to a failed cell gets the kept error through the error handler
        // at once; the value callback has nothing to receive.
        auto subscription = container.listen(
            failingProvider, [](const int *, const int &) {}, true,
            [&](const std::exception_ptr &error) { errors << compactError(error); });
        QCOMPARE(errors, QStringList{QStringLiteral("negative: -1")});
        container.notifier(sourceProvider).setValue(-2);
        QCOMPARE(errors.last(), QStringLiteral("negative: -2"));
        container.notifier(sourceProvider).setValue(4);
        QCOMPARE(container.read(failingProvider), 4);
        // One build for each of the sources -1, -2 and 4. Neither the repeated reads nor the new
        // listener added one.
        QCOMPARE(failingBuilds, 3);
    }

    void scopedCellNeedsItsScope() {
        Container root;
        // Takes a callable, so the same check serves before, during and after the scopes exist.
        auto expectUnscoped = [](auto read) {
            try {
                read();
                QFAIL("read outside its scope");
            } catch (const StateError &error) {
                QCOMPARE(error.message(), QStringLiteral("editedProvider must be overridden before it is read"));
            }
        };
        expectUnscoped([&] { root.read(editedProvider); });
        {
            // Two children of the same root seed the same provider. Each holds a cell of its own,
            // so the update in the first does not show in the second.
            Container first(root, {editedProvider.seed(Settings{QStringLiteral("one"), 1})});
            Container second(root, {editedProvider.seed(Settings{QStringLiteral("two"), 2})});
            first.notifier(editedProvider).update([](Settings s) {
                s.count = 5;
                return s;
            });
            QCOMPARE(first.read(editedProvider).count, 5);
            QCOMPARE(second.read(editedProvider).name, QStringLiteral("two"));
            // Everything else is shared with the parent, and the scope holds its cell.
            first.notifier(sourceProvider).setValue(33);
            QCOMPARE(root.read(sourceProvider), 33);
            settle();
            // Nothing listens to this cell, yet it survives the end of the turn with the written
            // count.
            QCOMPARE(first.read(editedProvider).count, 5);
            expectUnscoped([&] { root.read(editedProvider); });
        }
        // The child containers ended with the block, and the root has still gained no value for
        // the cell.
        expectUnscoped([&] { root.read(editedProvider); });
    }

    void staleAsyncResultIsDropped() {
        pendingLoads.clear();
        Container container;
        Seen<AsyncValue<int>> seen;
        auto subscription = container.listen(loadProvider, seen.callback());
        QVERIFY(container.read(loadProvider).isLoading());
        // Completing the future resumes the build within this call, so the next line already reads
        // query 1 * 1000 + 1.
        pendingLoads[0].complete(1);
        QCOMPARE(container.read(loadProvider).requireValue(), 1001);

        // Two rebuilds while the first is still running: only the latest result counts, and the
        // previous data stays visible meanwhile.
        container.notifier(intQueryProvider).setValue(2);
        container.notifier(intQueryProvider).setValue(3);
        QCOMPARE(pendingLoads.size(), 3);
        // This is the build for query 2, which the one for query 3 has overtaken. Its 2005 must
        // not appear, so the cell stays loading with 1001 as its data.
        pendingLoads[1].complete(5);
        const AsyncValue<int> &reloading = container.read(loadProvider);
        QVERIFY(reloading.isLoading());
        QCOMPARE(*reloading.valueOrNull(), 1001);
        pendingLoads[2].complete(7);
        QCOMPARE(container.read(loadProvider).requireValue(), 3007);

        // A failure keeps the last data beside the error.
        container.notifier(intQueryProvider).setValue(4);
        pendingLoads[3].fail(std::make_exception_ptr(MessageException(QStringLiteral("down"))));
        const AsyncValue<int> &failed = container.read(loadProvider);
        QVERIFY(failed.isFailed());
        QCOMPARE(compactError(failed.error()), QStringLiteral("down"));
        QCOMPARE(*failed.valueOrNull(), 3007);
        QVERIFY(!failed.stack().isEmpty());
        QCOMPARE(seen.changes.last().second, failed);

        // A late result of a discarded cell goes nowhere.
        subscription.close();
        container.notifier(intQueryProvider).setValue(5);
        settle();
        QVERIFY(!container.exists(loadProvider));
        // Counted after the cell is gone, so the later comparison shows that late results start no
        // new build.
        const int builds = pendingLoads.size();
        for (auto &pending : pendingLoads)
            pending.complete(9);
        QVERIFY(!container.exists(loadProvider));
        QCOMPARE(pendingLoads.size(), builds);
    }

    void futureKeepsTheCellUntilLoaded() {
        pendingLoads.clear();
        Container container({intQueryProvider.seed(2)});
        std::optional<int> result;
        // The container and the result are passed as parameters by reference and outlive the task,
        // since they are locals of the test that holds it.
        auto waiter = [](Container &c, std::optional<int> &out) -> QCoro::Task<> { out = co_await c.future(loadProvider); };
        auto task = waiter(container, result);
        settle();
        QVERIFY(container.exists(loadProvider)); // no watcher, but awaited
        pendingLoads[0].complete(3);
        // Query 2 completed with 3 gives 2003. The waiter resumes inside complete(), without a
        // further turn of the event loop.
        QCOMPARE(result, std::optional<int>(2003));
        settle();
        // Once the result is delivered the wait no longer holds the cell, and the end of the turn
        // discards it.
        QVERIFY(!container.exists(loadProvider));

        QString error;
        auto failing = [](Container &c, QString &out) -> QCoro::Task<> {
            try {
                co_await c.future(loadProvider);
            } catch (const std::exception &e) {
                out = compactError(e);
            }
        };
        auto task2 = failing(container, error);
        // The discarded cell was built again for this second wait, so its future is entry 1 of the
        // list. The failure must come out of the await as the exception itself.
        pendingLoads[1].fail(std::make_exception_ptr(MessageException(QStringLiteral("no core"))));
        QCOMPARE(error, QStringLiteral("no core"));
    }

    void futureSettlesWhicheverWayLoadingEnds_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("a newer build yields at once") << int(BuildMode::yields) << QStringLiteral("5");
        QTest::newRow("a newer build throws") << int(BuildMode::throws) << QStringLiteral("broken");
        QTest::newRow("a newer build yields nothing") << int(BuildMode::nothing)
                                                        << QStringLiteral("Bad state: modalProvider built nothing");
    }
    void futureSettlesWhicheverWayLoadingEnds() {
        QFETCH(int, mode);
        QFETCH(QString, outcome);
        // Declared before the container, so it runs after the container is gone, and also when a
        // failed comparison leaves the test early. The fresh future keeps the next data row from
        // finding a completed one.
        auto releaseWaits = qScopeGuard([] {
            neverLoads.complete(0); // ends the builds still waiting
            neverLoads = SharedFuture<int>();
        });
        Container container;
        // Writes either the value or the error text into the same string, so the three ways of
        // ending can be compared through one column.
        auto await = [](Container &c, std::optional<QString> &out) -> QCoro::Task<> {
            try {
                out = QString::number(co_await c.future(modalProvider));
            } catch (const std::exception &e) {
                out = compactError(e);
            }
        };
        // Twice: the second wait belongs to a fresh loading phase, not to the one that ended.
        for (int round = 0; round < 2; ++round) {
            container.notifier(modeProvider).setValue(BuildMode::waits);
            std::optional<QString> result;
            auto waiting = await(container, result);
            settle();
            QVERIFY(!result); // suspended on the loading phase
            // The awaited cell watches the mode: the change rebuilds it although nothing else
            // listens, and the new build ends the loading phase.
            container.notifier(modeProvider).setValue(BuildMode(mode));
            QCOMPARE(result, std::optional<QString>(outcome));
        }
    }

    void futureWaitsOnALoadingStateWrittenByTheNotifier() {
        Container container;
        auto &loader = container.notifier(loaderProvider);
        QCOMPARE(loader.state().requireValue(), 1);
        // No build runs behind this loading state, so nothing but a later write, the 7 below, can
        // end the wait.
        loader.setState(AsyncValue<int>::loading(1));
        std::optional<int> result;
        auto await = [](Container &c, std::optional<int> &out) -> QCoro::Task<> { out = co_await c.future(loaderProvider); };
        auto waiting = await(container, result); // returns: it suspends instead of spinning
        settle();
        QVERIFY(!result);
        loader.setValue(7);
        QCOMPARE(result, std::optional<int>(7));
    }

    void futureFailsWhenItsContainerGoes() {
        pendingLoads.clear();
        // Held by pointer so that the container can be destroyed in the middle of the wait.
        auto container = std::make_unique<Container>();
        QString error;
        auto await = [](Container &c, QString &out) -> QCoro::Task<> {
            try {
                co_await c.future(loadProvider);
            } catch (const StateError &e) {
                out = e.message();
            }
        };
        auto waiting = await(*container, error);
        container.reset();
        settle();
        QCOMPARE(error, QStringLiteral("an awaited cell was discarded before it loaded"));
        // The build's coroutine is still suspended on this future although its container is gone;
        // completing it lets the coroutine run to its end.
        pendingLoads[0].complete(0); // the discarded build ends and is dropped
    }

    void projectionFailingOnItsFirstWatchStillFollowsItsSource() {
        Container container({settingsProvider.seed(Settings{QStringLiteral("a"), -1})});
        QStringList errors;
        Seen<int> seen;
        // Without the immediate flag the listener is not told about the failure that already
        // exists, which is why the error list must still be empty at the end.
        auto subscription = container.listen(checkedCountProvider, seen.callback(), false,
                                             [&](const std::exception_ptr &error) { errors << compactError(error); });
        QVERIFY_THROWS_EXCEPTION(MessageException, container.read(checkedCountProvider));
        container.notifier(settingsProvider).setValue(Settings{QStringLiteral("a"), 3});
        QCOMPARE(container.read(checkedCountProvider), 3);
        // The corrected count arrives as a single change, which shows that the source was being
        // followed even though the first projection threw.
        QCOMPARE(seen.changes.size(), 1);
        QCOMPARE(seen.changes[0].second, 3);
        QVERIFY(errors.isEmpty());
    }

    void coroutineBuildLearnsItWasSupersededOrDiscarded() {
        resumedBuilds.clear();
        coroutineLoads.clear();
        Container container({xProvider.seed(4)});
        Seen<AsyncValue<int>> seen;
        auto subscription = container.listen(coroutineProvider, seen.callback());
        // The first build is suspended on its future at this point, so the change of query starts
        // a second one beside it.
        container.notifier(intQueryProvider).setValue(2); // supersedes the first build
        QCOMPARE(coroutineLoads.size(), 2);

        // The superseded build resumes: its token, and its own Ref, answer for it, not for the newer build.
        coroutineLoads[0].complete(10);
        QCOMPARE(resumedBuilds.size(), 1);
        QCOMPARE(resumedBuilds[0].query, 1);
        QVERIFY(!resumedBuilds[0].tokenLive);
        QVERIFY(!resumedBuilds[0].refTokenLive);
        QCOMPARE(resumedBuilds[0].refUse, QStringLiteral("refused"));
        // The overtaken build has finished and returned -1, but the cell goes on waiting for the
        // second build.
        QVERIFY(container.read(coroutineProvider).isLoading());

        // The latest build uses its Ref after the suspension, watching another cell late.
        coroutineLoads[1].complete(20);
        QVERIFY(resumedBuilds[1].tokenLive && resumedBuilds[1].refTokenLive);
        QCOMPARE(resumedBuilds[1].refUse, QStringLiteral("4"));
        QCOMPARE(container.read(coroutineProvider).requireValue(), 2024);
        container.notifier(xProvider).setValue(5); // the late watch counts
        // The watch on x was made after the suspension, yet changing x from 4 to 5 starts a third
        // build just as an early watch would.
        QCOMPARE(coroutineLoads.size(), 3);

        // A build that resumes after its cell was discarded finds it gone and touches nothing.
        subscription.close();
        // Closing the last subscription is not enough by itself; the cell goes at the end of the
        // turn, while the third build is still suspended.
        settle();
        QVERIFY(!container.exists(coroutineProvider));
        coroutineLoads[2].complete(30);
        QCOMPARE(resumedBuilds.size(), 3);
        QVERIFY(!resumedBuilds[2].tokenLive);
        QCOMPARE(resumedBuilds[2].refUse, QStringLiteral("refused"));
        QVERIFY(!container.exists(coroutineProvider));
    }

    void scopeClosedByAListenerOfItsCellGoesAfterTheDelivery() {
        Container root;
        // Members go in reverse order: the scope first, then the subscriptions to its cell.
        struct Editor {
            CellSubscription<Settings> closing;
            CellSubscription<Settings> later;
            Container scope;
            Editor(Container &root) : scope(root, {editedProvider.seed(Settings{QStringLiteral("e"), 1})}) {}
        };
        auto editor = std::make_unique<Editor>(root);
        QStringList calls;
        const QString name = QStringLiteral("closing");
        // The name is captured by copy and lives in the closure. Resetting the editor destroys the
        // scope and this listener's own subscription, so reading the name afterwards shows that
        // the closure was kept for the running call.
        editor->closing = editor->scope.listen(editedProvider, [&, name](const Settings *, const Settings &) {
            editor.reset();
            calls << name; // this listener's own state outlives the scope until it returns
        });
        // Subscribed second, so it is still waiting its turn when the first listener destroys the
        // scope, and it must not be called any more.
        editor->later = editor->scope.listen(editedProvider, [&](const Settings *, const Settings &) {
            calls << QStringLiteral("later");
        });
        Seen<int> rootSeen;
        auto rootSubscription = root.listen(xProvider, rootSeen.callback());
        // The scope is destroyed while this call on its notifier is still running, so the
        // container and the cell have to cope with returning into a discarded scope.
        editor->scope.notifier(editedProvider).setValue(Settings{QStringLiteral("e"), 2});
        // The scope's cell told nobody after it was discarded; the flush and the root go on.
        QCOMPARE(calls, QStringList{name});
        QVERIFY(!editor);
        settle();
        root.notifier(xProvider).setValue(9);
        QCOMPARE(rootSeen.changes.size(), 1);
        QVERIFY_THROWS_EXCEPTION(StateError, root.read(editedProvider));
    }

    void streamElementsBecomeTheValue() {
        fakeQuery.controller.reset();
        fakeQuery.subscriptions = fakeQuery.cancellations = 0;
        Container container;
        Seen<AsyncValue<QStringList>> seen;
        auto subscription = container.listen(namesStreamProvider, seen.callback());
        QVERIFY(container.read(namesStreamProvider).isLoading());
        fakeQuery.emit({QStringLiteral("a")});
        fakeQuery.emit({QStringLiteral("a")}); // an equal re-delivery notifies nobody
        fakeQuery.emit({QStringLiteral("a"), QStringLiteral("b")});
        // Two changes from three deliveries: from loading to the first list, then to the longer
        // one.
        QCOMPARE(seen.changes.size(), 2);
        QCOMPARE(seen.changes.last().second.requireValue(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        subscription.close();
        settle();
        // Discarding the cell must also cancel its stream subscription, or the query would go on
        // delivering to nobody.
        QCOMPARE(fakeQuery.cancellations, 1);
    }

    void asyncNotifierWritesAndTheSetCounter() {
        fakeQuery.controller.reset();
        fakeQuery.subscriptions = fakeQuery.cancellations = 0;
        Container container;
        Seen<AsyncValue<QStringList>> seen;
        auto subscription = container.listen(namesProvider, seen.callback());
        auto &names = container.notifier(namesProvider);
        // A write before the list loaded puts the cell into the loaded state.
        const QStringList mine{QStringLiteral("mine")};
        // The cell is still loading, as the stream has delivered nothing yet.
        names.setValue(mine);
        QVERIFY(names.state().isLoaded());
        QCOMPARE(names.state().requireValue(), mine);
        // Noted after the test's own write, so a higher count later means that someone has written
        // since.
        const quint64 afterMyWrite = names.setCount();

        // The database delivers the same list: nobody hears of it, but the counter shows a later
        // write, so a failing optimistic write would not roll back over it.
        fakeQuery.emit(mine);
        QCOMPARE(seen.changes.size(), 1);
        QVERIFY(names.setCount() > afterMyWrite);
        fakeQuery.emit({QStringLiteral("other")});
        QCOMPARE(seen.changes.size(), 2);
        // The write replaced the value but did not start the build again, so the stream was opened
        // once.
        QCOMPARE(fakeQuery.subscriptions, 1);
    }

    void actionListensForItsWholeLife() {
        Container container({xProvider.seed(4)});
        // Asking for the notifier builds the action, and building it starts its listener.
        auto &recorder = container.notifier(recorderProvider);
        QCOMPARE(recorder.seen, QList<int>{4}); // the immediate first call
        container.notifier(xProvider).setValue(5);
        settle();
        // Nothing subscribes to the action itself, yet it outlasts the end of the turn and goes on
        // recording.
        QVERIFY(container.exists(recorderProvider));
        container.notifier(xProvider).setValue(6);
        QCOMPARE(recorder.seen, (QList<int>{4, 5, 6}));
        QVERIFY(&container.notifier(recorderProvider) == &recorder);
    }

    void coreHandlerIsTheSameControllerEachTime() {
        FakeCoreHandler seeded;
        Container withSeed({coreHandlerProvider.seed(&seeded)});
        QCOMPARE(withSeed.read(coreHandlerProvider), &seeded);
        QCOMPARE(withSeed.read(coreHandlerProvider), &seeded);

        Container without;
        // With neither a seed nor an installed handler, the read fails with a StateError instead
        // of giving a null pointer.
        QVERIFY_THROWS_EXCEPTION(StateError, without.read(coreHandlerProvider));
        FakeCoreHandler installed;
        // Sets a handler outside any container, and a container created afterwards picks it up on
        // its first read.
        setCoreHandler(&installed);
        Container afterInstall;
        QCOMPARE(afterInstall.read(coreHandlerProvider), &installed);
        // Takes the pointer to the local handler out again, so later tests do not find it. The
        // container that has already read it keeps its own copy.
        setCoreHandler(nullptr);
        QCOMPARE(afterInstall.read(coreHandlerProvider), &installed); // built once, never changes
    }

    void uniqueKeysAreDrawnOncePerState() {
        UniqueKeyStateMixin first;
        UniqueKeyStateMixin second;
        // Sixteen digits followed by eight lower-case letters, with the anchors ruling out
        // anything before or after.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{16}[a-z]{8}$")).match(first.uniqueKey()).hasMatch());
        QVERIFY(first.uniqueKey() != second.uniqueKey());
        // Two editors, two keys: independent members of an auto-dispose family.
        Container container;
        // Writes under the first key; the second key leads to another member, which still holds
        // its empty initial set.
        container.notifier(itemsProvider(first.uniqueKey())).setValue({QStringLiteral("rule-1")});
        QVERIFY(container.read(itemsProvider(second.uniqueKey())).isEmpty());
    }
};

QTEST_GUILESS_MAIN(StateContainerTest)
#include "state_container_test.moc"
