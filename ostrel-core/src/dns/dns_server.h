#pragma once

// The DNS server's sockets (not a public header: it brings Asio).

#include "dns_message.h"
#include "dns_service.h"

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dns {

// What the server asks of the resolver.
class QueryHandler {
public:
    enum class Outcome { Drop, Answered, Pending };
    virtual ~QueryHandler() = default;
    // Answers at once when no upstream is needed; Pending leaves the parsed query for answerLater.
    virtual Outcome answer(const uint8_t *data, size_t size, bool udp, std::string &response, Message &query) = 0;
    // Resolves on the loop thread and gives the response (empty: none) to reply there. client:
    // who asked (its address and port), so that no one client holds every waiting place.
    virtual void answerLater(Message query, bool udp, std::string client, std::function<void(std::string)> reply) = 0;
};

// UDP and TCP on one address and port. The UDP socket is read by threads of its own, which
// answer in batches; TCP clients are served on the loop.
class DnsServer {
public:
    DnsServer(asio::io_context &loop, QueryHandler *handler);
    ~DnsServer();

    // Binds both sockets (port 0: any free one, the same for both); the empty text or the error.
    std::string start(const asio::ip::address &address, uint16_t port, const DnsAdmission &admission, int readers);
    // Closes both: the port is free when this returns. Called from the control thread.
    void stop();
    uint16_t port() const { return _port; }

    struct Udp;
    struct Tcp;

private:
    asio::io_context &_loop;
    QueryHandler *_handler;
    std::shared_ptr<Udp> _udp;
    std::shared_ptr<Tcp> _tcp;
    uint16_t _port = 0;
};

} // namespace dns
