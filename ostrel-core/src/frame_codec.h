#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Length-prefixed frames of the control socket: a 4-byte little-endian length, then the payload
// (one UTF-8 JSON object). Payloads above the limit are skipped as they arrive, never buffered.
class FrameCodec {
public:
    static constexpr qint64 maxPayload = 64LL * 1024 * 1024;

    struct Item {
        QByteArray payload; // valid when error is empty
        QString error;      // a dropped oversized frame
    };

    // Frames a payload; an empty result when the payload is over the limit.
    static QByteArray encode(const QByteArray &payload);
    // A frame written in place: four bytes kept at the front, the payload after them. Fills in the
    // length; false when the payload is over the limit.
    static bool seal(QByteArray &frame);

    // Feeds received bytes; answers every frame completed by them, in order.
    QList<Item> feed(const QByteArray &bytes);

private:
    QByteArray _buffer;
    qint64 _skipRemaining = 0;
};
