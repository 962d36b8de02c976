/*
 * Backs the dashboard page with a registry of grid widgets and a set of state holders that carry
 * provider values to QML. Holders that watch providers create WatchSlots in subscribe and reset
 * them in unsubscribe; the slot callbacks update members or emit change signals. Actions go the
 * other way, through the stored container to a notifier, and do nothing while that pointer is
 * null. Memory use is polled instead of watched. Work that may finish late, such as the polling
 * coroutine and the core status timer, checks a QPointer before touching its object.
 */
#include "ui/views/dashboard/dashboard.h"

#include "common/common_print.h"
#include "common/date_time_ext.h"
#include "common/errors.h"
#include "common/num_ext.h"
#include "l10n/app_localizations.h"
#include "providers/actions/common_action.h"
#include "providers/actions/core_action.h"
#include "providers/actions/setup_action.h"
#include "providers/core_handler.h"
#include "providers/state/database_cells.h"
#include "providers/state/derived_cells.h"
#include "providers/state/global_state.h"
#include "providers/state/proxies_state.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/kit/active_polling.h"
#include "ui/kit/theme.h"

#include <QFile>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Registry and metrics

int dashboard_registry::cellsOf(DashboardWidget widget) {
    // Widths are counted in grid columns, of which columnCount gives 8, 12 or 16. A default widget
    // thus takes half of the narrowest grid, and the start button spans the widest.
    switch (widget) {
    case DashboardWidget::networkSpeed:
    case DashboardWidget::outboundModeV2:
        return 8;
    case DashboardWidget::startButton:
        return 16;
    case DashboardWidget::whmcsLogin:
        return 12;
    default:
        return 4;
    }
}

bool dashboard_registry::isOffered(DashboardWidget widget, SupportPlatform platform) {
    return DashboardWidgetExt::platforms(widget).contains(platform);
}

// Keeps the stored order but drops widgets this platform does not offer and repeats after the
// first: stored A, B, A gives A, B.
QList<DashboardWidget> dashboard_registry::shown(const QList<DashboardWidget> &stored) {
    QList<DashboardWidget> result;
    for (DashboardWidget w : stored)
        if (isOffered(w) && !result.contains(w))
            result.append(w);
    return result;
}

// The complement of shown: every offered widget not on the grid, in enum order. Comparing with the
// filtered list keeps both lists disjoint.
QList<DashboardWidget> dashboard_registry::addable(const QList<DashboardWidget> &stored) {
    const QList<DashboardWidget> current = shown(stored);
    QList<DashboardWidget> result;
    for (DashboardWidget w : enumValues<DashboardWidget>())
        if (isOffered(w) && !current.contains(w))
            result.append(w);
    return result;
}

QVariantMap dashboard_registry::itemOf(DashboardWidget widget) {
    return {{QStringLiteral("widget"), enumName(widget)}, {QStringLiteral("crossAxisCellCount"), cellsOf(widget)}};
}

// The inverse of itemOf. The whole map must match, so an item with a valid name but another cell
// count or an extra key is refused by the exception too.
DashboardWidget dashboard_registry::widgetOf(const QVariant &item) {
    const QVariantMap map = item.toMap();
    const auto widget = enumTryFromName<DashboardWidget>(map.value(QStringLiteral("widget")).toString());
    if (!widget || itemOf(*widget) != map)
        throw StateError(QStringLiteral("a grid item of no dashboard widget"));
    return *widget;
}

// The limits are uneven: 480 already gives 12 columns, and 840 still does; anything above gives
// 16.
int dashboard_registry::columnCount(double width) {
    if (width < 480)
        return 8;
    if (width <= 840)
        return 12;
    return 16;
}

double dashboard_registry::gridSpacing(double textScale) { return NumExt::mAp(14, textScale); }

// The width of a widget four columns wide, including the three gaps it covers. For a width of 400
// and a spacing of 14 there are 8 columns of (400 - 98) / 8 = 37.75, so the result is 151 + 42 =
// 193. Two of these and one gap fill the 400 again.
double dashboard_registry::cellWidth(double width, double textScale) {
    const int n = columnCount(width);
    const double s = gridSpacing(textScale);
    return ((width - (n - 1) * s) / n) * 4 + 3 * s;
}

// Maps a two-letter code to the pair of Unicode regional indicators that fonts draw as a flag. The
// offset moves 'A' (0x41) to U+1F1E6, so "us" becomes U+1F1FA U+1F1F8. A code of another length
// comes back as upper-case text.
QString dashboard_registry::flagOf(const QString &countryCode) {
    const QString upper = countryCode.toUpper();
    if (upper.size() != 2)
        return upper;
    QString flag;
    for (QChar c : upper) {
        // These code points lie beyond 16 bits, so each one takes two QChars; fromUcs4 builds the
        // surrogate pair.
        const char32_t point = char32_t(c.unicode()) + 0x1F1A5;
        flag += QString::fromUcs4(&point, 1);
    }
    return flag;
}

double DashboardGrid::spacing() { return dashboard_registry::gridSpacing(Theme::instance().textScale()); }

double DashboardGrid::cellWidth(double width) {
    return dashboard_registry::cellWidth(width, Theme::instance().textScale());
}

// ---------------------------------------------------------------------------------------------
// Layout

DashboardLayout::DashboardLayout(QObject *parent) : CellWatcher(parent) {}
DashboardLayout::~DashboardLayout() = default;

void DashboardLayout::subscribe(Container &container) {
    _container = &container;
    _state = std::make_unique<WatchSlot<DashboardState>>(
        [this](const DashboardState *, const DashboardState &next) { take(next); });
    _state->watch(container, dashboardStateProvider);
}

void DashboardLayout::unsubscribe() {
    _state.reset();
    _container = nullptr;
}

void DashboardLayout::take(const DashboardState &state) {
    QVariantList items;
    for (DashboardWidget w : dashboard_registry::shown(state.dashboardWidgets))
        items.append(dashboard_registry::itemOf(w));
    QVariantList addable;
    for (DashboardWidget w : dashboard_registry::addable(state.dashboardWidgets))
        addable.append(dashboard_registry::itemOf(w));
    // The dashboard state can change in ways that leave both lists alike; returning here spares
    // the grid a needless reset.
    if (items == _items && addable == _addable)
        return;
    _items = items;
    _addable = addable;
    Q_EMIT itemsChanged();
}

// Writes a new arrangement to the settings and reports whether it did. An empty grid is refused.
// _items is not touched here: it changes only when take receives a new state.
bool DashboardLayout::store(const QVariantList &items) {
    if (!_container || items.isEmpty())
        return false;
    // All items are converted before the update, so a bad one throws while the settings are still
    // unchanged.
    QList<DashboardWidget> widgets;
    for (const QVariant &item : items)
        widgets.append(dashboard_registry::widgetOf(item));
    _container->notifier(appSettingProvider).update([&](const AppSettingProps &current) {
        return current.copyWith([&](AppSettingProps &c) { c.dashboardWidgets = widgets; });
    });
    return true;
}

// ---------------------------------------------------------------------------------------------
// Running state

RunningState::RunningState(QObject *parent) : CellWatcher(parent) {}
RunningState::~RunningState() = default;

// Four independent values share the one changed() signal, so a listener has to read again whatever
// it shows, not just the value that moved.
void RunningState::subscribe(Container &container) {
    _container = &container;
    _profiles = std::make_unique<WatchSlot<QList<Profile>>>([this](const QList<Profile> *, const QList<Profile> &next) {
        _hasProfiles = !next.isEmpty();
        Q_EMIT changed();
    });
    _start = std::make_unique<WatchSlot<bool>>([this](const bool *, const bool &next) {
        _running = next;
        Q_EMIT changed();
    });
    _suspend = std::make_unique<WatchSlot<bool>>([this](const bool *, const bool &next) {
        _suspended = next;
        Q_EMIT changed();
    });
    _runTime = std::make_unique<WatchSlot<std::optional<qint64>>>(
        [this](const std::optional<qint64> *, const std::optional<qint64> &next) {
            _runTimeMs = next;
            Q_EMIT changed();
        });
    _profiles->watch(container, profilesProvider);
    _start->watch(container, isStartProvider);
    _suspend->watch(container, suspendProvider);
    _runTime->watch(container, runTimeProvider);
}

void RunningState::unsubscribe() {
    _profiles.reset();
    _start.reset();
    _suspend.reset();
    _runTime.reset();
    _container = nullptr;
}

QString RunningState::runTimeText() const { return getTimeText(_runTimeMs); }

// True from 100 hours on: 100 * 3,600,000 ms = 360,000,000 ms, the point where the hours need a
// third digit. Without a run time the value counts as 0.
bool RunningState::longRun() const { return _runTimeMs.value_or(0) >= 360000000LL; }

void RunningState::toggleRunning() {
    if (_container)
        _container->notifier(commonActionProvider).toggleRunning();
}

// ---------------------------------------------------------------------------------------------
// Traffic

TrafficFigures::TrafficFigures(QObject *parent) : CellWatcher(parent) {}
TrafficFigures::~TrafficFigures() = default;

void TrafficFigures::subscribe(Container &container) {
    _samples = std::make_unique<WatchSlot<FixedList<Traffic>>>(
        [this](const FixedList<Traffic> *, const FixedList<Traffic> &next) { takeSamples(next); });
    _total = std::make_unique<WatchSlot<Traffic>>([this](const Traffic *, const Traffic &next) { takeTotal(next); });
    _samples->watch(container, trafficsProvider);
    _total->watch(container, totalTrafficProvider);
}

void TrafficFigures::unsubscribe() {
    _samples.reset();
    _total.reset();
}

void TrafficFigures::takeSamples(const FixedList<Traffic> &samples) {
    // Two zero points lead the curve, so it has a baseline even before the first sample. Samples
    // follow from x = 2: three of them land on 2, 3 and 4.
    QList<QPointF> points{{0, 0}, {1, 0}};
    Traffic newest;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        points.append(QPointF(double(i + 2), TrafficExt::speed(samples[i])));
        // After the loop this holds the last sample; with no samples it stays a default Traffic.
        newest = samples[i];
    }
    _speedModel.setPoints(points);
    const QString text = TrafficExt::speedText(newest);
    // The curve is replaced on every change, but speedChanged is emitted only when the formatted
    // text differs, which small changes in speed may not cause.
    if (text != _speedText) {
        _speedText = text;
        Q_EMIT speedChanged();
    }
}

void TrafficFigures::takeTotal(const Traffic &total) {
    // The raw numbers are kept beside the formatted texts because a later colour change has to
    // publish them again.
    _up = total.up;
    _down = total.down;
    const NumExt::TrafficShow up = NumExt::traffic(total.up);
    const NumExt::TrafficShow down = NumExt::traffic(total.down);
    _upload = {up.value, up.unit};
    _download = {down.value, down.unit};
    publishTotal();
    Q_EMIT totalChanged();
}

// Quantities come from the provider and colours from QML, in no fixed order. Each side calls this
// after its own change, and it combines the latest of both.
void TrafficFigures::publishTotal() {
    _totalModel.setQuantities({_up, _down}, {_uploadColor, _downloadColor});
}

void TrafficFigures::setUploadColor(const QColor &c) {
    if (c == _uploadColor)
        return;
    _uploadColor = c;
    publishTotal();
    Q_EMIT colorsChanged();
}

void TrafficFigures::setDownloadColor(const QColor &c) {
    if (c == _downloadColor)
        return;
    _downloadColor = c;
    publishTotal();
    Q_EMIT colorsChanged();
}

// ---------------------------------------------------------------------------------------------
// Network figures

NetworkFigures::NetworkFigures(QObject *parent) : CellWatcher(parent) {}
NetworkFigures::~NetworkFigures() = default;

void NetworkFigures::subscribe(Container &container) {
    _detection = std::make_unique<WatchSlot<NetworkDetectionState>>(
        [this](const NetworkDetectionState *, const NetworkDetectionState &next) {
            _loading = next.isLoading;
            // Without IP info the address and flag are emptied, so nothing from an earlier
            // detection stays visible; _hasIpInfo tells that case apart from an empty address.
            _hasIpInfo = next.ipInfo.has_value();
            _ip = next.ipInfo ? next.ipInfo->ip : QString();
            _flag = next.ipInfo ? dashboard_registry::flagOf(next.ipInfo->countryCode) : QString();
            Q_EMIT detectionChanged();
        });
    _local = std::make_unique<WatchSlot<std::optional<QString>>>(
        [this](const std::optional<QString> *, const std::optional<QString> &next) {
            // Kept as an optional, so "no value" and an empty text remain distinct.
            _localIp = next;
            Q_EMIT localIpChanged();
        });
    _detection->watch(container, networkDetectionProvider);
    _local->watch(container, localIpProvider);
}

void NetworkFigures::unsubscribe() {
    _detection.reset();
    _local.reset();
}

// ---------------------------------------------------------------------------------------------
// Outbound mode

OutboundModeState::OutboundModeState(QObject *parent) : CellWatcher(parent) {}
OutboundModeState::~OutboundModeState() = default;

void OutboundModeState::subscribe(Container &container) {
    _container = &container;
    _patch = std::make_unique<WatchSlot<PatchDravoConfig>>([this](const PatchDravoConfig *, const PatchDravoConfig &next) {
        // The provider delivers the whole configuration, so changes to other fields arrive here as
        // well; only a different mode name is signalled.
        const QString mode = enumName(next.mode);
        if (mode == _mode)
            return;
        _mode = mode;
        Q_EMIT modeChanged();
    });
    _patch->watch(container, patchDravoConfigProvider);
}

void OutboundModeState::unsubscribe() {
    _patch.reset();
    _container = nullptr;
}

// Does nothing for an unknown mode name or without a subscription. _mode is left alone, so the
// page shows the new mode only once the configuration has taken it.
void OutboundModeState::changeMode(const QString &mode) {
    const std::optional<Mode> parsed = enumTryFromName<Mode>(mode);
    if (!parsed || !_container)
        return;
    _container->notifier(setupActionProvider).changeMode(*parsed);
}

// ---------------------------------------------------------------------------------------------
// Memory

MemoryFigure::MemoryFigure(QObject *parent) : CellWatcher(parent) {}
MemoryFigure::~MemoryFigure() = default;

void MemoryFigure::subscribe(Container &container) { _container = &container; }

QStringList MemoryFigure::parts() const {
    const NumExt::TrafficShow show = NumExt::traffic(_bytes);
    return {show.value, show.unit};
}

void MemoryFigure::attach(ActivePolling *polling) {
    if (!polling)
        return;
    // The polling keeps the function and may outlive this figure; the QPointer turns later polls
    // into no-ops.
    QPointer<MemoryFigure> self(this);
    polling->setPollFunction([self](std::function<bool()> isCurrent) -> QCoro::Task<void> {
        if (self)
            co_await self->update(std::move(isCurrent));
    });
}

// Returns bytes, or 0 if the file cannot be read or has too few fields. With 1200 resident pages
// of 4096 bytes the result is 4,915,200.
double MemoryFigure::residentMemory() {
    // Resident pages are the second figure of the process's statm.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    return fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE));
}

// Adds this process's memory and, while the core is connected, the figure the core reports. If
// that request throws, the partial sum is discarded and the last figure stays.
QCoro::Task<> MemoryFigure::update(std::function<bool()> isCurrent) {
    QPointer<MemoryFigure> self(this);
    try {
        double total = residentMemory();
        Container *container = _container;
        if (container && container->read(coreStatusProvider) == CoreStatus::connected) {
            CoreHandler *handler = container->read(coreHandlerProvider);
            if (handler)
                total += double(co_await handler->getMemory());
        }
        // The await above may have outlasted the figure or the poll, so members are reached only
        // through self from here on. An empty isCurrent accepts the result.
        if (!self || (isCurrent && !isCurrent()))
            co_return;
        if (total != self->_bytes) {
            self->_bytes = total;
            Q_EMIT self->bytesChanged();
        }
    } catch (...) {
        commonPrint().log(QStringLiteral("updateMemory error: ") + compactError(std::current_exception()),
                          LogLevel::warning);
    }
}

// Starts the request without waiting for it; the shown figure changes with a later update, not
// here.
void MemoryFigure::requestGc() {
    if (!_container)
        return;
    CoreHandler *handler = _container->read(coreHandlerProvider);
    if (handler)
        detached(handler->requestGc(), QStringLiteral("requestGc"));
}

// ---------------------------------------------------------------------------------------------
// Core status

CoreStatusState::CoreStatusState(QObject *parent) : CellWatcher(parent) {}
CoreStatusState::~CoreStatusState() { _hold.cancel(); }

void CoreStatusState::subscribe(Container &container) {
    _container = &container;
    // The starting status is stored directly and the callback skips a delivery without a previous
    // value. Subscribing while the core is connecting therefore does not start the hold, which is
    // meant for changes seen live.
    _last = container.read(coreStatusProvider);
    _status = std::make_unique<WatchSlot<CoreStatus>>([this](const CoreStatus *previous, const CoreStatus &next) {
        if (previous)
            take(next);
    });
    _status->watch(container, coreStatusProvider);
    Q_EMIT shownChanged();
}

void CoreStatusState::unsubscribe() {
    _status.reset();
    _hold.cancel();
    _container = nullptr;
}

// Keeps "connecting" on show for at least kHold. If connected follows sooner, it is stored in
// _last but shownStatus goes on reporting connecting until the timer fires. A repeated connecting
// does not restart the timer, while disconnected cancels it and shows at once.
void CoreStatusState::take(CoreStatus status) {
    _last = status;
    if (status == CoreStatus::connecting && !_hold.active()) {
        QPointer<CoreStatusState> self(this);
        _hold = appClock().schedule(kHold, [self] {
            if (!self)
                return;
            // Released before the signal, because shownStatus looks at _hold.active() and
            // listeners should now read _last.
            self->_hold.release();
            Q_EMIT self->shownChanged();
        });
    } else if (status == CoreStatus::disconnected) {
        _hold.cancel();
    }
    Q_EMIT shownChanged();
}

QString CoreStatusState::shownStatus() const {
    return enumName(_hold.active() ? CoreStatus::connecting : _last);
}

void CoreStatusState::restart() { detached(restartTask(), QStringLiteral("restart core")); }

// Asks the user, then restarts the core. It gives up while a hold or a real connection attempt is
// running, so a restart is not stacked on one in progress.
QCoro::Task<> CoreStatusState::restartTask() {
    if (_hold.active() || !_container)
        co_return;
    // A local copy, since the dialog can stay open while this object is unsubscribed or destroyed;
    // no member is used after the first await.
    Container *container = _container;
    const CoreStatus status = container->read(coreStatusProvider);
    if (status == CoreStatus::connecting)
        co_return;
    const AppLocalizations &l = AppLocalizations::instance();
    const QString question = status == CoreStatus::connected ? l.forceRestartCoreTip() : l.restartCoreTip();
    const std::optional<bool> answer = co_await globalState().dialogs().showMessage(question, {});
    // Covers both a refusal and a dialog closed without an answer, where the optional is empty.
    if (answer != true)
        co_return;
    // A failed restart is shown to the user here, so it does not reach detached as an exception.
    try {
        co_await container->notifier(coreActionProvider).restartCore();
    } catch (...) {
        globalState().dialogs().showNotifier(compactError(std::current_exception()), MessageLevel::error);
    }
}

// ---------------------------------------------------------------------------------------------
// Network settings

NetworkSettings::NetworkSettings(QObject *parent) : CellWatcher(parent) {}
NetworkSettings::~NetworkSettings() = default;

void NetworkSettings::subscribe(Container &container) {
    _container = &container;
    // The callbacks store nothing, because the getters read the slots' current values. The
    // configuration holds more than this object shows, so it signals only a first delivery or a
    // changed tun part.
    _patch = std::make_unique<WatchSlot<PatchDravoConfig>>([this](const PatchDravoConfig *previous, const PatchDravoConfig &next) {
        if (!previous || previous->tun != next.tun)
            Q_EMIT changed();
    });
    _network = std::make_unique<WatchSlot<NetworkProps>>([this](const NetworkProps *, const NetworkProps &) { Q_EMIT changed(); });
    _vpn = std::make_unique<WatchSlot<VpnProps>>([this](const VpnProps *, const VpnProps &) { Q_EMIT changed(); });
    _patch->watch(container, patchDravoConfigProvider);
    _network->watch(container, networkSettingProvider);
    _vpn->watch(container, vpnSettingProvider);
}

void NetworkSettings::unsubscribe() {
    _patch.reset();
    _network.reset();
    _vpn.reset();
    _container = nullptr;
}

namespace {
// Gives a default-constructed V when the slot does not exist or has no value yet, so QML can read
// the properties before subscribe and after unsubscribe. It returns a copy because the default has
// no lasting place to refer to.
template <typename V>
V valueOr(const std::unique_ptr<WatchSlot<V>> &slot) {
    if (slot && slot->current())
        return *slot->current();
    return V{};
}
} // namespace

bool NetworkSettings::tunEnable() const { return valueOr(_patch).tun.enable; }
QString NetworkSettings::tunStack() const { return enumName(valueOr(_patch).tun.stack); }
QStringList NetworkSettings::tunStacks() const { return enumNames<TunStack>(); }
bool NetworkSettings::autoSetSystemDns() const { return valueOr(_network).autoSetSystemDns; }
bool NetworkSettings::systemProxy() const { return valueOr(_network).systemProxy; }
QStringList NetworkSettings::bypassDomain() const { return valueOr(_network).bypassDomain; }
bool NetworkSettings::vpnEnable() const { return valueOr(_vpn).enable; }
bool NetworkSettings::vpnSystemProxy() const { return valueOr(_vpn).systemProxy; }
bool NetworkSettings::authenticationEnable() const { return valueOr(_network).authentication.enable; }

// Copies the current configuration and changes one field of its nested tun part, leaving the rest
// as the provider holds it. The getter follows once the slot has the new configuration.
void NetworkSettings::setTunEnable(bool value) {
    if (!_container)
        return;
    _container->notifier(patchDravoConfigProvider).update([&](const PatchDravoConfig &c) {
        return c.copyWith([&](PatchDravoConfig &p) { p.tun = p.tun.copyWith([&](Tun &t) { t.enable = value; }); });
    });
}

// A name that is no TunStack is ignored, so the stored stack stays as it was.
void NetworkSettings::setTunStack(const QString &value) {
    const std::optional<TunStack> stack = enumTryFromName<TunStack>(value);
    if (!_container || !stack)
        return;
    _container->notifier(patchDravoConfigProvider).update([&](const PatchDravoConfig &c) {
        return c.copyWith([&](PatchDravoConfig &p) { p.tun = p.tun.copyWith([&](Tun &t) { t.stack = *stack; }); });
    });
}

void NetworkSettings::setAutoSetSystemDns(bool value) {
    if (_container)
        _container->notifier(networkSettingProvider).update([&](const NetworkProps &c) {
            return c.copyWith([&](NetworkProps &n) { n.autoSetSystemDns = value; });
        });
}

void NetworkSettings::setSystemProxy(bool value) {
    if (_container)
        _container->notifier(networkSettingProvider).update([&](const NetworkProps &c) {
            return c.copyWith([&](NetworkProps &n) { n.systemProxy = value; });
        });
}

// Replaces the whole list instead of merging; the caller must pass the entries it wants to keep.
void NetworkSettings::setBypassDomain(const QStringList &value) {
    if (_container)
        _container->notifier(networkSettingProvider).update([&](const NetworkProps &c) {
            return c.copyWith([&](NetworkProps &n) { n.bypassDomain = QList<QString>(value); });
        });
}

void NetworkSettings::setVpnEnable(bool value) {
    if (_container)
        _container->notifier(vpnSettingProvider).update([&](const VpnProps &c) {
            return c.copyWith([&](VpnProps &v) { v.enable = value; });
        });
}

// Separate from setSystemProxy: this flag lives in VpnProps, the other in NetworkProps, and
// setting one leaves the other alone.
void NetworkSettings::setVpnSystemProxy(bool value) {
    if (_container)
        _container->notifier(vpnSettingProvider).update([&](const VpnProps &c) {
            return c.copyWith([&](VpnProps &v) { v.systemProxy = value; });
        });
}
