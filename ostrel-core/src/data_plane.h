#pragma once

#include "conn_metadata.h"
#include "core_config.h"
#include "core_log.h"
#include "inbound_handshake.h"
#include "worker_loop.h"

#include <QHostAddress>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SnapshotSlot;
class WorkerHost;

// The core's connections run on worker threads, one per processor by default: accepting,
// handshakes, routing (from the published routing snapshot), dialling and relaying, each on the
// worker that accepted the connection. The control side (the Qt event loop) learns of them in
// batches a few times a second, reads their byte counters when asked, and can close any of them.

// One routed connection as the worker and the control side share it.
struct ConnRecord {
    // Set by the worker before the record is handed over; not changed afterwards.
    ConnMetadata metadata;
    QStringList chains;  // proxy actually used first, the rule target last
    QString rule;
    QString rulePayload;
    qint64 startMs = 0;  // since the epoch
    bool proxied = false;
    int worker = -1;
    quint64 key = 0;     // the connection's number on its worker

    // Written by the worker that relays it, read by the control side.
    std::atomic<qint64> up{0};
    std::atomic<qint64> down{0};
    std::atomic<bool> ended{false};
    // The address dialled, set once when the dial has succeeded; empty before.
    void setRemote(const QString &address) {
        _remote = address;
        _dialled.store(true, std::memory_order_release);
    }
    QString remote() const { return _dialled.load(std::memory_order_acquire) ? _remote : QString(); }

    // The control side's own.
    QString id;
    qint64 countedUp = 0;    // bytes already taken into the traffic totals
    qint64 countedDown = 0;

private:
    QString _remote;
    std::atomic<bool> _dialled{false};
};

// What one worker reports at a time, oldest first.
struct PlaneBatch {
    std::vector<std::shared_ptr<ConnRecord>> opened;
    struct End {
        std::shared_ptr<ConnRecord> record;
        QString error;  // empty when it ended normally
    };
    std::vector<End> ended;
    std::vector<std::pair<CoreLogLevel, QString>> logs;
    bool empty() const { return opened.empty() && ended.empty() && logs.empty(); }
};

// True when address:port reaches one of the listening ports on this machine.
bool reachesOwnListener(const QHostAddress &address, quint16 port, const QList<quint16> &ownPorts,
                        const QList<QHostAddress> &localAddresses);
// Whether a peer may use a port open to the LAN: loopback always, others as allow-lan and the
// allowed and disallowed ranges say.
bool lanAdmits(const QHostAddress &source, bool allowLan, const QList<Subnet> &allowed, const QList<Subnet> &disallowed);
// True for the addresses that only this machine itself may have relayed to: loopback, the
// unspecified address (which reaches loopback), and this machine's own link-local addresses.
bool isMachineLocalOnly(const QHostAddress &address, const QList<QHostAddress> &localAddresses);

class DataPlane : public QObject {
    Q_OBJECT

public:
    // Decisions read `routes`; workers <= 0: one per processor this process may run on.
    explicit DataPlane(const SnapshotSlot *routes, int workers = 0, QObject *parent = nullptr);
    ~DataPlane() override;

    // Receives each worker's batches on the thread of the plane's Qt object.
    std::function<void(PlaneBatch &)> onBatch;

    struct ListenSpec {
        InboundSettings settings;
        QHostAddress address;
        bool allowLan = false;
        QList<Subnet> lanAllowed;
        QList<Subnet> lanDisallowed;
        // Transparent inbounds (settings.protocols Transparent): fills in the destination of an
        // accepted connection from its socket or a table of the inbound's own; false refuses it.
        std::function<bool(int fd, ConnMetadata &metadata)> transparent;
        // When set, an accepted connection holds what this returns (given the metadata filled in
        // above) until its destination is reached or it fails; null refuses it (a reset). Bounds
        // the connections being dialled. giveUp, run on loop's thread, ends the connection's dial
        // (a reset) when its place is wanted for another.
        std::function<std::shared_ptr<void>(const ConnMetadata &metadata, WorkerLoop &loop, std::function<void()> giveUp)> dialPlace;
        // Socket options the listening socket needs before it binds (IP_TRANSPARENT); false
        // with errno set fails the listen.
        std::function<bool(int fd)> prepare;
    };
    // Binds and starts accepting; answers the listener's id and fills in the port taken, or -1
    // with the error.
    int listen(const ListenSpec &spec, quint16 *port, QString *error);
    void closeListener(int id);

    // Runs `make` on every worker's thread; what it returns (nothing is fine) lives on that worker
    // until detach(id) or the plane's end. For inbounds of their own on each worker (TUN queues).
    using PartMaker = std::function<std::unique_ptr<WorkerLoop::Handler>(WorkerHost &)>;
    int attach(const PartMaker &make);
    void detach(int id);

    // Ends a connection at once (from the control side).
    void close(const ConnRecord &record);
    // Ends every routed connection of every worker.
    void closeAll();

    int workerCount() const;
    void setSplice(bool on) { _splice.store(on, std::memory_order_relaxed); }
    bool splice() const { return _splice.load(std::memory_order_relaxed); }
    // How often each worker reports (ms).
    static constexpr int kReportMs = 200;
    // Tests: the next n tries of the workers to wait on a port again after a pause fail.
    static void failReturns(int n);

    // Internal: a worker's batch for the control side.
    void post(PlaneBatch batch);

private:
    void deliver();

    struct Impl;
    std::unique_ptr<Impl> _impl;
    std::mutex _queueMutex;
    std::vector<PlaneBatch> _queue;
    std::atomic<bool> _splice{true};
};
