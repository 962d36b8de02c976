#pragma once

#include "conn_metadata.h"
#include "core_config.h"
#include "http_framing.h"

#include <QByteArray>
#include <memory>

struct InboundSettings {
    // Transparent: the destination is known when the connection is accepted (redirected,
    // transparent-proxy and TUN connections); nothing is read from the client before routing.
    // TunBridge: the same for the user-space TUN stack's end of a socket pair, which learns the
    // outcome of the dial from one byte (0 connected, 1 refused) before any data.
    enum Protocols { Mixed, HttpOnly, SocksOnly, Transparent, TunBridge };
    Protocols protocols = Mixed;
    QString name = QStringLiteral("DEFAULT-MIXED");
    quint16 port = 0;
    QList<QPair<QString, QString>> authentication;
    QList<Subnet> skipAuthPrefixes;
};

// The server side of one inbound connection until its target is known, as bytes in and bytes out:
// HTTP proxy requests (absolute-URI requests and CONNECT) and SOCKS5 (CONNECT, and UDP ASSOCIATE
// handed on to the UDP relay), with Basic or user/password authentication when credentials are
// configured. It owns no socket.
class InboundHandshake {
public:
    enum class Status { NeedMore, Ready, Refused };
    // Malformed: the request's body broke its framing after the head was taken.
    enum class Refusal { Rejected, Failed, Malformed };

    InboundHandshake(std::shared_ptr<const InboundSettings> settings, const QHostAddress &source, quint16 sourcePort);

    // Takes the client's bytes from the front of `input` as far as they belong to the request;
    // replies owed now are appended to `output`. On Refused, output holds the last reply and
    // reason() says why; on Ready, what is left in input came after the request.
    Status feed(QByteArray &input, QByteArray &output);
    // A transparent inbound's connection: the target is known already; Ready at once.
    void presetTarget(const ConnMetadata &metadata);
    bool transparent() const {
        return _settings->protocols == InboundSettings::Transparent || _settings->protocols == InboundSettings::TunBridge;
    }
    // Ready with a SOCKS5 UDP ASSOCIATE: the connection carries no stream; it holds the
    // association open. The reply is the UDP relay's to give.
    bool udpAssociate() const { return _udpAssociate; }

    const ConnMetadata &metadata() const { return _metadata; }
    ConnMetadata &metadata() { return _metadata; }
    const QString &reason() const { return _reason; }
    // Once Ready: the bytes owed to the remote (the rewritten request of plain HTTP) and to the
    // client (the success reply of CONNECT and SOCKS5).
    QByteArray toRemote() const;
    QByteArray toClient() const;
    // The protocol's refusal for a request that was read.
    QByteArray refusal(Refusal refusal) const;
    // A plain-HTTP request (not CONNECT): the connection carries this one request and its answer.
    bool plainHttp() const { return _state == State::Ready && !_isConnect && _metadata.inType == QLatin1String("HTTP"); }
    // Of a plain-HTTP request: where its body ends, and whether the answer has a body at all.
    HttpFraming requestBody() const { return HttpFraming::requestBody(_body, _bodyLength); }
    bool headRequest() const { return _headRequest; }

    static constexpr int kMaxHead = 64 * 1024;

private:
    enum class State { First, HttpHead, SocksGreeting, SocksAuth, SocksRequest, Ready, Done };
    Status httpHead(QByteArray &input, QByteArray &output);
    Status socksGreeting(QByteArray &input, QByteArray &output);
    Status socksAuth(QByteArray &input, QByteArray &output);
    Status socksRequest(QByteArray &input, QByteArray &output);
    Status refuse(const QString &reason, QByteArray &output, const QByteArray &reply = {});
    bool authRequired() const;
    bool checkCredentials(const QString &user, const QString &password);

    std::shared_ptr<const InboundSettings> _settings;
    ConnMetadata _metadata;
    State _state = State::First;
    bool _isConnect = false;
    bool _udpAssociate = false;
    bool _headRequest = false;
    HttpFraming::Body _body = HttpFraming::Body::None;
    qint64 _bodyLength = 0;
    QByteArray _rewrittenHead;
    QString _reason;
};
