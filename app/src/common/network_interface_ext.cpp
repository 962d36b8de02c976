/*
 * Picks the address that stands for this machine on its network. listNetworkInterfaces hands over
 * to the installed lister when there is one, and otherwise asks Qt and filters the result.
 * getLocalIpAddress ranks that list, then ranks the addresses of the first interface that has any,
 * and answers one as text. The installed lister is state shared by the whole process and has no
 * lock.
 */
#include "common/network_interface_ext.h"

#include <QNetworkInterface>

#include <algorithm>

namespace {

// Starts as an empty function, which means "use the platform". It is returned by reference so that
// the setter can assign to it.
NetworkInterfaceLister &installedLister() {
    static NetworkInterfaceLister lister;
    return lister;
}

// Bridges and virtual links of containers and virtual machines.
bool isContainerBridge(const QString &name) {
    // Matching is case-sensitive and by prefix: "docker0" is dropped, while "br0" stays because it
    // lacks the dash of "br-".
    static const QStringList prefixes{QStringLiteral("docker"), QStringLiteral("br-"),    QStringLiteral("veth"),
                                      QStringLiteral("virbr"),  QStringLiteral("lxcbr"),  QStringLiteral("lxdbr"),
                                      QStringLiteral("cni"),    QStringLiteral("flannel"), QStringLiteral("podman"),
                                      QStringLiteral("vmnet"),  QStringLiteral("vboxnet")};
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const QString &p) { return name.startsWith(p); });
}

QList<NetInterface> platformInterfaces(bool includeLoopback, const QString &tunDevice) {
    QList<NetInterface> out;
    for (const QNetworkInterface &entry : QNetworkInterface::allInterfaces()) {
        const auto flags = entry.flags();
        // Up is the administrative state, running the operational one; an enabled port without a
        // cable usually has only the first.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        const bool loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        if (loopback && !includeLoopback)
            continue;
        const QString name = entry.name();
        if ((!tunDevice.isEmpty() && name == tunDevice) || isContainerBridge(name))
            continue;
        NetInterface item{.name = name, .addresses = {}};
        for (const QNetworkAddressEntry &address : entry.addressEntries())
            item.addresses << address.ip();
        out << item;
    }
    return out;
}

} // namespace

namespace NetworkInterfaceExt {
// "wlan" and "wi-fi" match anywhere in the name, "en0" and "eth0" only as the whole name, so
// "eth01" is no match.
bool isWifi(const NetInterface &networkInterface) {
    const QString name = networkInterface.name.toLower();
    return name.contains(u"wlan") || name.contains(u"wi-fi") || name == u"en0" || name == u"eth0";
}

bool includesIPv4(const NetInterface &networkInterface) {
    return std::any_of(networkInterface.addresses.begin(), networkInterface.addresses.end(),
                       [](const QHostAddress &a) { return a.protocol() == QAbstractSocket::IPv4Protocol; });
}
} // namespace NetworkInterfaceExt

QCoro::Task<QList<NetInterface>> listNetworkInterfaces(bool includeLoopback, QString tunDevice) {
    // An installed lister receives both arguments and its answer is used unfiltered.
    if (installedLister())
        co_return co_await installedLister()(includeLoopback, std::move(tunDevice));
    co_return platformInterfaces(includeLoopback, tunDevice);
}

void setNetworkInterfaceLister(NetworkInterfaceLister lister) { installedLister() = std::move(lister); }

QCoro::Task<QString> getLocalIpAddress(QString tunDevice) {
    QList<NetInterface> interfaces = co_await listNetworkInterfaces(false, std::move(tunDevice));
    using namespace NetworkInterfaceExt;
    // Wi-Fi outranks IPv4: wlan0 with only IPv6 comes before eth1 with IPv4. The stable sort keeps
    // the listed order among equals.
    std::stable_sort(interfaces.begin(), interfaces.end(), [](const NetInterface &a, const NetInterface &b) {
        if (isWifi(a) != isWifi(b))
            return isWifi(a);
        return includesIPv4(a) && !includesIPv4(b);
    });
    for (const NetInterface &entry : interfaces) {
        // The listing keeps interfaces without addresses, so even the top-ranked one may have to
        // be passed over.
        if (entry.addresses.isEmpty())
            continue;
        QList<QHostAddress> addresses = entry.addresses;
        std::stable_sort(addresses.begin(), addresses.end(), [](const QHostAddress &a, const QHostAddress &b) {
            return a.protocol() == QAbstractSocket::IPv4Protocol && b.protocol() != QAbstractSocket::IPv4Protocol;
        });
        QHostAddress first = addresses.first();
        first.setScopeId(QString());
        co_return first.toString();
    }
    co_return QString();
}
