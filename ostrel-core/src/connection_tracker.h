#pragma once

#include "data_plane.h"
#include "json_util.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

// The control side's view of the live connections: their records as the client reads them, the
// traffic totals and per-second rates (all traffic, and traffic through upstream proxies only).
// Byte counters are read from the records the workers write, when asked and once a second.
class ConnectionTracker : public QObject {
    Q_OBJECT

public:
    explicit ConnectionTracker(QObject *parent = nullptr);

    // How a connection is closed (by the data plane that holds it).
    void setCloser(std::function<void(const ConnRecord &)> closer) { _closer = std::move(closer); }

    // A routed connection: gets its id, and is listed until it ends (unless it already has).
    QString open(const std::shared_ptr<ConnRecord> &record);
    // The connection ended: its last bytes go into the totals and it leaves the list. Answers its
    // record with the final figures, as JSON text (what the request history shows).
    QByteArray finish(const std::shared_ptr<ConnRecord> &record);
    // Takes in the bytes the workers counted since the last call.
    void sync();
    bool close(const QString &id);
    // Forgets every listed connection; the caller ends them in the data plane.
    void forgetAll();
    int count() const { return int(_live.size()); }

    QByteArray trackerText(const QString &id) const;
    Json trackerJson(const QString &id) const;
    // Appends the getConnections answer as JSON text, written without building a JSON tree.
    void writeConnections(QByteArray &out, qint64 memory) const;
    QByteArray connectionsText(qint64 memory) const {
        QByteArray out;
        writeConnections(out, memory);
        return out;
    }
    Json rate(bool onlyProxied) const;
    Json total(bool onlyProxied) const;
    void resetTraffic();

    // The record as JSON text, as the client reads it.
    static QByteArray recordText(const ConnRecord &record, qint64 uploadSpeed = 0, qint64 downloadSpeed = 0);

private:
    // A record in three fixed pieces around the figures that change.
    struct Pieces {
        QByteArray head;    // {"id":...,"upload":
        QByteArray middle;  // ,"start":...,"remoteDestination":
        QByteArray tail;    // ,"sourceGeoIP":...,"downloadSpeed":
    };
    struct Live {
        std::shared_ptr<ConnRecord> record;
        quint64 seq = 0;
        Pieces pieces;
        mutable QByteArray remote;  // the dialled address as JSON text, once known
        qint64 lastUp = 0, lastDown = 0;
        qint64 upSpeed = 0, downSpeed = 0;
    };
    static Pieces piecesOf(const ConnRecord &record);
    static void assemble(QByteArray &out, const Pieces &pieces, const ConnRecord &record, const QByteArray &remote,
                         qint64 uploadSpeed, qint64 downloadSpeed);
    void tick();
    void take(ConnRecord &record);
    QString nextId();

    QHash<QString, Live> _live;
    std::map<quint64, QString> _order;  // ids in the order the connections came
    quint64 _nextSeq = 0;
    quint64 _idSeed[2] = {};
    quint64 _idCounter = 0;
    QTimer _ticker;
    std::function<void(const ConnRecord &)> _closer;
    qint64 _up = 0, _down = 0, _proxiedUp = 0, _proxiedDown = 0;
    qint64 _tickUp = 0, _tickDown = 0, _tickProxiedUp = 0, _tickProxiedDown = 0;
    qint64 _rateUp = 0, _rateDown = 0, _rateProxiedUp = 0, _rateProxiedDown = 0;
};
