#pragma once

#include "inbound_session.h"

#include <QTcpServer>
#include <functional>

// One listening port of the core (mixed, HTTP only or SOCKS only). It binds to loopback unless the
// configuration allows the LAN, and then admits only sources the LAN address lists allow.
class InboundListener : public QObject {
    Q_OBJECT

public:
    InboundListener(InboundSettings settings, bool allowLan, QString bindAddress, QList<Subnet> lanAllowed,
                    QList<Subnet> lanDisallowed, QObject *parent = nullptr);

    bool listen(QString *error);
    quint16 port() const { return _server.serverPort(); }
    std::function<void(InboundSession *)> onSession;

private:
    void accept();
    bool admitted(const QHostAddress &source) const;

    QTcpServer _server;
    InboundSettings _settings;
    bool _allowLan;
    QString _bindAddress;
    QList<Subnet> _lanAllowed;
    QList<Subnet> _lanDisallowed;
};
