/*
 * Works out shares of the process's descriptor limit and keeps the books by which a full share
 * takes places back from its heaviest client. take() picks holdings through heaviest(), enters the
 * newcomer and then has the old holders let go; give() ends a holding's count. One mutex guards
 * the books: the holdings by ticket, the totals per address and port, and the sets ordered by
 * those totals, which count() moves together. A holding taken back passes from _held to _leaving
 * until its ticket is given.
 */
#include "descriptor_budget.h"

#include "worker_loop.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <sys/resource.h>
#include <vector>

int DescriptorBudget::limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY || files.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    return int(files.rlim_cur);
}

// With a limit of 1024, a divisor of 8 gives 128, while 32 gives 32, which a floor of 64 raises to
// 64.
int DescriptorBudget::share(int divisor, int floor) { return std::max(limit() / std::max(divisor, 1), floor); }

DescriptorBudget::FairShare::Client DescriptorBudget::FairShare::client(const QHostAddress &address, quint16 port) {
    Client c;
    // IPv4 as its mapped IPv6 form: one client whichever way its address was written.
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    std::memcpy(c.address.data(), v6.c, c.address.size());
    c.port = port;
    return c;
}

size_t DescriptorBudget::FairShare::AddressHash::operator()(const Address &a) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char *>(a.data()), a.size()));
}

void DescriptorBudget::FairShare::count(const Client &client, Ticket ticket, int places, bool add) {
    Source &source = _sources[client.address];
    // The sets are ordered by the total, so the old pair has to go before the total changes and
    // the new one in afterwards. For a new client there is nothing to erase.
    _byHeld.erase({source.held, client.address});
    Port &port = source.ports[client.port];
    source.byHeld.erase({port.held, client.port});
    const int delta = add ? places : -places;
    port.held += delta;
    source.held += delta;
    _held += delta;
    if (add)
        port.tickets.insert(ticket);
    else
        port.tickets.erase(ticket);
    if (port.held > 0)
        source.byHeld.insert({port.held, client.port});
    else
        source.ports.erase(client.port);
    if (source.held > 0)
        _byHeld.insert({source.held, client.address});
    else
        _sources.erase(client.address);
}

DescriptorBudget::FairShare::Ticket DescriptorBudget::FairShare::heaviest(const Client &asking) const {
    if (_byHeld.empty())
        return 0;
    const int most = _byHeld.rbegin()->first;
    const auto own = _sources.find(asking.address);
    // On a tie the asking address gives way itself, and below the asking port likewise.
    const bool asksFromHeaviest = own != _sources.end() && own->second.held == most;
    const Source &source = asksFromHeaviest ? own->second : _sources.at(_byHeld.rbegin()->second);
    uint16_t port = source.byHeld.rbegin()->second;
    if (asksFromHeaviest) {
        const auto ownPort = source.ports.find(asking.port);
        if (ownPort != source.ports.end() && ownPort->second.held == source.byHeld.rbegin()->first)
            port = asking.port;
    }
    // Ticket numbers only rise, so the first in the set is the oldest.
    return *source.ports.at(port).tickets.begin();
}

int DescriptorBudget::FairShare::leavingAtOnce(int bound) { return std::max(bound / 16, 4); }

DescriptorBudget::FairShare::Ticket DescriptorBudget::FairShare::take(const Client &client, int bound, Holder holder, int places) {
    std::vector<std::pair<std::thread::id, Holder>> takenBack;
    Ticket ticket = 0;
    {
        std::lock_guard lock(_mutex);
        const int mayLeave = leavingAtOnce(bound);
        // A few at a time: a limit lowered far under what is held is reached over the next takes.
        for (int i = 0; i < 2 * places && _held + _leaving + places > bound && _leaving < mayLeave; ++i) {
            const Ticket oldest = heaviest(client);
            if (!oldest)
                break;
            Holding &h = _holdings.at(oldest);
            count(h.client, oldest, h.places, false);
            h.leaving = true;
            _leaving += h.places;
            takenBack.emplace_back(h.thread, std::move(h.holder));
        }
        // With bound 100, 100 single places held and one asked for, two rounds leave 98 held and 2
        // leaving. 98 + 1 fits the bound and 98 + 2 + 1 = 101 fits 100 + 6, so the place is
        // granted.
        if (_held + places <= bound && _held + _leaving + places <= bound + mayLeave) {
            ticket = _next++;
            _holdings.emplace(ticket, Holding{client, places, std::move(holder), std::this_thread::get_id()});
            count(client, ticket, places, true);
        }
    }
    // Outside the lock: a holder on this thread lets go at once.
    for (auto &[thread, h] : takenBack) {
        if (thread == std::this_thread::get_id())
            h.giveUp();
        else if (h.loop)
            h.loop->post(std::move(h.giveUp));
    }
    return ticket;
}

void DescriptorBudget::FairShare::give(Ticket ticket) {
    if (!ticket)
        return;
    std::lock_guard lock(_mutex);
    auto node = _holdings.extract(ticket);
    if (node.empty())
        return;
    // take() already took a leaving holding off its client's counts; counting it off again would
    // spoil them.
    if (node.mapped().leaving)
        _leaving -= node.mapped().places;
    else
        count(node.mapped().client, ticket, node.mapped().places, false);
}

int DescriptorBudget::FairShare::held() const {
    std::lock_guard lock(_mutex);
    return _held + _leaving;
}
