#pragma once

#include "dns_message.h"

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace dns {

using TimePoint = std::chrono::steady_clock::time_point;
// The time source of the cache and the fake addresses; tests give their own.
using Clock = std::function<TimePoint()>;

// What a name resolves to, without the question and header around it.
struct Answer {
    uint8_t rcode = NoError;
    std::vector<Record> answers;
    std::vector<Record> authority;
};

// Answers kept for as long as their TTLs allow (RFC 1035, negative answers by RFC 2308), the
// least recently used dropped first when full. Safe to use from any thread.
class Cache {
public:
    static constexpr uint32_t kMaxTtl = 7 * 24 * 3600;

    explicit Cache(size_t capacity = 16384, Clock clock = {});

    void setClock(Clock clock);
    TimePoint now() const { return _clock ? _clock() : std::chrono::steady_clock::now(); }

    // The answer with every TTL lowered by the whole seconds it has been held; false when there
    // is none or it has expired.
    bool get(const std::string &key, Answer &out);
    // Keeps a copy for its lowest TTL, or a negative answer for its SOA's negative TTL; failures,
    // TTL 0 and negative answers without an SOA are not kept.
    void put(const std::string &key, const Answer &answer);
    void clear();
    size_t size() const;

    // How long an answer may be kept, in seconds (0: not at all).
    static uint32_t lifetime(const Answer &answer);
    // "<lower-case wire name><type><class>"
    static std::string key(std::string_view name, uint16_t type, uint16_t klass = kClassIn);

private:
    struct Entry {
        Answer answer;
        TimePoint stored;
        TimePoint expires;
        std::list<std::string>::iterator use;
    };

    size_t _capacity;
    Clock _clock;
    mutable std::mutex _mutex;
    std::unordered_map<std::string, Entry> _entries;
    std::list<std::string> _uses;  // most recent first
};

} // namespace dns
