/*
 * Drives the native socket server and turns its typed frames into transport states, events and
 * data. Opening starts the server and waits for the first ready or failed event, with a time
 * limit. From then on each frame passes through one handler, which updates the state and the
 * current connection before it emits anything. Where admission is required, a connected peer stays
 * unusable and its messages are held until it is admitted. Closing marks the state first, which
 * silences the handlers while the server stops.
 */
#include "core/ipc_core_transport.h"

#include "common/async.h"
#include "common/common_print.h"
#include "common/state_error.h"
#include "common/timeout_exception.h"
#include "native_bridge/native_bridge.h"

QString desktopTransportStateName(DesktopTransportState state) {
    // There is no default case, so a compiler can warn when a new state lacks a name; a value
    // outside the enum gives an empty string.
    switch (state) {
    case DesktopTransportState::idle: return QStringLiteral("idle");
    case DesktopTransportState::starting: return QStringLiteral("starting");
    case DesktopTransportState::ready: return QStringLiteral("ready");
    case DesktopTransportState::connected: return QStringLiteral("connected");
    case DesktopTransportState::failed: return QStringLiteral("failed");
    case DesktopTransportState::closed: return QStringLiteral("closed");
    }
    return {};
}

IpcNativeOperations IpcNativeOperations::library() {
    // The order must match the fields of the struct, because they are filled by position.
    return {
        [](const QString &path) { return restartIpcServer(path); },
        [](QByteArray message) { return sendIpcMessage(std::move(message)); },
        [] { return stopIpcServer(); },
        [](qint64 generation) { return closeIpcConnection(generation); },
    };
}

namespace {

std::exception_ptr transportClosedError() {
    return std::make_exception_ptr(StateError(QStringLiteral("IPC transport is closed")));
}

template <typename T>
SharedFuture<T> failedFuture(std::exception_ptr error) {
    // Already failed when returned, so callers of open meet the error by awaiting it, as with any
    // other failure.
    SharedFuture<T> future;
    future.fail(std::move(error));
    return future;
}

} // namespace

IPCCoreTransport::IPCCoreTransport(QString socketPath, IpcNativeOperations operations, Clock &clock,
                                   std::chrono::milliseconds readyTimeout)
    : _socketPath(std::move(socketPath)), _operations(std::move(operations)), _clock(clock),
      _readyTimeout(readyTimeout) {}

IPCCoreTransport::~IPCCoreTransport() = default;

SharedFuture<> IPCCoreTransport::open() {
    if (_state == DesktopTransportState::ready || _state == DesktopTransportState::connected) {
        SharedFuture<> done;
        done.complete();
        return done;
    }
    if (_state == DesktopTransportState::closed)
        return failedFuture<void>(transportClosedError());
    // Never reset, so callers during the start share one attempt, and a call after a failed
    // opening gets the same failure instead of starting the server again.
    if (!_opening)
        _opening = share(_open());
    return *_opening;
}

QCoro::Task<> IPCCoreTransport::_open() {
    auto self = weak_from_this().lock(); // keeps the transport alive while it opens
    _state = DesktopTransportState::starting;

    // Armed before the server starts, so an immediate answer is not missed.
    SharedFuture<DesktopTransportEvent> answer;
    // Only ready or failed settles the answer; a connected event does not. If the transport is
    // closed meanwhile, the end of the stream fails the answer, so the opener is not left waiting
    // for the timeout.
    StreamSubscription waiting = _events.stream().listen(
        [answer](const DesktopTransportEvent &event) mutable {
            if (std::holds_alternative<TransportReady>(event) || std::holds_alternative<TransportFailed>(event))
                answer.complete(event);
        },
        {}, [answer]() mutable { answer.fail(transportClosedError()); });

    try {
        Stream<QByteArray> frames = _operations.restartServer(_socketPath);
        _frameSubscription = frames.listen([this](const QByteArray &frame) { _handleFrame(frame); },
                                           [this](const std::exception_ptr &error) { _handleStreamError(error); },
                                           [this] { _handleStreamDone(); });
        const auto limit = _readyTimeout;
        TimerHandle timer = _clock.schedule(limit, [answer, limit]() mutable {
            answer.fail(std::make_exception_ptr(TimeoutException(
                QStringLiteral("IPC server was not ready within %1ms").arg(limit.count()), limit)));
        });
        // Ends in one of four ways: ready, a failed event whose error is rethrown below, the
        // timeout, or the closing of the transport.
        const DesktopTransportEvent event = co_await answer;
        if (const auto *failed = std::get_if<TransportFailed>(&event))
            std::rethrow_exception(failed->error);
    } catch (...) {
        const auto error = std::current_exception();
        // A failed event or a close has already set the state. A timeout or an exception from
        // restartServer has not, so it is recorded and announced here.
        if (_state != DesktopTransportState::failed && _state != DesktopTransportState::closed)
            _fail(error, errorStack(error).isEmpty() ? captureStack() : errorStack(error));
        // A ready frame moves even a failed transport back to ready, so a late one must no longer
        // arrive after the opening was given up.
        _frameSubscription.cancel();
        throw;
    }
}

QCoro::Task<TransportConnected> IPCCoreTransport::waitUntilConnected(std::chrono::milliseconds timeout) {
    auto self = weak_from_this().lock();
    if (_state == DesktopTransportState::closed)
        std::rethrow_exception(transportClosedError());
    // Checked before the last failure: an error frame marks the transport failed but leaves the
    // current connection in place, so an admitted connection still answers here.
    if (_current && _admitted)
        co_return *_current;
    if (_lastFailure)
        std::rethrow_exception(_lastFailure->error);

    SharedFuture<TransportConnected> connected;
    // Decides which stream may complete the wait. Without admission the connected event does. With
    // it that event is ignored and only admitConnection completes the wait, while a failure, the
    // end of the events or the timeout ends it in both cases.
    const bool admission = _admissionRequired;
    StreamSubscription waiting = _events.stream().listen(
        [connected, admission](const DesktopTransportEvent &event) mutable {
            if (const auto *c = std::get_if<TransportConnected>(&event)) {
                if (!admission)
                    connected.complete(*c);
            } else if (const auto *f = std::get_if<TransportFailed>(&event)) {
                connected.fail(f->error);
            }
        },
        {}, [connected]() mutable { connected.fail(transportClosedError()); });
    StreamSubscription admitted =
        _admissions.stream().listen([connected](const TransportConnected &c) mutable { connected.complete(c); });
    TimerHandle timer = _clock.schedule(timeout, [connected, timeout]() mutable {
        connected.fail(std::make_exception_ptr(TimeoutException(
            QStringLiteral("IPC transport was not connected within %1ms").arg(timeout.count()), timeout)));
    });
    co_return co_await connected;
}

QCoro::Task<> IPCCoreTransport::send(QString text) {
    // Without required admission a closed transport is the only case refused here; whether a peer
    // is there at all is left to sendMessage.
    if (_state == DesktopTransportState::closed)
        std::rethrow_exception(transportClosedError());
    // The server writes to whichever peer it holds: only an admitted one may receive anything.
    if (_admissionRequired && !(_current && _admitted))
        throw StateError(QStringLiteral("IPC transport has no accepted core connection"));
    auto sending = _operations.sendMessage(text.toUtf8());
    co_await std::move(sending);
}

SharedFuture<> IPCCoreTransport::close() {
    if (!_closing)
        _closing = share(_close());
    return *_closing;
}

QCoro::Task<> IPCCoreTransport::_close() {
    auto self = weak_from_this().lock();
    if (_state == DesktopTransportState::closed)
        co_return;
    // Set before the first await. Frames that arrive while the server stops are then ignored, and
    // the end of its stream is not reported as an unexpected stop.
    _state = DesktopTransportState::closed;
    _current.reset();
    _admitted = false;
    _held.clear();
    std::exception_ptr stopError;
    try {
        auto stopping = _operations.stopServer();
        co_await std::move(stopping);
    } catch (...) {
        stopError = std::current_exception();
    }
    // The cleanup runs even when stopping failed. Ending the events also fails a pending open or
    // waitUntilConnected with the closed error; the stop error is rethrown last.
    _frameSubscription.cancel();
    _events.close();
    _data.close();
    _admissions.close();
    if (stopError)
        std::rethrow_exception(stopError);
}

std::optional<quint32> IPCCoreTransport::decodeConnectedProcessId(const QByteArray &payload) {
    if (payload.size() != 4)
        return std::nullopt;
    // The lowest byte comes first: D2 04 00 00 gives 210 + 4 * 256 = 1234. The cast to quint8
    // matters because char may be signed, and a byte such as D2 would otherwise be extended with
    // ones and spoil the higher bytes.
    quint32 pid = 0;
    for (int i = 0; i < 4; ++i)
        pid |= static_cast<quint32>(static_cast<quint8>(payload[i])) << (8 * i);
    if (pid == 0)
        return std::nullopt;
    return pid;
}

// The first byte is the type and the rest is the payload, which may be empty. Empty frames and
// those after closing are dropped.
void IPCCoreTransport::_handleFrame(const QByteArray &frame) {
    if (frame.isEmpty() || _state == DesktopTransportState::closed)
        return;
    const int type = static_cast<quint8>(frame[0]);
    const QByteArray payload = frame.mid(1);
    switch (type) {
    case 0:
        commonPrint().log(QStringLiteral("IPC Ready"));
        _lastFailure.reset();
        _state = DesktopTransportState::ready;
        _events.add(transportReady);
        return;
    case 1: {
        const auto pid = decodeConnectedProcessId(payload);
        // An empty payload is a valid connection without a process id; one that is present must
        // decode. Three bytes, or four zero bytes, fail the transport and leave the generation
        // unchanged.
        if (!payload.isEmpty() && !pid) {
            _fail(std::make_exception_ptr(StateError(QStringLiteral("Invalid IPC connected frame"))), captureStack());
            return;
        }
        commonPrint().log(pid ? QStringLiteral("IPC Connected: %1").arg(*pid) : QStringLiteral("IPC Connected"));
        _lastFailure.reset();
        // The first connection is generation 1. Admitting or refusing names the generation, so a
        // late verdict on a replaced peer cannot touch its successor.
        _current = TransportConnected{++_generation};
        _admitted = !_admissionRequired;
        _held.clear(); // the server dropped the previous peer for this one
        _state = DesktopTransportState::connected;
        _events.add(*_current);
        return;
    }
    case 2:
        _disconnect();
        return;
    case 3:
        // Held in order of arrival until admission; a disconnect, a refusal, a new connection or
        // closing discards them.
        if (_admissionRequired && !_admitted)
            _held << payload;
        else if (!_data.isClosed())
            _data.add(payload);
        return;
    case 4:
        _fail(std::make_exception_ptr(StateError(QStringLiteral("IPC error: %1").arg(QString::fromUtf8(payload)))),
              captureStack());
        return;
    case 5:
        // The server turned a process away; it paces these reports itself. Nothing else changes.
        commonPrint().log(QString::fromUtf8(payload), LogLevel::warning);
        return;
    default:
        commonPrint().log(QStringLiteral("IPC unknown frame type: %1").arg(type), LogLevel::warning);
        return;
    }
}

void IPCCoreTransport::admitConnection(qint64 generation) {
    // Ignores a verdict that comes too late, names another connection or repeats an earlier one.
    // Without required admission a connection is admitted from the start, so this returns here as
    // well.
    if (_state == DesktopTransportState::closed || !_current || _current->generation != generation || _admitted)
        return;
    _admitted = true;
    // The list is taken out before the loop, so a listener that leads to a change of _held cannot
    // disturb the iteration. Held messages are added to the data before the admission is
    // announced.
    for (const QByteArray &message : std::exchange(_held, {})) {
        if (!_data.isClosed())
            _data.add(message);
    }
    _admissions.add(*_current);
}

void IPCCoreTransport::refuseConnection(qint64 generation) {
    if (_state == DesktopTransportState::closed)
        return;
    if (_current && _current->generation == generation) {
        _current.reset();
        _admitted = false;
        _held.clear();
        // Only a connected state steps back to ready; a failed one stays failed.
        if (_state == DesktopTransportState::connected)
            _state = DesktopTransportState::ready;
    }
    // Asked even when a newer connection replaced it: the server closes it only while still current.
    if (_operations.closeConnection)
        detached(_operations.closeConnection(generation), QStringLiteral("close a refused core connection"));
}

void IPCCoreTransport::_handleStreamError(const std::exception_ptr &error) {
    _fail(error, errorStack(error).isEmpty() ? captureStack() : errorStack(error));
}

void IPCCoreTransport::_handleStreamDone() {
    if (_state == DesktopTransportState::closed)
        return;
    // The disconnect comes first because it sets the state to ready. In the opposite order it
    // would overwrite the failed state.
    _disconnect();
    _fail(std::make_exception_ptr(StateError(QStringLiteral("IPC server stopped unexpectedly"))), captureStack());
}

void IPCCoreTransport::_disconnect() {
    // After a refusal no connection is left, so the server's own disconnected frame passes without
    // an event.
    if (!_current)
        return;
    commonPrint().log(QStringLiteral("IPC Disconnected"));
    // Built before the reset, which takes the generation away.
    const TransportDisconnected event{_current->generation};
    _current.reset();
    _admitted = false;
    _held.clear();
    _state = DesktopTransportState::ready;
    _events.add(event);
}

void IPCCoreTransport::_fail(std::exception_ptr error, QString stackTrace) {
    // The first failure wins: later ones are neither logged nor emitted until a ready or connected
    // frame clears it.
    if (_state == DesktopTransportState::failed || _state == DesktopTransportState::closed)
        return;
    commonPrint().log(QStringLiteral("IPC error: %1").arg(compactError(error)), LogLevel::debug);
    _state = DesktopTransportState::failed;
    _lastFailure = TransportFailed{error, std::move(stackTrace)};
    _events.add(*_lastFailure);
}
