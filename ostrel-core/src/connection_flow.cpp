#include "connection_flow.h"

#include "connection_tracker.h"
#include "core_log.h"

#include <QPointer>

ConnectionFlow::ConnectionFlow(DataPlane *plane, FlowServices services, QObject *parent)
    : QObject(parent), _plane(plane), _services(std::move(services)) {}

void ConnectionFlow::handle(std::vector<PlaneEvent> &events) {
    for (PlaneEvent &event : events) {
        if (event.kind == PlaneEvent::Kind::Request) {
            request(event.link, std::move(event.metadata));
            continue;
        }
        const auto it = _known.find(event.link.get());
        if (it == _known.end())
            continue;  // closed by the controller meanwhile
        switch (event.kind) {
        case PlaneEvent::Kind::Request: break;
        case PlaneEvent::Kind::Failed:
            coreLog().warning(QStringLiteral("[TCP] %1 dial %2 failed: %3").arg(it->description, it->firstChain, event.text));
            break;
        case PlaneEvent::Kind::Ended:
            if (!event.text.isEmpty() && coreLog().enabled(CoreLogLevel::Debug))
                coreLog().debug(QStringLiteral("[TCP] %1 ended: %2").arg(it->description, event.text));
            break;
        }
        _services.tracker->remove(it->id);
        _known.erase(it);
    }
}

QString ConnectionFlow::describe(const ConnMetadata &md) {
    return QStringLiteral("%1:%2 --> %3:%4").arg(md.sourceIp.toString()).arg(md.sourcePort).arg(md.targetHost()).arg(md.destinationPort);
}

void ConnectionFlow::request(const std::shared_ptr<ConnLink> &link, ConnMetadata metadata) {
    auto md = std::make_shared<ConnMetadata>(std::move(metadata));
    QPointer<ConnectionFlow> self(this);
    _services.router->route(md, _services.mode(), _services.dialOptions(), [self, link, md](RouteDecision decision) {
        if (self)
            self->routed(link, md, decision);
    });
}

void ConnectionFlow::routed(const std::shared_ptr<ConnLink> &link, const std::shared_ptr<ConnMetadata> &md,
                            const RouteDecision &decision) {
    const Resolution resolution = _services.registry->resolve(decision.target, *md);
    const QString description = describe(*md);
    DialPlan plan;
    switch (resolution.kind) {
    case Resolution::Reject: plan.action = DialPlan::Action::Reject; break;
    case Resolution::RejectDrop: plan.action = DialPlan::Action::RejectDrop; break;
    case Resolution::Fail: plan.action = DialPlan::Action::Fail; break;
    case Resolution::Direct:
    case Resolution::Chain:
        plan.action = DialPlan::Action::Dial;
        plan.hops = resolution.hops;
        plan.host = md->targetHost();
        plan.port = md->destinationPort;
        if (!md->hasDomain())
            plan.known << md->destinationIp;
        else if (md->resolved)
            plan.known = md->resolvedIps;
        plan.settings = _services.dialSettings();
        break;
    }
    // The worker dials while the connection is tracked and announced here: its outcome comes
    // back as an event, which is handled after this returns.
    _plane->dial(link, std::move(plan));

    TrackedConnection tracked;
    tracked.metadata = *md;
    tracked.chains = resolution.chains;
    tracked.rule = decision.rule;
    tracked.rulePayload = decision.payload;
    tracked.proxied = resolution.kind == Resolution::Chain;
    tracked.link = link;
    DataPlane *plane = _plane;
    tracked.close = [this, plane, link] {
        _known.remove(link.get());
        plane->close(link);
    };
    const QString id = _services.tracker->add(std::move(tracked));
    _known.insert(link.get(), {id, description, resolution.chains.isEmpty() ? QString() : resolution.chains.first()});
    if (_services.announce)
        _services.announce(id);
    if (coreLog().enabled(CoreLogLevel::Info)) {
        const QString using_ = resolution.chains.isEmpty() ? decision.target : resolution.chains.first();
        const QString match = decision.rule.isEmpty()      ? QStringLiteral("no rule")
                              : decision.payload.isEmpty() ? decision.rule
                                                           : QStringLiteral("%1(%2)").arg(decision.rule, decision.payload);
        coreLog().info(QStringLiteral("[TCP] %1 match %2 using %3").arg(description, match, using_));
    }
    if (resolution.kind == Resolution::Fail)
        coreLog().error(QStringLiteral("[TCP] %1 failed: %2").arg(description, resolution.error));
}
