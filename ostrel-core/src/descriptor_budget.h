#pragma once

#include <atomic>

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

} // namespace DescriptorBudget
