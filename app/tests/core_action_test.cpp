// The core restart, the start-up core start and the core manager's event and state reactions,
// against a fake core controller, a real database file and the injectable clock.
#include "core_handler_fake.h"
#include "native_test_support.h"
#include "state_test_support.h"

#include "common/app_path.h"
#include "common/debouncer.h"
#include "common/throttler.h"
#include "providers/state/cell_index.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// One temporary directory serves the whole run: the static is created on the first call and
// removed when static objects are destroyed at exit.
QTemporaryDir &home() {
    static QTemporaryDir dir;
    return dir;
}

} // namespace

// Each test gets a fresh set of these objects from init and loses it in cleanup. They sit behind
// pointers so that cleanup can destroy them in a chosen order, because the container and the app
// clock are handed raw pointers.
class CoreActionTest : public QObject {
    Q_OBJECT

    SystemClock realClock;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<DbFolder> folder;
    std::unique_ptr<Database> db;
    std::unique_ptr<DataAccess> access;
    std::unique_ptr<FakeCoreHandler> core;
    std::unique_ptr<Container> container;
    std::unique_ptr<NoticeRecorder> notices;
    std::unique_ptr<CoreEventManager> events;

    // Looked up on every call instead of being kept, because init builds a new container for each
    // test.
    CoreAction &action() { return container->notifier(coreActionProvider); }
    SetupAction &setup() { return container->notifier(setupActionProvider); }
    CoreStatus status() { return container->read(coreStatusProvider); }
    int notifications() const { return int(notices->notices.size()); }
    // Wraps a shared future in a task, the form await() is given here. The future is taken by
    // value, so the coroutine frame keeps its own copy while it is suspended.
    static QCoro::Task<bool> awaitShared(SharedFuture<bool> future) { co_return co_await future; }
    // Used before checks that something did not happen, where spinUntil has no condition to wait
    // for.
    void settle() { test::drain(10); }

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the directory queries are in place before
    // init opens a database.
    void initTestCase() {
        QVERIFY(home().isValid());
        setDirectoryQueries(DirectoryQueries{
            [] { return home().filePath(QStringLiteral("home")); },
            [] { return home().filePath(QStringLiteral("tmp")); },
            [] { return home().filePath(QStringLiteral("cache")); },
            {},
            {},
        });
    }

    // Qt Test runs this before every test function and again for every data row. The order follows
    // the dependencies: clock, database, fake core, then the container seeded with pointers to
    // them.
    void init() {
        clock = std::make_unique<FakeClock>();
        setAppClock(clock.get());
        folder = std::make_unique<DbFolder>();
        // The database gets the real clock, so whatever it times does not wait for a test to
        // advance the fake one.
        db = folder->open(realClock);
        // Two profiles are stored: 1 is seeded as the current one below, and 2 is there for
        // stateReactions to switch to.
        Profile first;
        first.id = 1;
        Profile second;
        second.id = 2;
        await(db->restore({first, second}, {}, {}, {}, {}));
        access = std::make_unique<DataAccess>(*db);
        core = std::make_unique<FakeCoreHandler>();
        container = std::make_unique<Container>(std::vector<Seed>{
            dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(core.get()),
            currentProfileIdProvider.seed(std::optional<qint64>(1)), initProvider.seed(true),
            coreStatusProvider.seed(CoreStatus::connected)});
        globalState().setContainer(*container);
        notices = std::make_unique<NoticeRecorder>();
        events = std::make_unique<CoreEventManager>();
        // The profiles reach the provider asynchronously. Without this wait a test could begin
        // with an empty list.
        QVERIFY(spinUntil([&] { return container->read(profilesProvider).size() == 2; }));
    }

    void cleanup() {
        // Debounced calls still waiting are cancelled while the container exists, so that none of
        // them fires into the next test.
        for (FunctionTag tag : {FunctionTag::applyProfile, FunctionTag::updateConfig, FunctionTag::updateDelay,
                                FunctionTag::loadedProvider, FunctionTag::updateGroups})
            debouncer().cancel(tag);
        // An open throttle window would otherwise swallow the first error notice of the next test.
        throttler().cancel(FunctionTag::coreErrorNotifier);
        // The container goes before the fake core and the data access, since it was seeded with
        // raw pointers to both; the database follows the data access built on it.
        container.reset();
        events.reset();
        notices.reset();
        globalState().resetForTest();
        core.reset();
        access.reset();
        db.reset();
        folder.reset();
        // The app clock is detached before the fake it points to is destroyed.
        setAppClock(nullptr);
        clock.reset();
    }

    // ---- restart ----

    void concurrentRestartsShareOneCoreRestart() {
        // While this is set, the fake parks each lifecycle request in heldLifecycle until the test
        // completes or fails it by hand.
        core->holdLifecycle = true;
        SharedFuture<bool> first = action().restartCore();
        SharedFuture<bool> second = action().restartCore();
        SharedFuture<bool> third = action().restartCore();
        // The status changes within the call itself, before the core has answered.
        QCOMPARE(status(), CoreStatus::connecting);
        QCOMPARE(core->count(QStringLiteral("restart")), 1);

        // A request that arrives while the running state is restored gives one more pass, no restart.
        SharedFuture<void> gate;
        // The gate keeps the first setupConfig unanswered, which holds the restart in its
        // restoring phase long enough for a fourth caller to join.
        core->setupGate = gate;
        core->heldLifecycle.takeFirst().complete(CoreLifecycleResult{CoreLifecycleOutcome::applied});
        QVERIFY(spinUntil([&] { return core->count(QStringLiteral("setupConfig")) == 1; }));
        QCOMPARE(status(), CoreStatus::connected);
        SharedFuture<bool> joined = action().restartCore();
        gate.complete();
        QVERIFY(await(awaitShared(third)));
        // All callers share one outcome, including the one that joined late. Its request shows up
        // as the second setupConfig, while the restart count stays at 1.
        QVERIFY(first.isDone() && first.result() && second.result() && joined.result());
        QCOMPARE(core->count(QStringLiteral("restart")), 1);
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 2);

        // The worker ended: the next call restarts the core again.
        SharedFuture<bool> fourth = action().restartCore();
        QCOMPARE(core->count(QStringLiteral("restart")), 2);
        // A coalesced outcome counts as success, just like an applied one.
        core->heldLifecycle.takeFirst().complete(CoreLifecycleResult{CoreLifecycleOutcome::coalesced});
        QVERIFY(await(awaitShared(fourth)));
    }

    // A superseded restart returns false and leaves the status at connecting, for the operation
    // that overtook it to settle. The start time survives.
    void supersededRestartChangesNothing() {
        QVERIFY(await(setup().setRunning(true)));
        // Comparing with this snapshot plus one entry proves that no init or setupConfig followed
        // the restart.
        const auto before = core->calls;
        core->lifecycleOutcome = CoreLifecycleOutcome::superseded;
        QVERIFY(!await(awaitShared(action().restartCore())));
        QCOMPARE(status(), CoreStatus::connecting);
        QCOMPARE(core->calls, before + QStringList{QStringLiteral("restart")});
        QVERIFY(setup().startTime().has_value());
    }

    // Whichever of a start and a restart overtakes the other, the status ends connected.
    void overtakingOperationEndsTheStatus_data() {
        QTest::addColumn<bool>("restartFirst");
        QTest::newRow("start overtakes a restart") << true;
        QTest::newRow("restart overtakes a start") << false;
    }
    void overtakingOperationEndsTheStatus() {
        QFETCH(bool, restartFirst);
        core->holdLifecycle = true;
        core->initialised = true;
        std::optional<SharedFuture<bool>> restart;
        std::shared_ptr<test::Outcome<void>> start;
        if (restartFirst) {
            restart = action().restartCore();
            start = test::start<void>(action().startCore());
        } else {
            start = test::start<void>(action().startCore());
            restart = action().restartCore();
        }
        // Both requests are held side by side, so index 0 is the older operation in either row and
        // index 1 the one that overtakes it.
        QCOMPARE(core->heldLifecycle.size(), 2);
        core->heldLifecycle[0].complete(CoreLifecycleResult{CoreLifecycleOutcome::superseded});
        // The older operation's continuation runs to its end first. If it changed the status
        // wrongly, the change would already be in place when the newer one completes.
        settle();
        core->heldLifecycle[1].complete(CoreLifecycleResult{CoreLifecycleOutcome::applied});
        QVERIFY(test::waitDone(start));
        QVERIFY(spinUntil([&] { return restart->isDone(); }));
        // The restart fails only when it was the older operation: restartFirst true gives false,
        // and restartFirst false gives true.
        QCOMPARE(restart->result(), !restartFirst);
        QCOMPARE(status(), CoreStatus::connected);
    }

    void restartWhileRunningSwitchesTheListenersWithTheApply() {
        QVERIFY(await(setup().setRunning(true)));
        clock->advance(2000ms);
        QVERIFY(spinUntil([&] { return core->count(QStringLiteral("getExternalProviders")) == 1; })); // the user start's apply
        QVERIFY(spinUntil([&] { return container->read(runTimeProvider).has_value(); }));
        clock->advance(2000ms);
        // Clearing the record leaves only the calls that the restart makes, not those of the
        // user's start.
        core->calls.clear();
        QVERIFY(await(awaitShared(action().restartCore())));
        // The pattern keeps the four calls whose order matters and drops the rest, such as
        // getExternalProviders. The listeners must come after setupConfig, so that they start with
        // the applied configuration.
        QCOMPARE(core->calls.filter(QRegularExpression(QStringLiteral("^(restart|init |setupConfig|startListener)"))),
                 (QStringList{QStringLiteral("restart"), QStringLiteral("init 0"), QStringLiteral("setupConfig"),
                              QStringLiteral("startListener")}));
        QCOMPARE(container->read(runTimeProvider), std::optional<qint64>(2000));
        QVERIFY(!globalState().startupStatusPending);
    }

    // With nothing running, the restart sends the configuration once, but starts no listeners and
    // sets no run time.
    void restartWhileStoppedOnlyReapplies() {
        QVERIFY(await(awaitShared(action().restartCore())));
        QCOMPARE(core->count(QStringLiteral("setupConfig")), 1);
        QCOMPARE(core->count(QStringLiteral("startListener")), 0);
        QCOMPARE(container->read(runTimeProvider), std::nullopt);
    }

    void failedRestartDisconnectsEveryCallerAndFreesTheSlot() {
        core->holdLifecycle = true;
        SharedFuture<bool> first = action().restartCore();
        SharedFuture<bool> second = action().restartCore();
        // One held request stands for both callers, so this single failure has to reach both
        // futures.
        core->heldLifecycle.takeFirst().fail(std::make_exception_ptr(AppException(QStringLiteral("core would not start"))));
        QVERIFY(spinUntil([&] { return second.isDone(); }));
        QVERIFY(first.hasError() && second.hasError());
        QCOMPARE(status(), CoreStatus::disconnected);
        // With holding off, the fake answers by itself. The retry succeeds only if the failed
        // restart no longer occupies the shared slot.
        core->holdLifecycle = false;
        QVERIFY(await(awaitShared(action().restartCore())));
        QCOMPARE(status(), CoreStatus::connected);
    }

    // ---- start-up ----

    void startCoreInitialisesBeforeConnected() {
        // Filled at the moment the status turns connected, so the comparison below proves that
        // init was already sent by then.
        QStringList callsWhenConnected;
        auto subscription = container->listen(coreStatusProvider, [&](const CoreStatus *, const CoreStatus &next) {
            if (next == CoreStatus::connected)
                callsWhenConnected = core->calls;
        });
        // The seed was connected, so the status is lowered first to start from a core that is
        // down.
        container->notifier(coreStatusProvider).setValue(CoreStatus::disconnected);
        await(action().startCore());
        QCOMPARE(status(), CoreStatus::connected);
        QCOMPARE(callsWhenConnected, (QStringList{QStringLiteral("start"), QStringLiteral("isInit"), QStringLiteral("init 0")}));

        // startCore does not pass the failure on to its caller: the await returns normally, and
        // the failure appears as the disconnected status and an error notice.
        core->lifecycleFailure = QStringLiteral("no core executable");
        await(action().startCore());
        QCOMPARE(status(), CoreStatus::disconnected);
        QVERIFY2(notices->notices.last().first.contains(QStringLiteral("no core executable")),
                 qPrintable(notices->notices.last().first));
        QCOMPARE(notices->notices.last().second, MessageLevel::error);
    }

    // ---- core manager ----

    void crashIsActedOnOnlyWhileConnected_data() {
        QTest::addColumn<CoreStatus>("before");
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<CoreStatus>("after");
        QTest::addColumn<int>("shown");
        QTest::newRow("connected, in front") << CoreStatus::connected << true << CoreStatus::disconnected << 1;
        QTest::newRow("connected, behind") << CoreStatus::connected << false << CoreStatus::disconnected << 0;
        QTest::newRow("connecting") << CoreStatus::connecting << true << CoreStatus::connecting << 0;
        QTest::newRow("disconnected") << CoreStatus::disconnected << true << CoreStatus::disconnected << 0;
    }
    // A crash lowers the status only from connected, and the notice also needs the app in front:
    // connected but behind gives disconnected with 0 notices.
    void crashIsActedOnOnlyWhileConnected() {
        QFETCH(CoreStatus, before);
        QFETCH(bool, foreground);
        QFETCH(CoreStatus, after);
        QFETCH(int, shown);
        CoreManager manager(*container, *events, [foreground] { return foreground; });
        container->notifier(coreStatusProvider).setValue(before);
        events->sendEvent(CoreEvent{CoreEventType::crash, Json("core done")});
        settle();
        QCOMPARE(status(), after);
        QCOMPARE(notifications(), shown);
        // A crash does not restart the core by itself.
        QCOMPARE(core->count(QStringLiteral("restart")), 0);
    }

    // Ten error lines fall at 0 to 900 ms. The first is shown at once and the other nine are
    // dropped as notices, yet every line is stored: 10 errors and 1 info make 11.
    void errorLinesShowOneNoticePerWindow() {
        CoreManager manager(*container, *events, [] { return true; });
        for (int i = 0; i < 10; ++i) {
            manager.listener().onLog(Log{LogLevel::error, QStringLiteral("dial failed %1").arg(i)});
            clock->advance(100ms);
        }
        manager.listener().onLog(Log{LogLevel::info, QStringLiteral("fine")});
        QCOMPARE(container->read(logsProvider).size(), 11);
        QCOMPARE(notifications(), 1);
        QCOMPARE(notices->notices.first().first, QStringLiteral("dial failed 0"));
        // This moves the clock from 1000 to 3000 ms, past the window opened at 0, so the next
        // error is shown again.
        clock->advance(2000ms);
        manager.listener().onLog(Log{LogLevel::error, QStringLiteral("dial failed again")});
        QCOMPARE(notifications(), 2);
    }

    void delayBurstRefreshesTheGroupsOnce() {
        CoreManager manager(*container, *events, [] { return true; });
        for (int i = 0; i < 3; ++i) {
            manager.listener().onDelay(Delay{QStringLiteral("Up"), QStringLiteral("http://t"), 10 + i});
            // The new delay is readable right away, under its test address and then the proxy
            // name; only the group refresh is put off.
            QCOMPARE(container->read(delayDataSourceProvider).value(QStringLiteral("http://t")).value(QStringLiteral("Up")),
                     qint64(10 + i));
            clock->advance(1000ms);
        }
        // The last delay came at 2 s: the refresh is asked for at 7 s and runs 600 ms later.
        clock->advance(3999ms);
        // The loop left the clock at 3000 ms, so it now stands at 6999, one millisecond short of
        // five seconds after the last delay.
        settle();
        QCOMPARE(core->count(QStringLiteral("getProxiesGroups")), 0);
        clock->advance(1ms);
        // A separate step, so that the 600 ms are counted from the request made at 7000 ms.
        clock->advance(600ms);
        QVERIFY(spinUntil([&] { return core->count(QStringLiteral("getProxiesGroups")) == 1; }));
        // A long quiet stretch shows that the two earlier delays left no refresh of their own
        // behind.
        clock->advance(10000ms);
        settle();
        QCOMPARE(core->count(QStringLiteral("getProxiesGroups")), 1);
    }

    void loadedProviderIsStored() {
        CoreManager manager(*container, *events, [] { return true; });
        // The entry has just a name, so a type of Proxy can come only from what the fake core
        // returns for it.
        container->notifier(providersProvider).setValue({ExternalProvider{.name = QStringLiteral("sub")}});
        manager.listener().onLoaded(QStringLiteral("sub"));
        QVERIFY(spinUntil([&] { return container->read(providersProvider).value(0).type == QStringLiteral("Proxy"); }));
    }

    void stateReactions() {
        // Set before the manager exists, to show that it acts on the current value when
        // constructed and not only on later changes.
        container->notifier(appSettingProvider).update([](const AppSettingProps &p) {
            return p.copyWith([](AppSettingProps &c) { c.openLogs = true; });
        });
        {
            CoreManager manager(*container, *events, [] { return true; });
            QCOMPARE(core->calls, QStringList{QStringLiteral("startLog")});
            container->notifier(appSettingProvider).update([](const AppSettingProps &p) {
                return p.copyWith([](AppSettingProps &c) { c.openLogs = false; });
            });
            QCOMPARE(core->calls.last(), QStringLiteral("stopLog"));

            // The same profile again: nothing; another one: a forced apply after the next frame.
            container->notifier(currentProfileIdProvider).setValue(std::optional<qint64>(1));
            settle();
            QCOMPARE(core->count(QStringLiteral("setupConfig")), 0);
            container->notifier(currentProfileIdProvider).setValue(std::optional<qint64>(2));
            QCOMPARE(core->count(QStringLiteral("setupConfig")), 0);
            QVERIFY(spinUntil([&] { return core->count(QStringLiteral("setupConfig")) == 1; }));
            // The forced apply reads the configuration of the newly chosen profile 2, not of
            // profile 1.
            QVERIFY(core->calls.contains(QStringLiteral("getConfig 2")));

            // Changed runtime parameters reach the core after 600 ms of quiet.
            container->notifier(patchDravoConfigProvider).update([](const PatchDravoConfig &patch) {
                return patch.copyWith([](PatchDravoConfig &c) { c.mixedPort = 7999; });
            });
            settle();
            // The fake clock has not moved, so the debounced update cannot have fired however long
            // the event loop runs.
            QVERIFY(core->updates.isEmpty());
            clock->advance(600ms);
            QVERIFY(spinUntil([&] { return core->updates.size() == 1; }));
            QCOMPARE(core->updates.first().mixedPort, 7999);
        }
        // Gone: no more listening.
        const auto before = core->calls;
        // Both triggers acted on a live manager, one with an apply and one with a disconnect. Now
        // neither may leave a trace.
        container->notifier(currentProfileIdProvider).setValue(std::optional<qint64>(1));
        events->sendEvent(CoreEvent{CoreEventType::crash, Json("core done")});
        settle();
        QCOMPARE(core->calls, before);
        QCOMPARE(status(), CoreStatus::connected);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(CoreActionTest)
#include "core_action_test.moc"
