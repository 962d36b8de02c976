/*
 * Queues events and passes them to the link as batched frames. A droppable event waits for a
 * zero-interval timer, so those added in one turn of the event loop share a frame; any other event
 * flushes at once and takes the earlier ones with it, in order. A flush stops while the link's
 * backlog is at its limit and has to be called again once that has fallen.
 */
#include "event_outbox.h"

EventOutbox::EventOutbox(Link link, QObject *parent) : QObject(parent), _link(std::move(link)) {
    _soon.setSingleShot(true);
    _soon.setInterval(0);
    connect(&_soon, &QTimer::timeout, this, &EventOutbox::flush);
}

void EventOutbox::add(QByteArray event, bool droppable) {
    _queue.push_back({std::move(event), droppable});
    // Counts the droppable entries still queued: the 1025th evicts the oldest, so the count
    // returns to 1024.
    if (droppable && ++_droppable > kMaxDroppable)
        dropOldest();
    if (!droppable)
        return flush();
    if (!_soon.isActive())
        _soon.start();
}

void EventOutbox::dropOldest() {
    for (auto it = _queue.begin(); it != _queue.end(); ++it) {
        if (it->droppable) {
            _queue.erase(it);
            --_droppable;
            ++_dropped;
            return;
        }
    }
}

void EventOutbox::flush() {
    while (!_queue.empty() || _dropped > 0) {
        if (_link.backlog() >= kBacklogLimit)
            return;  // sent again when the client has read (see ControlChannel::drained)
        QByteArray batch = "{\"method\":\"message\",\"arguments\":[";
        bool first = true;
        if (_dropped > 0) {
            batch += "{\"type\":\"log\",\"data\":{\"LogLevel\":\"warning\",\"Payload\":\"" + QByteArray::number(_dropped) +
                     " connection and log events were dropped while the client was not reading\"}}";
            first = false;
        }
        // The size is tested before an event is added, so an event larger than kBatchBytes still
        // goes out, and a batch may pass the limit by its last event.
        while (!_queue.empty() && batch.size() < kBatchBytes) {
            Entry &entry = _queue.front();
            if (!first)
                batch += ',';
            first = false;
            batch += entry.text;
            if (entry.droppable)
                --_droppable;
            _queue.pop_front();
        }
        batch += "]}";
        _dropped = 0;
        if (!_link.send(batch))
            return;  // no link: nothing can be delivered
    }
}
