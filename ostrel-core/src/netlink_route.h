#pragma once

#include "core_config.h"

#include <QString>

#include <cstdint>

// The few routing changes the TUN device needs, made through the kernel's routing socket
// (rtnetlink) directly: the core holds CAP_NET_ADMIN itself, and a helper program it started
// would not. Each call answers the empty text or what failed.
namespace NetlinkRoute {

// Sets the MTU and brings the interface up.
QString bringUp(int ifindex, int mtu);
QString addAddress(int ifindex, const Subnet &address);
// A route to `destination` through the interface, in a table of its own.
QString addRoute(int ifindex, const Subnet &destination, uint32_t table);
QString deleteRoute(int ifindex, const Subnet &destination, uint32_t table);
// "not fwmark <mark> lookup <table>" at the priority, for one address family (AF_INET, AF_INET6).
QString addRule(int family, uint32_t priority, uint32_t mark, uint32_t table);
// Removes every rule at the priority of the family; answers how many were removed.
int deleteRules(int family, uint32_t priority);

} // namespace NetlinkRoute
