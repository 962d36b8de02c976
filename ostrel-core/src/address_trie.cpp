/*
 * Finds the lowest value stored for the networks that contain an address. Addresses become integer
 * keys, and each network is a path of bits from the root of an IPv4 or IPv6 tree, with its values
 * on the last node. A lookup follows the address's bits and compares the values of every node it
 * passes, so the lowest value wins and not the longest prefix.
 */
#include "address_trie.h"

#include <algorithm>
#include <cstring>

IpKey IpKey::of(const QHostAddress &address) {
    IpKey key;
    if (address.isNull())
        return key;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    key.valid = true;
    if (isV4) {
        key.v4 = true;
        key.bits = v4;
        return key;
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol) {
        key.valid = false;
        return key;
    }
    const Q_IPV6ADDR raw = address.toIPv6Address();
    for (int i = 0; i < 16; ++i)
        key.bits = (key.bits << 8) | raw[i];
    return key;
}

void AddressTrie::add(const QHostAddress &network, int prefix, uint32_t value) {
    const IpKey key = IpKey::of(network);
    if (!key.valid)
        return;
    // A prefix written as an IPv4-mapped IPv6 network counts on the IPv4 side.
    const bool mapped = key.v4 && network.protocol() == QAbstractSocket::IPv6Protocol;
    if (mapped)
        prefix = std::max(0, prefix - 96);
    const int width = key.v4 ? 32 : 128;
    insert(key.v4 ? _v4 : _v6, key.bits, width, std::clamp(prefix, 0, width), value);
    ++_count;
}

void AddressTrie::insert(Tree &tree, unsigned __int128 bits, int width, int prefix, uint32_t value) {
    int32_t node = 0;
    for (int i = 0; i < prefix; ++i) {
        const int bit = int((bits >> (width - 1 - i)) & 1);
        if (tree.nodes[size_t(node)].child[bit] < 0) {
            // Growing the vector can move the nodes, so they are addressed by index and no
            // reference is kept across this.
            tree.nodes.emplace_back();
            tree.nodes[size_t(node)].child[bit] = int32_t(tree.nodes.size() - 1);
        }
        node = tree.nodes[size_t(node)].child[bit];
    }
    Node &n = tree.nodes[size_t(node)];
    if (n.first == kNone) {
        n.first = value;
        return;
    }
    if (n.more < 0) {
        _more.emplace_back();
        n.more = int32_t(_more.size() - 1);
    }
    std::vector<uint32_t> &more = _more[size_t(n.more)];
    // `first` stays the lowest; the rest are kept sorted.
    if (value < n.first)
        std::swap(value, n.first);
    more.insert(std::upper_bound(more.begin(), more.end(), value), value);
}

uint32_t AddressTrie::walk(const Tree &tree, unsigned __int128 bits, int width, uint32_t from) const {
    uint32_t best = kNone;
    int32_t node = 0;
    for (int i = 0;; ++i) {
        const Node &n = tree.nodes[size_t(node)];
        if (n.first != kNone && n.first < best) {
            // With 3, 7 and 9 on the node and from 5, first is too low and the search in the
            // sorted rest finds 7.
            if (n.first >= from) {
                best = n.first;
            } else if (n.more >= 0) {
                const std::vector<uint32_t> &more = _more[size_t(n.more)];
                const auto it = std::lower_bound(more.begin(), more.end(), from);
                if (it != more.end() && *it < best)
                    best = *it;
            }
        }
        // Tested after the node's values, so a full-length prefix such as a /32 is still counted.
        if (i == width)
            break;
        const int bit = int((bits >> (width - 1 - i)) & 1);
        node = n.child[bit];
        if (node < 0)
            break;
    }
    return best;
}

// Passing the previous answer plus one as from steps through the matching values in rising order.
uint32_t AddressTrie::lowest(const IpKey &address, uint32_t from) const {
    if (!address.valid || _count == 0)
        return kNone;
    return address.v4 ? walk(_v4, address.bits, 32, from) : walk(_v6, address.bits, 128, from);
}
