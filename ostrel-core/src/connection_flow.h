#pragma once

#include "data_plane.h"

#include <QObject>
#include <functional>

class ConnectionTracker;

// The control side of the data plane's connections: takes in each worker's batch (log lines,
// connections routed, connections ended), keeps the tracker in step, and hands the record of
// every ended connection, with its final figures, to `finished`.
class ConnectionFlow : public QObject {
    Q_OBJECT

public:
    ConnectionFlow(ConnectionTracker *tracker, std::function<void(const QByteArray &record)> finished,
                   QObject *parent = nullptr);

    void handle(PlaneBatch &batch);

private:
    ConnectionTracker *_tracker;
    std::function<void(const QByteArray &)> _finished;
};
