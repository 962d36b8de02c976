#include "local_origin.h"

#include <QTcpSocket>
#include <QTimer>

LocalOrigin::LocalOrigin() {
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                const QByteArray data = socket->readAll();
                bytesReceived += data.size();
                if (buffer->contains("\r\n\r\n"))
                    return;
                buffer->append(data);
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                heads << head;
                const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
                const QString path = QString::fromUtf8(line.value(1));
                paths << path;
                ++requests;
                const Route route = _routes.value(path, Route{404, "not found", {}, 0});
                QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n";
                for (const auto &[name, value] : route.headers)
                    response += name + ": " + value + "\r\n";
                const bool head_only = line.value(0) == "HEAD";
                response += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n\r\n";
                if (!head_only)
                    response += route.body;
                auto reply = [this, socket, response] {
                    bytesSent += response.size();
                    socket->write(response);
                    socket->disconnectFromHost();
                };
                if (route.delayMs > 0)
                    QTimer::singleShot(route.delayMs, socket, reply);
                else
                    reply();
            });
        }
    });
}

QString LocalOrigin::url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}
