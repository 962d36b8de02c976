#pragma once

#include "dialer.h"
#include "json_util.h"
#include "proxy_registry.h"
#include "router.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class ConnectionTracker;
class InboundSession;
class Relay;

// What a connection needs from the engine.
struct FlowServices {
    Router *router = nullptr;
    ProxyRegistry *registry = nullptr;
    ConnectionTracker *tracker = nullptr;
    std::function<QString()> mode;
    std::function<DialOptions()> dialOptions;
    std::function<void(const QString &type, const Json &data)> emitEvent;
};

// One inbound connection from its parsed request to its end: route, resolve through the groups,
// track, dial (directly or through upstream proxies) and relay; deletes itself when done.
class ConnectionFlow : public QObject {
    Q_OBJECT

public:
    ConnectionFlow(InboundSession *session, const FlowServices &services, QObject *parent = nullptr);
    void start();

private:
    void routed(const RouteDecision &decision);
    void dialled();
    void finish();
    void abort();
    QString describe() const;

    InboundSession *_session;
    FlowServices _services;
    std::shared_ptr<ConnMetadata> _metadata;
    Dialer *_dialer = nullptr;
    Relay *_relay = nullptr;
    QString _id;
    QStringList _chains;
    bool _finished = false;
};
