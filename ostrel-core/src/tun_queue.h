#pragma once

#include "core_config.h"
#include "inbound_handshake.h"
#include "ip_packet.h"
#include "tun_nat.h"
#include "tun_tcp.h"
#include "udp_flow.h"
#include "worker_host.h"

#include <QByteArray>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class TunQueue;

// What the queues of one running TUN device share: its settings, the translation table of the
// system stack, and which queue holds each flow of the user-space stack.
struct TunShared {
    int mtu = 1500;
    TunConfig::Stack stack = TunConfig::Stack::Mixed;
    IpPacket::Address deviceAddress;
    QList<HijackTarget> dnsHijack;
    QHostAddress dnsAddress;  // the core's DNS server; null: DNS is not taken over
    quint16 dnsPort = 0;
    std::unique_ptr<TunNat> nat;  // the system stack's (IPv4)
    std::shared_ptr<const InboundSettings> bridged;      // user-space TCP
    std::shared_ptr<const InboundSettings> transparent;  // system-stack TCP

    // What a connection of the device is, by its flow as the application sends it.
    ConnMetadata metadata(const IpPacket::FlowKey &flow) const;
    // The system stack carries TCP, or UDP, of this packet.
    bool natCarries(const IpPacket::Packet &packet) const;

    // A flow belongs to the queue that saw it begin. Packets of it that the kernel hands to
    // another queue are passed on to that one.
    int owner(const IpPacket::FlowKey &flow);
    bool claim(const IpPacket::FlowKey &flow, int queue);
    void release(const IpPacket::FlowKey &flow, int queue);
    void attach(int queue, TunQueue *part, WorkerLoop *loop);
    void detach(int queue);
    // Hands a packet over to the queue that holds its flow, on that queue's worker.
    void pass(int queue, QByteArray packet, const std::shared_ptr<TunShared> &self);

private:
    std::mutex _mutex;
    std::unordered_map<IpPacket::FlowKey, int, IpPacket::FlowKeyHash> _owners;
    std::vector<TunQueue *> _queues;
    std::vector<WorkerLoop *> _loops;
};

// One queue of the TUN device on one worker: reads the packets the kernel gives it and answers
// them: TCP and UDP of the user-space stack as flows of its own, the system stack's by rewriting
// them back into the device, DNS to the hijacked addresses to the core's DNS server.
class TunQueue : public WorkerLoop::Handler, public TunTcpOwner, public UdpReturn {
public:
    TunQueue(WorkerHost &host, int fd, std::shared_ptr<TunShared> shared);
    ~TunQueue() override;

    void onEvents(uint32_t events, int tag) override;
    // One packet, and the acknowledgements it calls for.
    void deliver(uint8_t *data, size_t size);

    // TunTcpOwner
    WorkerHost &host() override { return _host; }
    void writePacket(const uint8_t *headers, size_t headerLength, const uint8_t *payload, size_t payloadLength) override;
    void ackSoon(TunTcpFlow *flow) override;
    void tcpEnded(TunTcpFlow &flow) override;
    // UdpReturn
    void reply(UdpFlow &flow, const char *data, size_t size) override;
    void flowEnded(UdpFlow &flow) override;

private:
    void read();
    void handle(uint8_t *data, size_t size);
    void tcpInput(const IpPacket::Packet &packet);
    void udpInput(const IpPacket::Packet &packet);
    void refuse(const IpPacket::Packet &packet);
    void sendAcks();

    WorkerHost &_host;
    int _fd;
    int _index;
    std::shared_ptr<TunShared> _shared;
    std::unique_ptr<uint8_t[]> _buffer;
    std::unordered_map<IpPacket::FlowKey, TunTcpFlow *, IpPacket::FlowKeyHash> _tcp;
    std::unordered_map<IpPacket::FlowKey, UdpFlow *, IpPacket::FlowKeyHash> _udp;
    std::unordered_map<UdpFlow *, IpPacket::FlowKey> _udpKeys;
    std::vector<TunTcpFlow *> _acks;
    LifeToken _life;
};

// The system stack's UDP: the datagrams translated toward the device's address arrive on this
// socket from the stand-in address; each port of the table is a flow, answered from here.
class TunNatUdp : public WorkerLoop::Handler, public UdpReturn {
public:
    TunNatUdp(WorkerHost &host, int fd, std::shared_ptr<TunShared> shared);
    ~TunNatUdp() override;
    void onEvents(uint32_t events, int tag) override;
    void reply(UdpFlow &flow, const char *data, size_t size) override;
    void flowEnded(UdpFlow &flow) override;

private:
    void read();
    WorkerHost &_host;
    int _fd;
    std::shared_ptr<TunShared> _shared;
    std::unordered_map<uint16_t, UdpFlow *> _flows;  // by the table's port
    std::unordered_map<UdpFlow *, uint16_t> _ports;
    LifeToken _life;
};
