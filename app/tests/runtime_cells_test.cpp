/*
 * Exercises the app's state cells inside a real Container, with time, the core, the IP lookup and
 * the save dialog replaced by fakes. A test typically seeds a container from an AppState, changes
 * a cell through its notifier, then reads the cell back or counts what a listener heard. Time
 * moves only when a test advances the shared fake clock, so timers are checked to the millisecond;
 * settle follows where a coroutine has to go on before the result is read. Clock, lookup and
 * dialog are installed globally, which is why cleanup removes them after each test.
 */
#include "console_capture.h"
#include "task_test_support.h"

#include "common/app_path.h"
#include "profile_and_network/background_tasks.h"
#include "common/shared_future.h"
#include "providers/state/cell_index.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Counts the notified changes of one cell.
template <typename V>
struct Changes {
    int count = 0;
    std::optional<V> last;
    // The callback keeps a pointer to this object. Tests declare the counter before the
    // subscription, so that the subscription is destroyed first.
    auto callback() {
        return [this](const V *, const V &next) {
            ++count;
            last = next;
        };
    }
};

// Answers at once with fixed values; the provider list and its failure are the two things a test
// can set.
class FakeCore : public CoreHandler {
public:
    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<Json> getConfig(qint64) override { co_return Json::object(); }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override {
        // Thrown inside a coroutine, so the failure reaches the caller when the task is awaited.
        if (failure)
            throw AppException(*failure);
        co_return providers;
    }
    QList<ExternalProvider> providers;
    std::optional<QString> failure;
};

ExternalProvider provider(const QString &name, qint64 count = 0) {
    return ExternalProvider{.name = name, .type = QStringLiteral("Proxy"), .count = count};
}

// A public-IP lookup the test answers by hand.
struct ManualIpChecker {
    // One entry per lookup, in call order. The copy kept here shares its state with the one being
    // awaited, so completing pending[0] lets the first lookup go on.
    QList<SharedFuture<Result<IpInfo>>> pending;
    QList<CancelToken> tokens;
    // The function returned holds a pointer to this object, so the object has to outlive the calls
    // made to it. Each lookup records its future and token before it first waits, so a test sees
    // both as soon as the lookup has begun.
    IpChecker checker() {
        return [this](CancelToken token) -> QCoro::Task<Result<IpInfo>> {
            SharedFuture<Result<IpInfo>> answer;
            pending.append(answer);
            tokens.append(token);
            // Like the real lookups, a cancelled check answers at once.
            const CancelToken::Registration cancelled = token.onCancel(
                [answer]() mutable { answer.complete(Result<IpInfo>::error(QStringLiteral("cancelled"))); });
            // Waits here until the test answers or the token is cancelled. The registration is a
            // local of the coroutine and so stays in force while it waits.
            Result<IpInfo> result = co_await answer;
            co_return result;
        };
    }
};

const IpInfo someIp{.ip = QStringLiteral("203.0.113.7"), .countryCode = QStringLiteral("NL")};

} // namespace

class RuntimeCellsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _home;
    QTemporaryDir _temp;
    FakeClock _clock;

    std::unique_ptr<Container> makeContainer(AppState state = {}) { return createAppContainer(state, Config{}); }

private Q_SLOTS:
    void initTestCase() {
        const QString home = _home.path();
        const QString temporary = _temp.path();
        // The lambdas keep copies of the paths because they can be called after this function has
        // returned.
        setDirectoryQueries({[home] { return home; }, [temporary] { return temporary; }, {}, {}});
    }
    void init() { setAppClock(&_clock); }
    // settle runs first, while the fake clock and hooks are still in place, so that work left over
    // from the test does not meet the real ones. The hooks have to go because they can refer to
    // locals of the finished test.
    void cleanup() {
        settle();
        setAppClock(nullptr);
        setIpChecker({});
        setLogSaveDialog({});
    }

    void boundedListsKeepTheNewestEntries() {
        auto container = makeContainer();
        Changes<FixedList<Log>> logChanges;
        auto sub = container->listen(logsProvider, logChanges.callback());
        // One more than the limit of 5000: the entry with payload 1 falls out and 2 becomes the
        // oldest.
        for (int i = 1; i <= 5001; ++i)
            container->notifier(logsProvider).add(Log{.payload = QString::number(i)});
        const auto &logs = container->read(logsProvider).list();
        QCOMPARE(logs.size(), 5000);
        QCOMPARE(logs.first().payload, QStringLiteral("2"));
        QCOMPARE(logs.last().payload, QStringLiteral("5001"));
        QCOMPARE(logChanges.count, 5001); // every append notifies
        // A copy of the list shares its storage, and adding does not part the two. Clearing does,
        // as the next test shows.
        const FixedList<Log> held = container->read(logsProvider);
        container->notifier(logsProvider).add(Log{.payload = QStringLiteral("more")});
        QVERIFY(container->read(logsProvider).sameStorage(held)); // appended in place, not copied

        for (int i = 1; i <= 2001; ++i)
            container->notifier(requestsProvider).addRequest(TrackerInfo{.id = QString::number(i)});
        QCOMPARE(container->read(requestsProvider).size(), 2000);
        QCOMPARE(container->read(requestsProvider).list().first().id, QStringLiteral("2"));

        for (int i = 1; i <= 31; ++i)
            container->notifier(trafficsProvider).add(Traffic{.up = double(i)});
        QCOMPARE(container->read(trafficsProvider).size(), 30);
        QCOMPARE(container->read(trafficsProvider).list().first().up, 2.0);
    }

    void clearedTrafficsKeepTheirCapacityAndLeaveOldValuesAlone() {
        auto container = makeContainer();
        auto &traffics = container->notifier(trafficsProvider);
        for (int i = 0; i < 5; ++i)
            traffics.add(Traffic{.up = double(i)});
        // This copy shares storage with the cell until clear, which has to give the cell new
        // storage instead of emptying the shared one.
        const FixedList<Traffic> before = container->read(trafficsProvider);
        traffics.clear();
        QVERIFY(container->read(trafficsProvider).isEmpty());
        QCOMPARE(before.size(), 5); // a view still holding the old list keeps its entries
        traffics.add(Traffic{.up = 1});
        QCOMPARE(container->read(trafficsProvider).size(), 1);
        // With the entry added above this makes 41, of which 30 stay: clear did not lose the
        // limit.
        for (int i = 0; i < 40; ++i)
            traffics.add(Traffic{.up = double(i)});
        QCOMPARE(container->read(trafficsProvider).size(), 30);
        QCOMPARE(container->read(trafficsProvider).maxLength(), 30);
    }

    void providersReplaceOnlyKnownNames() {
        auto container = makeContainer(AppState{.providers = {provider("a"), provider("b")}});
        Changes<QList<ExternalProvider>> changes;
        auto sub = container->listen(providersProvider, changes.callback());
        auto &providers = container->notifier(providersProvider);
        // Three calls that must not notify: no provider, a name not in the list, which is not
        // appended, and a provider equal to the held one.
        providers.setProvider(std::nullopt);
        providers.setProvider(provider("unknown", 3));
        providers.setProvider(provider("b")); // equal to what is held
        QCOMPARE(changes.count, 0);
        providers.setProvider(provider("b", 7));
        QCOMPARE(changes.count, 1);
        QCOMPARE(container->read(providersProvider), (QList<ExternalProvider>{provider("a"), provider("b", 7)}));
    }

    void syncProvidersTakesTheCoresListAndKeepsItOnFailure() {
        // Declared before the container, which is seeded with a pointer to it, so that the core is
        // destroyed last. makeContainer has no way to pass a core, hence the seeds are put
        // together by hand.
        FakeCore core;
        core.providers = {provider("x", 1)};
        std::vector<Seed> seeds = buildAppStateOverrides(AppState{.providers = {provider("old")}});
        seeds.push_back(coreHandlerProvider.seed(&core));
        Container container(std::move(seeds));
        runTask(container.notifier(providersProvider).syncProviders());
        QCOMPARE(container.read(providersProvider), (QList<ExternalProvider>{provider("x", 1)}));

        // The exception has to reach the caller and leave the last good list in place.
        core.failure = QStringLiteral("core gone");
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(container.notifier(providersProvider).syncProviders()));
        QCOMPARE(container.read(providersProvider), (QList<ExternalProvider>{provider("x", 1)}));
    }

    void setDelayStoresOnlyChanges() {
        auto container = makeContainer();
        Changes<DelayMap> changes;
        auto sub = container->listen(delayDataSourceProvider, changes.callback());
        auto &delays = container->notifier(delayDataSourceProvider);
        const QString url = QStringLiteral("https://test.invalid/204");

        delays.setDelay(Delay{.name = QStringLiteral("p"), .url = url}); // absent where nothing is stored
        QCOMPARE(changes.count, 0);
        delays.setDelay(Delay{.name = QStringLiteral("p"), .url = url, .value = 120});
        QCOMPARE(changes.count, 1);
        QCOMPARE(container->read(delayDataSourceProvider).value(url).value(QStringLiteral("p")), 120);
        delays.setDelay(Delay{.name = QStringLiteral("p"), .url = url, .value = 120});
        QCOMPARE(changes.count, 1);
        // -1 is stored like a delay; an absent value is what removes an entry.
        delays.setDelay(Delay{.name = QStringLiteral("q"), .url = url, .value = -1});
        QCOMPARE(container->read(delayDataSourceProvider).value(url).size(), 2);
        delays.setDelay(Delay{.name = QStringLiteral("p"), .url = url}); // back to untested
        // The three changes are 120 for p, -1 for q and the removal of p; the call without a value
        // at the start and the repeated 120 were silent.
        QCOMPARE(changes.count, 3);
        QVERIFY(!container->read(delayDataSourceProvider).value(url).contains(QStringLiteral("p")));
    }

    void pendingDelayTestsCountOverlappingUsers() {
        auto container = makeContainer();
        Changes<OrderedSet<QString>> changes;
        auto sub = container->listen(pendingDelayTestsProvider, changes.callback());
        auto &pending = container->notifier(pendingDelayTestsProvider);
        const QString a = QStringLiteral("a"), b = QStringLiteral("b");

        // Each key is counted: after two calls a and b stand at 2, but the set changed once. The
        // first release of a leaves 1 and changes nothing, the second brings it to 0 and takes it
        // out.
        pending.acquire({a, b});
        pending.acquire({a, b});
        QCOMPARE(changes.count, 1); // the second acquire made no key pending
        pending.release({a});
        QCOMPARE(container->read(pendingDelayTestsProvider), (OrderedSet<QString>{a, b}));
        pending.release({QStringLiteral("never")});
        QCOMPARE(changes.count, 1);
        pending.release({a});
        QCOMPARE(container->read(pendingDelayTestsProvider), (OrderedSet<QString>{b}));
        // clear drops b although it is still held twice. That is the third change, and clearing an
        // empty set is silent.
        pending.clear();
        QVERIFY(container->read(pendingDelayTestsProvider).isEmpty());
        pending.clear();
        QCOMPARE(changes.count, 3);
    }

    void loadingStaysVisibleForOneSecond() {
        auto container = makeContainer();
        auto &loading = container->notifier(loadingProvider(LoadingTag::profiles));
        auto flag = [&] { return container->read(loadingProvider(LoadingTag::profiles)); };

        loading.start();
        _clock.advance(200ms);
        // stop returns without waiting for the rest of the second; the flag falls later by a
        // timer. Started at 0 and stopped at 200 ms, it is still up at 999 ms and down at 1000 ms.
        runTask(loading.stop());
        QVERIFY(flag());
        _clock.advance(799ms);
        QVERIFY(flag());
        _clock.advance(1ms);
        QVERIFY(!flag());

        // A start inside the remaining time is not cut short by the earlier stop's timer.
        loading.start();
        // Counted from this start: the stop at 100 ms sets a timer for 1000 ms, the new start
        // comes at 600 ms, and at 1600 ms the flag must still be up because that run has not been
        // stopped.
        _clock.advance(100ms);
        runTask(loading.stop());
        _clock.advance(500ms);
        loading.start();
        _clock.advance(1000ms);
        QVERIFY(flag());

        // Another tag is another flag; a stop without a start clears at once.
        auto &proxies = container->notifier(loadingProvider(LoadingTag::proxies));
        // Sets the flag without start, so there is no start time from which a remaining second
        // could be reckoned.
        proxies.setValue(true);
        runTask(proxies.stop());
        QVERIFY(!container->read(loadingProvider(LoadingTag::proxies)));
        QVERIFY(flag());
    }

    void overlappingRunsOfOneTagKeepTheFlagUntilBothEnded() {
        auto container = makeContainer();
        auto &loading = container->notifier(loadingProvider(LoadingTag::profiles));
        loading.start();
        loading.start();
        // Moves past the minimum second so that only the number of open runs matters: the first
        // stop leaves one, the second none.
        _clock.advance(2000ms);
        runTask(loading.stop());
        QVERIFY(container->read(loadingProvider(LoadingTag::profiles)));
        runTask(loading.stop());
        QVERIFY(!container->read(loadingProvider(LoadingTag::profiles)));
    }

    void networkCheckIsDebouncedAndNeedsStartUp() {
        ManualIpChecker ip;
        setIpChecker(ip.checker());
        auto container = makeContainer();
        auto &detection = container->notifier(networkDetectionProvider);
        QCOMPARE(container->read(networkDetectionProvider), NetworkDetectionState{.isLoading = true});

        // The debounce passes, but initProvider is still false, so the check is dropped and not
        // kept for later.
        detection.startCheck();
        _clock.advance(300ms);
        settle();
        QCOMPARE(ip.pending.size(), 0); // start-up has not finished

        container->notifier(initProvider).setValue(true);
        // Calls at 0, 100 and 200 ms each restart the 300 ms wait, so the one lookup is due at 500
        // ms. The loop ends at 300 ms; 199 ms more finds nothing, and the last millisecond starts
        // it.
        for (int i = 0; i < 3; ++i) {
            detection.startCheck();
            _clock.advance(100ms);
        }
        settle();
        QCOMPARE(ip.pending.size(), 0);
        _clock.advance(199ms);
        settle();
        QCOMPARE(ip.pending.size(), 0);
        _clock.advance(1ms);
        settle();
        QCOMPARE(ip.pending.size(), 1);

        ip.pending[0].complete(Result<IpInfo>::success(someIp));
        settle();
        QCOMPARE(container->read(networkDetectionProvider), (NetworkDetectionState{.isLoading = false, .ipInfo = someIp}));

        // Stopped now and at the previous check, with an address shown: nothing to check.
        detection.startCheck();
        _clock.advance(300ms);
        settle();
        QCOMPARE(ip.pending.size(), 1);
        // Running: the check runs again.
        container->notifier(runTimeProvider).setValue(5);
        detection.startCheck();
        _clock.advance(300ms);
        settle();
        QCOMPARE(ip.pending.size(), 2);
    }

    void failedCheckKeepsLoadingForTwoSecondsUnlessANewCheckStarts() {
        ManualIpChecker ip;
        setIpChecker(ip.checker());
        auto container = makeContainer(AppState{.isInit = true});
        auto &detection = container->notifier(networkDetectionProvider);
        auto check = [&] {
            detection.startCheck();
            _clock.advance(300ms);
            settle();
        };

        check();
        ip.pending.last().complete(Result<IpInfo>{}); // a success without data
        settle();
        _clock.advance(1999ms);
        QVERIFY(container->read(networkDetectionProvider).isLoading);
        _clock.advance(1ms);
        QCOMPARE(container->read(networkDetectionProvider), NetworkDetectionState{.isLoading = false});

        // A failure, then a new check inside the two seconds: the old display never fires.
        check();
        ip.pending.last().complete(Result<IpInfo>::error(QStringLiteral("down")));
        settle();
        // The new check begins 1000 ms after the failure and its lookup 300 ms later. Another 1700
        // ms makes 3000, well past the 2000 at which the old timer would have ended loading; the
        // third lookup is still unanswered, so the state has to be loading.
        _clock.advance(1000ms);
        check();
        QVERIFY(ip.tokens.size() == 3);
        _clock.advance(1700ms);
        QCOMPARE(container->read(networkDetectionProvider), NetworkDetectionState{.isLoading = true});
    }

    void anOvertakenCheckChangesNothing() {
        ManualIpChecker ip;
        setIpChecker(ip.checker());
        auto container = makeContainer(AppState{.isInit = true, .runTime = 1});
        auto &detection = container->notifier(networkDetectionProvider);
        detection.startCheck();
        _clock.advance(300ms);
        settle();
        detection.startCheck();
        _clock.advance(300ms);
        settle();
        QCOMPARE(ip.pending.size(), 2);
        QVERIFY(ip.tokens[0].isCancelled()); // the newer check aborted the older lookup
        QVERIFY(!ip.tokens[1].isCancelled());

        // The older lookup already ended as cancelled, and a late success for it must not show
        // either. Loading stays on for the newer one.
        ip.pending[0].complete(Result<IpInfo>::success(someIp));
        settle();
        QCOMPARE(container->read(networkDetectionProvider), NetworkDetectionState{.isLoading = true});
        ip.pending[1].complete(Result<IpInfo>::success(someIp));
        settle();
        QCOMPARE(container->read(networkDetectionProvider).ipInfo, std::optional<IpInfo>(someIp));
    }

    void checkIpNumCounts() {
        auto container = makeContainer(AppState{.checkIpNum = 4});
        container->notifier(checkIpNumProvider).add();
        QCOMPARE(container->read(checkIpNumProvider), 5);
    }

    void updatingMarksCountTokensAndEndWithTheCore() {
        auto container = makeContainer(AppState{.coreStatus = CoreStatus::connected});
        auto &keys = container->notifier(updatingKeysProvider);
        const QString profile = QStringLiteral("profile_1"), geo = QStringLiteral("geo_resource_MMDB");

        auto isUpdating = container->listen(isUpdatingProvider(profile), [](const bool *, const bool &) {});
        // Each start gives a token, and a key counts as updating until all its tokens are stopped.
        // Stopping the first therefore leaves the mark of the second.
        const int first = keys.start(profile, UpdatingScope::core);
        const int second = keys.start(profile, UpdatingScope::core);
        QCOMPARE(first, 1);
        QCOMPARE(second, 2);
        keys.stop(profile, first);
        QVERIFY(isUpdating.read());
        keys.stop(profile, second);
        QVERIFY(!isUpdating.read());
        keys.stop(profile, second); // already gone: nothing

        keys.start(profile, UpdatingScope::core);
        keys.start(geo); // local by default
        // A disconnected core ends the marks of core scope; geo is local and stays. stopKeys then
        // works by name, without tokens, and skips unknown names.
        container->notifier(coreStatusProvider).setValue(CoreStatus::disconnected);
        QCOMPARE(container->read(updatingKeysProvider), OrderedSet<QString>{geo});
        keys.stopKeys({geo, QStringLiteral("unknown")});
        QVERIFY(container->read(updatingKeysProvider).isEmpty());
    }

    void isUpdatingNotifiesOnlyForItsKey() {
        auto container = makeContainer();
        Changes<bool> mine;
        auto sub = container->listen(isUpdatingProvider(QStringLiteral("mine")), mine.callback());
        auto &keys = container->notifier(updatingKeysProvider);
        const int other = keys.start(QStringLiteral("other"));
        // Start and stop both change the set of keys, yet the value for mine stays false and its
        // listener is not called.
        keys.stop(QStringLiteral("other"), other);
        QCOMPARE(mine.count, 0);
        keys.start(QStringLiteral("mine"));
        QCOMPARE(mine.count, 1);
        QCOMPARE(mine.last, std::optional<bool>(true));
    }

    void staleCoreMarksAreSweptAfterThreeMinutes() {
        ConsoleCapture console;
        auto container = makeContainer(AppState{.coreStatus = CoreStatus::connected});
        // Reading creates the cell, and without it nothing would sweep.
        container->read(updatingActionProvider); // the core manager starts it
        auto &keys = container->notifier(updatingKeysProvider);
        keys.start(QStringLiteral("provider_a"), UpdatingScope::core);
        keys.start(QStringLiteral("local"), UpdatingScope::local);

        // The sweeps come every 30 s. At 150 s the mark is not old enough; the sweep at 180 s
        // drops it, while the local mark, just as old, is left alone.
        _clock.advance(150s); // five sweeps
        QVERIFY(container->read(updatingKeysProvider).contains(QStringLiteral("provider_a")));
        _clock.advance(30s);
        QCOMPARE(container->read(updatingKeysProvider), OrderedSet<QString>{QStringLiteral("local")});
        QVERIFY(console.contains(QStringLiteral("discard stale updating state: provider_a")));

        // With no mark left, the sweep timer goes away.
        keys.stopKeys({QStringLiteral("local")});
        QCOMPARE(_clock.pendingTimers(), std::size_t(0));
    }

    void viewModeFollowsTheWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<ViewMode>("mode");
        // 600 and 840 still belong to the smaller mode. Comparisons with NaN are false, so that
        // width passes both limits and ends up as desktop.
        QTest::newRow("600") << 600.0 << ViewMode::mobile;
        QTest::newRow("600.5") << 600.5 << ViewMode::laptop;
        QTest::newRow("840") << 840.0 << ViewMode::laptop;
        QTest::newRow("841") << 841.0 << ViewMode::desktop;
        QTest::newRow("nan") << std::nan("") << ViewMode::desktop;
    }
    void viewModeFollowsTheWidth() {
        QFETCH(double, width);
        QFETCH(ViewMode, mode);
        auto container = makeContainer(AppState{.viewSize = QSizeF(width, 300)});
        QCOMPARE(container->read(viewModeProvider), mode);
        QCOMPARE(container->read(isMobileViewProvider), mode == ViewMode::mobile);
    }

    void aNewSizeInTheSameModeDoesNotReachModeWatchers() {
        auto container = makeContainer(AppState{.viewSize = QSizeF(1000, 700)});
        Changes<ViewMode> mode;
        Changes<double> height;
        auto modeSub = container->listen(viewModeProvider, mode.callback());
        auto heightSub = container->listen(viewHeightProvider, height.callback());
        // 1000 and 1200 are both desktop, so only the height, 700 to 800, notifies. The next size
        // keeps the height and changes the mode.
        container->notifier(viewSizeProvider).setValue(QSizeF(1200, 800));
        QCOMPARE(mode.count, 0);
        QCOMPARE(height.count, 1);
        container->notifier(viewSizeProvider).setValue(QSizeF(500, 800));
        QCOMPARE(mode.last, std::optional<ViewMode>(ViewMode::mobile));
    }

    void runtimeSeedsStartEveryCellFromTheRecord() {
        const AppState state{
            .isInit = true, .pageLabel = PageLabel::logs, .sortNum = 3, .sideWidth = 12.5,
            .checkIpNum = 9, .brightness = Brightness::dark, .runTime = 42, .localIp = QStringLiteral("10.0.0.2"),
            .version = 14, .totalTraffic = Traffic{.up = 1, .down = 2},
            .authorizedTunEnable = TunAuthorizationState::authorized, .coreStatus = CoreStatus::disconnected};
        // Pins the number of seeds, so adding or removing a seeded cell has to change this number
        // too.
        QCOMPARE(buildAppStateOverrides(state).size(), std::size_t(21));
        auto container = makeContainer(state);
        QCOMPARE(container->read(initProvider), true);
        QCOMPARE(container->read(currentPageLabelProvider), PageLabel::logs);
        QCOMPARE(container->read(sortNumProvider), 3);
        QCOMPARE(container->read(sideWidthProvider), 12.5);
        QCOMPARE(container->read(checkIpNumProvider), 9);
        QCOMPARE(container->read(systemBrightnessProvider), Brightness::dark);
        QCOMPARE(container->read(runTimeProvider), std::optional<qint64>(42));
        QCOMPARE(container->read(localIpProvider), std::optional<QString>(QStringLiteral("10.0.0.2")));
        QCOMPARE(container->read(versionProvider), 14);
        QCOMPARE(container->read(totalTrafficProvider), (Traffic{.up = 1, .down = 2}));
        QCOMPARE(container->read(authorizedTunEnableProvider), TunAuthorizationState::authorized);
        QCOMPARE(container->read(coreStatusProvider), CoreStatus::disconnected);
        QCOMPARE(container->read(logsProvider).maxLength(), 5000);
        QCOMPARE(container->read(requestsProvider).maxLength(), 2000);
        container->notifier(currentPageLabelProvider).toProfiles();
        QCOMPARE(container->read(currentPageLabelProvider), PageLabel::profiles);
        // Unseeded cells start from their builds.
        QCOMPARE(container->read(locationPermissionsProvider), WifiSsidPermission::denied);
        QCOMPARE(container->read(queryProvider(QueryTag::proxies)), QString());
    }

    void exportLogsHandsAPrivateFileToTheDialog() {
        auto container = makeContainer();
        container->notifier(logsProvider).add(Log{.payload = QStringLiteral("first")});
        container->notifier(logsProvider).add(Log{.payload = QStringLiteral("second")});
        QString seenName, seenPath, seenText;
        QFile::Permissions seenPermissions;
        std::optional<QString> answer = QStringLiteral("/chosen/Kyv.log");
        // Reads the file and its permissions inside the dialog, because exportLogs deletes the
        // file once the dialog has answered. Locals are captured by reference, so resetting answer
        // below changes the reply of the same dialog.
        setLogSaveDialog([&](QString fileName, QString path) -> QCoro::Task<std::optional<QString>> {
            seenName = fileName;
            seenPath = path;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                seenText = QString::fromUtf8(file.readAll());
            seenPermissions = QFileInfo(path).permissions();
            co_return answer;
        });

        QVERIFY(runTask(container->notifier(logsProvider).exportLogs()));
        QCOMPARE(seenText, encodeLogs(container->read(logsProvider).list()));
        QCOMPARE(seenName, appPath().logFileName());
        QVERIFY(seenPath.startsWith(appPath().privateDirPath()));
        // Neither group nor others may read or write the file while it holds the log.
        QCOMPARE(seenPermissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(!QFile::exists(seenPath));

        answer.reset();
        QVERIFY(!runTask(container->notifier(logsProvider).exportLogs()));

        setLogSaveDialog([&](QString, QString path) -> QCoro::Task<std::optional<QString>> {
            seenPath = path;
            throw AppException(QStringLiteral("dialog failed"));
            // Never reached, but the co_return makes this lambda a coroutine; without it the
            // exception would leave the call itself instead of the task.
            co_return std::nullopt;
        });
        QVERIFY_THROWS_EXCEPTION(AppException, runTask(container->notifier(logsProvider).exportLogs()));
        // The file goes even when the dialog throws, and exporting leaves the log entries in the
        // cell.
        QVERIFY(!QFile::exists(seenPath));
        QCOMPARE(container->read(logsProvider).size(), 2);
    }
};

QTEST_GUILESS_MAIN(RuntimeCellsTest)
#include "runtime_cells_test.moc"
