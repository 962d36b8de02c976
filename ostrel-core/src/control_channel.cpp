/*
 * Carries control messages over a local socket: it connects with retries, frames what is sent, and
 * emits decoded requests in the order they came. Requests wait in _pending, or in the socket while
 * _pending is not empty. Handling pauses when too many answer bytes are unsent or _hold says so,
 * and continues once bytes have been written.
 */
#include "control_channel.h"

#include "control_message.h"
#include "core_log.h"

#include <QDateTime>

ControlChannel::ControlChannel(QObject *parent) : QObject(parent) {
    _retry.setSingleShot(true);
    _retry.setInterval(100);
    connect(&_retry, &QTimer::timeout, this, &ControlChannel::tryConnect);
    connect(&_socket, &QLocalSocket::connected, this, [this] {
        _wasConnected = true;
        Q_EMIT connected();
    });
    // Qt stops reading the socket while this much waits unread in its buffer.
    _socket.setReadBufferSize(kReadAhead);
    connect(&_socket, &QLocalSocket::readyRead, this, &ControlChannel::handleReadyRead);
    connect(&_socket, &QLocalSocket::bytesWritten, this, [this] {
        // Room again: the requests held back go on, then what came in meanwhile.
        if (!_pending.empty() || _socket.bytesAvailable() > 0)
            handleReadyRead();
        Q_EMIT drained();
    });
    connect(&_socket, &QLocalSocket::disconnected, this, [this] {
        if (_wasConnected)
            Q_EMIT lost(QStringLiteral("control connection closed"));
    });
    connect(&_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError) {
        if (_wasConnected) {
            if (_socket.state() == QLocalSocket::UnconnectedState)
                Q_EMIT lost(_socket.errorString());
            return;
        }
        // Before the first connection, a failure starts another attempt after 100 ms until the
        // deadline passes; with retryForMs at 0 the first failure is reported as lost.
        if (QDateTime::currentMSecsSinceEpoch() < _giveUpAt)
            _retry.start();
        else
            Q_EMIT lost(QStringLiteral("cannot connect to %1: %2").arg(_path, _socket.errorString()));
    });
}

void ControlChannel::connectTo(const QString &path, int retryForMs) {
    _path = path;
    _giveUpAt = QDateTime::currentMSecsSinceEpoch() + retryForMs;
    tryConnect();
}

void ControlChannel::tryConnect() {
    // Drops what is left of the previous attempt, since connectToServer() needs an unconnected
    // socket.
    _socket.abort();
    _socket.connectToServer(_path);
}

bool ControlChannel::send(const Json &message) { return sendPayload(jsonBytes(message)); }

bool ControlChannel::sendPayload(const QByteArray &payload) {
    if (!isConnected())
        return false;
    const QByteArray frame = FrameCodec::encode(payload);
    if (frame.isEmpty())
        return false;
    _socket.write(frame);
    return true;
}

bool ControlChannel::sendFrame(const QByteArray &frame) {
    if (!isConnected() || frame.isEmpty())
        return false;
    _socket.write(frame);
    return true;
}

void ControlChannel::flush(int timeoutMs) {
    if (!isConnected())
        return;
    _socket.flush();
    // Blocks for at most timeoutMs and may return with bytes still unsent.
    if (_socket.bytesToWrite() > 0)
        _socket.waitForBytesWritten(timeoutMs);
}

void ControlChannel::handleReadyRead() {
    if (_handling)
        return;  // a request being handled wrote an answer; the loop below goes on by itself
    // Handlers may send, and writing can emit bytesWritten, which leads back here. The flag keeps
    // such a nested call from handling the next request inside the current one.
    _handling = true;
    // Read only when every request received so far has been handled: while the client leaves
    // its answers unread, requests stay in the socket.
    while (handlePending() && _socket.bytesAvailable() > 0) {
        for (FrameCodec::Item &item : _codec.feed(_socket.readAll()))
            _pending.push_back(std::move(item));
    }
    _handling = false;
}

bool ControlChannel::handlePending() {
    while (!_pending.empty()) {
        // Returning false also stops the reading above, so Qt's limited buffer fills up and the
        // client's further requests wait on its side.
        if (_socket.bytesToWrite() >= kAnswerBacklog || (_hold && _hold()))
            return false;  // taken up again on bytesWritten or resume()
        const FrameCodec::Item item = std::move(_pending.front());
        _pending.pop_front();
        handleItem(item);
    }
    return true;
}

void ControlChannel::handleItem(const FrameCodec::Item &item) {
    if (!item.error.isEmpty()) {
        coreLog().error(item.error);
        return;
    }
    const ControlMessage::Decoded decoded = ControlMessage::decode(item.payload);
    if (!decoded.error.isEmpty()) {
        coreLog().error(QStringLiteral("control message refused: %1").arg(decoded.error));
        // A refused message is passed on only when its sender expects an answer; otherwise the log
        // line is the one trace of it.
        if (decoded.answerOwed)
            Q_EMIT messageRefused(decoded.id, decoded.error);
        return;
    }
    Q_EMIT messageReceived(decoded.message);
}
