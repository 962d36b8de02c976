#pragma once

#include "route_snapshot.h"

#include <functional>
#include <memory>

struct RouteDecision {
    QString target;
    QString rule;     // the keyword of the rule that matched, as "DOMAIN-SUFFIX"
    QString payload;  // its content
};

// Decides the target of a connection from one routing snapshot, on the thread that holds the
// connection (a worker, or any inbound that routes there). Only a name lookup is asynchronous.
namespace Router {

// Runs a task on the routing thread: how asynchronous steps come back to it.
using Post = std::function<void(std::function<void()>)>;

// The destination rewrite of the snapshot runs first; then the outbound mode and the rules
// decide. A name is looked up only when a rule that needs the address is reached (address rules
// without no-resolve): the lookup runs through the snapshot's name service and `done` comes back
// through `post`. Otherwise `done` runs before this returns.
void route(std::shared_ptr<const RouteSnapshot> snapshot, std::shared_ptr<ConnMetadata> md, const Post &post,
           std::function<void(RouteDecision)> done);

// The addresses of a name: a literal address or an entry of the hosts table at once, else the
// snapshot's name service, answering through `post`.
// proxyServer: the host of an upstream proxy.
void lookup(const RouteSnapshot &snapshot, const QString &host, const Post &post, NameLookup::Done done,
            bool proxyServer = false);

} // namespace Router
