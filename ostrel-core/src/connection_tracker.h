#pragma once

#include "conn_metadata.h"
#include "data_plane.h"
#include "json_util.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

struct TrackedConnection {
    QString id;
    quint64 seq = 0;
    ConnMetadata metadata;
    QStringList chains;
    QString rule;
    QString rulePayload;
    QDateTime start;
    bool proxied = false;
    qint64 upload = 0;
    qint64 download = 0;
    qint64 uploadSpeed = 0;
    qint64 downloadSpeed = 0;
    qint64 lastUpload = 0;
    qint64 lastDownload = 0;
    std::shared_ptr<ConnLink> link;  // byte counters and the address dialled, kept by the data plane
    qint64 linkUp = 0, linkDown = 0; // of them, already taken into the totals
    std::function<void()> close;
};

// Live connections with their byte counters, and the traffic totals and per-second rates
// (all traffic, and traffic through upstream proxies only).
class ConnectionTracker : public QObject {
    Q_OBJECT

public:
    explicit ConnectionTracker(QObject *parent = nullptr);

    QString add(TrackedConnection connection);
    void addBytes(const QString &id, qint64 up, qint64 down);
    // Takes in the bytes the data plane counted since the last call.
    void sync();
    void remove(const QString &id);
    bool close(const QString &id);
    void closeAll();
    int count() const { return int(_connections.size()); }

    Json trackerJson(const QString &id) const;
    // The connection's record as compact JSON text, written without building a JSON tree.
    QByteArray trackerText(const QString &id) const;
    Json connectionsJson(qint64 memory) const;
    Json rate(bool onlyProxied) const;
    Json total(bool onlyProxied) const;
    void resetTraffic();

private:
    void tick();
    static Json toJson(const TrackedConnection &c);
    static void writeText(QByteArray &out, const TrackedConnection &c);
    void take(TrackedConnection &c);

    QHash<QString, TrackedConnection> _connections;
    std::map<quint64, QString> _order;  // ids in the order the connections came
    quint64 _nextSeq = 0;
    QTimer _ticker;
    qint64 _up = 0, _down = 0, _proxiedUp = 0, _proxiedDown = 0;
    qint64 _tickUp = 0, _tickDown = 0, _tickProxiedUp = 0, _tickProxiedDown = 0;
    qint64 _rateUp = 0, _rateDown = 0, _rateProxiedUp = 0, _rateProxiedDown = 0;
};
