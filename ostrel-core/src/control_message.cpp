#include "control_message.h"

#include <ostrel_native_codec.h>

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
    return ostrel::native::isValidUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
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
