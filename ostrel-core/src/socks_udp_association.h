#pragma once

#include "conn_metadata.h"
#include "socks_udp.h"
#include "udp_flow.h"
#include "worker_host.h"

#include <QByteArray>
#include <QHash>
#include <sys/socket.h>

// One SOCKS5 UDP ASSOCIATE of the mixed or SOCKS port: a UDP relay socket on the address the
// client reached, serving datagrams for as long as the client keeps its TCP connection. Only the
// client that asked may use it: datagrams from any other address are dropped, and once the first
// datagram has come (or the request named the port) only that endpoint. Each destination the
// client sends to is a UDP flow of its own, routed by the rules.
class SocksUdpAssociation : public WorkerLoop::Handler, public PlaneFlow, public UdpReturn {
public:
    // Takes over the client's TCP connection after its request (metadata as read from it): opens
    // the relay, answers the request and serves until the connection closes.
    static void start(WorkerHost &host, int controlFd, const ConnMetadata &request, QByteArray pendingInput);

    void onEvents(uint32_t events, int tag) override;
    void abort() override { end(); }
    bool listed() const override { return false; }
    void reply(UdpFlow &flow, const char *data, size_t size) override;
    void flowEnded(UdpFlow &flow) override;

    // Destinations served at once by one association.
    static constexpr int kMaxFlows = 512;
    // And by all UDP inbounds together, where each association is a client of its own: the
    // flows' share of the descriptor limit (UdpFlow::kFlowsShare). Places of that share held now
    // (tests, benchmarks).
    static int totalFlows();

private:
    enum Tag { ControlTag = 0, RelayTag = 1 };
    SocksUdpAssociation(WorkerHost &host, int controlFd, const ConnMetadata &request);
    ~SocksUdpAssociation() override;
    bool open(QByteArray &reply);
    void readControl();
    void readRelay();
    void end();

    WorkerHost &_host;
    quint64 _key;
    int _control;
    int _relay = -1;
    ConnMetadata _request;
    sockaddr_storage _client{};  // the client's UDP endpoint, once known
    socklen_t _clientLength = 0;
    bool _ended = false;
    struct Entry {
        UdpFlow *flow = nullptr;
        QByteArray header;  // of the answers: the destination as the client named it
    };
    QHash<QString, Entry> _flows;       // by destination, "name:port" or "address:port"
    QHash<UdpFlow *, QString> _keyOf;
};
