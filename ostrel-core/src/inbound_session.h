#pragma once

#include "conn_metadata.h"
#include "core_config.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

struct InboundSettings {
    enum Protocols { Mixed, HttpOnly, SocksOnly };
    Protocols protocols = Mixed;
    QString name = QStringLiteral("DEFAULT-MIXED");
    quint16 port = 0;
    QList<QPair<QString, QString>> authentication;
    QList<Subnet> skipAuthPrefixes;
};

// Speaks the client side of one inbound connection until its target is known: HTTP proxy requests
// (absolute-URI requests and CONNECT) and SOCKS5 (CONNECT), with Basic or user/password
// authentication when credentials are configured.
class InboundSession : public QObject {
    Q_OBJECT

public:
    enum class Refusal { Rejected, Failed };

    InboundSession(QTcpSocket *client, InboundSettings settings, QObject *parent = nullptr);
    ~InboundSession() override;

    void start();
    const ConnMetadata &metadata() const { return _metadata; }

    // The route is open: hands over the client's descriptor (-1 when it is gone) with the bytes
    // already read from it past its request, and the bytes owed to each side (the rewritten
    // request for plain HTTP; the success reply for CONNECT and SOCKS5).
    int takeClient(QByteArray &fromClient, QByteArray &toRemote, QByteArray &toClient);
    // Answers with the protocol's refusal and closes.
    void refuse(Refusal refusal);

Q_SIGNALS:
    void requestReady();
    void closed(const QString &reason);

private:
    enum class State { First, HttpHead, SocksGreeting, SocksAuth, SocksRequest, Ready, Done };
    void handleRead();
    void handleHttpHead();
    void handleSocksGreeting();
    void handleSocksAuth();
    void handleSocksRequest();
    bool authRequired() const;
    bool checkCredentials(const QString &user, const QString &password);
    void give_up(const QString &reason, const QByteArray &reply = {});
    void requestComplete();

    QPointer<QTcpSocket> _client;
    InboundSettings _settings;
    ConnMetadata _metadata;
    State _state = State::First;
    bool _isConnect = false;
    QByteArray _rewrittenHead;
    // Once the request is read the descriptor is taken from the socket, so a client that ends its
    // sending (half-close) still gets the answer; bytes read past the request wait here.
    int _clientFd = -1;
    QByteArray _fromClient;
    QTimer _deadline;
};
