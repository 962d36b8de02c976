/*
 * Keeps DNS answers in a hash map beside a list of the same keys in order of use, both under one
 * mutex. A hit or a store moves its key to the front of the list, and a store into a full map
 * drops the key at the back. Each entry holds the iterator of its list node, so the two containers
 * must always change together. An expired entry stays until it is looked up, replaced, evicted or
 * cleared.
 */
#include "dns_cache.h"

#include <algorithm>

namespace dns {

namespace {

// A TTL with its top bit set is read as zero (RFC 2181).
uint32_t saneTtl(uint32_t ttl) { return ttl > 0x7FFFFFFF ? 0 : std::min(ttl, Cache::kMaxTtl); }

// The caller checks that four bytes follow at; the casts keep bytes above 0x7F from being
// sign-extended.
uint32_t readU32(const std::string &s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

} // namespace

// At least one entry: with a capacity of 0, put() would call back() on an empty list.
Cache::Cache(size_t capacity, Clock clock) : _capacity(std::max<size_t>(capacity, 1)), _clock(std::move(clock)) {}

void Cache::setClock(Clock clock) {
    std::lock_guard lock(_mutex);
    _clock = std::move(clock);
    // The stored times came from the old clock and cannot be compared with the new one.
    _entries.clear();
    _uses.clear();
}

std::string Cache::key(std::string_view name, uint16_t type, uint16_t klass) {
    std::string k = lowerName(name);
    k.push_back(char(type >> 8));
    k.push_back(char(type & 0xFF));
    k.push_back(char(klass >> 8));
    k.push_back(char(klass & 0xFF));
    return k;
}

uint32_t Cache::lifetime(const Answer &answer) {
    if (answer.rcode == NoError && !answer.answers.empty()) {
        uint32_t least = kMaxTtl;
        for (const Record &r : answer.answers)
            least = std::min(least, saneTtl(r.ttl));
        return least;
    }
    if (answer.rcode != NoError && answer.rcode != NxDomain)
        return 0;
    // No data or no such name: as long as the zone's SOA says, the lesser of its TTL and its
    // minimum field.
    for (const Record &r : answer.authority) {
        // The minimum field is the last four bytes: a TTL of 3600 with a minimum of 900 gives 900.
        if (r.type == SOA && r.rdata.size() >= 20)
            return std::min(saneTtl(r.ttl), saneTtl(readU32(r.rdata, r.rdata.size() - 4)));
    }
    return 0;
}

bool Cache::get(const std::string &key, Answer &out) {
    std::lock_guard lock(_mutex);
    const auto it = _entries.find(key);
    if (it == _entries.end())
        return false;
    const TimePoint t = now();
    if (t >= it->second.expires) {
        _uses.erase(it->second.use);
        _entries.erase(it);
        return false;
    }
    _uses.splice(_uses.begin(), _uses, it->second.use);
    const auto held = std::chrono::duration_cast<std::chrono::seconds>(t - it->second.stored).count();
    const uint32_t elapsed = held > 0 ? uint32_t(held) : 0;
    out = it->second.answer;
    for (auto *section : {&out.answers, &out.authority}) {
        for (Record &r : *section) {
            // Records are stored with their original TTLs, so the cap is applied again: 300 held
            // for 42 seconds goes out as 258.
            const uint32_t ttl = saneTtl(r.ttl);
            r.ttl = ttl > elapsed ? ttl - elapsed : 0;
        }
    }
    return true;
}

void Cache::put(const std::string &key, const Answer &answer) {
    const uint32_t seconds = lifetime(answer);
    if (seconds == 0)
        return;
    std::lock_guard lock(_mutex);
    const TimePoint t = now();
    auto it = _entries.find(key);
    if (it == _entries.end()) {
        if (_entries.size() >= _capacity) {
            // Map first: the key passed to erase lives in the list node that pop_back destroys.
            _entries.erase(_uses.back());
            _uses.pop_back();
        }
        _uses.push_front(key);
        it = _entries.emplace(key, Entry{{}, {}, {}, _uses.begin()}).first;
    } else {
        _uses.splice(_uses.begin(), _uses, it->second.use);
    }
    it->second.answer = answer;
    it->second.stored = t;
    it->second.expires = t + std::chrono::seconds(seconds);
}

void Cache::clear() {
    std::lock_guard lock(_mutex);
    _entries.clear();
    _uses.clear();
}

size_t Cache::size() const {
    std::lock_guard lock(_mutex);
    return _entries.size();
}

} // namespace dns
