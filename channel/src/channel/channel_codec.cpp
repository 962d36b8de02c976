/*
 * Writes a ChannelValue as tagged bytes and reads it back. Writing recurses and appends to one
 * growing buffer; reading moves a cursor over the caller's bytes and throws ChannelCodecError at
 * the first thing that does not fit. Both directions share the tag numbers and the size format, so
 * they have to change together. A whole message goes through encode and decode, while append and
 * read handle one value inside a larger envelope.
 */
#include "channel/channel_codec.h"

#include <QStringDecoder>
#include <QtEndian>
#include <cstring>

namespace {

enum Tag : quint8 { Null = 0, True = 1, False = 2, Int = 3, Double = 4, String = 5, List = 6, Map = 7 };

// Writes seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xac 0x02. The loop tests at its end so that zero still produces one byte.
void appendSize(QByteArray &out, quint64 size) {
    do {
        quint8 byte = size & 0x7f;
        size >>= 7;
        if (size)
            byte |= 0x80;
        out.append(char(byte));
    } while (size);
}

// The size counts UTF-8 bytes, not QChars, because the reader needs it to find the end of the
// text.
void appendText(QByteArray &out, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    appendSize(out, quint64(utf8.size()));
    out.append(utf8);
}

void appendFixed(QByteArray &out, quint64 bits) {
    char bytes[8];
    qToLittleEndian(bits, bytes);
    out.append(bytes, 8);
}

// Keeps a reference to the bytes, so they must outlive it. The starting offset must not be
// negative, since the bounds checks only look at the far end.
class Reader {
public:
    Reader(const QByteArray &data, qsizetype offset) : _data(data), _offset(offset) {}

    qsizetype offset() const { return _offset; }

    // The outermost value has depth 0 and each list or map adds one, so depth 256 is still read
    // and 257 throws before its tag is looked at.
    ChannelValue value(int depth) {
        if (depth > ChannelCodec::maxDepth)
            throw ChannelCodecError("value nested too deeply");
        switch (byte()) {
        case Null:
            return {};
        case True:
            return true;
        case False:
            return false;
        case Int:
            // The cast restores the sign: -1 travels as eight 0xff bytes.
            return qint64(fixed());
        case Double: {
            const quint64 bits = fixed();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case String:
            return text();
        case List: {
            const quint64 count = size();
            ChannelValue::List list;
            list.reserve(count);
            for (quint64 i = 0; i < count; ++i)
                list.push_back(value(depth + 1));
            return list;
        }
        case Map: {
            const quint64 count = size();
            ChannelMap map;
            for (quint64 i = 0; i < count; ++i) {
                const QString key = text();
                // Checked before inserting, because insert would silently overwrite the earlier
                // entry and the map would end up shorter than its count.
                if (map.contains(key))
                    throw ChannelCodecError("duplicate map key");
                map.insert(key, value(depth + 1));
            }
            return map;
        }
        default:
            throw ChannelCodecError("unknown value tag");
        }
    }

private:
    qsizetype remaining() const { return _data.size() - _offset; }

    quint8 byte() {
        if (remaining() < 1)
            throw ChannelCodecError("message truncated");
        return quint8(_data[_offset++]);
    }

    quint64 fixed() {
        if (remaining() < 8)
            throw ChannelCodecError("message truncated");
        // This overload accepts an unaligned address, which is needed because tags and texts put
        // numbers at arbitrary offsets.
        const quint64 bits = qFromLittleEndian<quint64>(_data.constData() + _offset);
        _offset += 8;
        return bits;
    }

    // A size or count; every counted item takes at least one byte, so a count beyond the bytes
    // left is malformed (and is refused before anything is reserved for it).
    quint64 size() {
        // Undoes appendSize: 0xac 0x02 gives 44 + (2 << 7) = 300. Longer spellings than necessary
        // are accepted, so 0x80 0x00 reads as 0.
        quint64 result = 0;
        for (int shift = 0;; shift += 7) {
            const quint8 b = byte();
            // Shift 63 is the tenth byte, where just one bit still fits into 64. The check below
            // refuses a further byte, which keeps the shift under 64.
            if (shift == 63 && (b & 0x7e))
                throw ChannelCodecError("size out of range");
            result |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80))
                break;
            if (shift >= 63)
                throw ChannelCodecError("size out of range");
        }
        // Compared as unsigned, so a huge size cannot turn negative. Afterwards the result fits a
        // qsizetype, which the casts in text() rely on.
        if (result > quint64(remaining()))
            throw ChannelCodecError("message truncated");
        return result;
    }

    QString text() {
        const quint64 length = size();
        // Strict: invalid UTF-8 is refused rather than replaced, and a leading BOM is kept as text.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        // decode() returns a lazy object and the conversion to QString does the work, so
        // hasError() has to be asked after this line.
        QString result = decoder.decode(QByteArrayView(_data.constData() + _offset, qsizetype(length)));
        if (decoder.hasError())
            throw ChannelCodecError("text is not valid UTF-8");
        _offset += qsizetype(length);
        return result;
    }

    const QByteArray &_data;
    qsizetype _offset;
};

} // namespace

namespace ChannelCodec {

// Adds to whatever the buffer already holds. Depth is not checked here: a value nested beyond
// maxDepth can be written, but reading it back throws.
void append(QByteArray &out, const ChannelValue &value) {
    switch (value.type()) {
    case ChannelValue::Type::Null:
        out.append(char(Null));
        break;
    case ChannelValue::Type::Bool:
        out.append(char(*value.asBool() ? True : False));
        break;
    case ChannelValue::Type::Int:
        out.append(char(Int));
        appendFixed(out, quint64(*value.asInt()));
        break;
    case ChannelValue::Type::Double: {
        const double d = *value.asDouble();
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        out.append(char(Double));
        appendFixed(out, bits);
        break;
    }
    case ChannelValue::Type::String:
        out.append(char(String));
        appendText(out, *value.asString());
        break;
    case ChannelValue::Type::List:
        out.append(char(List));
        appendSize(out, value.asList()->size());
        for (const auto &item : *value.asList())
            append(out, item);
        break;
    case ChannelValue::Type::Map:
        out.append(char(Map));
        appendSize(out, value.asMap()->size());
        for (const auto &[key, item] : *value.asMap()) {
            appendText(out, key);
            append(out, item);
        }
        break;
    }
}

QByteArray encode(const ChannelValue &value) {
    QByteArray out;
    append(out, value);
    return out;
}

ChannelValue read(const QByteArray &data, qsizetype &offset) {
    Reader reader(data, offset);
    ChannelValue value = reader.value(0);
    // Stored only after a complete value, so the caller's offset is unchanged when reading throws.
    offset = reader.offset();
    return value;
}

ChannelValue decode(const QByteArray &data) {
    qsizetype offset = 0;
    ChannelValue value = read(data, offset);
    if (offset != data.size())
        throw ChannelCodecError("trailing bytes after the value");
    return value;
}

} // namespace ChannelCodec
