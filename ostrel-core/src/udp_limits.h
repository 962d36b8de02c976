#pragma once

#include <cstddef>

// One turn of a UDP socket's reader: datagrams of up to 64 KiB, at most 64 of them before the
// worker's other sockets get their turn.
inline constexpr std::size_t kMaxDatagram = 65536;
inline constexpr int kDatagramRoundsPerTurn = 64;
