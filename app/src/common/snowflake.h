#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <mutex>
#include <optional>

// Time-ordered 64-bit ids: milliseconds since 2024-01-01T00:00:00Z from bit 22 up, the worker
// number 1 in bits 12-21 and a per-millisecond sequence in bits 0-11. Safe to call from any
// thread; ids from one generator strictly increase. Ids exceed 2^53: keep them in qint64 and
// pass them to QML and JavaScript as text, never through a double.
class Snowflake {
public:
    // Milliseconds since the Unix epoch.
    using TimeSource = std::function<qint64()>;

    static constexpr qint64 epochMs = 1704067200000; // 2024-01-01T00:00:00Z
    static constexpr qint64 workerId = 1;
    static constexpr int sequenceBits = 12;
    static constexpr int workerBits = 10;
    static constexpr qint64 sequenceMask = (qint64(1) << sequenceBits) - 1;

    explicit Snowflake(TimeSource now = {});

    // The next id. Throws InvalidArgumentError when the clock went back behind the last id's time.
    qint64 id();

    // The parts of an id, for checks and debugging.
    static qint64 timestampOf(qint64 id) { return (id >> (sequenceBits + workerBits)) + epochMs; }
    static qint64 workerOf(qint64 id) { return (id >> sequenceBits) & ((qint64(1) << workerBits) - 1); }
    static qint64 sequenceOf(qint64 id) { return id & sequenceMask; }

private:
    std::mutex _mutex;
    TimeSource _now;
    qint64 _lastTimestamp = -1;
    qint64 _sequence = 0;
};

// The process-wide generator.
Snowflake &snowflake();

// The given id, or a fresh one when absent (records read without an id).
qint64 buildId(std::optional<qint64> id);

// Microseconds since the Unix epoch followed by 8 random lower-case letters; for temporary file
// names and editor state keys. Not a secret.
QString uniqueId();

// A random version-4 UUID in lower-case 8-4-4-4-12 form; for status-message ids. Not a secret.
QString uuidV4();
