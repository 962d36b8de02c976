#pragma once

#include "core_config.h"
#include "udp_flow.h"
#include "worker_host.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <netinet/in.h>

// The Linux transparent inbounds: "redir-port" (connections redirected to it by the firewall,
// whose original destination the kernel keeps) and "tproxy-port" (TCP connections and UDP
// datagrams the firewall hands over with their destination untouched).
namespace TransparentInbound {

// The destination a redirected connection was headed for; false when it was not redirected.
bool redirectedDestination(int fd, QHostAddress &address, quint16 &port);
// The destination of a transparent-proxy connection (its own local address).
bool socketDestination(int fd, QHostAddress &address, quint16 &port);
// Lets a socket take traffic for addresses that are not this machine's (needs CAP_NET_ADMIN).
bool makeTransparent(int fd);

} // namespace TransparentInbound

// The UDP side of the transparent-proxy port (IPv4): datagrams arrive with their original
// destination beside them; each client and destination pair is a UDP flow, whose answers leave
// from a socket bound to that destination, so the client sees them come from where it sent to.
// Their number is bound by the flows' share (UdpFlow::kFlowsShare), two places each.
class TproxyUdp : public WorkerLoop::Handler, public UdpReturn {
public:
    struct Admission {
        bool allowLan = false;
        QList<Subnet> allowed;
        QList<Subnet> disallowed;
    };
    // The socket on address:port, ready for a worker; -1 with the error.
    static int open(const QHostAddress &address, quint16 port, QString *error);
    TproxyUdp(WorkerHost &host, int fd, quint16 port, Admission admission);
    ~TproxyUdp() override;

    void onEvents(uint32_t events, int tag) override;
    void reply(UdpFlow &flow, const char *data, size_t size) override;
    void flowEnded(UdpFlow &flow) override;

private:
    void read();
    struct Entry {
        UdpFlow *flow = nullptr;
        sockaddr_in client{};
        sockaddr_in destination{};
        int replyFd = -1;  // bound to the destination, made at the first answer
    };

    WorkerHost &_host;
    int _fd;
    quint16 _port;
    Admission _admission;
    QHash<QByteArray, Entry> _flows;  // by client and destination
    QHash<UdpFlow *, QByteArray> _keyOf;
    LifeToken _life;
};
