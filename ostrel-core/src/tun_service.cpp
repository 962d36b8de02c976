/*
 * Brings a Linux TUN device up and takes it down again. Starting opens one descriptor per worker,
 * sets address and MTU, builds the state the queues share, opens the listeners of the system
 * stack, hands the descriptors to the workers and, last, routes traffic into the device. A step
 * that fails ends in stop(), which has to cope with a start that got only part of the way.
 * Descriptors belong to the service until they are handed over, and to the queues afterwards.
 */
#include "tun_service.h"

#include "data_plane.h"
#include "netlink_route.h"
#include "outbound_socket.h"
#include "socket_address.h"
#include "tun_queue.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString errorText(int err) { return QString::fromLocal8Bit(strerror(err)); }

// Why the device could not be had, naming what the core lacks when it lacks something.
QString openFailure(const QString &device, const char *step, int err) {
    if (err == EPERM || err == EACCES)
        return QStringLiteral("cannot create the TUN device %1: the core lacks the CAP_NET_ADMIN capability (%2: %3)")
            .arg(device, QLatin1String(step), errorText(err));
    if (err == ENOENT || err == ENODEV)
        return QStringLiteral("cannot create the TUN device %1: this machine offers no /dev/net/tun (%2)").arg(device, errorText(err));
    if (err == EINVAL || err == EBUSY)
        return QStringLiteral("cannot create the TUN device %1: an interface of that name exists and is not one this core can open (%2)")
            .arg(device, errorText(err));
    return QStringLiteral("cannot create the TUN device %1: %2: %3").arg(device, QLatin1String(step), errorText(err));
}

} // namespace

// Decides whether start() leaves a running device alone: a setting not compared here could change
// without taking effect.
bool TunService::Settings::operator==(const Settings &o) const {
    return tun == o.tun && fakeRange == o.fakeRange && dnsAddress == o.dnsAddress && dnsPort == o.dnsPort;
}

TunService::TunService(DataPlane *plane) : _plane(plane) {}

TunService::~TunService() { stop(); }

// A null address means that there is no translation table: the device is down, or its stack is
// User.
QHostAddress TunService::standIn() const {
    return _shared && _shared->nat ? QHostAddress(_shared->nat->standIn()) : QHostAddress();
}

QString TunService::start(const Settings &settings) {
    if (_running && settings == _settings)
        return {};
    // Must run before _settings is replaced, because removeRoutes() works out which routes to
    // delete from the settings they were added with.
    stop();
    _settings = settings;
    QString error = open();
    if (error.isEmpty())
        error = openNatListeners();
    if (!error.isEmpty()) {
        stop();
        return error;
    }
    // Every queue goes to the worker of the same number and is closed by it.
    const std::vector<int> fds = std::exchange(_fds, {});
    std::shared_ptr<TunShared> shared = _shared;
    _queues = _plane->attach([fds, shared](WorkerHost &host) -> std::unique_ptr<WorkerLoop::Handler> {
        if (size_t(host.workerIndex()) >= fds.size())
            return nullptr;
        return std::make_unique<TunQueue>(host, fds[size_t(host.workerIndex())], shared);
    });
    _running = true;
    // Routing waits until the queues are attached, so that traffic turned into the device finds a
    // reader.
    if (_settings.tun.autoRoute) {
        error = addRoutes();
        if (!error.isEmpty()) {
            stop();
            return error;
        }
    }
    return {};
}

QString TunService::open() {
    const TunConfig &tun = _settings.tun;
    const QByteArray name = tun.device.toUtf8();
    const int queues = std::max(1, _plane->workerCount());
    // Every pass names the same device with IFF_MULTI_QUEUE: the first makes it if it does not
    // exist, the others add a queue each.
    for (int i = 0; i < queues; ++i) {
        const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return openFailure(tun.device, "/dev/net/tun", errno);
        // Noted before the ioctl, so that stop() closes it should that fail.
        _fds.push_back(fd);
        ifreq request{};
        // The request is zeroed and its last byte is never written, so the name stays terminated.
        std::strncpy(request.ifr_name, name.constData(), IFNAMSIZ - 1);
        // IFF_NO_PI leaves out the four bytes the kernel would put before each packet; a read then
        // begins with the IP header.
        request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_MULTI_QUEUE;
        if (::ioctl(fd, TUNSETIFF, &request) != 0)
            return openFailure(tun.device, "TUNSETIFF", errno);
    }
    _ifindex = int(::if_nametoindex(name.constData()));
    if (_ifindex <= 0)
        return openFailure(tun.device, "if_nametoindex", errno);
    _subnet = tun.inet4Address.address.isNull() ? _settings.fakeRange : tun.inet4Address;
    QString error = NetlinkRoute::addAddress(_ifindex, _subnet);
    if (error.isEmpty())
        error = NetlinkRoute::bringUp(_ifindex, tun.mtu);
    if (!error.isEmpty())
        return error;

    _shared = std::make_shared<TunShared>();
    _shared->mtu = tun.mtu;
    _shared->stack = tun.stack;
    _shared->deviceAddress = IpPacket::Address::fromQt(_subnet.address);
    _shared->dnsHijack = tun.dnsHijack;
    _shared->dnsAddress = _settings.dnsAddress;
    _shared->dnsPort = _settings.dnsPort;
    InboundSettings bridged;
    bridged.protocols = InboundSettings::TunBridge;
    bridged.name = QStringLiteral("DEFAULT-TUN");
    _shared->bridged = std::make_shared<const InboundSettings>(bridged);
    InboundSettings transparent = bridged;
    transparent.protocols = InboundSettings::Transparent;
    _shared->transparent = std::make_shared<const InboundSettings>(transparent);
    return {};
}

// The system stack: the kernel ends the connections on listeners of the device's own address.
QString TunService::openNatListeners() {
    // Without a table natCarries() is false for every packet, and all traffic stays with the
    // queues' own flows.
    if (_settings.tun.stack == TunConfig::Stack::User)
        return {};
    const quint32 device = _subnet.address.toIPv4Address();
    const quint32 mask = _subnet.prefix == 0 ? 0 : ~quint32(0) << (32 - _subnet.prefix);
    const quint32 broadcast = (device & mask) | ~mask;
    quint32 standIn = broadcast - 1;
    if (standIn == device)
        --standIn;
    // Made before the listener opens, since the callback below uses the table from the first
    // connection on.
    _shared->nat = std::make_unique<TunNat>(device, standIn);
    std::shared_ptr<TunShared> shared = _shared;

    DataPlane::ListenSpec spec;
    spec.settings = *_shared->transparent;
    spec.address = _subnet.address;
    spec.allowLan = true;  // what may come is decided by the table
    spec.transparent = [shared](int, ConnMetadata &md) {
        IpPacket::FlowKey flow;
        if (md.sourceIp.toIPv4Address() != shared->nat->standIn() || !shared->nat->original(IpPacket::kTcp, md.sourcePort, flow))
            return false;
        md = shared->metadata(flow);
        return true;
    };
    // Its connections being dialled take the handshake places of the device's TCP, by the
    // application's address.
    spec.dialPlace = [](const ConnMetadata &md, WorkerLoop &loop, std::function<void()> giveUp) {
        return TunTcpFlow::dialPlace(md.sourceIp, loop, std::move(giveUp));
    };
    QString error;
    quint16 tcpPort = 0;
    _natListener = _plane->listen(spec, &tcpPort, &error);
    if (_natListener < 0)
        return error;

    quint16 udpPort = 0;
    // Mixed keeps UDP in the queues, so it needs no socket and udpPort stays 0.
    if (_settings.tun.stack == TunConfig::Stack::System) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_storage local;
        const socklen_t length = toSockaddr(_subnet.address, 0, local);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&local), length) != 0) {
            // Saved first, because close() may change errno.
            const int e = errno;
            if (fd >= 0)
                ::close(fd);
            return QStringLiteral("cannot listen for the TUN device's UDP: %1").arg(errorText(e));
        }
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
        udpPort = SocketAddress::portOf(bound);
        // There is one socket, so one worker serves it: worker 0 gets the handler, which closes
        // the descriptor when destroyed.
        _natUdp = _plane->attach([fd, shared](WorkerHost &host) -> std::unique_ptr<WorkerLoop::Handler> {
            if (host.workerIndex() != 0)
                return nullptr;
            return std::make_unique<TunNatUdp>(host, fd, shared);
        });
    }
    // The ports are known only now. start() attaches the queues after this, so no packet is
    // translated before they are set.
    _shared->nat->setPorts(tcpPort, udpPort);
    return {};
}

QString TunService::addRoutes() {
    // A rule left by a core that was killed goes first.
    NetlinkRoute::deleteRules(AF_INET, kRulePriority);
    // The core's own sockets are marked before anything is routed into the device.
    OutboundSocket::configure(OutboundSocket::interfaceName(), kOwnMark);
    // Set before the first route is added, so that stop() also cleans up after a failure half-way.
    _routed = true;
    QList<Subnet> routes = _settings.tun.routeAddress;
    if (routes.isEmpty())
        routes << Subnet{QHostAddress(QHostAddress::AnyIPv4), 0};
    for (const Subnet &route : routes) {
        // This core routes IPv4 into the device.
        if (route.address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        const QString error = NetlinkRoute::addRoute(_ifindex, route, kRouteTable);
        if (!error.isEmpty())
            return error;
    }
    // The rule comes last: nothing consults the table before it exists, so traffic changes over
    // with every route in place. Sockets with the core's mark are exempt; otherwise its own
    // connections would come back into the device.
    return NetlinkRoute::addRule(AF_INET, kRulePriority, kOwnMark, kRouteTable);
}

void TunService::removeRoutes() {
    if (!_routed)
        return;
    // The rule goes before the routes, in the reverse order of adding them, so traffic stops using
    // the table before it is emptied.
    NetlinkRoute::deleteRules(AF_INET, kRulePriority);
    QList<Subnet> routes = _settings.tun.routeAddress;
    if (routes.isEmpty())
        routes << Subnet{QHostAddress(QHostAddress::AnyIPv4), 0};
    for (const Subnet &route : routes) {
        if (route.address.protocol() == QAbstractSocket::IPv4Protocol)
            NetlinkRoute::deleteRoute(_ifindex, route, kRouteTable);
    }
    OutboundSocket::configure(OutboundSocket::interfaceName(), 0);
    _routed = false;
}

// Can follow any stage of start(): each part is undone only if its handle or flag says it was
// done. Routes go first, while the interface index is still known.
void TunService::stop() {
    removeRoutes();
    if (_queues >= 0)
        _plane->detach(_queues);
    if (_natUdp >= 0)
        _plane->detach(_natUdp);
    if (_natListener >= 0)
        _plane->closeListener(_natListener);
    _queues = _natUdp = _natListener = -1;
    // Only descriptors not yet handed to the queues are left in this list.
    for (const int fd : _fds)
        ::close(fd);
    _fds.clear();
    _shared.reset();
    _ifindex = 0;
    _subnet = {};
    _running = false;
}
