#pragma once

#include "channel/channel_value.h"

#include <QByteArray>
#include <stdexcept>

// A message that is not a well-formed encoding of a value.
class ChannelCodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The binary form of ChannelValue. Every value round-trips exactly: integers as 64 bits,
// doubles by their bits (NaN payloads and the sign of zero included), texts as UTF-8, and maps
// in their insertion order.
//
// Layout: one tag byte, then the payload.
//   0 null | 1 true | 2 false | 3 int: 8 bytes little-endian | 4 double: 8 bytes little-endian
//   5 text: size, UTF-8 bytes | 6 list: count, values | 7 map: count, (size, UTF-8 key, value)...
// Sizes and counts are unsigned LEB128.
namespace ChannelCodec {

QByteArray encode(const ChannelValue &value);
// Throws ChannelCodecError for truncated, malformed or trailing data.
ChannelValue decode(const QByteArray &data);

// Building blocks for the envelopes of the method and event channels: append one value, or read
// one value at `offset` and move past it.
void append(QByteArray &out, const ChannelValue &value);
ChannelValue read(const QByteArray &data, qsizetype &offset);

// Nesting deeper than this is refused when decoding, so a hostile message cannot exhaust the stack.
inline constexpr int maxDepth = 256;

} // namespace ChannelCodec
