#pragma once

#include "conn_metadata.h"
#include "inbound_handshake.h"
#include "ip_packet.h"
#include "worker_host.h"
#include "worker_loop.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>

class TunTcpFlow;

// What a TCP flow of the TUN device needs of the queue it lives on.
class TunTcpOwner {
public:
    virtual ~TunTcpOwner() = default;
    virtual WorkerHost &host() = 0;
    // Writes one packet (its headers, then its payload) to the device.
    virtual void writePacket(const uint8_t *headers, size_t headerLength, const uint8_t *payload, size_t payloadLength) = 0;
    // Asks for the flow's ACK once the packets read in this batch have all been handled.
    virtual void ackSoon(TunTcpFlow *flow) = 0;
    // The flow ended; the queue forgets it. It is freed after this round.
    virtual void tcpEnded(TunTcpFlow &flow) = 0;
};

// One TCP connection of an application, ended in user space: the TCP the application's kernel
// speaks through the device (handshake, sequence and acknowledgement numbers, windows,
// retransmission, the two closing halves) is answered here, and its byte stream goes through one
// end of a local socket pair whose other end the data plane routes, dials and relays like any
// accepted connection. The plane's first byte on the pair says whether the dial succeeded: only
// then is the handshake answered, else the application gets a reset, as from the destination.
//
// Segments are taken in order only (the sender resends what was skipped, which on a local device
// is rare); what the application has not acknowledged is kept and sent again after a time-out or
// three duplicate acknowledgements.
class TunTcpFlow : public WorkerLoop::Handler {
public:
    // Connections whose handshake is not complete (their destination being dialled, or answered
    // and waiting for the application's ACK) hold three descriptors each, and a flood of SYNs
    // would otherwise dial without end. Over every queue they hold at most this share of the
    // descriptor limit, the connections the system stack's listener dials among them. A client is
    // a source address (the whole machine is one): while the share has room anyone may use it;
    // once it is full, the heaviest source's oldest connection gives up its place to the new one
    // (reset, as if its destination refused).
    static constexpr int kHalfOpenShare = 16;
    static int halfOpen();
    // A place for a connection the system stack's listener accepts from the device, held by
    // whoever keeps the returned token (null: none left); giveUp ends that connection when its
    // place is taken back (run on loop's thread).
    static std::shared_ptr<void> dialPlace(const QHostAddress &source, WorkerLoop &loop, std::function<void()> giveUp);
    // A SYN for a new connection: takes its place and starts the dial. Null when it has no
    // place (`full`: the SYN is dropped, and sent again) or cannot be opened (it is refused).
    // mtu: the device's.
    static TunTcpFlow *open(TunTcpOwner &owner, const IpPacket::Packet &syn, std::shared_ptr<const InboundSettings> settings,
                            const ConnMetadata &metadata, int mtu, bool &full);
    ~TunTcpFlow() override;

    // A segment of this connection from the device.
    void input(const IpPacket::Packet &segment);
    // The acknowledgement asked for with ackSoon.
    void sendAck();
    // Ends it without a word to the application (the device is going away).
    void abort() { end(); }
    const IpPacket::FlowKey &key() const { return _key; }
    bool ackPending = false;  // the owner's: on its list for sendAck

    void onEvents(uint32_t events, int tag) override;
    void onDeadline() override;

    // Bytes taken from the application before the relay has taken them, at most.
    static constexpr size_t kReceiveBuffer = 1 << 20;
    // Bytes sent to the application before it acknowledged them, at most.
    static constexpr size_t kSendBuffer = 1 << 19;

private:
    enum class State { AwaitingDial, SynAckSent, Open, Closed };

    TunTcpFlow(TunTcpOwner &owner, const IpPacket::Packet &syn, int mtu);
    void readVerdict();
    void sendSynAck();
    void acknowledge(const IpPacket::Packet &segment);
    void receive(const IpPacket::Packet &segment);
    void flushToBridge();
    void fillFromBridge();
    void pumpOut();
    void sendSegment(uint32_t seq, const uint8_t *payload, size_t length, uint8_t flags);
    void armTimer();
    void reset();
    void finishIfDone();
    void end();
    void leaveHalfOpen();
    void giveUp();
    uint16_t advertisedWindow() const;

    TunTcpOwner &_owner;
    IpPacket::FlowKey _key;  // application -> destination
    State _state = State::AwaitingDial;
    // Held while the handshake is not complete, and by the relay until its dial is done.
    std::shared_ptr<void> _place;
    int _bridge = -1;
    bool _bridgeReadable = false;
    bool _bridgeWritable = true;
    bool _bridgeEnded = false;   // no more bytes will come from the relay
    bool _bridgeShut = false;    // the application's end has been passed on

    // Receiving (application -> relay).
    uint32_t _irs = 0;
    uint32_t _rcvNxt = 0;
    QByteArray _toBridge;
    bool _finReceived = false;
    bool _windowClosing = false;  // the last advertised window was short: an update is owed
    int _ourScale = 0;

    // Sending (relay -> application).
    uint32_t _iss = 0;
    uint32_t _sndUna = 0;
    uint32_t _sndNxt = 0;
    uint32_t _sndMax = 0;  // the furthest ever sent (a time-out sends again from _sndUna)
    uint32_t _sndWnd = 0;
    int _peerScale = 0;
    size_t _mss = 536;
    bool _finSent = false;      // the FIN is among what is in flight now
    bool _finAssigned = false;  // the FIN has its number, _finSeq
    bool _finAcked = false;
    uint32_t _finSeq = 0;
    int _dupAcks = 0;
    int _retries = 0;
    int _rtoMs = 0;
    WorkerLoop::Deadline _timer;

    // The bytes from the relay not yet acknowledged: a ring from _sndUna on.
    struct Ring {
        std::unique_ptr<uint8_t[]> data;
        size_t head = 0;
        size_t size = 0;
    } _ring;
    LifeToken _life;
};
