#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <functional>

class QSocketNotifier;

// Moves bytes both ways between the client and the remote socket once the handshakes are done.
// It takes over the two descriptors and moves data with splice() through a pipe per direction,
// so payload never passes through user space; a side that ends its sending is half-closed on the
// other side, and the relay finishes when both directions have ended.
class Relay : public QObject {
    Q_OBJECT

public:
    // Takes the client's descriptor with the bytes already read from it past its request, and the
    // remote socket's descriptor (bytes it already buffered are carried over first).
    // toRemote / toClient are sent before anything read from the other side; toClient is the
    // core's own reply to the client's handshake and is not counted as traffic.
    Relay(int clientFd, QByteArray fromClient, QTcpSocket *remote, QByteArray toRemote, QByteArray toClient,
          QObject *parent = nullptr);
    ~Relay() override;

    // Called with the bytes delivered to the remote (up) and to the client (down).
    std::function<void(qint64 up, qint64 down)> onBytes;

    void start();
    void close();

Q_SIGNALS:
    void finished(const QString &error);

private:
    struct Direction {
        int src = -1;
        int dst = -1;
        int pipeRead = -1;
        int pipeWrite = -1;
        qint64 inPipe = 0;
        QByteArray pending;
        bool srcEnded = false;
        bool done = false;
        bool up = false;
        bool waitingWrite = false;
        qint64 uncounted = 0;  // leading bytes of pending that are not traffic
    };
    void pump(Direction &d);
    void updateNotifiers();
    void finish(const QString &error);

    int _clientFd = -1;
    int _remoteFd = -1;
    Direction _up;    // client -> remote
    Direction _down;  // remote -> client
    QSocketNotifier *_clientRead = nullptr;
    QSocketNotifier *_clientWrite = nullptr;
    QSocketNotifier *_remoteRead = nullptr;
    QSocketNotifier *_remoteWrite = nullptr;
    bool _finished = false;
};

// Detaches the descriptor from a connected socket: returns a duplicate that stays open, with the
// bytes the socket had already read appended to leftover. The socket is closed and can be deleted.
int takeDescriptor(QTcpSocket *socket, QByteArray &leftover);

// Sends a short reply on a descriptor the core owns, ends its sending side and closes it once the
// peer has finished sending too (or after a few seconds), so the reply is not cut off by a reset.
void closeAfterReply(int fd, const QByteArray &reply);
