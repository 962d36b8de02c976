#pragma once

#include "core/ipc_core_transport.h"

#include <QHash>

#include <memory>
#include <optional>

// Remembers the process id that each connected frame of the native socket server announces, under
// the connection generation the transport gives that connection, so the lifecycle can check that
// the process it started is the one that connected. One log per transport.
class ConnectedPeerLog {
public:
    ConnectedPeerLog();

    // The same operations, with the frame stream of the server observed on its way to the transport.
    IpcNativeOperations wrap(IpcNativeOperations operations) const;

    // The announced process id of a connection generation; none when unknown.
    std::optional<qint64> peerProcessId(qint64 generation) const;

private:
    struct State {
        qint64 generation = 0;
        QHash<qint64, qint64> pids;
        void observe(const QByteArray &frame);
    };
    std::shared_ptr<State> _state;
};
