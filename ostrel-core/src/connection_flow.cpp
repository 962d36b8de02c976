/*
 * Applies one worker batch to the tracker in a fixed order: log lines, opened connections, then
 * ended ones, so a connection that opened and ended within one batch has its id before finish()
 * writes its record.
 */
#include "connection_flow.h"

#include "connection_tracker.h"
#include "core_log.h"

ConnectionFlow::ConnectionFlow(ConnectionTracker *tracker, std::function<void(const QByteArray &)> finished, QObject *parent)
    : QObject(parent), _tracker(tracker), _finished(std::move(finished)) {}

void ConnectionFlow::handle(PlaneBatch &batch) {
    for (auto &[level, text] : batch.logs)
        coreLog().log(level, text);
    for (const std::shared_ptr<ConnRecord> &record : batch.opened)
        _tracker->open(record);
    for (const PlaneBatch::End &end : batch.ended) {
        const QByteArray text = _tracker->finish(end.record);
        if (_finished)
            _finished(text);
    }
}
