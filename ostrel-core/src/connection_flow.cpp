#include "connection_flow.h"

#include "connection_tracker.h"
#include "core_log.h"
#include "inbound_session.h"
#include "relay.h"

#include <QTimer>

#include <unistd.h>

ConnectionFlow::ConnectionFlow(InboundSession *session, const FlowServices &services, QObject *parent)
    : QObject(parent), _session(session), _services(services) {
    _session->setParent(this);
}

void ConnectionFlow::start() {
    connect(_session, &InboundSession::closed, this, [this](const QString &reason) {
        if (_relay)
            return;
        if (!_id.isEmpty())
            coreLog().debug(QStringLiteral("[TCP] %1 closed: %2").arg(describe(), reason));
        finish();
    });
    connect(_session, &InboundSession::requestReady, this, [this] {
        _metadata = std::make_shared<ConnMetadata>(_session->metadata());
        QPointer<ConnectionFlow> self(this);
        _services.router->route(_metadata, _services.mode(), _services.dialOptions(), [self](RouteDecision decision) {
            if (self && !self->_finished)
                self->routed(decision);
        });
    });
    _session->start();
}

QString ConnectionFlow::describe() const {
    if (!_metadata)
        return {};
    return QStringLiteral("%1:%2 --> %3:%4")
        .arg(_metadata->sourceIp.toString())
        .arg(_metadata->sourcePort)
        .arg(_metadata->targetHost())
        .arg(_metadata->destinationPort);
}

void ConnectionFlow::routed(const RouteDecision &decision) {
    const Resolution resolution = _services.registry->resolve(decision.target, *_metadata);
    _chains = resolution.chains;
    TrackedConnection tracked;
    tracked.metadata = *_metadata;
    tracked.chains = resolution.chains;
    tracked.rule = decision.rule;
    tracked.rulePayload = decision.payload;
    tracked.proxied = resolution.kind == Resolution::Chain;
    QPointer<ConnectionFlow> self(this);
    tracked.close = [self] {
        if (self)
            self->abort();
    };
    _id = _services.tracker->add(tracked);
    _services.emitEvent(QStringLiteral("request"), _services.tracker->trackerJson(_id));
    const QString using_ = resolution.chains.isEmpty() ? decision.target : resolution.chains.first();
    const QString match = decision.rule.isEmpty() ? QStringLiteral("no rule")
                                                  : decision.payload.isEmpty() ? decision.rule
                                                                               : QStringLiteral("%1(%2)").arg(decision.rule, decision.payload);
    coreLog().info(QStringLiteral("[TCP] %1 match %2 using %3").arg(describe(), match, using_));

    switch (resolution.kind) {
    case Resolution::Reject:
        _session->refuse(InboundSession::Refusal::Rejected);
        return;
    case Resolution::RejectDrop:
        QTimer::singleShot(30000, this, [this] { _session->refuse(InboundSession::Refusal::Rejected); });
        return;
    case Resolution::Fail:
        coreLog().error(QStringLiteral("[TCP] %1 failed: %2").arg(describe(), resolution.error));
        _session->refuse(InboundSession::Refusal::Failed);
        return;
    case Resolution::Direct:
    case Resolution::Chain:
        break;
    }
    QList<QHostAddress> known;
    if (!_metadata->hasDomain())
        known << _metadata->destinationIp;
    else if (_metadata->resolved)
        known = _metadata->resolvedIps;
    _dialer = new Dialer(resolution.hops, _metadata->targetHost(), _metadata->destinationPort, known,
                         _services.dialOptions(), this);
    connect(_dialer, &Dialer::connected, this, &ConnectionFlow::dialled);
    connect(_dialer, &Dialer::failed, this, [this](const QString &reason) {
        coreLog().warning(QStringLiteral("[TCP] %1 dial %2 failed: %3")
                              .arg(describe(), _chains.isEmpty() ? QString() : _chains.first(), reason));
        _session->refuse(InboundSession::Refusal::Failed);
    });
    _dialer->start();
}

void ConnectionFlow::dialled() {
    QTcpSocket *remote = _dialer->takeSocket();
    _services.tracker->setRemote(_id, _dialer->remoteAddress());
    QByteArray fromClient, toRemote, toClient;
    const int client = _session->takeClient(fromClient, toRemote, toClient);
    if (client < 0 || !remote) {
        if (client >= 0)
            ::close(client);
        delete remote;
        return finish();
    }
    _relay = new Relay(client, std::move(fromClient), remote, toRemote, toClient, this);
    remote->deleteLater();
    const QString id = _id;
    ConnectionTracker *tracker = _services.tracker;
    _relay->onBytes = [tracker, id](qint64 up, qint64 down) { tracker->addBytes(id, up, down); };
    connect(_relay, &Relay::finished, this, [this](const QString &error) {
        if (!error.isEmpty())
            coreLog().debug(QStringLiteral("[TCP] %1 ended: %2").arg(describe(), error));
        finish();
    });
    _relay->start();
}

void ConnectionFlow::abort() {
    if (_finished)
        return;
    _id.clear();  // the tracker already dropped it
    if (_relay)
        _relay->close();
    finish();
}

void ConnectionFlow::finish() {
    if (_finished)
        return;
    _finished = true;
    if (!_id.isEmpty())
        _services.tracker->remove(_id);
    if (_dialer)
        _dialer->disconnect(this);
    _session->disconnect(this);
    deleteLater();
}
