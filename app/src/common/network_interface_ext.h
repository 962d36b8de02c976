#pragma once

// The machine's own network address for the dashboard.

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

// One network interface with its addresses, as the address lookup sees it.
struct NetInterface {
    QString name;
    QList<QHostAddress> addresses;
};

namespace NetworkInterfaceExt {
// A name that usually means Wi-Fi: contains "wlan" or "wi-fi" (any case), or is "en0" or "eth0".
bool isWifi(const NetInterface &networkInterface);
bool includesIPv4(const NetInterface &networkInterface);
} // namespace NetworkInterfaceExt

// The interfaces that are up, without loopback unless asked for, and never the proxy core's own
// TUN device (tunDevice) or a container or virtual-machine bridge: their addresses are not the
// machine's address on the network.
using NetworkInterfaceLister = std::function<QCoro::Task<QList<NetInterface>>(bool includeLoopback, QString tunDevice)>;
QCoro::Task<QList<NetInterface>> listNetworkInterfaces(bool includeLoopback = false, QString tunDevice = {});
// Replaces the listing (tests); an empty function restores the platform's.
void setNetworkInterfaceLister(NetworkInterfaceLister lister);

// The first address of the best interface: Wi-Fi names first, then interfaces with an IPv4
// address; within it IPv4 before IPv6. IPv6 addresses lose their "%<interface>" zone. Empty when no
// interface has an address. Fails when the interfaces cannot be listed.
QCoro::Task<QString> getLocalIpAddress(QString tunDevice = {});
