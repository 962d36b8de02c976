#pragma once

#include "conn_metadata.h"
#include "core_config.h"
#include "inbound_handshake.h"

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The core's connections (accepting, handshakes, dialling, relaying) run on an epoll loop on a
// few worker threads, so a wake-up costs the same however many tunnels are open. The control
// logic (routing, groups, tracking) stays on the Qt event loop. The two sides exchange plain data
// only: a parsed request goes to the control side, a dial plan comes back, and the outcome of
// the connection follows.

class PlaneConnection;

// What the control side holds of one connection: its byte counters and the address it reached,
// written by the worker that relays it and read by the tracker, and the way back to it.
struct ConnLink {
    std::atomic<qint64> up{0};
    std::atomic<qint64> down{0};
    std::weak_ptr<PlaneConnection> connection;

    // Set once, when the dial has succeeded; empty before.
    void setRemote(const QString &address) {
        _remote = address;
        _dialled.store(true, std::memory_order_release);
    }
    QString remote() const { return _dialled.load(std::memory_order_acquire) ? _remote : QString(); }

private:
    QString _remote;
    std::atomic<bool> _dialled{false};
};

// Shared by every dial until the configuration or the listeners change.
struct DialSettings {
    int timeoutMs = 10000;
    bool preferIpv6 = false;
    QMap<QString, QList<QHostAddress>> hosts;
    QList<quint16> ownPorts;               // the core's own listeners: a tunnel to them would loop
    QList<QHostAddress> localAddresses;    // of this machine
};

// True when address:port reaches one of the listening ports on this machine.
bool reachesOwnListener(const QHostAddress &address, quint16 port, const QList<quint16> &ownPorts,
                        const QList<QHostAddress> &localAddresses);

// The control side's answer to a request.
struct DialPlan {
    enum class Action { Dial, Reject, RejectDrop, Fail };
    Action action = Action::Dial;
    std::vector<ProxyDef> hops;  // upstream proxies in order, none for a direct connection
    QString host;
    quint16 port = 0;
    QList<QHostAddress> known;   // addresses already known for host (direct connections only)
    std::shared_ptr<const DialSettings> settings;
};

// One step of a connection, reported to the control side.
struct PlaneEvent {
    enum class Kind { Request, Failed, Ended };
    Kind kind = Kind::Request;
    std::shared_ptr<ConnLink> link;
    ConnMetadata metadata;  // Request
    QString text;           // Failed, Ended: what went wrong
};

class DataPlane : public QObject {
    Q_OBJECT

public:
    // Events reach `onEvents` on the thread of the plane's Qt object, in batches.
    explicit DataPlane(int workers = 0, QObject *parent = nullptr);
    ~DataPlane() override;

    std::function<void(std::vector<PlaneEvent> &)> onEvents;

    struct ListenSpec {
        InboundSettings settings;
        QHostAddress address;
        bool allowLan = false;
        QList<Subnet> lanAllowed;
        QList<Subnet> lanDisallowed;
    };
    // Binds and starts accepting; answers the listener's id and fills in the port taken, or -1
    // with the error.
    int listen(const ListenSpec &spec, quint16 *port, QString *error);
    void closeListener(int id);

    // The answer to a request.
    void dial(const std::shared_ptr<ConnLink> &link, DialPlan plan);
    // Ends a connection at once.
    void close(const std::shared_ptr<ConnLink> &link);

    int workerCount() const;
    void setSplice(bool on) { _splice.store(on, std::memory_order_relaxed); }
    bool splice() const { return _splice.load(std::memory_order_relaxed); }

    // Internal: queues an event for the control side.
    void post(PlaneEvent event);

private:
    void deliver();

    struct Impl;
    std::unique_ptr<Impl> _impl;
    std::mutex _queueMutex;
    std::vector<PlaneEvent> _queue;
    std::atomic<bool> _splice{true};
};
