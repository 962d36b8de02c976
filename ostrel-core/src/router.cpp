#include "router.h"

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
    const auto fixed = snapshot.settings->hosts.constFind(host.toLower());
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

void Router::route(std::shared_ptr<const RouteSnapshot> snapshot, std::shared_ptr<ConnMetadata> md, const Post &post,
                   std::function<void(RouteDecision)> done) {
    if (snapshot->rewrite)
        snapshot->rewrite(*md);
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
    lookup(s, md->host, post, [snapshot = std::move(snapshot), md, from = first.position, done = std::move(done)](QList<QHostAddress> addresses) {
        md->resolved = true;
        md->resolvedIps = std::move(addresses);
        if (!md->resolvedIps.isEmpty())
            md->destinationIp = md->resolvedIps.first();
        done(decisionOf(snapshot->rules->evaluate(RuleQuery(*md), *snapshot, from)));
    });
}
