#pragma once

#include <QStringList>

// The address blocks routed into the TUN device when private ranges are to be bypassed: the
// fewest CIDR blocks, ascending, that cover every IPv4 address outside the private, loopback,
// link-local, multicast and broadcast ranges, then every IPv6 address outside fc00::/7,
// fe80::/10 and ff00::/8.
const QStringList &publicRouteAddresses();
