#pragma once

#include "conn_metadata.h"
#include "core_config.h"
#include "descriptor_budget.h"
#include "upstream_handshake.h"
#include "worker_host.h"
#include "worker_loop.h"

#include <QByteArray>
#include <QList>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

struct ConnRecord;
struct Resolution;
class GroupRoutes;
class UdpFlow;

// The inbound side of UDP flows (a SOCKS5 association, a TUN queue, the transparent-proxy port):
// where a flow's answers go, and who learns of its end.
class UdpReturn {
public:
    virtual ~UdpReturn() = default;
    // A datagram from the destination for the client.
    virtual void reply(UdpFlow &flow, const char *data, size_t size) = 0;
    // The flow ended (idle, closed, failed); the owner forgets it. It is freed after this round.
    virtual void flowEnded(UdpFlow &flow) = 0;
};

// One UDP flow: the datagrams between one client endpoint and one destination, routed once by
// the rules (as network UDP) and sent directly or through a SOCKS5 upstream's UDP relay. It has
// its record among the connections, counting payload bytes, and ends after a while without
// datagrams either way, when its owner goes, or when the control side closes it. Runs on the
// worker of its owner.
class UdpFlow : public WorkerLoop::Handler, public PlaneFlow {
public:
    static constexpr int kDefaultIdleMs = 60000;
    // The idle time of every flow (tests shorten it).
    static void setIdleMs(int ms);
    static int idleMs();

    // The flows of every inbound (SOCKS5 associations, the TUN device, the transparent-proxy
    // port) hold at most this share of the descriptor limit together, in places: a flow takes
    // the places its inbound asks for (the transparent port's two, for its answering socket) and
    // holds one descriptor, two through a SOCKS5 upstream. A client is its source address and
    // port (a socket, an association); when the share is full, a new flow ends the oldest of the
    // heaviest client's (see DescriptorBudget::FairShare). A flow the rules refuse gives its
    // places back.
    static constexpr int kFlowsShare = 8;
    // Places of the share held now (tests, benchmarks).
    static int placesHeld();

    // A new flow; its owner keeps it, then starts it. Null when the share has no room even so:
    // the datagram is dropped, as a full network would. places: the descriptors
    // the inbound holds for it. Datagrams sent before its outbound is ready wait (a few of them).
    static UdpFlow *create(WorkerHost &host, UdpReturn *owner, const ConnMetadata &metadata, int places = 1);
    void begin() { route(); }
    void send(const char *data, size_t size);
    void abort() override { end({}); }
    bool listed() const override { return _record != nullptr; }
    const ConnMetadata &metadata() const { return *_metadata; }
    quint64 key() const { return _key; }

    void onEvents(uint32_t events, int tag) override;
    void onDeadline() override;

    // Why datagrams cannot take this route (groups with UDP off, proxies without it, relays);
    // empty when they can.
    static QString refusal(const Resolution &resolution, const GroupRoutes *groups);

private:
    enum class State { Routing, Dialling, Ready, Dropping, Ended };
    enum Tag { DatagramTag = 1, ControlTag = 2 };

    UdpFlow(WorkerHost &host, UdpReturn *owner, const ConnMetadata &metadata);
    ~UdpFlow() override;
    void releasePlaces();
    void clearWaiting();
    void route();
    void routed(const QString &target, const QString &rule, const QString &payload);
    void resolved(QList<QHostAddress> addresses);
    void openDatagramSocket(const QHostAddress &address, quint16 port);
    void controlEvent(uint32_t events);
    void readControl();
    void ready();
    void transmit(const char *data, size_t size);
    void readDatagrams();
    // Both release the flow and its handshake: the text is taken by value.
    void drop(QString error);
    void end(QString error);
    QString describe() const;

    WorkerHost &_host;
    UdpReturn *_owner;
    quint64 _key;
    State _state = State::Routing;
    std::shared_ptr<ConnMetadata> _metadata;
    std::shared_ptr<const RouteSnapshot> _snapshot;
    std::shared_ptr<ConnRecord> _record;
    WorkerLoop::Deadline _deadline;

    std::optional<ProxyDef> _proxy;  // SOCKS5 upstream, when not direct
    QByteArray _header;              // SOCKS5 header of datagrams to the target through it
    int _socket = -1;                // the datagram socket: to the target, or to the relay
    int _control = -1;               // the TCP connection holding the upstream's association
    bool _controlConnected = false;
    std::optional<UpstreamHandshake> _handshake;
    QByteArray _controlInput;
    QHostAddress _proxyAddress;

    std::deque<QByteArray> _waiting;  // datagrams sent before the outbound was ready
    qint64 _waitingBytes = 0;

    DescriptorBudget::FairShare::Ticket _places = 0;  // held of the flows' share
    bool _swallowing = false; // holds a place among the refused flows
};
