#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace dns {

// Hands out addresses of an IPv4 range, one per name: a name keeps its address for as long as
// it is in the pool, and the address leads back to the name. When every address is taken, the
// least recently used name gives its address up. The network and broadcast addresses and the
// configured address itself (the gateway of the range) are never handed out. Safe to use from
// any thread.
class FakeIpPool {
public:
    // Names held at most, however large the range.
    static constexpr uint32_t kMaxNames = 1u << 18;

    // range: the configured address in host order and the prefix length (at most 30).
    FakeIpPool(uint32_t address, int prefix);

    // The address of the name (lower-case dotted text), taking one when it has none.
    uint32_t addressOf(const std::string &name);
    // The name holding the address; false when none does.
    bool nameOf(uint32_t address, std::string &name);
    bool contains(uint32_t address) const { return (address & _mask) == _network; }
    uint32_t capacity() const { return _capacity; }
    bool sameRange(uint32_t address, int prefix) const { return address == _gateway && prefix == _prefix; }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Slot {
        std::string name;
        uint32_t newer = kNone;
        uint32_t older = kNone;
    };

    uint32_t addressAt(uint32_t slot) const;
    bool slotOf(uint32_t address, uint32_t &slot) const;
    void unlink(uint32_t slot);
    void pushNewest(uint32_t slot);

    uint32_t _gateway;
    int _prefix;
    uint32_t _mask;
    uint32_t _network;
    uint32_t _capacity;
    std::mutex _mutex;
    std::vector<Slot> _slots;
    std::unordered_map<std::string, uint32_t> _byName;
    uint32_t _newest = kNone;
    uint32_t _oldest = kNone;
};

} // namespace dns
