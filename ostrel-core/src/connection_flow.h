#pragma once

#include "data_plane.h"
#include "dialer.h"
#include "proxy_registry.h"
#include "router.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <memory>

class ConnectionTracker;

// What the connections need from the engine.
struct FlowServices {
    Router *router = nullptr;
    ProxyRegistry *registry = nullptr;
    ConnectionTracker *tracker = nullptr;
    std::function<QString()> mode;
    std::function<DialOptions()> dialOptions;             // name lookups made while routing
    std::function<std::shared_ptr<const DialSettings>()> dialSettings;
    std::function<void(const QString &id)> announce;      // a new connection is tracked
};

// The control side of the data plane's connections: routes each parsed request, resolves it
// through the groups, tracks it and answers with a dial plan; follows it until it ends.
class ConnectionFlow : public QObject {
    Q_OBJECT

public:
    ConnectionFlow(DataPlane *plane, FlowServices services, QObject *parent = nullptr);

    void handle(std::vector<PlaneEvent> &events);

private:
    void request(const std::shared_ptr<ConnLink> &link, ConnMetadata metadata);
    void routed(const std::shared_ptr<ConnLink> &link, const std::shared_ptr<ConnMetadata> &metadata,
                const RouteDecision &decision);
    static QString describe(const ConnMetadata &metadata);

    DataPlane *_plane;
    FlowServices _services;
    struct Known {
        QString id;
        QString description;
        QString firstChain;
    };
    QHash<const ConnLink *, Known> _known;
};
