#pragma once

// Upstream DNS servers, used only on the DNS loop thread (not a public header: it brings Asio).

#include "dns_config.h"
#include "dns_message.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dns {

struct Exchange {
    Message message;    // the answer, when error is empty
    std::string error;  // what went wrong, for the log
};
using ExchangeDone = std::function<void(Exchange)>;
using AddressesDone = std::function<void(std::vector<asio::ip::address>, std::string error)>;

// Looks up the addresses of upstream servers given by name: through the default nameservers,
// or the system's resolver when there are none. Answers are kept for their TTL.
class Bootstrap {
public:
    virtual ~Bootstrap() = default;
    virtual void resolve(const std::string &host, AddressesDone done) = 0;
};

// One configured server. Every call of exchange ends in exactly one call of done, on the loop.
class Upstream {
public:
    virtual ~Upstream() = default;
    virtual void exchange(const Question &question, std::chrono::milliseconds timeout, ExchangeDone done) = 0;
    const std::string &name() const { return _name; }

protected:
    std::string _name;
};

struct UpstreamContext {
    asio::io_context *loop = nullptr;
    asio::ssl::context *tls = nullptr;
    std::shared_ptr<Bootstrap> bootstrap;
};

// A server of kind Udp, Tcp, Tls or Https (System is expanded by the caller).
std::shared_ptr<Upstream> makeUpstream(const UpstreamContext &context, const DnsServerSpec &spec);

// Resolves through the given plain servers, or through the system when the list is empty.
std::shared_ptr<Bootstrap> makeBootstrap(asio::io_context &loop, std::vector<std::shared_ptr<Upstream>> servers);

// Asks every server at once and takes the first good answer; an error answer (SERVFAIL,
// REFUSED) counts only when no server gives a better one.
class UpstreamGroup {
public:
    explicit UpstreamGroup(std::vector<std::shared_ptr<Upstream>> servers) : _servers(std::move(servers)) {}
    void exchange(const Question &question, std::chrono::milliseconds timeout, ExchangeDone done) const;
    bool empty() const { return _servers.empty(); }
    std::string names() const;

private:
    std::vector<std::shared_ptr<Upstream>> _servers;
};

// A fresh random 16-bit value (query ids).
uint16_t randomId();

// The query the core sends for a question: a random id, recursion desired, EDNS.
Message makeQuery(const Question &question);
// Whether the answer belongs to the query: same id, a response, the same question.
bool answers(const Message &answer, const Message &query);

} // namespace dns
