/*
 * Answers HTTP requests from a table of routes keyed by path and records what passed. Each
 * connection has its own buffer and closing flag, shared by its readyRead calls; complete request
 * heads are cut from the buffer one by one, logged and answered. A path without a route gets a
 * 404. The connection closes after the first answer unless the route keeps it alive and the
 * request does not ask to close.
 */
#include "local_origin.h"

#include <QTcpSocket>
#include <QTimer>

LocalOrigin::LocalOrigin(const QHostAddress &address) {
    _server.listen(address, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Set once an answer that ends the connection is chosen. Later bytes still count in
            // bytesReceived but are no longer parsed, even while a delayed answer is pending.
            auto closing = std::make_shared<bool>(false);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, closing] {
                const QByteArray data = socket->readAll();
                bytesReceived += data.size();
                if (*closing)
                    return;
                buffer->append(data);
                qsizetype end;
                while (!*closing && (end = buffer->indexOf("\r\n\r\n")) >= 0) {
                    const QByteArray head = buffer->left(end);
                    buffer->remove(0, end + 4);
                    heads << head;
                    const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
                    const QString path = QString::fromUtf8(line.value(1));
                    paths << path;
                    ++requests;
                    const Route route = _routes.value(path, Route{404, "not found", {}, 0});
                    const bool keep = route.keepAlive && !head.toLower().contains("connection: close");
                    QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n";
                    for (const auto &[name, value] : route.headers)
                        response += name + ": " + value + "\r\n";
                    response += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
                    response += keep ? "\r\n" : "Connection: close\r\n\r\n";
                    // A HEAD answer states the body's length but leaves the body out.
                    if (line.value(0) != "HEAD")
                        response += route.body;
                    *closing = !keep;
                    // Bytes are counted when the answer is written, so a delayed one does not show
                    // in bytesSent before then. The socket is the timer's context, so a connection
                    // deleted meanwhile gets no answer.
                    auto reply = [this, socket, response, keep] {
                        bytesSent += response.size();
                        socket->write(response);
                        if (!keep)
                            socket->disconnectFromHost();
                    };
                    if (route.delayMs > 0)
                        QTimer::singleShot(route.delayMs, socket, reply);
                    else
                        reply();
                }
            });
        }
    });
}

QString LocalOrigin::url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}
