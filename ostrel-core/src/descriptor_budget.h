#pragma once

#include <QHostAddress>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

class WorkerLoop;

// Shares of the process's descriptor table for what one client can make the core open in numbers
// (UDP flows, connections of the TUN device being dialled): a flood of one kind stays within its
// share, so the listeners, the connections and the other kinds keep theirs.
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

// A share whose clients are held back only when it is full: while there is room anyone may take
// what the others do not need (a whole machine behind one address, a burst of one program). Once
// it is full, a newcomer's place is taken back from the heaviest client: the address holding most
// places, within it the port holding most (a socket, an association), and of those the oldest. A
// flood, from one socket, several sockets or several addresses, so churns its own places, and a
// client holding few keeps them. A client (an address and a port, or an address alone: port 0)
// that is itself among the heaviest gives up its own oldest.
//
// A place taken back counts until its holder has let it go (its descriptors are closed on its own
// worker, maybe a moment later); the newcomer has its place at once, and only a few such places
// are on their way out at any time, so the descriptors held stay near the bound.
class FairShare {
public:
    struct Client {
        std::array<uint8_t, 16> address{};
        uint16_t port = 0;
        bool operator==(const Client &other) const { return address == other.address && port == other.port; }
    };
    static Client client(const QHostAddress &address, quint16 port = 0);

    // How a place is taken back from its holder: giveUp runs on the holder's worker (at once when
    // that is the taker's own thread, else posted to loop) and ends what holds the place, if it
    // is still there and still needs it.
    struct Holder {
        WorkerLoop *loop = nullptr;
        std::function<void()> giveUp;
    };
    // A holding's number; 0 is none.
    using Ticket = uint64_t;

    // Takes `places` for the client within bound, from the heaviest when the share is full; 0
    // when there is no room even so (many places on their way out already, a bound below places,
    // or one lowered far under what is held): the caller drops what asked, to be asked again.
    Ticket take(const Client &client, int bound, Holder holder, int places = 1);
    // Gives the places back (those taken back meanwhile: once their holder has let them go).
    void give(Ticket ticket);
    // Places held, those on their way out among them.
    int held() const;
    // How many places may be on their way out at once.
    static int leavingAtOnce(int bound);

private:
    using Address = std::array<uint8_t, 16>;
    struct Holding {
        Client client;
        int places = 0;
        Holder holder;
        std::thread::id thread;
        bool leaving = false;  // taken back; counted until given
    };
    struct Port {
        int held = 0;
        std::set<Ticket> tickets;  // oldest first
    };
    struct Source {
        int held = 0;
        std::map<uint16_t, Port> ports;
        std::set<std::pair<int, uint16_t>> byHeld;  // (held, port)
    };
    struct AddressHash {
        size_t operator()(const Address &a) const;
    };
    // Adds the holding's places to its client's counts, or takes them off.
    void count(const Client &client, Ticket ticket, int places, bool add);
    // The oldest holding of the heaviest client, preferring the asking client on a tie.
    Ticket heaviest(const Client &asking) const;

    mutable std::mutex _mutex;
    int _held = 0;     // by holdings not leaving
    int _leaving = 0;  // by holdings taken back and not given yet
    Ticket _next = 1;
    std::unordered_map<Ticket, Holding> _holdings;
    std::unordered_map<Address, Source, AddressHash> _sources;
    std::set<std::pair<int, Address>> _byHeld;  // (held, address)
};

} // namespace DescriptorBudget
