/*
 * Carries out the user's work on proxies through the core: refreshing groups, picking a group's
 * member, updating external providers and running delay tests. Results go into cells through their
 * notifiers, and code that resumes after a wait checks a live token before writing them. Request
 * counters let a newer refresh or pick win over an older one still in flight. A pick changes the
 * stored selection at once and is undone if the core refuses it. Delay tests share one pool and
 * run as jobs whose keys mark what is still pending; leaving the connected state cancels them.
 */
#include "providers/state/proxies_action.h"

#include "common/async.h"
#include "common/common_print.h"
#include "models/proxy_groups.h"
#include "common/retry.h"
#include "common/string_ext.h"
#include "core/core_method.h"
#include "l10n/app_localizations.h"
#include "providers/actions/profiles_action.h"
#include "providers/core_handler.h"
#include "providers/state/global_state.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QSet>

#include <vector>

// Every call is made into a local task before it is awaited: the compiler destroys temporaries
// of a co_await expression (argument records, their texts) once too often.

namespace {

// Gives updateGroups a finished task of the same type as _fetchGroups, for attempts made once the
// action is no longer live.
QCoro::Task<QList<Group>> noGroups() {
    co_return QList<Group>{};
}

QCoro::Task<> nothing() {
    co_return;
}

// The link to the core is gone: the run's remaining requests would fail the same way.
bool isTransportLoss(const std::exception_ptr &error) {
    // The type behind an exception_ptr can only be tested by rethrowing and catching it; anything
    // but a CoreMethodException counts as a failure of the single request.
    try {
        std::rethrow_exception(error);
    } catch (const CoreMethodException &e) {
        return e.isCoreUnavailable();
    } catch (...) {
        return false;
    }
}

void logCoreFailure(const QString &text, const std::exception_ptr &error) {
    commonPrint().log(text + compactError(error), coreFailureLogLevel(error));
}

// The debounced pick of a group: the change, then a refresh of the groups.
QCoro::Task<> changeThenRefresh(ProxiesAction *action, LiveToken live, QString groupName, QString proxyName) {
    QCoro::Task<> change = action->changeProxy(std::move(groupName), std::move(proxyName));
    // A pick the core refuses does not throw out of changeProxy, so the refresh follows it as
    // well.
    co_await std::move(change);
    if (live.isLive())
        action->updateGroupsDebounce();
}

} // namespace

ProxiesAction::ProxiesAction()
    : _changeProxyDebouncer(
          [](const QString &groupName) -> QString { return enumText(FunctionTag::changeProxy) + QLatin1Char(' ') + groupName; }) {}

// Any status other than connected, not just a disconnect, ends the running delay tests and empties
// their pending marks.
void ProxiesAction::build() {
    ref().listen(coreStatusProvider, [this](const CoreStatus *, const CoreStatus &next) {
        if (next != CoreStatus::connected)
            cancelDelayTests();
    });
}

// ---- groups ----

QCoro::Task<> ProxiesAction::updateGroups() {
    const LiveToken token = liveToken();
    // Numbers this refresh. If refresh 1 is still waiting when refresh 2 starts, the counter
    // stands at 2 and refresh 1 drops its answer, even if that arrives last.
    const quint64 request = ++_updateGroupsRequest;
    commonPrint().log(QStringLiteral("updateGroups"));
    try {
        // An empty list is a reason to ask again, and since _fetchGroups turns a failed request
        // into an empty list, failures are retried too. Liveness is tested on each attempt because
        // the action may be discarded between two of them.
        QCoro::Task<QList<Group>> fetching = retry(
            [this, token]() -> QCoro::Task<QList<Group>> { return token.isLive() ? _fetchGroups() : noGroups(); },
            [](const QList<Group> &result) { return result.isEmpty(); });
        QList<Group> groups = co_await std::move(fetching);
        // A newer refresh stores its own, fresher answer.
        if (!token.isLive() || request != _updateGroupsRequest)
            co_return;
        ref().notifier(groupsProvider).setValue(std::move(groups));
    } catch (...) {
        logCoreFailure(QStringLiteral("updateGroups failed: "), std::current_exception());
    }
}

// Collects every input before the request is sent, so ref() is not needed after the wait. The
// error is logged here and does not reach the caller, which sees only an empty list.
QCoro::Task<QList<Group>> ProxiesAction::_fetchGroups() {
    const ProxiesSortType sortType = ref().read(proxiesStyleSettingProvider).sortType;
    DelayMap delays = ref().read(delayDataSourceProvider);
    QString defaultTestUrl = ref().read(appSettingProvider).testUrl;
    const std::optional<Profile> &profile = ref().read(currentProfileProvider);
    SelectedMap selectedMap = profile ? profile->selectedMap : SelectedMap();
    CoreHandler *core = ref().read(coreHandlerProvider);
    try {
        QCoro::Task<QList<Group>> request =
            core->getProxiesGroups(sortType, std::move(delays), std::move(selectedMap), std::move(defaultTestUrl));
        co_return co_await std::move(request);
    } catch (...) {
        logCoreFailure(QStringLiteral("updateGroups error: "), std::current_exception());
    }
    co_return QList<Group>{};
}

void ProxiesAction::updateGroupsDebounce() {
    const LiveToken token = liveToken();
    // The call runs later, when the action may be gone, so the token taken now is checked before
    // the refresh starts.
    debouncer().call(FunctionTag::updateGroups,
                     [this, token]() -> QCoro::Task<> { return token.isLive() ? updateGroups() : nothing(); });
}

// ---- selection ----

QString ProxiesAction::_currentSelectedName(const QString &groupName) const {
    // The result is empty both without a current profile and for a group that has no stored
    // choice.
    const std::optional<Profile> &profile = ref().read(currentProfileProvider);
    if (!profile)
        return {};
    return profile->selectedMap.value(groupName, QString());
}

void ProxiesAction::_updateCurrentSelectedMap(const QString &groupName, const QString &proxyName) {
    ref().notifier(profilesActionProvider).updateCurrentSelectedMap(groupName, proxyName);
}

// Stores the pick, sends it to the core, then closes or resets the connections and raises the IP
// check counter. When the core's call fails, the selection is rolled back and the rest is skipped;
// a failed connection reset is only logged, as the pick itself already stands.
QCoro::Task<> ProxiesAction::changeProxy(QString groupName, QString proxyName) {
    const LiveToken token = liveToken();
    QString rollback;
    // changeProxyDebounce has already overwritten the stored selection, so the name to return to
    // comes from the map. With A selected, quick picks of B and then C leave A there, and a
    // refused C goes back to A, not B. Removing the entry lets the next burst record its own
    // starting point.
    if (auto it = _rollbackMap.find(groupName); it != _rollbackMap.end()) {
        rollback = *it;
        _rollbackMap.erase(it);
    } else {
        rollback = _currentSelectedName(groupName);
    }
    // Counted per group, so a pick in one group never makes a request in another look outdated.
    const quint64 request = ++_changeProxyRequests[groupName];
    _updateCurrentSelectedMap(groupName, proxyName);

    const QString what = QStringLiteral("changeProxy(%1 -> %2)").arg(groupName, proxyName);
    CoreHandler *core = ref().read(coreHandlerProvider);
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> sending = core->changeProxy(ChangeProxyParams{groupName, proxyName});
        const QString answer = co_await std::move(sending);
        // The core answers with an error text when it cannot select the member.
        if (!answer.isEmpty())
            throw MessageException(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!token.isLive())
        co_return;
    if (failure) {
        logCoreFailure(what + QStringLiteral(" failed: "), failure);
        // A newer pick in this group owns the selection now; it is not undone.
        if (_changeProxyRequests.value(groupName) == request)
            _updateCurrentSelectedMap(groupName, rollback);
        // Shown even when a newer pick has kept the selection from being rolled back.
        globalState().dialogs().showNotifier(currentAppLocalizations().changeProxyFailedTip(), MessageLevel::error);
        co_return;
    }

    // Read after the core has answered, so a setting changed during the wait takes effect.
    const bool closeConnections = ref().read(appSettingProvider).closeConnections;
    try {
        QCoro::Task<> resetting = closeConnections ? core->closeConnections() : core->resetConnections();
        co_await std::move(resetting);
    } catch (...) {
        if (token.isLive())
            logCoreFailure(what + QStringLiteral(" connection reset failed: "), std::current_exception());
    }
    if (!token.isLive())
        co_return;
    ref().notifier(checkIpNumProvider).add();
}

// Shows the pick at once but leaves the core call, and the refresh of the groups after it, to the
// debouncer.
void ProxiesAction::changeProxyDebounce(const QString &groupName, const QString &proxyName) {
    // Only the first pick of a burst records the name; a later one would record a selection that
    // the core was never sent.
    if (!_rollbackMap.contains(groupName))
        _rollbackMap.insert(groupName, _currentSelectedName(groupName));
    // Raised before anything is sent, so an earlier changeProxy still in flight cannot undo this
    // pick: if it holds number 4 and fails, it finds 5 here and leaves the selection alone.
    ++_changeProxyRequests[groupName];
    _updateCurrentSelectedMap(groupName, proxyName);
    const LiveToken token = liveToken();
    // The group name is the debounce key, so picks in different groups do not replace each other.
    _changeProxyDebouncer.call(groupName, [this, token, groupName, proxyName]() -> QCoro::Task<> {
        if (!token.isLive())
            return nothing();
        return changeThenRefresh(this, token, groupName, proxyName);
    });
}

void ProxiesAction::updateCurrentGroupName(const QString &groupName) {
    // Works on a copy, so the stored profile changes only through put, and an unchanged name
    // causes no write.
    std::optional<Profile> profile = ref().read(currentProfileProvider);
    if (!profile || profile->currentGroupName == groupName)
        return;
    profile->currentGroupName = groupName;
    ref().notifier(profilesProvider).put(*profile);
}

void ProxiesAction::updateCurrentUnfoldSet(const OrderedSet<QString> &unfoldSet) {
    std::optional<Profile> profile = ref().read(currentProfileProvider);
    if (!profile)
        return;
    profile->unfoldSet = unfoldSet;
    ref().notifier(profilesProvider).put(*profile);
}

// ---- providers ----

QCoro::Task<QString> ProxiesAction::updateProvider(ExternalProvider provider) {
    return _updateProvider(std::move(provider), std::nullopt);
}

QCoro::Task<QString> ProxiesAction::sideLoadExternalProvider(ExternalProvider provider, QString content) {
    return _updateProvider(std::move(provider), std::move(content));
}

// An empty answer from the core means success and leads to a fresh reading of the provider; a
// non-empty one goes back to the caller as it is. Only absent content selects the ordinary update,
// so content that is present but empty is still side-loaded.
QCoro::Task<QString> ProxiesAction::_updateProvider(ExternalProvider provider, std::optional<QString> content) {
    const LiveToken token = liveToken();
    const QString key = ExternalProviderExt::updatingKey(provider);
    const int mark = ref().notifier(updatingKeysProvider).start(key, UpdatingScope::core);
    CoreHandler *core = ref().read(coreHandlerProvider);
    QString answer;
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> request = content ? core->sideLoadExternalProvider(provider.name, *content)
                                               : core->updateExternalProvider(provider.name);
        answer = co_await std::move(request);
        if (answer.isEmpty() && token.isLive()) {
            QCoro::Task<std::optional<ExternalProvider>> reading = core->getExternalProvider(provider.name);
            std::optional<ExternalProvider> fresh = co_await std::move(reading);
            if (token.isLive())
                ref().notifier(providersProvider).setProvider(fresh);
        }
    } catch (...) {
        // Held back so that the updating mark is cleared before the caller sees the error; leaving
        // from here would keep the provider marked as updating.
        failure = std::current_exception();
    }
    if (token.isLive())
        ref().notifier(updatingKeysProvider).stop(key, mark);
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

// ---- delay tests ----

void ProxiesAction::setDelay(const Delay &delay) {
    ref().notifier(delayDataSourceProvider).setDelay(delay);
}

QCoro::Task<> ProxiesAction::delayTest(QList<Proxy> proxies, std::optional<QString> testUrl) {
    const LiveToken token = liveToken();
    std::exception_ptr failure;
    try {
        QCoro::Task<> run = _runDelayTests(std::move(proxies), std::move(testUrl));
        co_await std::move(run);
    } catch (...) {
        // Kept until the sort counter has been raised, because tests that finished before the
        // failure have already stored their delays.
        failure = std::current_exception();
    }
    // The new results take part in the delay sort.
    if (token.isLive())
        ref().notifier(sortNumProvider).update([](int n) { return n + 1; });
    if (failure)
        std::rethrow_exception(failure);
}

// Unlike delayTest, this leaves the sort counter alone.
QCoro::Task<> ProxiesAction::proxyDelayTest(Proxy proxy, std::optional<QString> testUrl) {
    return _runDelayTests({std::move(proxy)}, std::move(testUrl));
}

// Jobs are marked, not stopped: a test waiting on the core runs to its end but its result is
// dropped, and one waiting for a slot returns at once. The keys are emptied together with the
// pending cell, so a test ending late cannot release a key that a newer run has acquired.
void ProxiesAction::cancelDelayTests() {
    for (const std::shared_ptr<DelayTestJob> &job : std::as_const(_delayTestJobs)) {
        job->cancelled = true;
        job->keys.clear();
    }
    ref().notifier(pendingDelayTestsProvider).clear();
}

// Replaces each proxy by the one its selection resolves to and keeps one target per key. If two
// groups both resolve to node N with the same URL, N is tested once. Proxies that resolve to an
// empty name are left out.
QList<ProxiesAction::DelayTestTarget> ProxiesAction::_resolveDelayTestTargets(const QList<Proxy> &proxies,
                                                                              const std::optional<QString> &testUrl) const {
    const QList<Group> groups = ref().read(groupsProvider);
    const std::optional<Profile> profile = ref().read(currentProfileProvider);
    const SelectedMap selectedMap = profile ? profile->selectedMap : SelectedMap();
    const QString defaultUrl = ref().read(realTestUrlProvider(testUrl));

    QList<DelayTestTarget> targets;
    QSet<QString> keys;
    for (const Proxy &proxy : proxies) {
        const SelectedProxyState state =
            getRealSelectedProxyState(SelectedProxyState{.proxyName = proxy.name}, groups, selectedMap);
        if (state.proxyName.isEmpty())
            continue;
        // A URL found while resolving the proxy outranks the default, and so also the testUrl the
        // caller passed, which only shapes defaultUrl.
        const QString url = StringExt::takeFirstValid(state.testUrl, {defaultUrl});
        const QString key = delayTestKey(url, state.proxyName);
        if (keys.contains(key))
            continue;
        keys.insert(key);
        targets.append(DelayTestTarget{state.proxyName, url, key});
    }
    return targets;
}

QCoro::Task<> ProxiesAction::_runDelayTests(QList<Proxy> proxies, std::optional<QString> testUrl) {
    const LiveToken token = liveToken();
    const QList<DelayTestTarget> targets = _resolveDelayTestTargets(proxies, testUrl);
    if (targets.isEmpty())
        co_return;
    // Shared by _delayTestJobs and the queued tests, so a cancellation also reaches tests still
    // waiting in the pool.
    auto job = std::make_shared<DelayTestJob>();
    for (const DelayTestTarget &target : targets)
        job->keys.insert(target.key);
    _delayTestJobs.append(job);
    // All keys are marked pending before the first test is queued, so even a test that ends at
    // once has its key to release.
    ref().notifier(pendingDelayTestsProvider).acquire(job->keys);

    // Handed over in target order: the first free slots go to the first targets.
    std::vector<QCoro::Task<>> requests;
    requests.reserve(std::size_t(targets.size()));
    for (const DelayTestTarget &target : targets)
        requests.push_back(_delayTestPool.run([this, job, target] { return _runDelayTest(job, target); }));
    std::exception_ptr failure;
    // Every request is awaited even after one has failed, since leaving early would release the
    // keys of tests still running. Only the first failure is passed on.
    for (QCoro::Task<> &request : requests) {
        try {
            co_await std::move(request);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (!token.isLive())
        co_return;
    _delayTestJobs.removeOne(job);
    // What is left are the keys of tests that returned without releasing them. If two of five
    // tests end, the second by losing the link, and the other three then find the job cancelled,
    // three keys are released here. After cancelDelayTests there are none.
    const QList<QString> held = job->keys.toList();
    job->keys.clear();
    if (!held.isEmpty())
        ref().notifier(pendingDelayTestsProvider).release(held);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ProxiesAction::_runDelayTest(std::shared_ptr<DelayTestJob> job, DelayTestTarget target) {
    // A cancelled run sends nothing more; its keys go with the run.
    if (job->cancelled)
        co_return;
    const LiveToken token = liveToken();
    CoreHandler *core = ref().read(coreHandlerProvider);
    try {
        QCoro::Task<std::optional<Delay>> request = core->getDelay(target.url, target.proxyName);
        std::optional<Delay> result = co_await std::move(request);
        // The job's flag is checked again because a cancellation may have come during the request.
        if (token.isLive() && result && !job->cancelled)
            setDelay(*result);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Marks the whole job, so its queued tests return without sending and results still on
        // their way are dropped.
        if (isTransportLoss(error))
            job->cancelled = true;
        logCoreFailure(QStringLiteral("Delay test failed for %1: ").arg(target.proxyName), error);
    }
    if (!token.isLive())
        co_return;
    // The removal succeeds only while the job still holds the key, which keeps each key from being
    // released twice: here, and by a cancellation or the end of the run.
    if (job->keys.remove(target.key))
        ref().notifier(pendingDelayTestsProvider).release({target.key});
}

const Cell<std::monostate, ProxiesAction> proxiesActionProvider = actionCell<ProxiesAction>("proxiesActionProvider");
