#pragma once

// Follows the network connection kinds and keeps the current Wi-Fi name, read only while at least
// one network is excluded; of overlapping reads only the latest publishes.

#include "manager/cell_subscriptions.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class Container;

enum class ConnectivityKind { bluetooth, wifi, ethernet, mobile, none, vpn, satellite, other };

// Reports of the connection kinds.
class ConnectivitySource {
public:
    using Listener = std::function<void(const QList<ConnectivityKind> &)>;
    virtual ~ConnectivitySource() = default;
    // Calls the listener with the current kinds and on every change.
    virtual void listen(Listener listener) = 0;
    virtual void cancel() = 0;
};

// QNetworkInformation for the medium and reachability; VPN from NetworkManager's active
// connections' tun or wireguard interfaces, other than our own TUN device.
class SystemConnectivitySource : public QObject, public ConnectivitySource {
    Q_OBJECT

public:
    explicit SystemConnectivitySource(QString ownInterface, QObject *parent = nullptr);
    void listen(Listener listener) override;
    void cancel() override;
    QList<ConnectivityKind> current() const;

    // Whether an interface name is a VPN tunnel (tun, tap, wg, ppp) other than ours.
    static bool isForeignVpnInterface(const QString &name, const QString &ownInterface);

private:
    void report();

    QString _ownInterface;
    Listener _listener;
};

class ConnectivityManager {
public:
    using ReadSsid = std::function<QCoro::Task<std::optional<QString>>()>;

    ConnectivityManager(ConnectivitySource &source, ReadSsid readSsid,
                        std::function<void(const QList<ConnectivityKind> &)> onConnectivityChanged = {});
    ~ConnectivityManager();

    void start(Container &container);
    void stop();

    void handleResults(const QList<ConnectivityKind> &kinds);
    void onExcludedChanged();

private:
    QCoro::Task<> updateSsid();
    bool publishSsid(quint64 request, const std::optional<QString> &name);

    ConnectivitySource &_source;
    ReadSsid _readSsid;
    std::function<void(const QList<ConnectivityKind> &)> _onConnectivityChanged;
    Container *_container = nullptr;
    CellSubscriptions _cells;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    quint64 _ssidRequestId = 0;
    bool _isWifi = false;
    bool _started = false;
};
