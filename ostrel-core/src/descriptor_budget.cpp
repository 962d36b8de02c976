#include "descriptor_budget.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <sys/resource.h>

int DescriptorBudget::limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY || files.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    return int(files.rlim_cur);
}

int DescriptorBudget::share(int divisor, int floor) { return std::max(limit() / std::max(divisor, 1), floor); }

DescriptorBudget::FairShare::Client DescriptorBudget::FairShare::client(const QHostAddress &address, quint16 port) {
    Client c;
    // IPv4 as its mapped IPv6 form: one client whichever way its address was written.
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::memcpy(c.address.data(), v6.c, c.address.size());
    c.port = port;
    return c;
}

int DescriptorBudget::FairShare::fairPart(int bound) { return std::max(bound / 4, 1); }

size_t DescriptorBudget::FairShare::Hash::operator()(const Client &c) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char *>(c.address.data()), c.address.size())) ^
           (size_t(c.port) * 0x9e3779b97f4a7c15ull);
}

bool DescriptorBudget::FairShare::take(const Client &client, int bound) {
    std::lock_guard lock(_mutex);
    if (_held >= bound)
        return false;
    int &mine = _byClient[client];
    if (mine >= fairPart(bound)) {
        if (mine == 0)
            _byClient.erase(client);
        return false;
    }
    ++mine;
    ++_held;
    return true;
}

void DescriptorBudget::FairShare::give(const Client &client) {
    std::lock_guard lock(_mutex);
    const auto it = _byClient.find(client);
    if (it == _byClient.end())
        return;
    --_held;
    if (--it->second <= 0)
        _byClient.erase(it);
}

bool DescriptorBudget::FairShare::room(const Client &client, int bound) const {
    std::lock_guard lock(_mutex);
    if (_held >= bound)
        return false;
    const auto it = _byClient.find(client);
    return it == _byClient.end() || it->second < fairPart(bound);
}

int DescriptorBudget::FairShare::held() const {
    std::lock_guard lock(_mutex);
    return _held;
}

int DescriptorBudget::FairShare::heldBy(const Client &client) const {
    std::lock_guard lock(_mutex);
    const auto it = _byClient.find(client);
    return it == _byClient.end() ? 0 : it->second;
}
