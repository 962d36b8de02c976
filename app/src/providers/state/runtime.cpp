/*
 * Holds the state of the running app in cells: plain values set from outside, notifiers with
 * operations of their own, and values derived from both. Results of asynchronous work enter
 * through the notifiers, which check a live token or a run number before they publish, so a late
 * answer does not overwrite newer state. Timers come from the app clock and are cancelled or
 * checked again when the state they were set for has moved on. Updating marks pass through two
 * cooperating notifiers: UpdatingKeys holds them, and UpdatingAction listens to it and sweeps out
 * those that stay too long. A saved AppState can be turned into start values for many of these
 * cells at the end.
 */
#include "providers/state/runtime.h"

#include "common/app_path.h"
#include "common/async.h"
#include "profile_and_network/background_tasks.h"
#include "common/common_print.h"
#include "common/debouncer.h"
#include "common/errors.h"
#include "profile_and_network/picker.h"
#include "profile_and_network/request.h"
#include "providers/core_handler.h"

#include <QFile>
#include <QTemporaryFile>

#include <cmath>

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Plain value cells

const Cell<bool, Notifier<bool>> initProvider = valueCell<bool>("initProvider", Lifetime::keepAlive, false);
const Cell<QList<Package>, Notifier<QList<Package>>> packagesProvider =
    valueCell<QList<Package>>("packagesProvider", Lifetime::keepAlive, {});
const Cell<int, Notifier<int>> sortNumProvider = valueCell<int>("sortNumProvider", Lifetime::keepAlive, 0);
const Cell<QSizeF, Notifier<QSizeF>> viewSizeProvider =
    valueCell<QSizeF>("viewSizeProvider", Lifetime::keepAlive, QSizeF(0, 0));
const Cell<double, Notifier<double>> sideWidthProvider = valueCell<double>("sideWidthProvider", Lifetime::keepAlive, 0.0);
const Cell<QList<Group>, Notifier<QList<Group>>> groupsProvider =
    valueCell<QList<Group>>("groupsProvider", Lifetime::keepAlive, {});
const Cell<Brightness, Notifier<Brightness>> systemBrightnessProvider =
    valueCell<Brightness>("systemBrightnessProvider", Lifetime::keepAlive, Brightness::light);
// Network detection takes a present value to mean that the proxy is running and an absent one that
// it is stopped.
const Cell<std::optional<qint64>, Notifier<std::optional<qint64>>> runTimeProvider =
    valueCell<std::optional<qint64>>("runTimeProvider", Lifetime::keepAlive, std::nullopt);
const Cell<std::optional<QString>, Notifier<std::optional<QString>>> localIpProvider =
    valueCell<std::optional<QString>>("localIpProvider", Lifetime::keepAlive, std::nullopt);
const Cell<int, Notifier<int>> versionProvider = valueCell<int>("versionProvider", Lifetime::keepAlive, 0);
const Cell<Traffic, Notifier<Traffic>> totalTrafficProvider =
    valueCell<Traffic>("totalTrafficProvider", Lifetime::keepAlive, Traffic{});
const Cell<TunAuthorizationState, Notifier<TunAuthorizationState>> authorizedTunEnableProvider =
    valueCell<TunAuthorizationState>("authorizedTunEnableProvider", Lifetime::keepAlive, TunAuthorizationState::none);
const Cell<SystemUiOverlayStyle, Notifier<SystemUiOverlayStyle>> systemUiOverlayStyleStateProvider =
    valueCell<SystemUiOverlayStyle>("systemUiOverlayStyleStateProvider", Lifetime::keepAlive, SystemUiOverlayStyle{});
// Starts as connecting. UpdatingKeys listens to it and drops its core-scoped keys on a change to
// any status but connected.
const Cell<CoreStatus, Notifier<CoreStatus>> coreStatusProvider =
    valueCell<CoreStatus>("coreStatusProvider", Lifetime::keepAlive, CoreStatus::connecting);
const Cell<std::optional<QString>, Notifier<std::optional<QString>>> currentSSIDProvider =
    valueCell<std::optional<QString>>("currentSSIDProvider", Lifetime::keepAlive, std::nullopt);
const Cell<std::optional<Locale>, Notifier<std::optional<Locale>>> loadedLocaleProvider =
    valueCell<std::optional<Locale>>("loadedLocaleProvider", Lifetime::keepAlive, std::nullopt);
const Cell<bool, Notifier<bool>> batteryOptimizationDisableProvider =
    valueCell<bool>("batteryOptimizationDisableProvider", Lifetime::keepAlive, false);
const Cell<WifiSsidPermission, Notifier<WifiSsidPermission>> locationPermissionsProvider =
    valueCell<WifiSsidPermission>("locationPermissionsProvider", Lifetime::keepAlive, WifiSsidPermission::denied);
const Family<QString, Notifier<QString>, QueryTag> queryProvider =
    valueFamily<QString, QueryTag>("queryProvider", Lifetime::autoDispose, [](const QueryTag &) { return QString(); });
const Family<QSet<QString>, Notifier<QSet<QString>>, QString> itemsProvider = valueFamily<QSet<QString>, QString>(
    "itemsProvider", Lifetime::autoDispose, [](const QString &) { return QSet<QString>(); });

// ---------------------------------------------------------------------------------------------
// Cells with operations

const Cell<PageLabel, CurrentPageLabel> currentPageLabelProvider =
    notifierCell<CurrentPageLabel>("currentPageLabelProvider", Lifetime::keepAlive);

namespace {

// A function-local static is created at first use, so setting the dialog does not depend on the
// order in which globals are initialized.
LogSaveDialog &logSaveDialog() {
    static LogSaveDialog dialog;
    return dialog;
}

} // namespace

void setLogSaveDialog(LogSaveDialog dialog) {
    logSaveDialog() = std::move(dialog);
}

// An entry that arrives once the notifier is no longer live is dropped instead of being written to
// it.
void Logs::add(const Log &log) {
    if (!liveToken().isLive())
        return;
    auto list = value(); // shares the storage: the append copies no entry
    setValue(list.append(log));
}

// Writes the encoded log to a temporary file and offers that file to a save dialog. The result is
// true when a destination was chosen and false when the dialog was dismissed; failures to create
// or write the file are thrown. The entries are taken before the first suspension, so lines logged
// during the encoding are not part of the export.
QCoro::Task<bool> Logs::exportLogs() {
    const QList<Log> entries = value().list();
    const QString text = co_await encodeLogsTask(entries);
    // Log lines can hold addresses and names: the file is private (0600) until the dialog takes it.
    QTemporaryFile file(appPath().privateDirPath() + QStringLiteral("/tempXXXXXX"));
    // The path has to stay valid while the dialog works with it, so removal is done by hand on the
    // exits below instead of by the destructor.
    file.setAutoRemove(false);
    if (!file.open())
        throw AppException(QStringLiteral("Cannot create the log export file: ") + file.errorString());
    // The template's placeholder is replaced when the file is opened, so the real name is known
    // only from here on.
    const QString path = file.fileName();
    const QByteArray bytes = text.toUtf8();
    // The byte count is compared with the encoded size, not the text length: "é" is one character
    // but two bytes in UTF-8. The flush is part of the test because buffered data may fail only
    // when it reaches the disk.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written) {
        QFile::remove(path);
        throw AppException(QStringLiteral("Cannot write the log export file: ") + file.errorString());
    }
    // Copied before the wait, so a call of setLogSaveDialog in the meantime does not replace the
    // function being awaited.
    const LogSaveDialog dialog = logSaveDialog();
    std::optional<QString> chosen;
    try {
        if (dialog) {
            chosen = co_await dialog(appPath().logFileName(), path);
        } else {
            // The platform's save dialog through the picker's FileDialogs port.
            const std::optional<QUrl> saved = co_await picker().saveFileWithPath(appPath().logFileName(), path);
            // A destination that is not a local file is kept as its URL text. The result depends
            // only on whether something was chosen.
            if (saved)
                chosen = saved->isLocalFile() ? saved->toLocalFile() : saved->toString();
        }
    } catch (...) {
        // A dialog that throws must not leave the log lines behind in the private directory.
        QFile::remove(path);
        throw;
    }
    QFile::remove(path); // the dialog removes it; this covers a dialog that did not
    co_return chosen.has_value();
}

const Cell<FixedList<Log>, Logs> logsProvider = notifierCell<Logs>("logsProvider", Lifetime::keepAlive);

void Requests::addRequest(const TrackerInfo &request) {
    if (!liveToken().isLive())
        return;
    auto list = value(); // shares the storage: the append copies no entry
    setValue(list.append(request));
}

const Cell<FixedList<TrackerInfo>, Requests> requestsProvider =
    notifierCell<Requests>("requestsProvider", Lifetime::keepAlive);

void Traffics::add(const Traffic &traffic) {
    if (!liveToken().isLive())
        return;
    auto list = value(); // shares the storage: the append copies no entry
    setValue(list.append(traffic));
}

void Traffics::clear() {
    FixedList<Traffic> empty = value().copyWith();
    empty.clear();
    setValue(std::move(empty));
}

const Cell<FixedList<Traffic>, Traffics> trafficsProvider = notifierCell<Traffics>("trafficsProvider", Lifetime::keepAlive);

// Replaces the first entry with the same name. An absent provider or an unknown name changes
// nothing, so the list never grows here; new entries come with syncProviders.
void Providers::setProvider(const std::optional<ExternalProvider> &provider) {
    if (!provider)
        return;
    const QList<ExternalProvider> &current = value();
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (current[i].name == provider->name) {
            QList<ExternalProvider> next = current;
            next[i] = *provider;
            // The return has to follow at once, because current refers to the value that has just
            // been replaced.
            setValue(std::move(next));
            return;
        }
    }
}

QCoro::Task<> Providers::syncProviders() {
    // Taken before the suspension and tested after it, so an answer from the core that arrives too
    // late is thrown away.
    const LiveToken token = liveToken();
    CoreHandler *core = ref().read(coreHandlerProvider);
    QList<ExternalProvider> providers = co_await core->getExternalProviders();
    if (!token.isLive())
        co_return;
    setValue(std::move(providers));
}

const Cell<QList<ExternalProvider>, Providers> providersProvider =
    notifierCell<Providers>("providersProvider", Lifetime::keepAlive);

// Delays are stored by test URL and then by proxy name. Both maps are copied and changed, and the
// new one is published only when the stored result really differs.
void DelayDataSource::setDelay(const Delay &delay) {
    const DelayMap &current = value();
    const OrderedMap<QString, qint64> *inner = current.find(delay.url);
    std::optional<qint64> stored;
    if (inner) {
        if (const qint64 *v = inner->find(delay.name))
            stored = *v;
    }
    // Covers two cases: the same delay measured again, such as 120 over 120, and an absent result
    // for a proxy that has none stored.
    if (stored == delay.value)
        return;
    DelayMap next = current;
    OrderedMap<QString, qint64> urlMap = inner ? *inner : OrderedMap<QString, qint64>();
    // The map holds measured values only: an absent result is the absence of the entry.
    if (delay.value)
        urlMap.insert(delay.name, *delay.value);
    else
        urlMap.remove(delay.name);
    // The inner map is put back even when its last name was removed, so a tested URL can remain
    // with no entries.
    next.insert(delay.url, std::move(urlMap));
    setValue(std::move(next));
}

const Cell<DelayMap, DelayDataSource> delayDataSourceProvider =
    notifierCell<DelayDataSource>("delayDataSourceProvider", Lifetime::keepAlive);

// The counts are emptied together with the published set, so keys held before a rebuild do not
// linger.
OrderedSet<QString> PendingDelayTests::build() {
    _counts.clear();
    return {};
}

// Counts the tests running for each key, so overlapping tests of one proxy keep it marked until
// the last ends. Two acquires of "A" give a count of 2; the first release lowers it to 1 and the
// second removes the key.
void PendingDelayTests::acquire(const OrderedSet<QString> &keys) {
    bool added = false;
    for (const QString &key : keys) {
        auto it = std::find_if(_counts.begin(), _counts.end(), [&](const auto &entry) { return entry.first == key; });
        if (it == _counts.end()) {
            _counts.append({key, 1});
            added = true;
        } else {
            ++it->second;
        }
    }
    // Only a new key alters the published set; a higher count is not visible outside.
    if (added)
        publish();
}

void PendingDelayTests::release(const QList<QString> &keys) {
    bool removed = false;
    for (const QString &key : keys) {
        auto it = std::find_if(_counts.begin(), _counts.end(), [&](const auto &entry) { return entry.first == key; });
        // A key without a count is passed over, as happens when clear() ran while its test was
        // still going.
        if (it == _counts.end())
            continue;
        if (it->second > 1) {
            --it->second;
        } else {
            _counts.erase(it);
            removed = true;
        }
    }
    if (removed)
        publish();
}

void PendingDelayTests::clear() {
    if (_counts.isEmpty())
        return;
    _counts.clear();
    publish();
}

void PendingDelayTests::publish() {
    OrderedSet<QString> keys;
    for (const auto &[key, count] : std::as_const(_counts))
        keys.insert(key);
    setValue(std::move(keys));
}

const Cell<OrderedSet<QString>, PendingDelayTests> pendingDelayTestsProvider =
    notifierCell<PendingDelayTests>("pendingDelayTestsProvider", Lifetime::keepAlive);

bool Loading::build() {
    return false;
}

// Cancels a hide left waiting by an earlier run, which would otherwise end the new one too soon.
// The start time moves with each start, so the minimum display time counts from the latest.
void Loading::start() {
    _stopTimer.cancel();
    ++_running;
    _startTime = appClock().elapsed();
    setValue(true);
}

QCoro::Task<> Loading::stop() {
    // With two runs, the first stop lowers the count to 1 and returns; the second reaches 0 and
    // goes on. A stop without a run also goes on, but the count does not fall below 0.
    if (_running > 0 && --_running > 0)
        co_return; // another run of this tag is still going
    if (!_startTime) {
        setValue(false);
        co_return;
    }
    const auto elapsed = appClock().elapsed() - *_startTime;
    // A run that ends early stays visible for the rest of the minimum. If that minimum were 1000
    // ms and the run took 300 ms, the timer would be set for 700 ms.
    if (elapsed >= runtime_limits::minLoadingTime) {
        setValue(false);
        co_return;
    }
    const std::chrono::milliseconds startedAt = *_startTime;
    _stopTimer = appClock().schedule(runtime_limits::minLoadingTime - elapsed, [this, startedAt] {
        _stopTimer.release();
        // Both tests protect a run started in the meantime: the count shows one still going, and
        // the start time shows that this timer belongs to an older one.
        if (_running == 0 && _startTime == startedAt)
            setValue(false);
    });
}

const Family<bool, Loading, LoadingTag> loadingProvider =
    notifierFamily<Loading, LoadingTag>("loadingProvider", Lifetime::keepAlive);

namespace {

IpChecker &ipChecker() {
    static IpChecker checker;
    return checker;
}

} // namespace

// Takes effect from the next check, since a running one holds its own copy. With an empty checker,
// checkIp asks the request client instead.
void setIpChecker(IpChecker checker) {
    ipChecker() = std::move(checker);
}

// Begins in the loading state, but starts no check itself; that is left to startCheck.
NetworkDetectionState NetworkDetection::build() {
    ref().onDispose([this] {
        // A check still in flight now belongs to nobody.
        cancelTimeout();
        // Raising the number makes a check that resumes later see itself as outdated and leave the
        // value alone.
        ++_checkNumber;
        if (_cancelToken)
            _cancelToken->cancel();
        _cancelToken.reset();
    });
    return NetworkDetectionState{.isLoading = true};
}

void NetworkDetection::startCheck() {
    // Captured now because the debounced call can fire after this notifier has ended.
    const LiveToken token = liveToken();
    debouncer().call(
        FunctionTag::checkIp,
        [this, token] {
            if (token.isLive())
                detached(checkIp(), QStringLiteral("checkIp"));
        },
        DebounceOptions{runtime_limits::checkIpDebounce});
}

// Runs one check and publishes its answer. Each check takes a number, and one that no longer holds
// the latest number after its wait ends without touching the value.
QCoro::Task<> NetworkDetection::checkIp() {
    // Before initialization the value stays as it is, and neither a number nor a token is used up.
    if (!ref().read(initProvider))
        co_return;
    const bool isStart = ref().read(runTimeProvider).has_value();
    // Skips only when the proxy is stopped, was stopped at the last check, and an address is
    // already known. Right after a stop the previous flag is still true, so the check runs; while
    // the proxy runs, it is never skipped here.
    if (!isStart && _previousIsStart == false && value().ipInfo)
        co_return; // nothing changed since the last result

    CancelToken cancelToken;
    cancelTimeout();
    // The number is raised before the old token is cancelled, so the older check finds itself
    // outdated however its request ends.
    const quint64 checkNumber = ++_checkNumber;
    if (_cancelToken)
        _cancelToken->cancel();
    _cancelToken = cancelToken;

    commonPrint().log(QStringLiteral("checkIp start"));
    // This also drops the previous address, so an address seen later by the failure timer comes
    // from an answer and not from an earlier state.
    setValue(NetworkDetectionState{.isLoading = true});
    _previousIsStart = isStart;

    const LiveToken live = liveToken();
    const IpChecker checker = ipChecker();
    std::optional<Result<IpInfo>> answer;
    if (checker)
        answer = co_await checker(cancelToken);
    else
        answer = co_await request().checkIp(cancelToken);
    const Result<IpInfo> &result = *answer;
    commonPrint().log(QStringLiteral("checkIp res: ") + result.toString());
    // The two tests cover different cases: the notifier may have ended, or another check may have
    // started during the wait.
    if (!live.isLive() || _checkNumber != checkNumber)
        co_return; // a newer check owns the value
    // A failure is not shown at once. The value stays loading until the timer fires, which gives a
    // following check time to take over.
    if (!result.data) {
        scheduleTimeoutDisplay(checkNumber);
        co_return;
    }
    setValue(NetworkDetectionState{.isLoading = false, .ipInfo = result.data});
}

// Ends the loading state after a failed check, without an address. A new check cancels this timer.
void NetworkDetection::scheduleTimeoutDisplay(quint64 checkNumber) {
    cancelTimeout();
    _timeoutTimer = appClock().schedule(runtime_limits::checkIpFailureDisplay, [this, checkNumber] {
        _timeoutTimer.release();
        // Repeats the ownership test at firing time and leaves an address that is already shown in
        // place.
        if (_checkNumber != checkNumber || value().ipInfo)
            return;
        setValue(NetworkDetectionState{.isLoading = false});
    });
}

void NetworkDetection::cancelTimeout() {
    _timeoutTimer.cancel();
}

const Cell<NetworkDetectionState, NetworkDetection> networkDetectionProvider =
    notifierCell<NetworkDetection>("networkDetectionProvider", Lifetime::keepAlive);

const Cell<int, CheckIpNum> checkIpNumProvider = notifierCell<CheckIpNum>("checkIpNumProvider", Lifetime::keepAlive);

// Marks and scopes are emptied on a rebuild, but the token counter runs on, so a token handed out
// earlier does not match a later one.
OrderedSet<QString> UpdatingKeys::build() {
    _tokens.clear();
    _scopes.clear();
    ref().listen(coreStatusProvider, [this](const CoreStatus *, const CoreStatus &next) {
        if (next == CoreStatus::connected)
            return;
        // Collected first, because discard erases from _scopes and would break the loop over it.
        // Keys of other scopes are kept.
        QList<QString> coreKeys;
        for (const auto &[key, scope] : _scopes) {
            if (scope == UpdatingScope::core)
                coreKeys.append(key);
        }
        discard(coreKeys);
    });
    return {};
}

// Each caller gets a token of its own, and the key stays marked while one is left. After two
// starts returning 1 and 2, stopping 1 keeps the mark and stopping 2 removes it. The scope of the
// latest start applies to the whole key.
int UpdatingKeys::start(const QString &key, UpdatingScope scope) {
    const int token = ++_tokenCounter;
    _tokens[key].insert(token);
    _scopes[key] = scope;
    if (!value().contains(key)) {
        OrderedSet<QString> next = value();
        next.insert(key);
        setValue(std::move(next));
    }
    return token;
}

void UpdatingKeys::stop(const QString &key, int token) {
    auto it = _tokens.find(key);
    // The key may already have been discarded, by the sweep or by a core status change, and then a
    // late stop has nothing to do.
    if (it == _tokens.end())
        return;
    it->second.remove(token);
    if (!it->second.isEmpty())
        return; // another caller still updates the key
    discard({key});
}

// Drops the keys whatever tokens they still have, unlike stop.
void UpdatingKeys::stopKeys(const QList<QString> &keys) {
    discard(keys);
}

std::optional<UpdatingScope> UpdatingKeys::scopeOf(const QString &key) const {
    auto it = _scopes.find(key);
    if (it == _scopes.end())
        return std::nullopt;
    return it->second;
}

void UpdatingKeys::discard(const QList<QString> &keys) {
    if (keys.isEmpty())
        return;
    OrderedSet<QString> next = value();
    bool removed = false;
    for (const QString &key : keys) {
        _tokens.erase(key);
        _scopes.erase(key);
        // The removal stands first so that it runs for each key; with the operands swapped it
        // would be skipped once removed is true.
        removed = next.remove(key) || removed;
    }
    if (removed)
        setValue(std::move(next));
}

const Cell<OrderedSet<QString>, UpdatingKeys> updatingKeysProvider =
    notifierCell<UpdatingKeys>("updatingKeysProvider", Lifetime::keepAlive);

QList<DownloadProgress> Downloads::build() {
    // The timers' callbacks capture this, so none may fire after disposal.
    ref().onDispose([this] {
        _publishTimer.cancel();
        for (Entry &entry : _entries)
            entry.showTimer.cancel();
    });
    return {};
}

// Registers a download that stays out of the published list until its show timer fires, and
// returns the controls for the code that performs it. The key comes from a counter, so downloads
// with equal labels stay apart. Callers end the download with finish, which needs that key.
DownloadControl Downloads::start(const QString &label, QString *key) {
    const QString name = QStringLiteral("download_") + QString::number(++_counter);
    if (key)
        *key = name;
    Entry entry;
    entry.progress = DownloadProgress{.key = name, .label = label};
    // A short download comes and goes unseen.
    entry.showTimer = appClock().schedule(showAfter, [this, name] {
        // The entry is looked up by key, since adding or removing others can move it in memory.
        for (Entry &e : _entries) {
            if (e.progress.key == name) {
                e.shown = true;
                e.showTimer.release();
                publish();
            }
        }
    });
    DownloadControl control;
    control.cancel = entry.cancel;
    // Progress can still be reported after the notifier has ended; the token taken at the start
    // then turns it away.
    control.onProgress = [this, name, alive = liveToken()](qint64 received, qint64 total) {
        if (alive.isLive())
            progress(name, received, total);
    };
    _entries.push_back(std::move(entry));
    return control;
}

// Stores the figures on each call but limits how often they are published. While a publish timer
// is waiting nothing more is set up, since that timer will pick up the latest figures.
void Downloads::progress(const QString &key, qint64 received, qint64 total) {
    bool shown = false;
    for (Entry &entry : _entries) {
        if (entry.progress.key == key) {
            entry.progress.received = received;
            entry.progress.total = total;
            shown = entry.shown;
        }
    }
    if (!shown || _publishTimer.active())
        return;
    const QDateTime now = appClock().now();
    // Without an earlier publish the full interval counts as passed, so the first figures go out
    // at once. If the interval were 200 ms and the last publish 150 ms ago, a timer would be set
    // for the remaining 50 ms.
    const qint64 since = _publishedAt ? _publishedAt->msecsTo(now) : publishEvery.count();
    if (since >= publishEvery.count()) {
        publish();
        return;
    }
    _publishTimer = appClock().schedule(std::chrono::milliseconds(publishEvery.count() - since), [this] {
        _publishTimer.release();
        publish();
    });
}

void Downloads::publish() {
    // Recorded even when the list turns out unchanged, so each call here restarts the interval
    // that progress measures.
    _publishedAt = appClock().now();
    QList<DownloadProgress> shown;
    for (const Entry &entry : _entries) {
        if (entry.shown)
            shown.append(entry.progress);
    }
    if (shown != value())
        setValue(std::move(shown));
}

void Downloads::finish(const QString &key) {
    const auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.progress.key == key; });
    if (it == _entries.end())
        return;
    // A download that ends before its show timer fires never appears, and then nothing needs
    // publishing below.
    it->showTimer.cancel();
    const bool shown = it->shown;
    _entries.erase(it);
    if (shown)
        publish();
}

// Only signals the token; the entry stays listed until finish is called for it. An unknown key is
// ignored.
void Downloads::cancel(const QString &key) {
    for (Entry &entry : _entries) {
        if (entry.progress.key == key) {
            // Copied first: cancelling may finish the download, which removes the entry.
            CancelToken token = entry.cancel;
            token.cancel();
            return;
        }
    }
}

const Cell<QList<DownloadProgress>, Downloads> downloadsProvider =
    notifierCell<Downloads>("downloadsProvider", Lifetime::keepAlive);

void UpdatingAction::build() {
    ref().onDispose([this] { _timer.cancel(); });
    ref().listen(updatingKeysProvider,
                 [this](const OrderedSet<QString> *, const OrderedSet<QString> &next) { onKeysChanged(next); });
}

// Forgets the age of keys that are no longer updating, so a key that starts again counts from
// zero. The sweep timer runs only while some key is marked.
void UpdatingAction::onKeysChanged(const OrderedSet<QString> &keys) {
    for (auto it = _ages.begin(); it != _ages.end();) {
        if (keys.contains(it->first))
            ++it;
        else
            it = _ages.erase(it);
    }
    if (keys.isEmpty()) {
        _timer.cancel();
        return;
    }
    // A timer already running is left alone; setting it anew on each change could keep postponing
    // the sweep.
    if (!_timer.active())
        armSweep();
}

void UpdatingAction::armSweep() {
    _timer = appClock().schedule(runtime_limits::updatingSweepInterval, [this] {
        _timer.release();
        // Armed again before the sweep, because the sweep may stop the last key, and the change
        // this causes cancels the timer. In the opposite order a timer could stay on with no keys
        // left.
        armSweep();
        sweep();
    });
}

// Drops core-scoped keys that have been marked for too long. Age is counted in whole sweep
// intervals: with an interval of 10 s and a maximum of 30 s, a key would go at its third sweep.
void UpdatingAction::sweep() {
    UpdatingKeys &keys = container().notifier(updatingKeysProvider);
    QList<QString> stale;
    for (const QString &key : keys.value()) {
        if (keys.scopeOf(key) != UpdatingScope::core)
            continue;
        // A key seen for the first time gets an age of zero here, before the interval is added.
        std::chrono::milliseconds &age = _ages[key];
        age += runtime_limits::updatingSweepInterval;
        if (age >= runtime_limits::updatingMaxAge)
            stale.append(key);
    }
    if (stale.isEmpty())
        return;
    commonPrint().log(QStringLiteral("discard stale updating state: ") + stale.join(QStringLiteral(", ")),
                      LogLevel::warning);
    // Called after the loop, since it changes the set the loop walks over.
    keys.stopKeys(stale);
}

const Cell<std::monostate, UpdatingAction> updatingActionProvider = actionCell<UpdatingAction>("updatingActionProvider");

// ---------------------------------------------------------------------------------------------
// Derived cells

ViewMode viewModeOfWidth(double width) {
    // Both bounds belong to the narrower mode: 600 is mobile, 601 and 840 are laptop, 841 is
    // desktop. The initial view width of 0 therefore gives mobile.
    if (width <= 600)
        return ViewMode::mobile;
    if (width <= 840)
        return ViewMode::laptop;
    return ViewMode::desktop; // also a width that is not a number
}

const Cell<double> viewWidthProvider = derivedCell<double>(
    "viewWidthProvider", Lifetime::keepAlive, [](Ref &ref) { return ref.watch(viewSizeProvider).width(); });
const Cell<double> viewHeightProvider = derivedCell<double>(
    "viewHeightProvider", Lifetime::keepAlive, [](Ref &ref) { return ref.watch(viewSizeProvider).height(); });
const Cell<ViewMode> viewModeProvider = derivedCell<ViewMode>(
    "viewModeProvider", Lifetime::keepAlive, [](Ref &ref) { return viewModeOfWidth(ref.watch(viewWidthProvider)); });
const Cell<bool> isMobileViewProvider = derivedCell<bool>(
    "isMobileViewProvider", Lifetime::keepAlive, [](Ref &ref) { return ref.watch(viewModeProvider) == ViewMode::mobile; });
const Family<bool, void, QString> isUpdatingProvider =
    derivedFamily<bool, QString>("isUpdatingProvider", Lifetime::autoDispose, [](Ref &ref, const QString &key) {
        // The selector narrows the watch to whether this one key is in the set, not to the set as
        // a whole.
        return ref.watch(updatingKeysProvider, [key](const OrderedSet<QString> &keys) { return keys.contains(key); });
    });

// ---------------------------------------------------------------------------------------------

std::vector<Seed> buildAppStateOverrides(const AppState &state) {
    // Cells missing from this list, such as loadingProvider, downloadsProvider and
    // updatingKeysProvider, begin with their own start values.
    return {
        initProvider.seed(state.isInit),
        currentPageLabelProvider.seed(state.pageLabel),
        packagesProvider.seed(state.packages),
        sortNumProvider.seed(state.sortNum),
        viewSizeProvider.seed(state.viewSize),
        sideWidthProvider.seed(state.sideWidth),
        delayDataSourceProvider.seed(state.delayMap),
        groupsProvider.seed(state.groups),
        checkIpNumProvider.seed(state.checkIpNum),
        systemBrightnessProvider.seed(state.brightness),
        runTimeProvider.seed(state.runTime),
        providersProvider.seed(state.providers),
        localIpProvider.seed(state.localIp),
        requestsProvider.seed(state.requests),
        versionProvider.seed(state.version),
        logsProvider.seed(state.logs),
        trafficsProvider.seed(state.traffics),
        totalTrafficProvider.seed(state.totalTraffic),
        authorizedTunEnableProvider.seed(state.authorizedTunEnable),
        systemUiOverlayStyleStateProvider.seed(state.systemUiOverlayStyle),
        coreStatusProvider.seed(state.coreStatus),
    };
}
