#pragma once

// Local servers for the HTTP tests: a QHttpServer on 127.0.0.1, a raw server whose answers the
// test writes by hand (or never), and a small HTTP proxy (CONNECT and absolute-URI requests) that
// records what passed through it.

#include "console_capture.h"
#include "task_test_support.h"
#include "common/common_print.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>

#include <qcoro/qcorotask.h>

// The directory is a string literal from the build, joined at compile time, so
// OSTREL_TEST_DATA_DIR must be defined for targets that include this header.
inline QString testFixture(const QString &relative) {
    return QStringLiteral(OSTREL_TEST_DATA_DIR "/fixtures/") + relative;
}

inline QByteArray readFixture(const QString &relative) {
    QFile file(testFixture(relative));
    // qFatal() ends the whole test program, so callers need not check for a missing fixture.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relative));
    return file.readAll();
}

// The exception a task fails with, as type E; fails the test when it does not fail so.
template <typename E, typename T>
E failureOf(QCoro::Task<T> task) {
    // E is tried first, since it may itself derive from std::exception. The exception is returned
    // as a copy, so E must be copyable. Another std::exception, or a task that succeeds, ends the
    // program through qFatal().
    try {
        runTask(std::move(task));
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        qFatal("unexpected failure type: %s", e.what());
    }
    qFatal("the task did not fail");
}

// QHttpServer on 127.0.0.1 with a free port.
struct LocalHttpServer {
    // Routes are added directly on this member. The port stays 0 until listen() or listenTls() has
    // run, so url() is of use after that.
    QHttpServer server;
    quint16 port = 0;

    void listen() {
        // Port 0 asks the system for a free port; the call returns the one chosen, or 0 on
        // failure.
        port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
    }
    void listenTls() {
        // The certificate and key are set before listening, so connections are served over TLS
        // from the first one on.
        server.sslSetup(QSslCertificate(readFixture(QStringLiteral("http/test_cert.pem"))),
                        QSslKey(readFixture(QStringLiteral("http/test_key.pem")), QSsl::Rsa));
        listen();
    }
    QUrl url(const QString &path, const QString &host = QStringLiteral("127.0.0.1"),
             const QString &scheme = QStringLiteral("http")) const {
        return QUrl(scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port) + path);
    }
};

// Accepts connections and keeps them; the test answers a request with respond(), or never.
class HeldServer : public QObject {
public:
    // Sockets are listed in the order they were accepted, and that position, from 0, is the index
    // the other methods take. Entries are not removed, so an index stays valid after its
    // connection closes.
    HeldServer() {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                _sockets << socket;
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { _received[socket] += socket->readAll(); });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    QUrl url(const QString &path = QStringLiteral("/"), const QString &host = QStringLiteral("127.0.0.1")) const {
        return QUrl(QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(port()) + path);
    }
    // Counts the connections accepted so far, closed ones included.
    int connections() const { return _sockets.size(); }
    // True once the nth connection has sent a whole request head.
    bool hasRequest(int index = 0) const {
        // The empty line ends the head; a body may still be on its way. An index not yet accepted
        // gives false, so this can be polled.
        return index < _sockets.size() && _received.value(_sockets[index]).contains("\r\n\r\n");
    }
    // An index out of range gives an empty array, unlike write() and close(), which need an
    // accepted connection.
    QByteArray received(int index = 0) const { return _received.value(_sockets.value(index)); }
    // Sends the bytes as they are, so the caller supplies status line, headers and a matching
    // Content-Length. An answer can be split over several calls.
    void write(int index, const QByteArray &bytes) {
        _sockets[index]->write(bytes);
        _sockets[index]->flush();
    }
    void close(int index) { _sockets[index]->disconnectFromHost(); }
    // True once the client has dropped the nth connection.
    bool dropped(int index) const {
        // False while the nth connection has not been accepted yet. A socket already deleted
        // counts as dropped.
        return index < _sockets.size()
            && (!_sockets[index] || _sockets[index]->state() == QAbstractSocket::UnconnectedState);
    }

private:
    QTcpServer _server;
    // A QPointer turns null when its socket is deleted, while its place in the list remains.
    QList<QPointer<QTcpSocket>> _sockets;
    QHash<QTcpSocket *, QByteArray> _received;
};

// A small HTTP proxy on 127.0.0.1: CONNECT tunnels and absolute-URI requests, optionally asking
// for Basic credentials. Records the target of every request it carried.
class TestProxy : public QObject {
public:
    // The credential is given in plain form, such as "user:pass". Empty means that requests are
    // accepted without one.
    explicit TestProxy(QByteArray requiredCredential = {}) : _required(std::move(requiredCredential)) {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection())
                serve(socket);
        });
    }
    quint16 port() const { return _server.serverPort(); }
    // "CONNECT host:port" or "GET http://host:port/path", one per carried request.
    QStringList carried;
    // Decoded credentials, in step with carried: entry n belongs to the nth carried request and is
    // empty if none was sent. Refused requests appear in neither list.
    QList<QByteArray> credentialsSeen;

private:
    void serve(QTcpSocket *client) {
        // The head may arrive in pieces, so the buffer is shared with the handler and outlives
        // this call.
        auto head = std::make_shared<QByteArray>();
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // From here on the client's bytes belong to the relay set up below and must not be
            // read as another head.
            QObject::disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            // Bytes that came along with the head, such as the start of a body. Both the tunnel
            // and the forwarded request pass them on.
            const QByteArray rest = head->mid(end + 4);
            QList<QByteArray> lines = head->left(end).split('\n');
            for (auto &line : lines)
                line = line.trimmed();
            const QList<QByteArray> requestLine = lines.value(0).split(' ');
            const QByteArray method = requestLine.value(0);
            const QByteArray target = requestLine.value(1);
            QByteArray credential;
            QList<QByteArray> kept;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // Header names are compared in lower case, but the value is cut from the original
                // line because Base64 is case-sensitive. "Basic dXNlcjpwYXNz" gives "user:pass".
                const QByteArray lower = lines[i].toLower();
                if (lower.startsWith("proxy-authorization:")) {
                    const QByteArray value = lines[i].mid(lines[i].indexOf(':') + 1).trimmed();
                    if (value.startsWith("Basic "))
                        credential = QByteArray::fromBase64(value.mid(6));
                } else if (!lower.startsWith("proxy-connection:") && !lower.startsWith("connection:")) {
                    // The credential and connection headers concern this hop alone and are left
                    // out; the forwarded head gets its own "Connection: close".
                    kept << lines[i];
                }
            }
            // Refused before anything is recorded or dialled. The connection closes after the 407,
            // so another attempt needs a new one.
            if (!_required.isEmpty() && credential != _required) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            credentialsSeen << credential;
            QString host;
            quint16 port = 80;
            QByteArray forward;
            if (method == "CONNECT") {
                // "localhost:8443" splits into host "localhost" and port 8443.
                const qsizetype colon = target.lastIndexOf(':');
                host = QString::fromLatin1(target.left(colon));
                port = target.mid(colon + 1).toUShort();
                carried << QStringLiteral("CONNECT ") + QString::fromLatin1(target);
            } else {
                const QUrl url(QString::fromLatin1(target));
                host = url.host();
                port = static_cast<quint16>(url.port(80));
                carried << QString::fromLatin1(method) + QLatin1Char(' ') + url.toString();
                forward = method + ' ' + url.path(QUrl::FullyEncoded).toLatin1()
                    + (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toLatin1() : QByteArray())
                    + " HTTP/1.1\r\n" + kept.join("\r\n") + "\r\nConnection: close\r\n\r\n" + rest;
            }
            // A child of client, so it is deleted along with it.
            auto *upstream = new QTcpSocket(client);
            const bool tunnel = method == "CONNECT";
            // The captures are copies because this runs after the handler has returned. The client
            // is told 200 once the target is really connected, so a failed CONNECT does not look
            // established.
            QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, tunnel, forward, rest] {
                if (tunnel) {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    upstream->write(rest);
                } else {
                    upstream->write(forward);
                }
                QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
                QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
                // The end of the upstream connection ends the client's too; disconnectFromHost()
                // first sends what is still waiting to be written.
                QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            });
            // If the target cannot be reached, the client sees its connection close without an
            // HTTP answer.
            QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError) {
                client->disconnectFromHost();
            });
            // The servers above listen on the IPv4 loopback address, while localhost may resolve
            // to ::1 first.
            upstream->connectToHost(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host, port);
        });
    }

    QTcpServer _server;
    QByteArray _required;
};
