#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>

// Events on their way to the client, sent in batches: one frame {"method": "message",
// "arguments": [...]} carries the events queued until the event loop next runs. While the client
// does not read, the link's buffer stops growing at a limit and events wait here; connection and
// log events are kept to a bounded number, the oldest dropped first and counted, and the count is
// reported as a warning once the client reads again. Other events are never dropped.
class EventOutbox : public QObject {
    Q_OBJECT

public:
    struct Link {
        std::function<qint64()> backlog;                  // bytes written but not yet taken by the client
        std::function<bool(const QByteArray &payload)> send;  // one message, framed by the link
    };

    static constexpr qint64 kBacklogLimit = 256 * 1024;
    static constexpr qint64 kBatchBytes = 256 * 1024;
    static constexpr size_t kMaxDroppable = 1024;

    explicit EventOutbox(Link link, QObject *parent = nullptr);

    // One event as JSON text {"type": ..., "data": ...}.
    void add(QByteArray event, bool droppable);
    // Sends what the link takes now.
    void flush();
    size_t queued() const { return _queue.size(); }
    qint64 droppedUnreported() const { return _dropped; }

private:
    struct Entry {
        QByteArray text;
        bool droppable = false;
    };
    void dropOldest();

    Link _link;
    std::deque<Entry> _queue;
    size_t _droppable = 0;
    qint64 _dropped = 0;
    QTimer _soon;
};
