#pragma once

#include "frame_codec.h"
#include "json_util.h"

#include <QLocalSocket>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>

// The core's link to the client: a Unix socket served by the native support library, one JSON
// object per length-prefixed frame in both directions.
//
// Answers wait in the link's buffer until the client reads them. While more than kAnswerBacklog
// bytes wait there, or the handler holds (it has enough requests still to answer), no further
// request is taken: requests already received stay queued, and the socket is no longer read (the
// client's writes back up instead), so a client that sends but does not read cannot make the
// core's memory grow.
class ControlChannel : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kAnswerBacklog = 1024 * 1024;
    // What is read from the socket ahead of the requests being handled.
    static constexpr qint64 kReadAhead = 256 * 1024;

    explicit ControlChannel(QObject *parent = nullptr);

    // Connects to the socket path, retrying briefly while the server is not there yet.
    void connectTo(const QString &path, int retryForMs = 3000);
    bool isConnected() const { return _socket.state() == QLocalSocket::ConnectedState; }
    bool everConnected() const { return _wasConnected; }

    // Sends one message; false when it could not be framed (over the limit) or there is no link.
    bool send(const Json &message);
    // Sends one message already written as JSON text.
    bool sendPayload(const QByteArray &payload);
    // Sends one sealed frame (FrameCodec::seal) as it is: a large answer is not copied again.
    bool sendFrame(const QByteArray &frame);
    // Bytes written but not yet taken by the client.
    qint64 backlog() const { return _socket.bytesToWrite(); }
    // While hold answers true, no further request is handled; resume() goes on once it no longer does.
    void setHold(std::function<bool()> hold) { _hold = std::move(hold); }
    void resume() { handleReadyRead(); }
    // Writes out whatever is still buffered (before the process ends).
    void flush(int timeoutMs);

Q_SIGNALS:
    void connected();
    // The client took written bytes: there is room for more.
    void drained();
    void messageReceived(const Json &message);
    // A frame that cannot be served (not UTF-8, nested too deeply) but is owed an error answer;
    // id is the request's id when it could be read, else null.
    void messageRefused(const Json &id, const QString &error);
    // The link ended or could not be made: the core has nobody to serve.
    void lost(const QString &reason);

private:
    void tryConnect();
    void handleReadyRead();
    // Handles the received frames while the client keeps up with the answers; true when all were.
    bool handlePending();
    void handleItem(const FrameCodec::Item &item);

    QLocalSocket _socket;
    FrameCodec _codec;
    std::deque<FrameCodec::Item> _pending;  // received, not yet handled
    bool _handling = false;
    std::function<bool()> _hold;
    QString _path;
    QTimer _retry;
    qint64 _giveUpAt = 0;
    bool _wasConnected = false;
};
