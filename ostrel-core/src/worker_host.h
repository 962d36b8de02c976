#pragma once

#include "conn_metadata.h"
#include "core_log.h"
#include "router.h"
#include "worker_loop.h"

#include <memory>

class DataPlane;

// Work an object puts off to later in the round (WorkerLoop::soon) may find it freed meanwhile:
// the object holds one of these and the work a copy, and asks it first.
class LifeToken {
public:
    LifeToken() : _alive(std::make_shared<bool>(true)) {}
    ~LifeToken() { *_alive = false; }
    LifeToken(const LifeToken &) = delete;
    LifeToken &operator=(const LifeToken &) = delete;
    std::shared_ptr<const bool> watch() const { return _alive; }

private:
    std::shared_ptr<bool> _alive;
};
struct ConnRecord;
struct InboundSettings;

// Something on a worker that the control side can end by its key, beside the TCP connections:
// UDP flows and the SOCKS5 UDP associations that hold them.
class PlaneFlow {
public:
    virtual ~PlaneFlow() = default;
    virtual void abort() = 0;
    // Listed among the connections (it has a record): ended by "close all" too.
    virtual bool listed() const = 0;
};

// What one worker offers the inbounds that live on it beside its listeners (TUN queues, UDP
// relays): its loop, the routing snapshot, the control side's view of connections, and the
// relay of TCP connections whose destination is known.
class WorkerHost {
public:
    virtual ~WorkerHost() = default;
    virtual int workerIndex() const = 0;
    virtual WorkerLoop &workerLoop() = 0;
    virtual DataPlane &dataPlane() = 0;
    // The routing snapshot as of now; null before the first is published.
    virtual std::shared_ptr<const RouteSnapshot> snapshot() = 0;
    // How asynchronous steps (lookups) come back to this worker.
    virtual Router::Post poster() = 0;
    virtual void log(CoreLogLevel level, QString text) = 0;

    // A number for a flow, unique on this worker among connections and flows alike.
    virtual quint64 newKey() = 0;
    // The flow can be ended from the control side by its key until it is untracked.
    virtual void track(quint64 key, PlaneFlow *flow) = 0;
    virtual void untrack(quint64 key) = 0;
    // The tracked flow with that key, or null (it ended meanwhile).
    virtual PlaneFlow *findFlow(quint64 key) = 0;
    virtual void opened(std::shared_ptr<ConnRecord> record) = 0;
    virtual void ended(std::shared_ptr<ConnRecord> record, const QString &error) = 0;

    // Routes, dials and relays a TCP connection whose destination is known, like those the
    // listeners accept; takes fd over. dialPlace, if any, is kept until the destination is
    // reached or the connection ends.
    virtual void adopt(int fd, std::shared_ptr<const InboundSettings> settings, const ConnMetadata &metadata,
                       std::shared_ptr<void> dialPlace = {}) = 0;
};
