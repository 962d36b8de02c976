/*
 * Makes identifiers of two kinds: ordered 64-bit numbers, built from a clock and a counter that
 * one mutex guards, and texts drawn from Qt's global random generator. The texts keep no state
 * here, so nothing but chance keeps two of them apart.
 */
#include "common/snowflake.h"

#include "common/errors.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <chrono>

namespace {
qint64 systemMillis() { return QDateTime::currentMSecsSinceEpoch(); }
} // namespace

Snowflake::Snowflake(TimeSource now) : _now(now ? std::move(now) : TimeSource(systemMillis)) {}

qint64 Snowflake::id() {
    std::lock_guard lock(_mutex);
    qint64 now = _now();
    // _lastTimestamp is left as it is, so calls keep failing until the clock has caught up with
    // the last id's time.
    if (now < _lastTimestamp) {
        throw InvalidArgumentError(QStringLiteral("Clock moved backwards. Refusing to generate id for %1 milliseconds")
                                    .arg(_lastTimestamp - now));
    }
    if (now == _lastTimestamp) {
        // The mask lets 4096 ids share a millisecond: after 4095 the sequence wraps to 0, which
        // would repeat the first id unless the time moves on.
        _sequence = (_sequence + 1) & sequenceMask;
        if (_sequence == 0) {
            // The millisecond is used up: wait for the next one (well under a millisecond).
            while (now <= _lastTimestamp)
                now = _now();
        }
    } else {
        _sequence = 0;
    }
    _lastTimestamp = now;
    // The fields do not overlap, so OR joins them: 1 ms after epochMs with sequence 5 gives
    // 4194304 + 4096 + 5 = 4198405.
    return ((now - epochMs) << (sequenceBits + workerBits)) | (workerId << sequenceBits) | _sequence;
}

Snowflake &snowflake() {
    static Snowflake instance;
    return instance;
}

qint64 buildId(std::optional<qint64> id) { return id ? *id : snowflake().id(); }

QString uniqueId() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    QString text = QString::number(micros);
    auto *random = QRandomGenerator::global();
    for (int i = 0; i < 8; ++i)
        text += QChar(u'a' + random->bounded(26));
    return text;
}

QString uuidV4() {
    quint8 bytes[16];
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes), 4);
    // The high four bits hold the version and the top two bits of byte 8 the variant: 0xAB becomes
    // 0x4B here, and 0xFF becomes 0xBF below.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static constexpr char hex[] = "0123456789abcdef";
    QString text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += QLatin1Char('-');
        text += QLatin1Char(hex[bytes[i] >> 4]);
        text += QLatin1Char(hex[bytes[i] & 0x0F]);
    }
    return text;
}
