#pragma once

// Runtime cells: state that exists only while the application runs and is never stored. The
// proxy core's status, the bounded log, request and traffic lists, the groups and external
// providers read from the core, delay results and delay tests in flight, busy flags, the public-IP
// check, the marks of keys being updated, the view metrics and a few counters and flags.

#include "common/cancel_token.h"
#include "common/clock.h"
#include "common/download_control.h"
#include "common/fixed_list.h"
#include "common/ordered_set.h"
#include "enum/enum.h"
#include "l10n/locale.h"
#include "models/core_messages.h"
#include "models/runtime.h"
#include "models/view_state.h"
#include "providers/cells.h"

#include <QSet>
#include <QSizeF>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// Whether the application may read the Wi-Fi name.
OSTREL_ENUM(WifiSsidPermission, granted, denied, permanentlyDenied)

namespace runtime_limits {
inline constexpr int maxLogs = 5000;
inline constexpr int maxRequests = 2000;
inline constexpr int maxTraffics = 30;
// A busy flag stays on at least this long.
inline constexpr std::chrono::milliseconds minLoadingTime{1000};
inline constexpr std::chrono::milliseconds checkIpDebounce{300};
// A failed public-IP check keeps the loading display this much longer.
inline constexpr std::chrono::milliseconds checkIpFailureDisplay{2000};
inline constexpr std::chrono::milliseconds updatingSweepInterval{30000};
inline constexpr std::chrono::milliseconds updatingMaxAge{180000};
} // namespace runtime_limits

// ---------------------------------------------------------------------------------------------
// Plain value cells

extern const Cell<bool, Notifier<bool>> initProvider;
extern const Cell<QList<Package>, Notifier<QList<Package>>> packagesProvider;
extern const Cell<int, Notifier<int>> sortNumProvider;
extern const Cell<QSizeF, Notifier<QSizeF>> viewSizeProvider;
extern const Cell<double, Notifier<double>> sideWidthProvider;
extern const Cell<QList<Group>, Notifier<QList<Group>>> groupsProvider;
extern const Cell<Brightness, Notifier<Brightness>> systemBrightnessProvider;
// Milliseconds of the current run; absent while the proxy is stopped.
extern const Cell<std::optional<qint64>, Notifier<std::optional<qint64>>> runTimeProvider;
extern const Cell<std::optional<QString>, Notifier<std::optional<QString>>> localIpProvider;
// Major version of the operating system.
extern const Cell<int, Notifier<int>> versionProvider;
extern const Cell<Traffic, Notifier<Traffic>> totalTrafficProvider;
extern const Cell<TunAuthorizationState, Notifier<TunAuthorizationState>> authorizedTunEnableProvider;
extern const Cell<SystemUiOverlayStyle, Notifier<SystemUiOverlayStyle>> systemUiOverlayStyleStateProvider;
extern const Cell<CoreStatus, Notifier<CoreStatus>> coreStatusProvider;
extern const Cell<std::optional<QString>, Notifier<std::optional<QString>>> currentSSIDProvider;
// The locale whose messages the view tree has loaded (published by LocaleManager).
extern const Cell<std::optional<Locale>, Notifier<std::optional<Locale>>> loadedLocaleProvider;
extern const Cell<bool, Notifier<bool>> batteryOptimizationDisableProvider;
extern const Cell<WifiSsidPermission, Notifier<WifiSsidPermission>> locationPermissionsProvider;
// Search text per page (auto-dispose).
extern const Family<QString, Notifier<QString>, QueryTag> queryProvider;
// The selected items of one editor, keyed by the editor's unique key (auto-dispose).
extern const Family<QSet<QString>, Notifier<QSet<QString>>, QString> itemsProvider;

// ---------------------------------------------------------------------------------------------
// Cells with operations of their own

class CurrentPageLabel : public Notifier<PageLabel> {
public:
    PageLabel build() override { return PageLabel::dashboard; }
    void toProfiles() { setValue(PageLabel::profiles); }
};
extern const Cell<PageLabel, CurrentPageLabel> currentPageLabelProvider;

// The bounded lists append in place: one append copies nothing, the oldest entries drop out.
class Logs : public Notifier<FixedList<Log>> {
public:
    FixedList<Log> build() override { return FixedList<Log>(runtime_limits::maxLogs); }
    void add(const Log &log);
    // Writes every line to a file the user chooses: true when saved, false when cancelled. A
    // failure of the encoding, the file or the dialog reaches the caller.
    QCoro::Task<bool> exportLogs();
};
extern const Cell<FixedList<Log>, Logs> logsProvider;

// The save dialog of the log export: offers the file at tempPath under fileName, removes it and
// gives the chosen path, or none when the user cancelled. Without one the export goes through the
// picker's FileDialogs port (cancelled while no dialogs are installed).
using LogSaveDialog = std::function<QCoro::Task<std::optional<QString>>(QString fileName, QString tempPath)>;
void setLogSaveDialog(LogSaveDialog dialog);

class Requests : public Notifier<FixedList<TrackerInfo>> {
public:
    FixedList<TrackerInfo> build() override { return FixedList<TrackerInfo>(runtime_limits::maxRequests); }
    void addRequest(const TrackerInfo &request);
};
extern const Cell<FixedList<TrackerInfo>, Requests> requestsProvider;

class Traffics : public Notifier<FixedList<Traffic>> {
public:
    FixedList<Traffic> build() override { return FixedList<Traffic>(runtime_limits::maxTraffics); }
    void add(const Traffic &traffic);
    // An empty list of the same capacity.
    void clear();
};
extern const Cell<FixedList<Traffic>, Traffics> trafficsProvider;

class Providers : public Notifier<QList<ExternalProvider>> {
public:
    QList<ExternalProvider> build() override { return {}; }
    // Replaces the provider of the same name; an absent or unknown provider changes nothing.
    void setProvider(const std::optional<ExternalProvider> &provider);
    // Replaces the whole list by the core's; a failed core call reaches the caller.
    QCoro::Task<> syncProviders();
};
extern const Cell<QList<ExternalProvider>, Providers> providersProvider;

class DelayDataSource : public Notifier<DelayMap> {
public:
    DelayMap build() override { return {}; }
    // Stores one result under its test URL and proxy name; an equal value changes nothing.
    void setDelay(const Delay &delay);
};
extern const Cell<DelayMap, DelayDataSource> delayDataSourceProvider;

// The keys of delay tests in flight (delayTestKey). Overlapping tests of one key are counted, so
// the key stays pending until the last of them released it.
class PendingDelayTests : public Notifier<OrderedSet<QString>> {
public:
    OrderedSet<QString> build() override;
    void acquire(const OrderedSet<QString> &keys);
    void release(const QList<QString> &keys);
    void clear();

private:
    void publish();
    // Key to count, in the order the counts were created.
    QList<std::pair<QString, int>> _counts;
};
extern const Cell<OrderedSet<QString>, PendingDelayTests> pendingDelayTestsProvider;

// A busy flag per LoadingTag, shown for at least one second.
class Loading : public Notifier<bool> {
public:
    explicit Loading(LoadingTag tag) : _tag(tag) {}
    bool build() override;
    void start();
    // Completes at once; the flag goes off now or when the minimum time is over, unless a new
    // start came in between.
    QCoro::Task<> stop();
    LoadingTag tag() const { return _tag; }

private:
    LoadingTag _tag;
    int _running = 0; // runs started and not yet stopped
    std::optional<std::chrono::milliseconds> _startTime;
    TimerHandle _stopTimer;
};
extern const Family<bool, Loading, LoadingTag> loadingProvider;

// The public-IP check shown on the dashboard.
class NetworkDetection : public Notifier<NetworkDetectionState> {
public:
    NetworkDetectionState build() override;
    // Asks for a check; calls within 300 ms of each other give one check, 300 ms after the last.
    void startCheck();

private:
    QCoro::Task<> checkIp();
    void scheduleTimeoutDisplay(quint64 checkNumber);
    void cancelTimeout();

    std::optional<bool> _previousIsStart;
    std::optional<CancelToken> _cancelToken;
    TimerHandle _timeoutTimer;
    quint64 _checkNumber = 0;
};
extern const Cell<NetworkDetectionState, NetworkDetection> networkDetectionProvider;

// The public-IP lookup of the check; Request::checkIp unless replaced (tests).
using IpChecker = std::function<QCoro::Task<Result<IpInfo>>(CancelToken)>;
void setIpChecker(IpChecker checker);

class CheckIpNum : public Notifier<int> {
public:
    int build() override { return 0; }
    // Each increment asks for a public-IP check.
    void add() { update([](int n) { return n + 1; }); }
};
extern const Cell<int, CheckIpNum> checkIpNumProvider;

// The keys with at least one open updating mark. Each start gives a token; a key leaves the set
// when its last token is stopped. Marks of the core scope end when the core leaves connected.
class UpdatingKeys : public Notifier<OrderedSet<QString>> {
public:
    OrderedSet<QString> build() override;
    int start(const QString &key, UpdatingScope scope = UpdatingScope::local);
    void stop(const QString &key, int token);
    void stopKeys(const QList<QString> &keys);
    // The scope recorded for a key with open marks, or none.
    std::optional<UpdatingScope> scopeOf(const QString &key) const;

private:
    void discard(const QList<QString> &keys);

    std::map<QString, QSet<int>> _tokens;
    std::map<QString, UpdatingScope> _scopes;
    int _tokenCounter = 0;
};
extern const Cell<OrderedSet<QString>, UpdatingKeys> updatingKeysProvider;

// A download the user can follow and stop: what it fetches, the bytes so far and the announced
// total (-1 when unknown).
struct DownloadProgress {
    QString key;
    QString label;
    qint64 received = 0;
    qint64 total = -1;
    bool operator==(const DownloadProgress &) const = default;
};

// The downloads that have run long enough to be worth showing, oldest first. Progress reaches the
// cell at most every quarter second; cancel() stops a download, which then fails as cancelled.
class Downloads : public Notifier<QList<DownloadProgress>> {
public:
    static constexpr std::chrono::milliseconds showAfter{500};
    static constexpr std::chrono::milliseconds publishEvery{250};

    QList<DownloadProgress> build() override;
    // Registers a download labelled for the user; the control goes with the request. The key
    // names it for finish() and cancel().
    DownloadControl start(const QString &label, QString *key = nullptr);
    void finish(const QString &key);
    void cancel(const QString &key);

private:
    struct Entry {
        DownloadProgress progress;
        CancelToken cancel;
        bool shown = false;
        TimerHandle showTimer;
    };
    void progress(const QString &key, qint64 received, qint64 total);
    void publish();

    std::vector<Entry> _entries;
    quint64 _counter = 0;
    std::optional<QDateTime> _publishedAt;
    TimerHandle _publishTimer;
};
extern const Cell<QList<DownloadProgress>, Downloads> downloadsProvider;

// Removes core-scoped updating marks that were never stopped: a 30 s sweep ages them and drops
// those that reached 180 s, with a warning.
class UpdatingAction : public Action {
public:
    void build() override;

private:
    void onKeysChanged(const OrderedSet<QString> &keys);
    void armSweep();
    void sweep();

    TimerHandle _timer;
    std::map<QString, std::chrono::milliseconds> _ages;
};
extern const Cell<std::monostate, UpdatingAction> updatingActionProvider;

// ---------------------------------------------------------------------------------------------
// View metrics and other derived cells

// Width up to 600: mobile; up to 840: laptop; wider (or not a number): desktop.
ViewMode viewModeOfWidth(double width);

extern const Cell<double> viewWidthProvider;
extern const Cell<double> viewHeightProvider;
extern const Cell<ViewMode> viewModeProvider;
extern const Cell<bool> isMobileViewProvider;
// Whether the key has an open updating mark (auto-dispose, one per list item that shows it).
extern const Family<bool, void, QString> isUpdatingProvider;

// ---------------------------------------------------------------------------------------------

// The runtime seed list: 21 seeds from the initial AppState, in the order of its fields.
std::vector<Seed> buildAppStateOverrides(const AppState &state);
