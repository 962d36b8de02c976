/*
 * Turns the byte counters that workers write into totals, per-second rates and JSON records. A
 * record enters through open(), which gives it an id and prepares the JSON text that stays fixed.
 * From then on take() moves newly counted bytes into the totals, called by the one-second tick and
 * whenever a connection leaves the list. Listed connections live in _live by id and in _order by
 * arrival, and the two must change together. Writing a record joins the prepared text with the
 * current figures.
 */
#include "connection_tracker.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace {

void appendText(QByteArray &out, const QString &text) { appendJsonString(out, text); }

// Fills from the right and pads with zeros, so 7 in width 3 gives "007". Digits beyond the width
// are dropped, and width must not exceed the 10 bytes of the buffer.
void appendDigits(QByteArray &out, unsigned value, int width) {
    char digits[10];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = char('0' + value % 10);
    out.append(digits, width);
}

// "2024-05-01T12:34:56.789Z", as QDateTime writes a UTC time, without its formatting machinery:
// every record carries one and the control thread writes thousands a second.
void appendUtcTime(QByteArray &out, qint64 msecs) {
    // Rounds down, also before 1970: -1 ms becomes day -1 with 86399999 ms left, where plain
    // division would give day 0 and a negative time of day.
    const qint64 days = msecs >= 0 ? msecs / 86400000 : (msecs - 86399999) / 86400000;
    const qint64 ms = msecs - days * 86400000;
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    const qint64 z = days + 719468;
    // An era is 400 years, or 146097 days. Years here start on 1 March, which puts the leap day
    // last and keeps the month arithmetic below regular.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Day 0 (1970-01-01) arrives here with yoe 369 and doy 306, so mp is 10, day 1 and month 1.
    // January and February belong to the next civil year, hence 369 + 1600 + 1 = 1970.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = qint64(yoe) + era * 400 + (month <= 2);
    if (year < 0 || year > 9999)
        return appendText(out, QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toString(Qt::ISODateWithMs));
    out += '"';
    appendDigits(out, unsigned(year), 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
    out += 'T';
    appendDigits(out, unsigned(ms / 3600000), 2);
    out += ':';
    appendDigits(out, unsigned(ms / 60000 % 60), 2);
    out += ':';
    appendDigits(out, unsigned(ms / 1000 % 60), 2);
    out += '.';
    appendDigits(out, unsigned(ms % 1000), 3);
    out += "Z\"";
}

// An address as QHostAddress writes it; IPv4 without its formatting machinery.
void appendAddress(QByteArray &out, const QHostAddress &address) {
    // IPv6 goes through Qt's own text form, and a null address becomes an empty JSON string, so
    // the key before it still has a value.
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return appendText(out, address.isNull() ? QString() : address.toString());
    const quint32 v4 = address.toIPv4Address();
    out += '"';
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += QByteArray::number((v4 >> shift) & 0xff);
        if (shift > 0)
            out += '.';
    }
    out += '"';
}

// Adding a constant, xoring with a right shift and multiplying by an odd number can each be undone
// modulo 2^64, so different inputs give different results. The first half of an id relies on this.
quint64 mix(quint64 x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

} // namespace

ConnectionTracker::ConnectionTracker(QObject *parent) : QObject(parent) {
    // The counter starts at 0 in each tracker, so these random seeds are what make ids differ from
    // one run to the next.
    _idSeed[0] = QRandomGenerator::system()->generate64();
    _idSeed[1] = QRandomGenerator::system()->generate64();
    // The rates are byte differences between two ticks. They read as bytes per second because of
    // this interval; another one would need a division in tick().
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
        // Dashes before hex digits 8, 12, 16 and 20 give the 8-4-4-4-12 layout: 36 characters,
        // passed on with their length, so no terminator is written.
        if (i == 8 || i == 12 || i == 16 || i == 20)
            text[at++] = '-';
        const quint64 word = i < 16 ? a : b;
        text[at++] = hex[(word >> (60 - 4 * (i % 16))) & 15];
    }
    return QString::fromLatin1(text, at);
}

// Each piece ends right where a changing value follows. The text is kept for as long as the
// connection is listed, so the id and metadata must be set before open() calls this; later changes
// to them would not show in the list.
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
    appendUtcTime(out, c.startMs);
    out += ",\"metadata\":{\"uid\":0,\"network\":";
    appendText(out, m.network);
    out += ",\"type\":";
    appendText(out, m.inType);
    out += ",\"sourceIP\":";
    appendAddress(out, m.sourceIp);
    out += ",\"sourcePort\":\"" + QByteArray::number(m.sourcePort) + '"';
    out += ",\"destinationIP\":";
    appendAddress(out, m.destinationIp);
    out += ",\"destinationPort\":\"" + QByteArray::number(m.destinationPort) + '"';
    out += ",\"inboundPort\":\"" + QByteArray::number(m.inPort) + '"';
    out += ",\"inboundName\":";
    appendText(out, m.inName);
    out += ",\"inboundUser\":";
    appendText(out, m.inUser);
    out += ",\"host\":";
    appendText(out, m.host);
    out += m.fakeIp ? ",\"dnsMode\":\"fake-ip\"" : ",\"dnsMode\":\"normal\"";
    out += ",\"process\":\"\",\"processPath\":\"\",\"remoteDestination\":";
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

// The remote address must already be JSON text with its quotes, since an empty array would leave
// its key without a value. The two counters are read separately while workers may still add to
// them, so they need not belong to the same instant.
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
    // Set before the check for an ended connection, because finish() still writes this id into the
    // final record, and before piecesOf(), which copies it into the head.
    record->id = nextId();
    // One that ended before it was seen here is never listed: its end follows.
    if (record->ended.load(std::memory_order_acquire))
        return record->id;
    Live live;
    live.record = record;
    live.seq = _nextSeq++;
    live.pieces = piecesOf(*record);
    // QHash keeps no order, so the rising sequence number is what lets writeConnections() list
    // connections as they came.
    _order.emplace(live.seq, record->id);
    _live.insert(record->id, std::move(live));
    return record->id;
}

// The record remembers how much of it is already in the totals, so repeated calls add nothing
// twice: with up at 1500 and countedUp at 1000, 500 is added, and a second call adds 0.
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
    // A record that ended before open() or was removed by close() is not found here. Its bytes are
    // still counted above, and its text shows speeds of 0.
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
    // Keeps the record alive for the closer after the list entry is erased. Bytes counted after
    // this point still reach the totals when finish() is called for it.
    const std::shared_ptr<ConnRecord> record = it->record;
    take(*record);
    _order.erase(it->seq);
    _live.erase(it);
    if (_closer)
        _closer(*record);
    return true;
}

void ConnectionTracker::forgetAll() {
    // Must come before clearing, or bytes counted since the last tick would miss the totals.
    sync();
    _live.clear();
    _order.clear();
}

void ConnectionTracker::tick() {
    // Brings the totals and the counted figures up to date first; both the rates and the speeds
    // below are differences against the previous tick. Totals of 3000, then 5000, give a rate of
    // 2000.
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
    // The marks go back to 0 with the totals, otherwise the next tick would give negative rates.
    // The records keep their counted figures, so old bytes do not return.
    _tickUp = _tickDown = _tickProxiedUp = _tickProxiedDown = 0;
    _rateUp = _rateDown = _rateProxiedUp = _rateProxiedDown = 0;
}

QByteArray ConnectionTracker::trackerText(const QString &id) const {
    const auto it = _live.find(id);
    if (it == _live.end())
        return {};
    // The address may not be known yet, so an empty one is asked for again at the next call, and a
    // real one is kept.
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

void ConnectionTracker::writeConnections(QByteArray &out, qint64 memory) const {
    out.reserve(out.size() + qsizetype(_live.size()) * 800 + 128);
    // These totals stand as of the last take(), while the records below read the live counters, so
    // their sum can run ahead.
    out += "{\"downloadTotal\":" + QByteArray::number(_down) + ",\"uploadTotal\":" + QByteArray::number(_up) + ",\"connections\":[";
    bool first = true;
    for (const auto &entry : _order) {
        // Relies on each id in _order having its entry in _live; the iterator is not checked.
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
}
