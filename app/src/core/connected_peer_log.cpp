/*
 * Taps the server's frame stream between the native operations and the transport. Each restart
 * returns a relay stream whose frames pass through observe first, and peerProcessId later looks up
 * what was recorded. The state is shared with the wrapped operations, so it outlives this object
 * if they do, and its count runs on across restarts.
 */
#include "core/connected_peer_log.h"

ConnectedPeerLog::ConnectedPeerLog() : _state(std::make_shared<State>()) {}

void ConnectedPeerLog::State::observe(const QByteArray &frame) {
    if (frame.isEmpty() || static_cast<quint8>(frame[0]) != 1)
        return;
    // Counted as the transport counts: every valid connected frame starts a new generation.
    const QByteArray payload = frame.mid(1);
    const auto pid = IPCCoreTransport::decodeConnectedProcessId(payload);
    // An empty payload still counts as a connection, just without an id; a non-empty one that does
    // not decode is ignored and must not advance the count.
    if (!payload.isEmpty() && !pid)
        return;
    ++generation;
    if (pid)
        pids.insert(generation, *pid);
}

IpcNativeOperations ConnectedPeerLog::wrap(IpcNativeOperations operations) const {
    auto restart = operations.restartServer;
    operations.restartServer = [restart, state = _state](const QString &path) {
        const Stream<QByteArray> frames = restart(path);
        auto relay = std::make_shared<StreamController<QByteArray>>(StreamMode::single);
        auto subscription = std::make_shared<StreamSubscription>(frames.listen(
            [state, relay](const QByteArray &frame) {
                // Recorded before forwarding, so the id can already be looked up when the
                // transport handles the frame.
                state->observe(frame);
                relay->add(frame);
            },
            [relay](const std::exception_ptr &error) { relay->addError(error); },
            [relay] {
                relay->close();
                relay->setOnCancel({}); // nothing left to release
            }));
        // The transport cancelling its subscription releases the server's stream.
        relay->setOnCancel([subscription] { subscription->cancel(); });
        return relay->stream();
    };
    return operations;
}

std::optional<qint64> ConnectedPeerLog::peerProcessId(qint64 generation) const {
    const auto it = _state->pids.constFind(generation);
    if (it == _state->pids.cend())
        return std::nullopt;
    return *it;
}
