#pragma once

#include <QHostAddress>

#include <cstdint>
#include <vector>

// An IP address as the matchers compare it: IPv4 (also when written as an IPv4-mapped IPv6
// address) or IPv6, as one unsigned number.
struct IpKey {
    bool valid = false;
    bool v4 = false;
    unsigned __int128 bits = 0;  // IPv4 in the low 32 bits

    static IpKey of(const QHostAddress &address);
};

// Address prefixes with values (rule positions): a binary tree over the address bits, one for
// IPv4 and one for IPv6. A query walks the bits of one address once and answers the lowest value
// of every prefix that contains it.
class AddressTrie {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    void add(const QHostAddress &network, int prefix, uint32_t value);
    bool empty() const { return _count == 0; }
    // The lowest value >= from among the prefixes that contain the address; kNone when none.
    uint32_t lowest(const IpKey &address, uint32_t from = 0) const;

private:
    struct Node {
        int32_t child[2] = {-1, -1};
        uint32_t first = kNone;  // lowest value of prefixes ending here
        int32_t more = -1;       // further values of this node, sorted, in _more
    };
    struct Tree {
        std::vector<Node> nodes = std::vector<Node>(1);
    };
    void insert(Tree &tree, unsigned __int128 bits, int width, int prefix, uint32_t value);
    uint32_t walk(const Tree &tree, unsigned __int128 bits, int width, uint32_t from) const;

    Tree _v4;
    Tree _v6;
    std::vector<std::vector<uint32_t>> _more;
    size_t _count = 0;
};
