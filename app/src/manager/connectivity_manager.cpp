/*
 * Turns Qt's network state into a list of connection kinds and, from that, keeps
 * currentSSIDProvider up to date. SystemConnectivitySource builds the list in current() and pushes
 * it to its listener through report(); ConnectivityManager::handleResults() records whether Wi-Fi
 * is among the kinds and starts updateSsid() before passing the list on. A switch of the exclusion
 * list between empty and non-empty starts updateSsid() too. Reads of the name may overlap, so each
 * request takes a number from _ssidRequestId, and publishSsid() lets through just the newest while
 * a container is set.
 */
#include "manager/connectivity_manager.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/errors.h"
#include "common/state_error.h"
#include "providers/container.h"
#include "providers/state/runtime.h"
#include "providers/state/settings.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

SystemConnectivitySource::SystemConnectivitySource(QString ownInterface, QObject *parent)
    : QObject(parent), _ownInterface(std::move(ownInterface)) {}

// Goes by prefix: if our own interface is "tun0", then "tun0" gives false, "tun1" and "wg0" give
// true, and "eth0" gives false.
bool SystemConnectivitySource::isForeignVpnInterface(const QString &name, const QString &ownInterface) {
    if (name == ownInterface)
        return false;
    for (const char *prefix : {"tun", "tap", "wg", "ppp"}) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

QList<ConnectivityKind> SystemConnectivitySource::current() const {
    QList<ConnectivityKind> kinds;
    const QNetworkInformation *info = QNetworkInformation::instance();
    // Disconnected ends the search: the result is none alone, even if a tunnel interface is up.
    if (info && info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return {ConnectivityKind::none};
    // Without a loaded backend info is null and counts as an unknown medium, which becomes other,
    // so the list is never empty.
    switch (info ? info->transportMedium() : QNetworkInformation::TransportMedium::Unknown) {
    case QNetworkInformation::TransportMedium::WiFi:
        kinds << ConnectivityKind::wifi;
        break;
    case QNetworkInformation::TransportMedium::Ethernet:
        kinds << ConnectivityKind::ethernet;
        break;
    case QNetworkInformation::TransportMedium::Cellular:
        kinds << ConnectivityKind::mobile;
        break;
    case QNetworkInformation::TransportMedium::Bluetooth:
        kinds << ConnectivityKind::bluetooth;
        break;
    default:
        kinds << ConnectivityKind::other;
        break;
    }
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        // One vpn entry is enough however many tunnels are up; Wi-Fi with a foreign wg0 gives wifi
        // and vpn.
        if ((interface.flags() & QNetworkInterface::IsUp) && isForeignVpnInterface(interface.name(), _ownInterface)) {
            kinds << ConnectivityKind::vpn;
            break;
        }
    }
    return kinds;
}

void SystemConnectivitySource::listen(Listener listener) {
    _listener = std::move(listener);
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation *info = QNetworkInformation::instance();
        connect(info, &QNetworkInformation::reachabilityChanged, this, &SystemConnectivitySource::report);
        connect(info, &QNetworkInformation::transportMediumChanged, this, &SystemConnectivitySource::report);
    } else {
        commonPrint().log(QStringLiteral("no network information backend; connectivity changes are not followed"), LogLevel::warning);
    }
    // This first report goes out before listen() returns, with or without a backend.
    report();
}

void SystemConnectivitySource::cancel() {
    if (QNetworkInformation *info = QNetworkInformation::instance())
        info->disconnect(this);
    _listener = {};
}

void SystemConnectivitySource::report() {
    if (_listener)
        _listener(current());
}

ConnectivityManager::ConnectivityManager(ConnectivitySource &source, ReadSsid readSsid,
                                         std::function<void(const QList<ConnectivityKind> &)> onConnectivityChanged)
    : _source(source), _readSsid(std::move(readSsid)), _onConnectivityChanged(std::move(onConnectivityChanged)) {}

// The flag goes down first: a suspended updateSsid() holds its own reference to it and then
// returns without touching members.
ConnectivityManager::~ConnectivityManager() {
    *_alive = false;
    stop();
}

void ConnectivityManager::start(Container &container) {
    // stop() does not reset _started, so an instance can be started once in its life, even after a
    // stop.
    if (_started)
        throw StateError(QStringLiteral("ConnectivityManager started twice"));
    _started = true;
    // Must be set before _source.listen(), whose first report can arrive inside that call and
    // makes updateSsid() read the container.
    _container = &container;
    _cells.listen(container, excludeSSIDsProvider, [this](const QList<QString> *previous, const QList<QString> &next) {
        // Growing the list from one name to two needs no new read, since updateSsid() only asks
        // whether it is empty.
        if (!previous || previous->isEmpty() != next.isEmpty())
            onExcludedChanged();
    });
    _source.listen([this](const QList<ConnectivityKind> &kinds) { handleResults(kinds); });
}

void ConnectivityManager::stop() {
    if (!_container)
        return;
    _source.cancel();
    _cells.clear();
    _container = nullptr;
}

void ConnectivityManager::handleResults(const QList<ConnectivityKind> &kinds) {
    // Set before updateSsid(), which uses it to decide whether there is a name to fetch.
    _isWifi = kinds.contains(ConnectivityKind::wifi);
    detached(updateSsid(), QStringLiteral("update Wi-Fi SSID"));
    if (_onConnectivityChanged)
        _onConnectivityChanged(kinds);
}

void ConnectivityManager::onExcludedChanged() { detached(updateSsid(), QStringLiteral("update Wi-Fi SSID")); }

QCoro::Task<> ConnectivityManager::updateSsid() {
    // The number goes up even when no read follows: if read 1 is pending and Wi-Fi drops, request
    // 2 publishes no name and the late answer of 1 is discarded.
    const quint64 request = ++_ssidRequestId;
    if (!_container || !_isWifi || _container->read(excludeSSIDsProvider).isEmpty()) {
        publishSsid(request, std::nullopt);
        co_return;
    }
    const std::shared_ptr<bool> alive = _alive;
    std::optional<QString> name;
    bool failed = false;
    try {
        name = co_await _readSsid();
    } catch (...) {
        // The manager may be gone after the await, so the local copy of the flag is tested before
        // a member is used.
        if (!*alive)
            co_return;
        commonPrint().log(QStringLiteral("Unable to read the Wi-Fi SSID: ") + compactError(std::current_exception()), LogLevel::warning);
        failed = true;
    }
    if (!*alive)
        co_return;
    if (failed) {
        // A failed read clears the name instead of leaving that of an earlier network.
        publishSsid(request, std::nullopt);
        co_return;
    }
    // The network's name is personal data: debug level only, since logs get exported.
    if (publishSsid(request, name))
        commonPrint().log(QStringLiteral("Wi-fi SSID: ") + name.value_or(QStringLiteral("none")), LogLevel::debug);
}

bool ConnectivityManager::publishSsid(quint64 request, const std::optional<QString> &name) {
    if (request != _ssidRequestId || !_container)
        return false;
    _container->notifier(currentSSIDProvider).setValue(name);
    return true;
}
