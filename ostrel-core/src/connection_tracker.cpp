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
    connection.seq = _nextSeq++;
    const QString id = connection.id;
    _order.emplace(connection.seq, id);
    _connections.insert(id, std::move(connection));
    return id;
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

void ConnectionTracker::take(TrackedConnection &c) {
    if (!c.link)
        return;
    const qint64 up = c.link->up.load(std::memory_order_relaxed), down = c.link->down.load(std::memory_order_relaxed);
    if (up != c.linkUp || down != c.linkDown) {
        const qint64 du = up - c.linkUp, dd = down - c.linkDown;
        c.linkUp = up;
        c.linkDown = down;
        c.upload += du;
        c.download += dd;
        _up += du;
        _down += dd;
        if (c.proxied) {
            _proxiedUp += du;
            _proxiedDown += dd;
        }
    }
}

void ConnectionTracker::sync() {
    for (TrackedConnection &c : _connections)
        take(c);
}

void ConnectionTracker::remove(const QString &id) {
    const auto it = _connections.find(id);
    if (it == _connections.end())
        return;
    take(*it);  // its last bytes stay in the totals
    _order.erase(it->seq);
    _connections.erase(it);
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
    QStringList ids;
    for (const auto &entry : _order)
        ids << entry.second;
    for (const QString &id : ids)
        close(id);
}

void ConnectionTracker::tick() {
    sync();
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

namespace {

void appendEscaped(QByteArray &out, const QByteArray &utf8) {
    out += '"';
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void appendText(QByteArray &out, const QString &text) { appendEscaped(out, text.toUtf8()); }

} // namespace

void ConnectionTracker::writeText(QByteArray &out, const TrackedConnection &c) {
    const ConnMetadata &m = c.metadata;
    out += "{\"id\":";
    appendText(out, c.id);
    out += ",\"upload\":" + QByteArray::number(c.upload) + ",\"download\":" + QByteArray::number(c.download);
    out += ",\"start\":";
    appendText(out, c.start.toString(Qt::ISODateWithMs));
    out += ",\"metadata\":{\"uid\":0,\"network\":";
    appendText(out, m.network);
    out += ",\"type\":";
    appendText(out, m.inType);
    out += ",\"sourceIP\":";
    appendText(out, m.sourceIp.toString());
    out += ",\"sourcePort\":\"" + QByteArray::number(m.sourcePort) + '"';
    out += ",\"destinationIP\":";
    appendText(out, m.destinationIp.isNull() ? QString() : m.destinationIp.toString());
    out += ",\"destinationPort\":\"" + QByteArray::number(m.destinationPort) + '"';
    out += ",\"inboundPort\":\"" + QByteArray::number(m.inPort) + '"';
    out += ",\"inboundName\":";
    appendText(out, m.inName);
    out += ",\"inboundUser\":";
    appendText(out, m.inUser);
    out += ",\"host\":";
    appendText(out, m.host);
    out += ",\"dnsMode\":\"normal\",\"process\":\"\",\"processPath\":\"\",\"remoteDestination\":";
    appendText(out, c.link ? c.link->remote() : QString());
    out += ",\"sourceGeoIP\":[],\"destinationGeoIP\":[],\"destinationIPASN\":\"\",\"sourceIPASN\":\"\","
           "\"specialRules\":\"\",\"specialProxy\":\"\"},\"chains\":[";
    for (qsizetype i = 0; i < c.chains.size(); ++i) {
        if (i > 0)
            out += ',';
        appendText(out, c.chains[i]);
    }
    out += "],\"rule\":";
    appendText(out, c.rule);
    out += ",\"rulePayload\":";
    appendText(out, c.rulePayload);
    out += ",\"downloadSpeed\":" + QByteArray::number(c.downloadSpeed) + ",\"uploadSpeed\":" + QByteArray::number(c.uploadSpeed) + '}';
}

Json ConnectionTracker::toJson(const TrackedConnection &c) {
    QByteArray text;
    writeText(text, c);
    return Json::parse(text.constBegin(), text.constEnd());
}

QByteArray ConnectionTracker::trackerText(const QString &id) const {
    const auto it = _connections.find(id);
    QByteArray out;
    if (it != _connections.end()) {
        out.reserve(768);
        writeText(out, *it);
    }
    return out;
}

Json ConnectionTracker::trackerJson(const QString &id) const {
    const auto it = _connections.find(id);
    return it == _connections.end() ? Json() : toJson(*it);
}

Json ConnectionTracker::connectionsJson(qint64 memory) const {
    Json list = Json::array();
    for (const auto &entry : _order)
        list.push_back(toJson(_connections.value(entry.second)));
    return {{"downloadTotal", _down}, {"uploadTotal", _up}, {"connections", list}, {"memory", memory}};
}
