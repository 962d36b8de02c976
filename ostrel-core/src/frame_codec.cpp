/*
 * Turns payloads into length-prefixed frames and cuts a received byte stream back into payloads.
 * Between calls, feed keeps either an unfinished frame in _buffer or the number of bytes still to
 * discard from an oversized one, so input may be split anywhere, even inside the length.
 */
#include "frame_codec.h"

#include <QtEndian>

QByteArray FrameCodec::encode(const QByteArray &payload) {
    if (payload.size() > maxPayload)
        return {};
    QByteArray out;
    out.resize(4);
    qToLittleEndian<quint32>(quint32(payload.size()), out.data());
    out.append(payload);
    return out;
}

bool FrameCodec::seal(QByteArray &frame) {
    if (frame.size() < 4 || frame.size() - 4 > maxPayload)
        return false;
    qToLittleEndian<quint32>(quint32(frame.size() - 4), frame.data());
    return true;
}

QList<FrameCodec::Item> FrameCodec::feed(const QByteArray &bytes) {
    QList<Item> items;
    QByteArrayView rest(bytes);
    if (_skipRemaining > 0) {
        const qint64 skip = qMin<qint64>(_skipRemaining, rest.size());
        _skipRemaining -= skip;
        rest = rest.sliced(skip);
    }
    if (rest.isEmpty())
        return items;
    _buffer.append(rest);
    qsizetype pos = 0;
    while (_buffer.size() - pos >= 4) {
        const quint32 length = qFromLittleEndian<quint32>(_buffer.constData() + pos);
        if (length > maxPayload) {
            items.append({{}, QStringLiteral("message of %1 bytes exceeds the limit of %2 bytes; dropped")
                                  .arg(length)
                                  .arg(maxPayload)});
            // With a length of 70 MiB and 1 MiB of it here, 69 MiB stay in _skipRemaining for
            // later calls. If the whole payload is here, parsing goes on with the frame behind it.
            const qint64 available = _buffer.size() - pos - 4;
            if (available >= qint64(length)) {
                pos += 4 + length;
                continue;
            }
            _skipRemaining = qint64(length) - available;
            pos = _buffer.size();
            break;
        }
        if (_buffer.size() - pos - 4 < qint64(length))
            break;
        items.append({_buffer.mid(pos + 4, length), {}});
        pos += 4 + length;
    }
    // Finished frames are removed together after the loop, so many small ones cost one shift of
    // the buffer.
    _buffer.remove(0, pos);
    return items;
}
