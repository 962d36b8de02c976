#pragma once

// Small helpers shared by the fuzz targets.

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property the target checks beyond "does not crash": a failure stops the run with a message,
// which libFuzzer reports as a crash and saves the input.
#define FUZZ_CHECK(cond, ...)                                                                                \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond);            \
            std::fprintf(stderr, " " __VA_ARGS__);                                                           \
            std::fputc('\n', stderr);                                                                        \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

inline QByteArray fuzzBytes(const uint8_t *data, size_t size) {
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Splits an input at its first line break: a selector line and the rest.
struct FuzzSplit {
    QByteArray head;
    QByteArray body;
};
inline FuzzSplit fuzzSplitLine(const QByteArray &input) {
    const qsizetype nl = input.indexOf('\n');
    if (nl < 0)
        return {input, {}};
    return {input.left(nl), input.mid(nl + 1)};
}
