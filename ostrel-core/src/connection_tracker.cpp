#include "connection_tracker.h"

#include <QDateTime>
#include <QRandomGenerator>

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

quint64 mix(quint64 x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

} // namespace

ConnectionTracker::ConnectionTracker(QObject *parent) : QObject(parent) {
    _idSeed[0] = QRandomGenerator::system()->generate64();
    _idSeed[1] = QRandomGenerator::system()->generate64();
    _ticker.setInterval(1000);
    connect(&_ticker, &QTimer::timeout, this, &ConnectionTracker::tick);
    _ticker.start();
}

// Ids look like UUIDs: the first half is a bijective mix of a counter (so never repeats), the
// second a mix of the counter under another key.
QString ConnectionTracker::nextId() {
    const quint64 n = _idCounter++;
    const quint64 a = mix(n + _idSeed[0]);
    const quint64 b = mix(n ^ _idSeed[1]);
    char text[37];
    static const char hex[] = "0123456789abcdef";
    int at = 0;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            text[at++] = '-';
        const quint64 word = i < 16 ? a : b;
        text[at++] = hex[(word >> (60 - 4 * (i % 16))) & 15];
    }
    return QString::fromLatin1(text, at);
}

ConnectionTracker::Pieces ConnectionTracker::piecesOf(const ConnRecord &c) {
    const ConnMetadata &m = c.metadata;
    Pieces p;
    p.head.reserve(64);
    p.head += "{\"id\":";
    appendText(p.head, c.id);
    p.head += ",\"upload\":";
    QByteArray &out = p.middle;
    out.reserve(512);
    out += ",\"start\":";
    appendText(out, QDateTime::fromMSecsSinceEpoch(c.startMs, Qt::UTC).toString(Qt::ISODateWithMs));
    out += ",\"metadata\":{\"uid\":" + QByteArray::number(m.uid > 0 ? m.uid : 0) + ",\"network\":";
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
    out += m.fakeIp ? ",\"dnsMode\":\"fake-ip\"" : ",\"dnsMode\":\"normal\"";
    out += ",\"process\":";
    appendText(out, m.process);
    out += ",\"processPath\":";
    appendText(out, m.processPath);
    out += ",\"remoteDestination\":";
    QByteArray &tail = p.tail;
    tail.reserve(256);
    tail += ",\"sourceGeoIP\":[],\"destinationGeoIP\":[],\"destinationIPASN\":\"\",\"sourceIPASN\":\"\","
            "\"specialRules\":\"\",\"specialProxy\":\"\"},\"chains\":[";
    for (qsizetype i = 0; i < c.chains.size(); ++i) {
        if (i > 0)
            tail += ',';
        appendText(tail, c.chains[i]);
    }
    tail += "],\"rule\":";
    appendText(tail, c.rule);
    tail += ",\"rulePayload\":";
    appendText(tail, c.rulePayload);
    tail += ",\"downloadSpeed\":";
    return p;
}

void ConnectionTracker::assemble(QByteArray &out, const Pieces &p, const ConnRecord &c, const QByteArray &remote,
                                 qint64 uploadSpeed, qint64 downloadSpeed) {
    out += p.head;
    out += QByteArray::number(c.up.load(std::memory_order_relaxed));
    out += ",\"download\":";
    out += QByteArray::number(c.down.load(std::memory_order_relaxed));
    out += p.middle;
    out += remote;
    out += p.tail;
    out += QByteArray::number(downloadSpeed);
    out += ",\"uploadSpeed\":";
    out += QByteArray::number(uploadSpeed);
    out += '}';
}

QByteArray ConnectionTracker::recordText(const ConnRecord &record, qint64 uploadSpeed, qint64 downloadSpeed) {
    QByteArray remote;
    appendText(remote, record.remote());
    QByteArray out;
    out.reserve(768);
    assemble(out, piecesOf(record), record, remote, uploadSpeed, downloadSpeed);
    return out;
}

QString ConnectionTracker::open(const std::shared_ptr<ConnRecord> &record) {
    record->id = nextId();
    // One that ended before it was seen here is never listed: its end follows.
    if (record->ended.load(std::memory_order_acquire))
        return record->id;
    Live live;
    live.record = record;
    live.seq = _nextSeq++;
    live.pieces = piecesOf(*record);
    _order.emplace(live.seq, record->id);
    _live.insert(record->id, std::move(live));
    return record->id;
}

void ConnectionTracker::take(ConnRecord &c) {
    const qint64 up = c.up.load(std::memory_order_relaxed), down = c.down.load(std::memory_order_relaxed);
    const qint64 du = up - c.countedUp, dd = down - c.countedDown;
    if (du == 0 && dd == 0)
        return;
    c.countedUp = up;
    c.countedDown = down;
    _up += du;
    _down += dd;
    if (c.proxied) {
        _proxiedUp += du;
        _proxiedDown += dd;
    }
}

QByteArray ConnectionTracker::finish(const std::shared_ptr<ConnRecord> &record) {
    take(*record);  // its last bytes stay in the totals
    qint64 upSpeed = 0, downSpeed = 0;
    const auto it = _live.find(record->id);
    if (it != _live.end() && it->record == record) {
        upSpeed = it->upSpeed;
        downSpeed = it->downSpeed;
        _order.erase(it->seq);
        _live.erase(it);
    }
    return recordText(*record, upSpeed, downSpeed);
}

void ConnectionTracker::sync() {
    for (Live &c : _live)
        take(*c.record);
}

bool ConnectionTracker::close(const QString &id) {
    const auto it = _live.find(id);
    if (it == _live.end())
        return false;
    const std::shared_ptr<ConnRecord> record = it->record;
    take(*record);
    _order.erase(it->seq);
    _live.erase(it);
    if (_closer)
        _closer(*record);
    return true;
}

void ConnectionTracker::forgetAll() {
    sync();
    _live.clear();
    _order.clear();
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
    for (Live &c : _live) {
        const qint64 up = c.record->countedUp, down = c.record->countedDown;
        c.upSpeed = up - c.lastUp;
        c.downSpeed = down - c.lastDown;
        c.lastUp = up;
        c.lastDown = down;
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

QByteArray ConnectionTracker::trackerText(const QString &id) const {
    const auto it = _live.find(id);
    if (it == _live.end())
        return {};
    if (it->remote.isEmpty() || it->remote == "\"\"") {
        it->remote.clear();
        appendText(it->remote, it->record->remote());
    }
    QByteArray out;
    out.reserve(768);
    assemble(out, it->pieces, *it->record, it->remote, it->upSpeed, it->downSpeed);
    return out;
}

Json ConnectionTracker::trackerJson(const QString &id) const {
    const QByteArray text = trackerText(id);
    return text.isEmpty() ? Json() : Json::parse(text.constBegin(), text.constEnd());
}

QByteArray ConnectionTracker::connectionsText(qint64 memory) const {
    QByteArray out;
    out.reserve(qsizetype(_live.size()) * 800 + 128);
    out += "{\"downloadTotal\":" + QByteArray::number(_down) + ",\"uploadTotal\":" + QByteArray::number(_up) + ",\"connections\":[";
    bool first = true;
    for (const auto &entry : _order) {
        const Live &c = *_live.constFind(entry.second);
        // Ended on its worker, its end not yet taken in here: no longer live.
        if (c.record->ended.load(std::memory_order_acquire))
            continue;
        if (!first)
            out += ',';
        first = false;
        if (c.remote.isEmpty() || c.remote == "\"\"") {
            c.remote.clear();
            appendText(c.remote, c.record->remote());
        }
        assemble(out, c.pieces, *c.record, c.remote, c.upSpeed, c.downSpeed);
    }
    out += "],\"memory\":" + QByteArray::number(memory) + '}';
    return out;
}
