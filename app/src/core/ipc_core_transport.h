#pragma once

#include "common/clock.h"
#include "core/desktop_core_transport.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

// The native operations the socket transport uses; replaceable, by default the native library's.
struct IpcNativeOperations {
    // (Re)starts the server on a path and answers its frame stream at once.
    std::function<Stream<QByteArray>(const QString &path)> restartServer;
    std::function<QCoro::Task<>(QByteArray message)> sendMessage;
    std::function<QCoro::Task<>()> stopServer;
    // Closes the server's connection of a generation if it is still current (a refused peer).
    std::function<QCoro::Task<>(qint64 generation)> closeConnection;

    static IpcNativeOperations library();
};

// The link to the core over the native library's local socket server: turns the library's frame
// stream into states and events. Opened once and closed once; a failed transport is replaced, not
// reopened. Create it with std::make_shared, so running operations keep it alive.
class IPCCoreTransport final : public DesktopCoreTransport, public std::enable_shared_from_this<IPCCoreTransport> {
public:
    static constexpr std::chrono::milliseconds defaultReadyTimeout{10000};

    explicit IPCCoreTransport(QString socketPath, IpcNativeOperations operations = IpcNativeOperations::library(),
                              Clock &clock = appClock(), std::chrono::milliseconds readyTimeout = defaultReadyTimeout);
    ~IPCCoreTransport() override;

    const QString &socketPath() const { return _socketPath; }
    DesktopTransportState state() const override { return _state; }
    Stream<DesktopTransportEvent> events() const override { return _events.stream(); }
    Stream<QByteArray> frames() const override { return _data.stream(); }
    std::optional<TransportConnected> currentConnection() const { return _current; }

    SharedFuture<> open() override;
    QCoro::Task<TransportConnected> waitUntilConnected(std::chrono::milliseconds timeout) override;
    QCoro::Task<> send(QString text) override;
    SharedFuture<> close() override;

    // From now on a connection is the core's only once admitted: until then waitUntilConnected waits,
    // send fails and the peer's messages are held back. Call before open.
    void requireAdmission() { _admissionRequired = true; }
    // The connection of that generation is the core's: waiters resume and held messages go out.
    void admitConnection(qint64 generation);
    // The connection of that generation is not the core's: it is dropped without a disconnected
    // event (nobody used it) and the server closes it; its held messages are discarded.
    void refuseConnection(qint64 generation);

    // The process id of a connected frame's payload: none when empty, not 4 bytes, or 0.
    static std::optional<quint32> decodeConnectedProcessId(const QByteArray &payload);

private:
    QCoro::Task<> _open();
    QCoro::Task<> _close();
    void _handleFrame(const QByteArray &frame);
    void _handleStreamError(const std::exception_ptr &error);
    void _handleStreamDone();
    void _disconnect();
    void _fail(std::exception_ptr error, QString stackTrace);

    QString _socketPath;
    IpcNativeOperations _operations;
    Clock &_clock;
    std::chrono::milliseconds _readyTimeout;
    StreamController<DesktopTransportEvent> _events;
    StreamController<QByteArray> _data;
    StreamSubscription _frameSubscription;
    std::optional<SharedFuture<>> _opening;
    std::optional<SharedFuture<>> _closing;
    DesktopTransportState _state = DesktopTransportState::idle;
    std::optional<TransportConnected> _current;
    bool _admissionRequired = false;
    bool _admitted = false;              // the current connection is the core's
    QList<QByteArray> _held;             // messages of the current connection before its admission
    StreamController<TransportConnected> _admissions;
    std::optional<TransportFailed> _lastFailure;
    qint64 _generation = 0;
};
