/*
 * Changes links, addresses, routes and policy rules over rtnetlink. Each operation fills a Request
 * (header, family message, then attributes), and send() opens a socket of its own, sends it and
 * reads the kernel's answer. The error number goes back up and becomes text in failure(), an empty
 * QString meaning success; deleteRules() counts instead. Nothing is kept between calls.
 */
#include "netlink_route.h"

#include <cerrno>
#include <cstring>
#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One request: a header, the family's message and attributes, in a fixed buffer.
class Request {
public:
    // The length starts at the bare header and grows as parts are added; the zeroed buffer leaves
    // unset fields and padding at 0. NLM_F_ACK makes the kernel answer successful requests too,
    // which send() waits for.
    Request(uint16_t type, uint16_t flags) {
        std::memset(_buffer, 0, sizeof _buffer);
        header()->nlmsg_len = NLMSG_LENGTH(0);
        header()->nlmsg_type = type;
        header()->nlmsg_flags = uint16_t(NLM_F_REQUEST | NLM_F_ACK | flags);
        header()->nlmsg_seq = 1;
    }
    nlmsghdr *header() { return reinterpret_cast<nlmsghdr *>(_buffer); }
    // Sets the length to header plus T, so it must come before the first attribute: a later call
    // would drop those already added.
    template <typename T>
    T *body() {
        T *b = reinterpret_cast<T *>(NLMSG_DATA(header()));
        header()->nlmsg_len = NLMSG_LENGTH(sizeof(T));
        return b;
    }
    // Appends at the aligned end of the message. After an rtmsg the length is 28 (16 + 12); a
    // 4-byte value has an rta_len of 8 and brings it to 36.
    void attribute(uint16_t type, const void *data, size_t length) {
        auto *a = reinterpret_cast<rtattr *>(_buffer + NLMSG_ALIGN(header()->nlmsg_len));
        a->rta_type = type;
        a->rta_len = uint16_t(RTA_LENGTH(length));
        std::memcpy(RTA_DATA(a), data, length);
        header()->nlmsg_len = uint32_t(NLMSG_ALIGN(header()->nlmsg_len) + RTA_ALIGN(a->rta_len));
    }
    void attribute32(uint16_t type, uint32_t value) { attribute(type, &value, sizeof value); }

    // Sends it and waits for the kernel's acknowledgement: 0 or an errno.
    int send() {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0)
            return errno;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        int result = 0;
        if (::sendto(fd, _buffer, header()->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
            // Kept before close(), which may change errno.
            result = errno;
        } else {
            alignas(nlmsghdr) char answer[4096];
            const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            if (n < 0) {
                result = errno;
            } else {
                const auto *h = reinterpret_cast<const nlmsghdr *>(answer);
                // The acknowledgement is an NLMSG_ERROR message holding 0 for success or a
                // negative errno, hence the sign change.
                if (NLMSG_OK(h, size_t(n)) && h->nlmsg_type == NLMSG_ERROR)
                    result = -reinterpret_cast<const nlmsgerr *>(NLMSG_DATA(h))->error;
            }
        }
        ::close(fd);
        return result;
    }

private:
    alignas(nlmsghdr) char _buffer[512];
};

QString failure(const char *what, int error) {
    QString text = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(error)));
    if (error == EPERM || error == EACCES)
        text += QStringLiteral(" (the core needs the CAP_NET_ADMIN capability)");
    return text;
}

int familyOf(const QHostAddress &address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
}

void addressBytes(const QHostAddress &address, uint8_t *out, size_t &length) {
    if (familyOf(address) == AF_INET) {
        const quint32 v4 = address.toIPv4Address();
        out[0] = uint8_t(v4 >> 24);
        out[1] = uint8_t(v4 >> 16);
        out[2] = uint8_t(v4 >> 8);
        out[3] = uint8_t(v4);
        length = 4;
        return;
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::memcpy(out, v6.c, 16);
    length = 16;
}

int routeChange(uint16_t type, uint16_t flags, int ifindex, const Subnet &destination, uint32_t table) {
    Request r(type, flags);
    auto *m = r.body<rtmsg>();
    m->rtm_family = uint8_t(familyOf(destination.address));
    m->rtm_dst_len = uint8_t(destination.prefix);
    // The header field has 8 bits and would cut 1000 to 232; from 256 up it stays unspecified and
    // RTA_TABLE carries the number.
    m->rtm_table = table < 256 ? uint8_t(table) : uint8_t(RT_TABLE_UNSPEC);
    m->rtm_protocol = RTPROT_STATIC;
    m->rtm_scope = RT_SCOPE_LINK;
    m->rtm_type = RTN_UNICAST;
    // A prefix of 0 is the default route, which is expressed by leaving RTA_DST out.
    if (destination.prefix > 0) {
        uint8_t bytes[16];
        size_t length = 0;
        addressBytes(destination.address, bytes, length);
        r.attribute(RTA_DST, bytes, length);
    }
    r.attribute32(RTA_OIF, uint32_t(ifindex));
    r.attribute32(RTA_TABLE, table);
    return r.send();
}

} // namespace

QString NetlinkRoute::bringUp(int ifindex, int mtu) {
    Request r(RTM_NEWLINK, 0);
    auto *m = r.body<ifinfomsg>();
    m->ifi_family = AF_UNSPEC;
    m->ifi_index = ifindex;
    m->ifi_flags = IFF_UP;
    // Mask of the flags to change: the interface's other flags stay as they are.
    m->ifi_change = IFF_UP;
    r.attribute32(IFLA_MTU, uint32_t(mtu));
    const int error = r.send();
    return error ? failure("cannot bring the TUN device up", error) : QString();
}

QString NetlinkRoute::addAddress(int ifindex, const Subnet &address) {
    Request r(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
    auto *m = r.body<ifaddrmsg>();
    m->ifa_family = uint8_t(familyOf(address.address));
    m->ifa_prefixlen = uint8_t(address.prefix);
    m->ifa_index = uint32_t(ifindex);
    uint8_t bytes[16];
    size_t length = 0;
    addressBytes(address.address, bytes, length);
    // The same value in both, as there is no separate peer address.
    r.attribute(IFA_LOCAL, bytes, length);
    r.attribute(IFA_ADDRESS, bytes, length);
    const int error = r.send();
    return error ? failure("cannot give the TUN device its address", error) : QString();
}

QString NetlinkRoute::addRoute(int ifindex, const Subnet &destination, uint32_t table) {
    const int error = routeChange(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, ifindex, destination, table);
    return error ? failure("cannot add a route to the TUN device", error) : QString();
}

QString NetlinkRoute::deleteRoute(int ifindex, const Subnet &destination, uint32_t table) {
    const int error = routeChange(RTM_DELROUTE, 0, ifindex, destination, table);
    // A route already gone (ESRCH) or an interface that no longer exists (ENODEV) counts as
    // removed.
    return error && error != ESRCH && error != ENODEV ? failure("cannot remove a route of the TUN device", error) : QString();
}

QString NetlinkRoute::addRule(int family, uint32_t priority, uint32_t mark, uint32_t table) {
    Request r(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL);
    auto *m = r.body<fib_rule_hdr>();
    m->family = uint8_t(family);
    m->table = table < 256 ? uint8_t(table) : uint8_t(RT_TABLE_UNSPEC);
    m->action = FR_ACT_TO_TBL;
    // Inverts the match: packets without this mark go to the table, while marked ones pass on to
    // later rules.
    m->flags = FIB_RULE_INVERT;
    r.attribute32(FRA_PRIORITY, priority);
    r.attribute32(FRA_FWMARK, mark);
    r.attribute32(FRA_FWMASK, 0xffffffff);
    r.attribute32(FRA_TABLE, table);
    const int error = r.send();
    return error ? failure("cannot add the routing rule of the TUN device", error) : QString();
}

int NetlinkRoute::deleteRules(int family, uint32_t priority) {
    int removed = 0;
    // One request removes one rule, so it repeats until send() fails: with two rules at the
    // priority the third request fails and the answer is 2. At most 64 rounds are made.
    for (; removed < 64; ++removed) {
        Request r(RTM_DELRULE, 0);
        auto *m = r.body<fib_rule_hdr>();
        m->family = uint8_t(family);
        m->action = FR_ACT_UNSPEC;
        r.attribute32(FRA_PRIORITY, priority);
        if (r.send() != 0)
            break;
    }
    return removed;
}
