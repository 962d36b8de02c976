/*
 * Computes, once per process, the CIDR blocks left when fixed private ranges are taken out of the
 * IPv4 and IPv6 spaces. build() hands each exclusion table to complement(), which walks the gaps
 * between the excluded blocks and has coverRange() cut each gap into aligned blocks. Both families
 * share the 128-bit arithmetic and differ only in the width passed and the text form at the end.
 */
#include "models/route_address.h"

#include <QHostAddress>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using U128 = unsigned __int128;

struct Block {
    U128 start;
    int prefix;
};

// The fewest aligned blocks covering [first, last] of a space `bits` wide.
void coverRange(U128 first, U128 last, int bits, std::vector<Block> &out) {
    while (true) {
        int size = 0; // log2 of the block size
        while (size < bits && size + 1 < 128) {
            const U128 length = U128(1) << (size + 1);
            if ((first & (length - 1)) != 0 || last - first < length - 1)
                break;
            ++size;
        }
        out.push_back({first, bits - size});
        const U128 end = first + (U128(1) << size) - 1;
        // Returning before the increment keeps `first` from wrapping to zero when the range ends
        // at the top of the 128-bit space.
        if (end >= last)
            return;
        first = end + 1;
    }
}

// Blocks covering the whole space except the excluded (start, prefix) blocks.
std::vector<Block> complement(std::vector<Block> excluded, int bits) {
    std::sort(excluded.begin(), excluded.end(), [](const Block &a, const Block &b) { return a.start < b.start; });
    const U128 max = bits == 128 ? ~U128(0) : (U128(1) << bits) - 1;
    std::vector<Block> out;
    U128 next = 0;
    bool done = false;
    for (const Block &b : excluded) {
        const U128 span = b.prefix == 0 ? max : (U128(1) << (bits - b.prefix)) - 1;
        if (b.start > next)
            coverRange(next, b.start - 1, bits, out);
        // Nothing is left after a block that reaches the top; in 128 bits `next` would wrap to
        // zero and the final coverRange() would cover everything.
        if (b.start + span == max) {
            done = true;
            break;
        }
        next = std::max(next, b.start + span + 1);
    }
    if (!done)
        coverRange(next, max, bits, out);
    return out;
}

QString ipv4Text(const Block &b) {
    return QHostAddress(static_cast<quint32>(b.start)).toString() + QLatin1Char('/') + QString::number(b.prefix);
}

QString ipv6Text(const Block &b) {
    Q_IPV6ADDR raw;
    for (int i = 0; i < 16; ++i)
        raw[i] = static_cast<quint8>(b.start >> (8 * (15 - i)));
    return QHostAddress(raw).toString() + QLatin1Char('/') + QString::number(b.prefix);
}

QStringList build() {
    auto v4 = [](quint32 a, quint32 b, quint32 c, quint32 d, int prefix) {
        return Block{U128((a << 24) | (b << 16) | (c << 8) | d), prefix};
    };
    const std::vector<Block> privateV4 = {
        v4(0, 0, 0, 0, 8),     v4(10, 0, 0, 0, 8),   v4(127, 0, 0, 0, 8),
        v4(169, 254, 0, 0, 16), v4(172, 16, 0, 0, 12), v4(192, 168, 0, 0, 16),
        v4(224, 0, 0, 0, 4),   v4(255, 255, 255, 255, 32),
    };
    auto v6 = [](quint16 head, int prefix) { return Block{U128(head) << 112, prefix}; };
    const std::vector<Block> privateV6 = {v6(0xfc00, 7), v6(0xfe80, 10), v6(0xff00, 8)};

    QStringList out;
    for (const Block &b : complement(privateV4, 32))
        out << ipv4Text(b);
    for (const Block &b : complement(privateV6, 128))
        out << ipv6Text(b);
    return out;
}

} // namespace

const QStringList &publicRouteAddresses() {
    static const QStringList list = build();
    return list;
}
