/*
 * Maps names to addresses and back with slot numbers: an address is computed from its slot rather
 * than stored. Each slot is also a link in a list from newest to oldest, joined by index, and
 * addressOf() and nameOf() both move what they find to the newest end. Those two take the mutex;
 * the private helpers rely on it being held.
 */
#include "fake_ip_pool.h"

#include <algorithm>

namespace dns {

FakeIpPool::FakeIpPool(uint32_t address, int prefix)
    : _gateway(address), _prefix(std::clamp(prefix, 0, 30)),
      _mask(_prefix == 0 ? 0 : ~uint32_t(0) << (32 - _prefix)), _network(address & _mask) {
    // 64 bits, because prefix 0 gives 2^32. The smallest range, prefix 30 with the gateway inside,
    // still leaves 4 - 2 - 1 = 1 name.
    const uint64_t size = uint64_t(1) << (32 - _prefix);
    const bool gatewayInside = _gateway != _network && _gateway != uint32_t(_network + size - 1);
    _capacity = uint32_t(std::min<uint64_t>(size - 2 - (gatewayInside ? 1 : 0), kMaxNames));
}

// Steps over the gateway: with it at network + 5, slot 3 gives network + 4 and slot 4 gives
// network + 6.
uint32_t FakeIpPool::addressAt(uint32_t slot) const {
    uint32_t ip = _network + 1 + slot;
    if (_gateway != _network && ip >= _gateway)
        ++ip;
    return ip;
}

bool FakeIpPool::slotOf(uint32_t address, uint32_t &slot) const {
    if (!contains(address) || address == _network || address == _gateway)
        return false;
    uint32_t s = address - _network - 1;
    if (_gateway != _network && address > _gateway)
        --s;
    // Slots not yet taken end here, and so does the broadcast address.
    if (s >= _slots.size())
        return false;
    slot = s;
    return true;
}

void FakeIpPool::unlink(uint32_t s) {
    Slot &slot = _slots[s];
    (slot.newer == kNone ? _newest : _slots[slot.newer].older) = slot.older;
    (slot.older == kNone ? _oldest : _slots[slot.older].newer) = slot.newer;
    slot.newer = slot.older = kNone;
}

void FakeIpPool::pushNewest(uint32_t s) {
    Slot &slot = _slots[s];
    slot.older = _newest;
    slot.newer = kNone;
    if (_newest != kNone)
        _slots[_newest].newer = s;
    _newest = s;
    if (_oldest == kNone)
        _oldest = s;
}

uint32_t FakeIpPool::addressOf(const std::string &name) {
    std::lock_guard lock(_mutex);
    const auto it = _byName.find(name);
    if (it != _byName.end()) {
        if (_newest != it->second) {
            unlink(it->second);
            pushNewest(it->second);
        }
        return addressAt(it->second);
    }
    uint32_t s;
    if (_slots.size() < _capacity) {
        s = uint32_t(_slots.size());
        _slots.emplace_back();
    } else {
        s = _oldest;
        // The index entry goes first, while the slot still holds the old name.
        _byName.erase(_slots[s].name);
        unlink(s);
    }
    _slots[s].name = name;
    _byName.emplace(name, s);
    pushNewest(s);
    return addressAt(s);
}

bool FakeIpPool::nameOf(uint32_t address, std::string &name) {
    std::lock_guard lock(_mutex);
    uint32_t s = 0;
    if (!slotOf(address, s))
        return false;
    name = _slots[s].name;
    if (_newest != s) {
        unlink(s);
        pushNewest(s);
    }
    return true;
}

} // namespace dns
