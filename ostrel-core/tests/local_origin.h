#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>

// A small HTTP origin on 127.0.0.1 (or the address given): one answer per connection, per path,
// counting bytes.
class LocalOrigin : public QObject {
    Q_OBJECT

public:
    struct Route {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool keepAlive = false;  // answer further requests on the same connection
    };

    explicit LocalOrigin(const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const { return _server.serverPort(); }
    QString url(const QString &path) const;
    void setRoute(const QString &path, Route route) { _routes.insert(path, std::move(route)); }

    int requests = 0;
    qint64 bytesReceived = 0;
    qint64 bytesSent = 0;
    QStringList paths;
    QList<QByteArray> heads;

private:
    QTcpServer _server;
    QHash<QString, Route> _routes;
};
