#include "control_message.h"

namespace {

// Parses with nesting bounded: values deeper than the limit are dropped and reported.
Json parseBounded(const QByteArray &bytes, bool &tooDeep, QString &error) {
    tooDeep = false;
    const auto keepShallow = [&tooDeep](int depth, Json::parse_event_t event, Json &) {
        // Containers report the depth of their parent; values inside them one more.
        const bool container = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (depth + (container ? 1 : 0) > ControlMessage::maxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd(), keepShallow);
    } catch (const Json::exception &e) {
        error = QString::fromUtf8(e.what());
        return Json(Json::value_t::discarded);
    }
}

} // namespace

bool ControlMessage::isValidUtf8(const QByteArray &bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        quint32 cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

ControlMessage::Decoded ControlMessage::decode(const QByteArray &payload) {
    Decoded out;
    const bool validText = isValidUtf8(payload);
    bool tooDeep = false;
    QString parseError;
    // Text that is not UTF-8 is read with replacement characters, only to find the id to answer.
    Json message = parseBounded(validText ? payload : QString::fromUtf8(payload).toUtf8(), tooDeep, parseError);
    if (message.is_object()) {
        const auto id = message.find("id");
        if (id != message.end())
            out.id = *id;
    }
    if (!validText) {
        out.error = QStringLiteral("the message is not valid UTF-8");
        out.answerOwed = true;
        return out;
    }
    if (message.is_discarded()) {
        out.error = QStringLiteral("malformed control message: %1").arg(parseError);
        return out;
    }
    if (tooDeep) {
        out.error = QStringLiteral("the message nests deeper than %1 levels").arg(maxDepth);
        out.answerOwed = true;
        return out;
    }
    if (!message.is_object()) {
        out.error = QStringLiteral("control message is not an object");
        return out;
    }
    out.message = std::move(message);
    return out;
}
