#include "router.h"

#include "process_lookup.h"

namespace {

RouteDecision decisionOf(const RuleProgram::Outcome &o) {
    if (o.result != MatchResult::Yes || !o.rule)
        return {QStringLiteral("DIRECT"), {}, {}};
    return {o.rule->target, o.rule->matcher->type, o.rule->matcher->payload};
}

} // namespace

void Router::lookup(const RouteSnapshot &snapshot, const QString &host, const Post &post, NameLookup::Done done,
                    bool proxyServer) {
    const QHostAddress literal(host);
    if (!literal.isNull())
        return done({literal});
    if (!acceptableHostName(host))
        return done({});
    const auto fixed = snapshot.settings->hosts.constFind(dnsName(host));
    if (fixed != snapshot.settings->hosts.constEnd())
        return done(*fixed);
    if (!snapshot.lookup)
        return done({});
    auto back = [post, done = std::move(done)](QList<QHostAddress> addresses) {
        post([done, addresses = std::move(addresses)]() mutable { done(std::move(addresses)); });
    };
    if (proxyServer)
        snapshot.lookup->lookupProxyServer(host, snapshot.settings->preferIpv6, std::move(back));
    else
        snapshot.lookup->lookup(host, snapshot.settings->preferIpv6, std::move(back));
}

namespace {

// The process is looked up for connections from this machine only, when the mode asks for it
// always or a rule needs it.
bool wantsProcess(const RouteSnapshot &snapshot, const ConnMetadata &md) {
    const RouteSettings &settings = *snapshot.settings;
    if (!snapshot.processes || md.processLooked || settings.findProcessMode == QLatin1String("off"))
        return false;
    if (settings.findProcessMode != QLatin1String("always") && !snapshot.processRules)
        return false;
    return md.sourceIp.isLoopback() || settings.localAddresses.contains(md.sourceIp);
}

void decide(std::shared_ptr<const RouteSnapshot> snapshot, std::shared_ptr<ConnMetadata> md, const Router::Post &post,
            std::function<void(RouteDecision)> done);

} // namespace

void Router::route(std::shared_ptr<const RouteSnapshot> snapshot, std::shared_ptr<ConnMetadata> md, const Post &post,
                   std::function<void(RouteDecision)> done) {
    if (snapshot->rewrite)
        snapshot->rewrite(*md);
    // A name with control characters or an empty label would be dialled as another name than
    // the rules saw: it is refused on every path (the inbounds that read names refuse it in their
    // own protocol first).
    if (md->hasDomain() && !acceptableHostName(md->host))
        return done({QStringLiteral("REJECT"), {}, {}});
    // The name is resolved as DNS reads it, so the rules, the record and the dial all see that name.
    if (md->hasDomain())
        md->host = dnsName(md->host);
    // DNS of the TUN device goes to the core's own server whatever the rules say.
    if (md->dnsHijack)
        return done({QStringLiteral("DIRECT"), {}, {}});
    if (wantsProcess(*snapshot, *md)) {
        ProcessLookup *processes = snapshot->processes.get();
        const bool udp = md->network == QLatin1String("udp");
        const QHostAddress source = md->sourceIp;
        const quint16 port = md->sourcePort;
        processes->find(udp, source, port, [snapshot = std::move(snapshot), md, post, done = std::move(done)](ProcessInfo info) mutable {
            post([snapshot = std::move(snapshot), md, post, done = std::move(done), info = std::move(info)]() mutable {
                md->processLooked = true;
                md->process = info.name;
                md->processPath = info.path;
                md->uid = info.uid;
                decide(std::move(snapshot), std::move(md), post, std::move(done));
            });
        });
        return;
    }
    decide(std::move(snapshot), std::move(md), post, std::move(done));
}

namespace {

void decide(std::shared_ptr<const RouteSnapshot> snapshot, std::shared_ptr<ConnMetadata> md, const Router::Post &post,
            std::function<void(RouteDecision)> done) {
    const QString &mode = snapshot->settings->mode;
    if (mode == QLatin1String("direct"))
        return done({QStringLiteral("DIRECT"), QStringLiteral("DIRECT"), {}});
    if (mode == QLatin1String("global"))
        return done({QStringLiteral("GLOBAL"), QStringLiteral("GLOBAL"), {}});
    if (!snapshot->rules)
        return done({QStringLiteral("DIRECT"), {}, {}});
    const RuleProgram::Outcome first = snapshot->rules->evaluate(RuleQuery(*md), *snapshot, 0);
    if (first.result != MatchResult::NeedIp)
        return done(decisionOf(first));
    // Rules before the one that needs the address did not match without it and are not revisited.
    const RouteSnapshot &s = *snapshot;
    Router::lookup(s, md->host, post, [snapshot = std::move(snapshot), md, from = first.position, done = std::move(done)](QList<QHostAddress> addresses) {
        md->resolved = true;
        md->resolvedIps = std::move(addresses);
        if (!md->resolvedIps.isEmpty())
            md->destinationIp = md->resolvedIps.first();
        done(decisionOf(snapshot->rules->evaluate(RuleQuery(*md), *snapshot, from)));
    });
}

} // namespace
