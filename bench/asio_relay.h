/*
 * Accepts TCP connections on loopback, reads the CONNECT request from each, dials the IPv4 address
 * it names and copies bytes both ways until both directions have ended. Control moves through
 * completion handlers: the head is gathered first, then the remote is connected, then two
 * independent copy loops run. A tunnel's two sockets share the io_context that accepted it, which
 * one thread runs, so its handlers never overlap and its state needs no lock.
 */
#pragma once

// The minimal CONNECT relay of minimal_relay.h written on Asio instead of a bare epoll loop: the
// same design (one io_context per processor on one shared listening socket, read/write relaying,
// Nagle off on both sides), with Asio's cheapest operations (speculative async_read_some and
// async_write_some, so a read that finds data never waits). Measured beside the bare one to tell
// what Asio's reactor costs per connection.

#include <asio.hpp>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace AsioRelay {

using asio::ip::tcp;

// Nothing but the pending handlers owns a tunnel: each holds a shared_ptr, so a handler that
// returns without starting another operation lets the object die and its sockets close. It must
// therefore be created by make_shared before start() is called.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    explicit Tunnel(tcp::socket client) : _client(std::move(client)), _remote(_client.get_executor()) {}

    void start() {
        _client.set_option(tcp::no_delay(true));
        readHead();
    }

private:
    void readHead() {
        _client.async_read_some(asio::buffer(_buffer), [self = shared_from_this()](asio::error_code ec, size_t n) {
            if (ec)
                return;
            self->_head.append(self->_buffer.data(), n);
            const size_t end = self->_head.find("\r\n\r\n");
            // The terminator may be split between reads, so the whole head is searched again each
            // time. Reading goes on up to 8192 bytes without it.
            if (end == std::string::npos)
                return self->_head.size() > 8192 ? void() : self->readHead();
            self->connect(end);
        });
    }

    void connect(size_t end) {
        const size_t space = _head.find(' '), colon = _head.find(':', space + 1), last = _head.find(' ', colon + 1);
        if (space == std::string::npos || colon == std::string::npos || last == std::string::npos)
            return;
        asio::error_code ec;
        const auto address = asio::ip::make_address_v4(_head.substr(space + 1, colon - space - 1), ec);
        if (ec)
            return;
        const auto port = uint16_t(std::atoi(_head.substr(colon + 1, last - colon - 1).c_str()));
        // Bytes behind the blank line already belong to the remote. They stay in a member because
        // the asynchronous write reads them after this handler returns.
        _early = _head.substr(end + 4);
        _remote.async_connect(tcp::endpoint(address, port), [self = shared_from_this()](asio::error_code e) {
            if (e)
                return;
            self->_remote.set_option(tcp::no_delay(true));
            static const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
            asio::async_write(self->_client, asio::buffer(reply), [self](asio::error_code, size_t) {});
            if (!self->_early.empty())
                asio::async_write(self->_remote, asio::buffer(self->_early), [self](asio::error_code, size_t) {});
            self->pump(self->_client, self->_remote, self->_up);
            self->pump(self->_remote, self->_client, self->_down);
        });
    }

    struct Way {
        std::array<char, 64 * 1024> buffer;
        bool done = false;
    };

    // The next read starts only once the write has finished, so one buffer per direction is enough
    // and a slow receiver holds back the sender.
    void pump(tcp::socket &from, tcp::socket &to, Way &way) {
        from.async_read_some(asio::buffer(way.buffer), [self = shared_from_this(), &from, &to, &way](asio::error_code ec, size_t n) {
            if (ec) {
                asio::error_code ignored;
                // Only the sending side is shut, so the opposite direction can still deliver its
                // data.
                to.shutdown(tcp::socket::shutdown_send, ignored);
                way.done = true;
                if (self->_up.done && self->_down.done) {
                    self->_client.close(ignored);
                    self->_remote.close(ignored);
                }
                return;
            }
            asio::async_write(to, asio::buffer(way.buffer.data(), n), [self, &from, &to, &way](asio::error_code e, size_t) {
                if (!e)
                    self->pump(from, to, way);
            });
        });
    }

    // Declared before _remote, whose constructor takes this socket's executor.
    tcp::socket _client;
    tcp::socket _remote;
    std::array<char, 2048> _buffer;
    std::string _head;
    std::string _early;
    Way _up, _down;
};

inline int run(int port) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    contexts.push_back(std::make_unique<asio::io_context>(1));
    acceptors.push_back(std::make_unique<tcp::acceptor>(*contexts[0], tcp::endpoint(asio::ip::address_v4::loopback(), uint16_t(port))));
    for (unsigned i = 1; i < threads; ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
        // The duplicate descriptor refers to the same listening socket, so all contexts draw from
        // one queue of connections.
        const int copy = ::fcntl(acceptors[0]->native_handle(), F_DUPFD_CLOEXEC, 0);
        acceptors.push_back(std::make_unique<tcp::acceptor>(*contexts[i], tcp::v4(), copy));
    }
    std::function<void(tcp::acceptor &)> accept = [&accept](tcp::acceptor &a) {
        a.async_accept([&accept, &a](asio::error_code ec, tcp::socket s) {
            if (!ec)
                std::make_shared<Tunnel>(std::move(s))->start();
            accept(a);
        });
    };
    // Accepts are queued before the threads start, since run() returns at once when a context has
    // no work.
    for (auto &a : acceptors)
        accept(*a);
    std::vector<std::thread> workers;
    for (auto &c : contexts)
        workers.emplace_back([&c] { c->run(); });
    for (std::thread &t : workers)
        t.join();
    return 0;
}

} // namespace AsioRelay
