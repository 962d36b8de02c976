/*
 * Tests the proxy actions: refreshing groups, picking a proxy, updating providers and measuring
 * delays. A container is wired to a temporary database and to a scripted core, whose answers the
 * test sets beforehand or holds back behind shared futures. Time comes from a fake clock, so
 * debounces and retries run only when a test advances it. The tests start an action, release
 * answers in a chosen order and then check the cells, the calls the core recorded, the notices and
 * the console output. init() and cleanup() rebuild all of this around each test.
 */
#include "console_capture.h"
#include "task_test_support.h"
#include "state_test_support.h"

#include "common/clock.h"
#include "core/core_method.h"
#include "l10n/app_localizations.h"
#include "providers/state/cell_index.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The type defaults to a plain proxy type, since the tests identify entries by name.
Proxy entry(const QString &name, const QString &type = QStringLiteral("Shadowsocks")) {
    return Proxy{.name = name, .type = type};
}

// Builds a selector group whose members are given by name. Leaving out the current selection or
// the test URL gives a group without one, which the delay tests use to reach the fallbacks.
Group group(const QString &name, QList<QString> members, std::optional<QString> now = std::nullopt,
            std::optional<QString> testUrl = std::nullopt) {
    Group g;
    g.name = name;
    g.type = GroupType::Selector;
    for (const QString &m : members)
        g.all.append(entry(m));
    g.now = std::move(now);
    g.testUrl = std::move(testUrl);
    return g;
}

// The core controller of the tests: groups and answers set by the test; delay requests stay in
// flight until the test answers them.
class ProxiesFakeCore : public CoreHandler {
public:
    QCoro::Task<bool> isInit() override { co_return true; }
    QCoro::Task<bool> startListener() override { co_return true; }
    QCoro::Task<bool> stopListener() override { co_return true; }
    QCoro::Task<Json> getConfig(qint64) override { co_return Json::object(); }
    QCoro::Task<QList<ExternalProvider>> getExternalProviders() override { co_return QList<ExternalProvider>{}; }

    // ---- groups ----
    QList<QList<Group>> groupAnswers; // one per call; the last repeats; a "fail" entry name throws
    // Clock reading at each call, from which the tests check both the number of attempts and the
    // pauses between them.
    QList<std::chrono::milliseconds> groupCallTimes;
    OrderedMap<QString, QString> lastSelectedMap;
    QString lastDefaultTestUrl;
    // Borrowed, not owned. It must be set before the first group request, because that request
    // reads it without a null check; init() does so.
    Clock *clock = nullptr;
    QList<SharedFuture<>> groupGates; // one per call while there are any: the answer waits for it
    QCoro::Task<QList<Group>> getProxiesGroups(ProxiesSortType, DelayMap, OrderedMap<QString, QString> selectedMap,
                                               QString defaultTestUrl) override {
        groupCallTimes << clock->elapsed();
        lastSelectedMap = selectedMap;
        lastDefaultTestUrl = defaultTestUrl;
        // The answer is chosen before any waiting, so answers belong to requests in the order they
        // were made, even when the gates open in another order.
        const QList<Group> answer = groupAnswers.isEmpty() ? QList<Group>{}
                                    : groupAnswers.size() > 1 ? groupAnswers.takeFirst()
                                                              : groupAnswers.first();
        if (!groupGates.isEmpty()) {
            // The gate is taken off the list before the wait, so a second request made meanwhile
            // gets the next gate instead of sharing this one.
            SharedFuture<> gate = groupGates.takeFirst();
            co_await gate;
        }
        // The failure is thrown after the gate, so a failing answer can be delayed like any other.
        if (!answer.isEmpty() && answer.first().name == QStringLiteral("fail"))
            throw CoreMethodException(QStringLiteral("timeout"), QStringLiteral("no answer"));
        co_return answer;
    }

    // ---- selection ----
    QList<ChangeProxyParams> changes;
    QString refusal;   // a non-empty answer refuses the change
    // Affects closeConnections() alone; resetConnections() succeeds regardless.
    bool failConnections = false;
    QStringList connectionCalls;
    std::optional<SharedFuture<>> changeGate; // while set, answers wait for it
    QCoro::Task<QString> changeProxy(ChangeProxyParams params) override {
        changes << params;
        // The answer is fixed when the request arrives. Changing the refusal while the request
        // waits at the gate does not alter its outcome.
        QString answer = refusal;
        if (changeGate) {
            // A local copy keeps the future alive in the coroutine even if the test replaces or
            // clears changeGate during the wait.
            SharedFuture<> gate = *changeGate;
            co_await gate;
        }
        co_return answer;
    }
    QCoro::Task<> closeConnections() override {
        // Recorded before the possible throw, so a failed attempt is visible to the test as well.
        connectionCalls << QStringLiteral("close");
        if (failConnections)
            throw CoreMethodException(QStringLiteral("internal"), QStringLiteral("cannot close"));
        co_return;
    }
    QCoro::Task<> resetConnections() override {
        connectionCalls << QStringLiteral("reset");
        co_return;
    }

    // ---- delays ----
    struct DelayCall {
        QString url;
        QString name;
        // Copies of a SharedFuture share one state: completing the copy in this list resumes the
        // request that waits on its own copy.
        SharedFuture<std::optional<Delay>> answer;
    };
    // One entry per request in the order they started. Entries are not removed when answered, so
    // an index stays valid for answer() and fail().
    QList<DelayCall> delayCalls;
    int inFlight = 0;
    int maxInFlight = 0;
    QCoro::Task<std::optional<Delay>> getDelay(QString testUrl, QString proxyName) override {
        SharedFuture<std::optional<Delay>> answer;
        delayCalls.append({testUrl, proxyName, answer});
        // Counts this request first and then raises the peak, so the peak includes the request
        // itself.
        maxInFlight = std::max(maxInFlight, ++inFlight);
        // The destructor lowers the count whether the request is answered or fails. It runs as the
        // coroutine body ends, before the caller resumes and may start the next request; otherwise
        // the peak would show one request too many.
        struct Done {
            int &count;
            ~Done() { --count; }
        } done{inFlight};
        co_return co_await answer;
    }
    void answer(int index, qint64 ms) {
        // Works on a copy because completing the answer can start the next waiting request at
        // once. That request appends to delayCalls, which may move its elements.
        DelayCall call = delayCalls.at(index);
        call.answer.complete(std::optional<Delay>(Delay{call.name, call.url, ms}));
    }
    // The code matters to the caller: "transport_error" cancels the rest of the run, while
    // "internal" is used for the failure of a single request.
    void fail(int index, const QString &code) {
        delayCalls[index].answer.fail(std::make_exception_ptr(CoreMethodException(code, QStringLiteral("lost"))));
    }
    QStringList delayNames() const {
        QStringList names;
        for (const DelayCall &call : delayCalls)
            names << call.name;
        return names;
    }

    // ---- providers ----
    QString providerAnswer;
    bool failProvider = false;
    QStringList providerCalls;
    // Runs inside the update call, so a test can look at the cells while the update is still in
    // progress.
    std::function<void()> duringProviderCall;
    QCoro::Task<QString> updateExternalProvider(QString name) override {
        // The order matters: the call is recorded, then the hook runs, then the failure is thrown,
        // so a failing update leaves a trace and still triggers the hook.
        providerCalls << QStringLiteral("update ") + name;
        if (duringProviderCall)
            duringProviderCall();
        if (failProvider)
            throw CoreMethodException(QStringLiteral("internal"), QStringLiteral("broken"));
        co_return QString(providerAnswer);
    }
    QCoro::Task<QString> sideLoadExternalProvider(QString name, QString data) override {
        providerCalls << QStringLiteral("sideLoad ") + name + QLatin1Char(' ') + data;
        co_return QString(providerAnswer);
    }
    QCoro::Task<std::optional<ExternalProvider>> getExternalProvider(QString name) override {
        providerCalls << QStringLiteral("get ") + name;
        // The count of 42 differs from the default of 0, which shows whether the stored provider
        // was replaced by this fresh one.
        co_return ExternalProvider{.name = name, .type = QStringLiteral("Proxy"), .count = 42};
    }
};

// Stored as the test URL in the settings, so it is the URL expected wherever neither the call nor
// the group names one.
const QString defaultUrl = QStringLiteral("http://default.test/");

} // namespace

class StateProxiesActionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<DbFolder> folder;
    std::unique_ptr<Database> db;
    std::unique_ptr<FlakyAccess> access;
    std::unique_ptr<ProxiesFakeCore> core;
    std::unique_ptr<Container> container;
    std::unique_ptr<NoticeRecorder> notices;

    ProxiesAction &action() { return container->notifier(proxiesActionProvider); }
    std::optional<Profile> profile() { return container->read(currentProfileProvider); }
    // Needs a current profile, since the optional is dereferenced unchecked. A group without a
    // stored selection and one with an empty selection both give an empty text.
    QString selected(const QString &groupName) { return profile()->selectedMap.value(groupName); }
    const OrderedSet<QString> &pending() { return container->read(pendingDelayTestsProvider); }
    // Delays are stored by URL and then by proxy name; the result is empty when either level has
    // no entry.
    std::optional<qint64> stored(const QString &url, const QString &name) {
        if (const auto *byName = container->read(delayDataSourceProvider).find(url))
            if (const qint64 *ms = byName->find(name))
                return *ms;
        return std::nullopt;
    }
    // Starts a task that runs on; done tells when it ended.
    template <typename T>
    std::shared_ptr<bool> start(QCoro::Task<T> &&task) {
        auto done = std::make_shared<bool>(false);
        // The task and the flag are parameters, not captures, because parameters are kept in the
        // coroutine frame while the lambda object is gone after this statement. If the task
        // throws, the flag stays false.
        [](QCoro::Task<T> t, std::shared_ptr<bool> flag) -> QCoro::Task<> {
            co_await std::move(t);
            *flag = true;
        }(std::move(task), done);
        return done;
    }

private Q_SLOTS:
    void init() {
        clock = std::make_unique<FakeClock>();
        // Installed before the container exists, so that everything created below already runs on
        // fake time.
        setAppClock(clock.get());
        core = std::make_unique<ProxiesFakeCore>();
        core->clock = clock.get();
        folder = std::make_unique<DbFolder>();
        db = folder->open();
        Profile p;
        p.id = 5;
        p.label = QStringLiteral("p");
        // The stored selection of G is A, which is what rollbacks of G return to. H, U and E have
        // no stored selection.
        p.selectedMap = {{QStringLiteral("G"), QStringLiteral("A")}};
        p.currentGroupName = QStringLiteral("G");
        await(db->restore({p}, {}, {}, {}, {}));
        access = std::make_unique<FlakyAccess>(*db);
        AppSettingProps settings;
        settings.testUrl = defaultUrl;
        // The container is seeded with plain pointers to the access object and the core, so both
        // must outlive it. The status starts as connected because delay runs are cancelled on
        // leaving that state. H reports B as selected without a stored pick, U has its own test
        // URL, and E has no selection at all.
        container = std::make_unique<Container>(std::vector<Seed>{
            dataAccessProvider.seed(access.get()), coreHandlerProvider.seed(core.get()), currentProfileIdProvider.seed(5),
            coreStatusProvider.seed(CoreStatus::connected), appSettingProvider.seed(settings),
            groupsProvider.seed(QList<Group>{
                group(QStringLiteral("G"), {"A", "B", "C"}, QStringLiteral("A")),
                group(QStringLiteral("H"), {"A", "B"}, QStringLiteral("B")),
                group(QStringLiteral("U"), {"A"}, QStringLiteral("A"), QStringLiteral("http://u.test/")),
                group(QStringLiteral("E"), {"A"})})});
        // Profiles load asynchronously, and helpers such as selected() rely on the current one
        // being there.
        QVERIFY(spinUntil([&] { return profile().has_value(); }));
        notices = std::make_unique<NoticeRecorder>();
    }
    // Tears down in reverse order: the container goes before the core, the access object and the
    // database it uses, and the global clock is unset before the fake one is destroyed.
    void cleanup() {
        notices.reset();
        container.reset();
        core.reset();
        access.reset();
        db.reset();
        folder.reset();
        setAppClock(nullptr);
        clock.reset();
    }

    // ---- groups ----

    void updateGroupsRetriesWhileTheCoreAnswersNothing() {
        ConsoleCapture console;
        const QList<Group> before = container->read(groupsProvider);
        core->groupAnswers = {{}};
        auto done = start(action().updateGroups());
        // The first request goes out as soon as the action is started, without any clock movement.
        QCOMPARE(core->groupCallTimes.size(), 1);
        // Two pauses of 200 ms lead to requests at 0, 200 and 400 ms. After the third empty answer
        // the action ends instead of waiting again.
        clock->advance(200ms);
        clock->advance(200ms);
        QVERIFY(*done);
        QCOMPARE(core->groupCallTimes, (QList<std::chrono::milliseconds>{0ms, 200ms, 400ms}));
        QVERIFY(before.size() > 0);
        QVERIFY(container->read(groupsProvider).isEmpty()); // the empty answer is stored at last
        // The request carries the selections of the current profile and the default test URL from
        // the settings.
        QCOMPARE(core->lastSelectedMap.value(QStringLiteral("G")), QStringLiteral("A"));
        QCOMPARE(core->lastDefaultTestUrl, defaultUrl);

        // A failed fetch counts as an empty answer; the next one brings the groups.
        core->groupCallTimes.clear();
        // The failing answer is used up by the first request; the second one remains and brings
        // group N, so a single pause is enough.
        core->groupAnswers = {{group(QStringLiteral("fail"), {})}, {group(QStringLiteral("N"), {"A"})}};
        done = start(action().updateGroups());
        clock->advance(200ms);
        QVERIFY(*done);
        QCOMPARE(core->groupCallTimes.size(), 2);
        QCOMPARE(container->read(groupsProvider).first().name, QStringLiteral("N"));
        QVERIFY(console.contains(QStringLiteral("updateGroups error: CoreMethodException(timeout, no answer")));
    }

    void aSupersededRefreshStoresNothing() {
        SharedFuture<> olderAnswer;
        SharedFuture<> newerAnswer;
        // Gates are handed out in call order: the older refresh waits on the first, the newer on
        // the second.
        core->groupGates = {olderAnswer, newerAnswer};
        core->groupAnswers = {{group(QStringLiteral("Old"), {"A"})}, {group(QStringLiteral("New"), {"A"})}};
        auto older = start(action().updateGroups());
        auto newer = start(action().updateGroups());
        // The newer refresh finishes first and stores its groups. The older one then also ends
        // normally, but storing its result would replace newer groups with outdated ones.
        newerAnswer.complete();
        olderAnswer.complete(); // late: dropped
        QVERIFY(*older && *newer);
        QCOMPARE(container->read(groupsProvider).first().name, QStringLiteral("New"));
    }

    void updateGroupsDebounceRunsOnceAfterQuiet() {
        core->groupAnswers = {{group(QStringLiteral("N"), {"A"})}};
        action().updateGroupsDebounce();
        clock->advance(500ms);
        // The second call restarts the 600 ms wait at 500 ms, moving the refresh from 600 to 1100
        // ms. The 599 ms below stop at 1099, past the first deadline and just short of the new
        // one.
        action().updateGroupsDebounce();
        clock->advance(599ms);
        QVERIFY(core->groupCallTimes.isEmpty());
        clock->advance(1ms);
        QCOMPARE(core->groupCallTimes.size(), 1);
    }

    // ---- selection ----

    void changeProxyStoresSendsAndResetsConnections() {
        // The counter's starting value is kept because the test checks only by how much it grows:
        // one step per accepted change.
        const int checks = container->read(checkIpNumProvider);
        runTask(action().changeProxy(QStringLiteral("G"), QStringLiteral("B")));
        QCOMPARE(selected(QStringLiteral("G")), QStringLiteral("B"));
        QCOMPARE(core->changes.size(), 1);
        QCOMPARE(core->changes.first().proxyName, QStringLiteral("B"));
        QCOMPARE(core->connectionCalls, QStringList{"close"}); // closeConnections is on by default
        QCOMPARE(container->read(checkIpNumProvider), checks + 1);
        QVERIFY(notices->notices.isEmpty());
        // The cell shows the pick at once, while the row is written later and has to be waited
        // for.
        QVERIFY(spinUntil([&] { return rowsOf(*db, QStringLiteral("SELECT selected_map FROM profiles")).join(QString()).contains(QStringLiteral("\"B\"")); }));

        // With closing off, connections are reset; a failing close keeps the change and the IP check.
        ConsoleCapture console;
        // Closing fails from here on. The core has already accepted the change by then, so it
        // stays and the failure is merely logged.
        core->failConnections = true;
        runTask(action().changeProxy(QStringLiteral("H"), QStringLiteral("A")));
        QCOMPARE(selected(QStringLiteral("H")), QStringLiteral("A"));
        QCOMPARE(container->read(checkIpNumProvider), checks + 2);
        QVERIFY(console.contains(QStringLiteral("changeProxy(H -> A) connection reset failed: ")));
        // With the setting off the action resets connections instead, which the fake core lets
        // succeed even though closing still fails.
        container->notifier(appSettingProvider).update(
            [](const AppSettingProps &s) { return s.copyWith([](AppSettingProps &p) { p.closeConnections = false; }); });
        runTask(action().changeProxy(QStringLiteral("H"), QStringLiteral("B")));
        QCOMPARE(core->connectionCalls.last(), QStringLiteral("reset"));
    }

    void aRefusedChangeRollsBack() {
        ConsoleCapture console;
        const int checks = container->read(checkIpNumProvider);
        // Any non-empty text from the core is a refusal. The pick of C is undone to A, connections
        // are left alone, no IP check is requested, and one error notice is shown.
        core->refusal = QStringLiteral("proxy C not found in group G");
        runTask(action().changeProxy(QStringLiteral("G"), QStringLiteral("C")));
        QCOMPARE(selected(QStringLiteral("G")), QStringLiteral("A"));
        QCOMPARE(container->read(checkIpNumProvider), checks);
        QVERIFY(core->connectionCalls.isEmpty());
        QCOMPARE(notices->notices.size(), 1);
        QCOMPARE(notices->notices.first().first, currentAppLocalizations().changeProxyFailedTip());
        QVERIFY(notices->notices.first().second == MessageLevel::error);
        QVERIFY(console.contains(QStringLiteral("changeProxy(G -> C) failed: proxy C not found in group G")));

        // A group without a stored selection rolls back to the empty text.
        runTask(action().changeProxy(QStringLiteral("E"), QStringLiteral("A")));
        QCOMPARE(profile()->selectedMap.find(QStringLiteral("E")) ? *profile()->selectedMap.find(QStringLiteral("E")) : QStringLiteral("<none>"),
                 QString());
    }

    void aLateRefusalLeavesANewerPickAlone() {
        SharedFuture<> gate;
        // Holds the core's reply to the first pick, so that the second pick can be made while the
        // first is still undecided.
        core->changeGate = gate;
        core->refusal = QStringLiteral("refused");
        auto first = start(action().changeProxy(QStringLiteral("G"), QStringLiteral("B")));
        // The debounced pick is stored immediately but not sent, since the clock does not move.
        // When the refusal of B arrives, the selection is already C.
        action().changeProxyDebounce(QStringLiteral("G"), QStringLiteral("C"));
        gate.complete();
        QVERIFY(*first);
        QCOMPARE(selected(QStringLiteral("G")), QStringLiteral("C")); // not rolled back over the newer pick
        // The user is still told about the refusal, even though nothing was rolled back.
        QCOMPARE(notices->notices.size(), 1);
    }

    void debouncedPicksSendTheLastAndRollBackTheBurst() {
        action().changeProxyDebounce(QStringLiteral("G"), QStringLiteral("B"));
        clock->advance(300ms);
        // This pick restarts the wait for G at 300 ms, so both groups become due at 900 ms. The
        // 599 ms below end at 899 with nothing sent.
        action().changeProxyDebounce(QStringLiteral("G"), QStringLiteral("C"));
        action().changeProxyDebounce(QStringLiteral("H"), QStringLiteral("A"));
        QCOMPARE(selected(QStringLiteral("G")), QStringLiteral("C")); // shown at once
        QCOMPARE(container->read(selectedProxyNameProvider(QStringLiteral("G"))), std::optional<QString>("C"));
        clock->advance(599ms);
        QVERIFY(core->changes.isEmpty());

        // Set before the timers fire, so both changes are refused when they are sent in the next
        // millisecond.
        core->refusal = QStringLiteral("refused");
        clock->advance(1ms);
        QCOMPARE(core->changes.size(), 2); // C in G, A in H: one each
        QCOMPARE(core->changes[0].groupName, QStringLiteral("G"));
        QCOMPARE(core->changes[0].proxyName, QStringLiteral("C"));
        QCOMPARE(core->changes[1].groupName, QStringLiteral("H"));
        // G returns to A and not to B: B was an intermediate pick of the same burst that the core
        // never received.
        QCOMPARE(selected(QStringLiteral("G")), QStringLiteral("A")); // before the burst
        QCOMPARE(selected(QStringLiteral("H")), QString());           // H had no stored selection
        QCOMPARE(notices->notices.size(), 2);

        // Each change asks for a group refresh.
        core->groupAnswers = {{group(QStringLiteral("N"), {"A"})}};
        // Both changes asked for a refresh, but the requests are debounced together, so one group
        // request follows after another 600 ms.
        clock->advance(600ms);
        QCOMPARE(core->groupCallTimes.size(), 1);

        // A later burst starts from the selection then in effect.
        core->refusal.clear();
        action().changeProxyDebounce(QStringLiteral("G"), QStringLiteral("B"));
        clock->advance(600ms);
        QCOMPARE(selected(QStringLiteral("G")), QStringLiteral("B"));
    }

    void currentGroupNameAndUnfoldSet() {
        action().updateCurrentGroupName(QStringLiteral("G")); // already stored
        QVERIFY(access->writes.isEmpty());
        action().updateCurrentGroupName(QStringLiteral("H"));
        QCOMPARE(profile()->currentGroupName, std::optional<QString>("H"));
        action().updateCurrentUnfoldSet({QStringLiteral("G"), QStringLiteral("U")});
        QCOMPARE(profile()->unfoldSet, (OrderedSet<QString>{"G", "U"}));
        // One write for each real change; the call with the unchanged name added none.
        QCOMPARE(access->writes, (QStringList{"putProfile", "putProfile"}));
        QVERIFY(spinUntil([&] {
            return rowsOf(*db, QStringLiteral("SELECT current_group_name FROM profiles")) == QStringList{"H"};
        }));

        // Without a current profile nothing is stored.
        container->notifier(currentProfileIdProvider).setValue(std::nullopt);
        // Cleared after the profile is deselected, so the check below covers just the three calls
        // that follow.
        access->writes.clear();
        action().updateCurrentGroupName(QStringLiteral("G"));
        action().updateCurrentUnfoldSet({});
        action().changeProxyDebounce(QStringLiteral("G"), QStringLiteral("B"));
        QVERIFY(access->writes.isEmpty());
    }

    // ---- providers ----

    void providerUpdateAndSideLoad() {
        // The count is left at 0, to be compared with the 42 that the fake core reports for a
        // fetched provider.
        const ExternalProvider subs{.name = QStringLiteral("subs"), .type = QStringLiteral("Proxy")};
        container->notifier(providersProvider).setValue({subs});
        const QString key = QStringLiteral("provider_subs");

        // An answer text is the core's error: returned, the list untouched.
        core->providerAnswer = QStringLiteral("download failed");
        bool markedMeanwhile = false;
        // Reads the set of keys from inside the core call, which proves that the provider is
        // marked as updating during the request and not merely before or after it.
        core->duringProviderCall = [&] { markedMeanwhile = container->read(updatingKeysProvider).contains(key); };
        QCOMPARE(runTask(action().updateProvider(subs)), QStringLiteral("download failed"));
        QVERIFY(markedMeanwhile);
        QVERIFY(!container->read(updatingKeysProvider).contains(key));
        QCOMPARE(container->read(providersProvider).first().count, 0);

        // An empty answer means success. The action then fetches the provider again and puts it in
        // place of the old entry, so the count turns from 0 into 42.
        core->providerAnswer.clear();
        QCOMPARE(runTask(action().sideLoadExternalProvider(subs, QStringLiteral("proxies: []"))), QString());
        QCOMPARE(container->read(providersProvider).first().count, 42);
        // There is no "get" after "update subs": a refused update does not fetch the provider
        // again.
        QCOMPARE(core->providerCalls,
                 (QStringList{"update subs", "sideLoad subs proxies: []", "get subs"}));

        core->failProvider = true;
        // Unlike an error text, an exception from the core is passed on to the caller. The
        // updating mark must be removed on this path as well, or the provider would appear busy
        // forever.
        QVERIFY_THROWS_EXCEPTION(CoreMethodException, runTask(action().updateProvider(subs)));
        QVERIFY(!container->read(updatingKeysProvider).contains(key));
    }

    // ---- delay tests ----

    void delayTargets_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<std::optional<QString>>("testUrl");
        QTest::addColumn<QStringList>("requests"); // "url name"
        // A group entry is resolved to the proxy it has selected, so testing G sends a request for
        // A.
        QTest::newRow("group selecting A") << QStringList{"G"} << std::optional<QString>() << QStringList{defaultUrl + " A"};
        QTest::newRow("group with its own URL") << QStringList{"U"} << std::optional<QString>() << QStringList{"http://u.test/ A"};
        // A URL given by the caller replaces the default one and is trimmed first.
        QTest::newRow("given URL") << QStringList{"G"} << std::optional<QString>(" http://given/ ")
                                   << QStringList{"http://given/ A"};
        // G resolves to A, so all three entries mean the same URL and proxy and are sent as one
        // request.
        QTest::newRow("two entries, one proxy") << QStringList{"G", "A", "G"} << std::optional<QString>()
                                                << QStringList{defaultUrl + " A"};
        // Requests are merged only when URL and proxy both match; A is tested twice here because U
        // brings its own URL.
        QTest::newRow("same proxy, other URL") << QStringList{"G", "U"} << std::optional<QString>()
                                               << QStringList{defaultUrl + " A", "http://u.test/ A"};
        // E has neither a stored nor a reported selection, so there is nothing to resolve and its
        // own name is sent.
        QTest::newRow("empty selection: the group itself") << QStringList{"E"} << std::optional<QString>()
                                                            << QStringList{defaultUrl + " E"};
        QTest::newRow("nothing") << QStringList{} << std::optional<QString>() << QStringList{};
        QTest::newRow("blank names") << QStringList{""} << std::optional<QString>() << QStringList{};
    }
    void delayTargets() {
        QFETCH(QStringList, entries);
        QFETCH(std::optional<QString>, testUrl);
        QFETCH(QStringList, requests);
        QList<Proxy> proxies;
        for (const QString &name : entries)
            proxies << entry(name);
        // Watches the marks from before the run, so that a mark set and removed again would still
        // be counted.
        Held marks(*container, pendingDelayTestsProvider);
        const int sortNum = container->read(sortNumProvider);

        auto done = start(action().delayTest(proxies, testUrl));
        QStringList sent;
        // The requests are already recorded at this point, because the run sends them before its
        // first wait.
        for (const auto &call : core->delayCalls)
            sent << call.url + QLatin1Char(' ') + call.name;
        QCOMPARE(sent, requests);
        QCOMPARE(pending().size(), requests.size());
        // Every request gets a different delay, 100 plus its index, so a result stored under the
        // wrong key would be noticed below.
        for (int i = 0; i < core->delayCalls.size(); ++i)
            core->answer(i, 100 + i);
        QVERIFY(*done);
        QVERIFY(pending().isEmpty());
        QCOMPARE(marks.changes == 0, requests.isEmpty()); // nothing marked when nothing is sent
        QCOMPARE(container->read(sortNumProvider), sortNum + 1); // bumped also when nothing was tested
        for (int i = 0; i < core->delayCalls.size(); ++i)
            QCOMPARE(stored(core->delayCalls[i].url, core->delayCalls[i].name), std::optional<qint64>(100 + i));

        // One proxy's test does not bump the sort counter.
        runTask(action().proxyDelayTest(entry(QStringLiteral("")), std::nullopt));
        QCOMPARE(container->read(sortNumProvider), sortNum + 1);
    }

    void atMostSixteenRequestsInFlight() {
        QList<Proxy> proxies;
        for (int i = 0; i < 40; ++i)
            proxies << entry(QStringLiteral("P%1").arg(i));
        auto done = start(action().delayTest(proxies));
        // With 40 targets only 16 requests start, yet all 40 are marked as pending, including
        // those still waiting for a slot.
        QCOMPARE(core->delayCalls.size(), 16);
        QCOMPARE(pending().size(), 40);
        core->answer(3, 50);
        QCOMPARE(core->delayCalls.size(), 17); // the 17th starts only now
        // Names count from zero, so the 17th request is for P16.
        QCOMPARE(core->delayCalls.last().name, QStringLiteral("P16"));
        QVERIFY(!pending().contains(delayTestKey(defaultUrl, QStringLiteral("P3"))));
        // A second run waits behind the first one's queue and shares the key of P39.
        auto second = start(action().proxyDelayTest(entry(QStringLiteral("P39"))));
        // Each answer hands its slot to the next waiting request.
        for (int i = 0; i < 40; ++i)
            if (!core->delayCalls[i].answer.isDone())
                core->answer(i, 60);
        // The first run's 40 requests plus one of the second run. P39 is requested twice because
        // merging applies within a run, not across runs.
        QCOMPARE(core->delayCalls.size(), 41);
        QCOMPARE(core->maxInFlight, 16);
        QVERIFY(*done);
        // The first run has ended but the second still waits for its own answer, so the shared
        // mark of P39 must stay.
        QVERIFY(!*second);
        // P39 is still held by the second run.
        QCOMPARE(pending().toList(), QList<QString>{delayTestKey(defaultUrl, QStringLiteral("P39"))});
        QCOMPARE(core->delayCalls.last().name, QStringLiteral("P39"));
        // Index 40 is the second run's request. Its 80 replaces the 60 stored by the first run.
        core->answer(40, 80);
        QVERIFY(*second);
        QVERIFY(pending().isEmpty());
        QCOMPARE(stored(defaultUrl, QStringLiteral("P39")), std::optional<qint64>(80));
    }

    void leavingConnectedCancelsTheRuns() {
        QList<Proxy> proxies;
        for (int i = 0; i < 20; ++i)
            proxies << entry(QStringLiteral("P%1").arg(i));
        auto done = start(action().delayTest(proxies));
        QCOMPARE(core->delayCalls.size(), 16);
        // Leaving the connected state clears all 20 marks at once, without waiting for the 16
        // requests in flight.
        container->notifier(coreStatusProvider).setValue(CoreStatus::connecting);
        QVERIFY(pending().isEmpty());
        // The outstanding requests are still answered, which lets the run end. Their delays are
        // not stored, and the freed slots do not start the four waiting targets.
        for (int i = 0; i < 16; ++i)
            core->answer(i, 10);
        QVERIFY(*done);
        QCOMPARE(core->delayCalls.size(), 16); // no request started after the cancellation
        QVERIFY(container->read(delayDataSourceProvider).isEmpty());
        QVERIFY(pending().isEmpty());
    }

    void aLostTransportCancelsItsRun() {
        ConsoleCapture console;
        QList<Proxy> proxies;
        for (int i = 0; i < 20; ++i)
            proxies << entry(QStringLiteral("P%1").arg(i));
        auto done = start(action().delayTest(proxies));
        // A transport error cancels the whole run, so the slot it frees is not passed on to P16.
        // Only the mark of P0 goes now: 20 minus 1 leaves 19.
        core->fail(0, QStringLiteral("transport_error"));
        QCOMPARE(core->delayCalls.size(), 16); // the waiting targets send nothing
        QCOMPARE(pending().size(), 19);       // the others keep their marks until they or the run end
        core->answer(1, 10);
        QCOMPARE(pending().size(), 18);
        // Thirteen more answers, for P2 to P14, bring the marks from 18 down to 5.
        for (int i = 2; i < 15; ++i)
            core->answer(i, 10);
        QCOMPARE(pending().size(), 5); // P15 in flight, P16 to P19 skipped
        // The last request in flight ends the run, which also releases the marks of the four
        // targets that were skipped. Its failure is logged like the first one.
        core->fail(15, QStringLiteral("internal"));
        QVERIFY(*done);
        QVERIFY(pending().isEmpty());
        QVERIFY(container->read(delayDataSourceProvider).isEmpty()); // answers after the loss are dropped
        QVERIFY(console.contains(QStringLiteral("Delay test failed for P0: ")));
        QVERIFY(console.contains(QStringLiteral("Delay test failed for P15: ")));
    }

    void cancelDelayTestsKeepsLaterRunsWorking() {
        auto first = start(action().delayTest({entry(QStringLiteral("A"))}));
        action().cancelDelayTests();
        QVERIFY(pending().isEmpty());
        // Tests the same proxy again while the cancelled request is still open, so both runs use
        // the same key and a late answer could be mistaken for the new one.
        auto second = start(action().delayTest({entry(QStringLiteral("A"))}));
        QCOMPARE(pending().size(), 1);
        core->answer(0, 10); // the cancelled run: dropped, releases nothing of the second
        QVERIFY(*first);
        QCOMPARE(pending().size(), 1);
        QCOMPARE(stored(defaultUrl, QStringLiteral("A")), std::nullopt);
        // Index 1 is the second run's request; its 20 is the only delay that gets stored.
        core->answer(1, 20);
        QVERIFY(*second);
        QVERIFY(pending().isEmpty());
        QCOMPARE(stored(defaultUrl, QStringLiteral("A")), std::optional<qint64>(20));
    }
};

QTEST_GUILESS_MAIN(StateProxiesActionTest)
#include "state_proxies_action_test.moc"
