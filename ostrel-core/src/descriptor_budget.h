#pragma once

#include <QHostAddress>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

// Shares of the process's descriptor table for what one client can make the core open in numbers
// (UDP flows of SOCKS5 associations, half-open connections of the TUN device): a flood of one kind
// is refused at its share, so the listeners, the connections and the other kinds keep theirs.
namespace DescriptorBudget {

// The process's soft descriptor limit as it is now (the system or a controller may lower it).
int limit();
// A 1/divisor share of the limit, never below floor.
int share(int divisor, int floor = 64);

// Counts what is held of one share, across threads.
class Counter {
public:
    // Takes one when fewer than bound are held.
    bool take(int bound) {
        int held = _held.load(std::memory_order_relaxed);
        do {
            if (held >= bound)
                return false;
        } while (!_held.compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
        return true;
    }
    void give() { _held.fetch_sub(1, std::memory_order_relaxed); }
    int held() const { return _held.load(std::memory_order_relaxed); }

private:
    std::atomic<int> _held{0};
};

// A share that no single client can fill: each holds at most a fair part of the bound (a
// quarter), so while one client floods, the others still find room. A client is an address and
// a port (a UDP socket, a SOCKS5 association), or an address alone (port 0).
class FairShare {
public:
    struct Client {
        std::array<uint8_t, 16> address{};
        uint16_t port = 0;
        bool operator==(const Client &other) const { return address == other.address && port == other.port; }
    };
    static Client client(const QHostAddress &address, quint16 port = 0);
    // What one client may hold of a bound.
    static int fairPart(int bound);

    // Takes one place for the client when the whole and the client's part both have room.
    bool take(const Client &client, int bound);
    void give(const Client &client);
    // Whether take would succeed now (it may not a moment later).
    bool room(const Client &client, int bound) const;
    int held() const;
    int heldBy(const Client &client) const;

private:
    struct Hash {
        size_t operator()(const Client &c) const;
    };
    mutable std::mutex _mutex;
    int _held = 0;
    std::unordered_map<Client, int, Hash> _byClient;
};

} // namespace DescriptorBudget
