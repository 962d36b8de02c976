#include "connection_tracker.h"

#include <QUuid>

ConnectionTracker::ConnectionTracker(QObject *parent) : QObject(parent) {
    _ticker.setInterval(1000);
    connect(&_ticker, &QTimer::timeout, this, &ConnectionTracker::tick);
    _ticker.start();
}

QString ConnectionTracker::add(TrackedConnection connection) {
    connection.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    connection.start = QDateTime::currentDateTimeUtc();
    const QString id = connection.id;
    _connections.insert(id, std::move(connection));
    _order << id;
    return id;
}

void ConnectionTracker::setRemote(const QString &id, const QString &remote) {
    const auto it = _connections.find(id);
    if (it != _connections.end())
        it->remoteDestination = remote;
}

void ConnectionTracker::addBytes(const QString &id, qint64 up, qint64 down) {
    const auto it = _connections.find(id);
    if (it == _connections.end())
        return;
    it->upload += up;
    it->download += down;
    _up += up;
    _down += down;
    if (it->proxied) {
        _proxiedUp += up;
        _proxiedDown += down;
    }
}

void ConnectionTracker::remove(const QString &id) {
    _connections.remove(id);
    _order.removeOne(id);
}

bool ConnectionTracker::close(const QString &id) {
    const auto it = _connections.find(id);
    if (it == _connections.end())
        return false;
    const std::function<void()> closer = it->close;
    remove(id);
    if (closer)
        closer();
    return true;
}

void ConnectionTracker::closeAll() {
    const QStringList ids = _order;
    for (const QString &id : ids)
        close(id);
}

void ConnectionTracker::tick() {
    _rateUp = _up - _tickUp;
    _rateDown = _down - _tickDown;
    _rateProxiedUp = _proxiedUp - _tickProxiedUp;
    _rateProxiedDown = _proxiedDown - _tickProxiedDown;
    _tickUp = _up;
    _tickDown = _down;
    _tickProxiedUp = _proxiedUp;
    _tickProxiedDown = _proxiedDown;
    for (TrackedConnection &c : _connections) {
        c.uploadSpeed = c.upload - c.lastUpload;
        c.downloadSpeed = c.download - c.lastDownload;
        c.lastUpload = c.upload;
        c.lastDownload = c.download;
    }
}

Json ConnectionTracker::rate(bool onlyProxied) const {
    return onlyProxied ? Json{{"up", _rateProxiedUp}, {"down", _rateProxiedDown}} : Json{{"up", _rateUp}, {"down", _rateDown}};
}

Json ConnectionTracker::total(bool onlyProxied) const {
    return onlyProxied ? Json{{"up", _proxiedUp}, {"down", _proxiedDown}} : Json{{"up", _up}, {"down", _down}};
}

void ConnectionTracker::resetTraffic() {
    _up = _down = _proxiedUp = _proxiedDown = 0;
    _tickUp = _tickDown = _tickProxiedUp = _tickProxiedDown = 0;
    _rateUp = _rateDown = _rateProxiedUp = _rateProxiedDown = 0;
}

Json ConnectionTracker::toJson(const TrackedConnection &c) {
    const ConnMetadata &m = c.metadata;
    Json chains = Json::array();
    for (const QString &name : c.chains)
        chains.push_back(toStd(name));
    Json metadata = {
        {"uid", 0},
        {"network", toStd(m.network)},
        {"type", toStd(m.inType)},
        {"sourceIP", toStd(m.sourceIp.toString())},
        {"sourcePort", toStd(QString::number(m.sourcePort))},
        {"destinationIP", toStd(m.destinationIp.isNull() ? QString() : m.destinationIp.toString())},
        {"destinationPort", toStd(QString::number(m.destinationPort))},
        {"inboundPort", toStd(QString::number(m.inPort))},
        {"inboundName", toStd(m.inName)},
        {"inboundUser", toStd(m.inUser)},
        {"host", toStd(m.host)},
        {"dnsMode", "normal"},
        {"process", ""},
        {"processPath", ""},
        {"remoteDestination", toStd(c.remoteDestination)},
        {"sourceGeoIP", Json::array()},
        {"destinationGeoIP", Json::array()},
        {"destinationIPASN", ""},
        {"sourceIPASN", ""},
        {"specialRules", ""},
        {"specialProxy", ""},
    };
    return {
        {"id", toStd(c.id)},
        {"upload", c.upload},
        {"download", c.download},
        {"start", toStd(c.start.toString(Qt::ISODateWithMs))},
        {"metadata", metadata},
        {"chains", chains},
        {"rule", toStd(c.rule)},
        {"rulePayload", toStd(c.rulePayload)},
        {"downloadSpeed", c.downloadSpeed},
        {"uploadSpeed", c.uploadSpeed},
    };
}

Json ConnectionTracker::trackerJson(const QString &id) const {
    const auto it = _connections.find(id);
    return it == _connections.end() ? Json() : toJson(*it);
}

Json ConnectionTracker::connectionsJson(qint64 memory) const {
    Json list = Json::array();
    for (const QString &id : _order)
        list.push_back(toJson(_connections.value(id)));
    return {{"downloadTotal", _down}, {"uploadTotal", _up}, {"connections", list}, {"memory", memory}};
}
