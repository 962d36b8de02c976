#pragma once

#include "connection_tracker.h"
#include "core_config.h"
#include "downloader.h"
#include "geo_databases.h"
#include "geo_updater.h"
#include "health_checker.h"
#include "path_guard.h"
#include "provider_manager.h"
#include "proxy_registry.h"
#include "route_snapshot.h"
#include "tun_service.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class ConnectionFlow;
class DataPlane;
class DnsService;
class ProcessLookup;
class RuleProgram;

// The proxy engine behind the control protocol: configuration, listeners, groups, connections,
// traffic, providers and geo databases, on the one event loop. The connections themselves are
// accepted, routed and relayed by the data plane's workers from the routing snapshot this engine
// publishes after every change; nothing here lies on a new connection's path.
class CoreEngine : public QObject {
    Q_OBJECT

public:
    explicit CoreEngine(QObject *parent = nullptr);
    ~CoreEngine() override;

    bool init(const QString &home, int version, QString *error);
    bool isInit() const { return _paths.hasHome(); }
    const PathGuard &paths() const { return _paths; }

    // Profiles are read and checked on a worker thread, so a large or hostile file never holds up
    // the connections served on the event loop; each answer comes back on the loop.
    // The empty text when the file holds a valid configuration, else the first problem.
    void validateConfigFile(const QString &path, std::function<void(QString)> done);
    // A profile file as a map in file order with its rules under "rule"; else the error.
    void readConfigFile(const QString &path, std::function<void(Json config, QString error)> done);
    // Loads "config.yaml" of the home directory with the selections of {"selected-map", "test-url"};
    // answers the empty text or the error.
    void setupConfig(const Json &params, std::function<void(QString)> done);
    QString updateConfig(const Json &params);

    // Appends the getProxies answer as JSON text.
    void writeProxies(QByteArray &out) const { _registry.writeProxies(out); }
    QString changeProxy(const QString &group, const QString &proxy);
    void testDelay(const QString &name, const QString &url, int timeoutMs, std::function<void(Json)> done);

    bool startListener();
    bool stopListener();
    QList<quint16> listeningPorts() const;
    // True when address:port reaches one of the core's own listeners (a connection there would loop).
    bool isOwnListener(const QHostAddress &address, quint16 port) const;

    // The name services of the connections: the lookup of names rules need and the destination
    // rewrite before rules match. Both are used from the worker threads.
    void setNameServices(std::shared_ptr<NameLookup> lookup, DestinationRewrite rewrite);
    const SnapshotSlot &routes() const { return _routes; }

    Json traffic(bool onlyProxied) const { return _tracker.rate(onlyProxied); }
    Json totalTraffic(bool onlyProxied) {
        _tracker.sync();
        return _tracker.total(onlyProxied);
    }
    void resetTraffic() {
        _tracker.sync();
        _tracker.resetTraffic();
    }
    // Appends the getConnections answer as JSON text.
    void writeConnections(QByteArray &out) {
        _tracker.sync();
        _tracker.writeConnections(out, memory());
    }
    bool closeConnection(const QString &id) { return _tracker.close(id); }
    void closeAllConnections();

    Json providers() const { return _providers.providersJson(); }
    Json provider(const QString &name) const { return _providers.providerJson(name); }
    void updateProvider(const QString &name, std::function<void(QString)> done);
    QString sideLoadProvider(const QString &name, const QString &data);
    void updateGeo(const QString &type, std::function<void(QString)> done) { _geo.update(type, std::move(done)); }
    const GeoDatabases &geoDatabases() const { return _geoDatabases; }
    // The DNS server and resolver of the "dns" section.
    DnsService &dns() { return *_dns; }
    QString clearEffect(qint64 profileId);

    // Relays move bytes with splice() while pipes are to be had; off, they copy through a buffer.
    void setSpliceRelay(bool on);
    // How long a connection may take to reach its destination (tests shorten it).
    void setDialTimeoutMs(int ms);

    qint64 memory() const;
    void forceGc();

Q_SIGNALS:
    void coreEvent(const QString &type, const Json &data);
    // A connection ended: its record with the final figures, as JSON text (a "request" event).
    void connectionFinished(const QByteArray &record);

private:
    void apply(CoreConfig config, std::shared_ptr<const RuleProgram> program);
    QString rebindListeners();
    QString startTun();
    void closeTransparentUdp();
    DialOptions dialOptions() const;
    QString userAgent() const;
    void configureHealthChecks();
    // Routing snapshot: each part is made again only when what it is made of changed.
    void settingsChanged();
    void publish();

    PathGuard _paths;
    int _version = 0;
    CoreConfig _config;
    ProxyRegistry _registry;
    ConnectionTracker _tracker;
    Downloader _downloader;
    GeoDatabases _geoDatabases;
    ProviderManager _providers;
    GeoUpdater _geo;
    HealthChecker _health;
    SnapshotSlot _routes;
    std::shared_ptr<const RouteSettings> _routeSettings = std::make_shared<RouteSettings>();
    int _dialTimeoutMs = RouteSettings().dialTimeoutMs;
    std::shared_ptr<const RuleProgram> _program;
    std::shared_ptr<const RuleSets> _ruleSets;
    std::shared_ptr<const GeoView> _geoView;
    quint64 _geoViewGeneration = 0;
    bool _geoViewStale = true;
    bool _processRules = false;  // a rule asks for the local process
    std::shared_ptr<NameLookup> _lookup;
    DestinationRewrite _rewrite;
    quint64 _routesVersion = 0;
    bool _holdRoutes = false;  // while a configuration is taken in: published once at its end
    QTimer _groupsSoon;  // delay measurements changed picks: published together
    bool _listening = false;
    QString _listenerKey;
    std::unique_ptr<DnsService> _dns;
    std::unique_ptr<DataPlane> _plane;
    std::unique_ptr<ConnectionFlow> _flow;
    std::unique_ptr<TunService> _tun;
    TunService::Settings _tunStarted;  // what the device was last brought up with
    std::shared_ptr<ProcessLookup> _processes;
    int _tproxyUdp = -1;  // the transparent-proxy port's UDP, attached to a worker
    struct OpenListener {
        QString name;      // the inbound ("DEFAULT-MIXED"), one listener each
        int id = -1;       // in the data plane
        quint16 port = 0;
        QHostAddress address;
        QString settings;  // what it was opened with, the port aside
        DataPlane::ListenSpec spec;  // to open it again as it was
    };
    std::vector<OpenListener> _listeners;
    QList<quint16> _ports;                // the ports they listen on
    QList<QHostAddress> _localAddresses;  // of this machine, taken when the listeners bind
};
