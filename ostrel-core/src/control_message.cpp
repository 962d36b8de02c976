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

// Reads the top-level "id" of a frame that is not valid JSON, so its sender still gets an answer:
// walks the members of the outer object, stepping over values it cannot read (NaN, numbers out
// of range, bad escapes) up to the next comma or brace outside strings and brackets. Null when
// the text is no object or has no readable id.
class IdScanner {
public:
    explicit IdScanner(const QByteArray &bytes) : _s(bytes.constData()), _end(bytes.constData() + bytes.size()) {}

    Json id() {
        Json found;
        skipSpace();
        if (!take('{'))
            return found;
        for (;;) {
            skipSpace();
            const char *keyStart = _s;
            if (!skipString())
                return found;
            const std::string key(keyStart, _s);
            skipSpace();
            if (!take(':'))
                return found;
            skipSpace();
            const char *valueStart = _s;
            skipValue();
            if (key == "\"id\"")
                found = readScalar(valueStart, _s);
            if (!take(','))
                return found;  // the closing brace, or text no member can follow
        }
    }

private:
    void skipSpace() {
        while (_s < _end && (*_s == ' ' || *_s == '\t' || *_s == '\n' || *_s == '\r'))
            ++_s;
    }
    bool take(char c) {
        if (_s < _end && *_s == c) {
            ++_s;
            return true;
        }
        return false;
    }
    // A string token, quotes included; false (nothing taken) when none starts here or it never ends.
    bool skipString() {
        if (_s >= _end || *_s != '"')
            return false;
        for (const char *p = _s + 1; p < _end; ++p) {
            if (*p == '\\') {
                if (++p == _end)
                    break;
            } else if (*p == '"') {
                _s = p + 1;
                return true;
            }
        }
        return false;
    }
    // Up to the comma or closing brace that ends the member, outside strings and brackets.
    void skipValue() {
        int depth = 0;
        while (_s < _end) {
            const char c = *_s;
            if (c == '"') {
                if (!skipString()) {
                    _s = _end;
                    return;
                }
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && depth > 0)
                --depth;
            else if (depth == 0 && (c == ',' || c == '}'))
                break;
            ++_s;
        }
    }
    // The value as a request id: a string or a number that reads as JSON, else null.
    static Json readScalar(const char *from, const char *to) {
        while (to > from && (to[-1] == ' ' || to[-1] == '\t' || to[-1] == '\n' || to[-1] == '\r'))
            --to;
        if (from == to || !(*from == '"' || *from == '-' || (*from >= '0' && *from <= '9')))
            return Json();
        try {
            return Json::parse(from, to);
        } catch (const Json::exception &) {
            return Json();
        }
    }

    const char *_s;
    const char *_end;
};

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
    const QByteArray readable = validText ? payload : QString::fromUtf8(payload).toUtf8();
    Json message = parseBounded(readable, tooDeep, parseError);
    if (message.is_object()) {
        const auto id = message.find("id");
        if (id != message.end())
            out.id = *id;
    }
    if (!validText) {
        out.error = QStringLiteral("the message is not valid UTF-8");
        // Neither UTF-8 nor JSON: the id is still answered where it can be read.
        if (message.is_discarded())
            out.id = IdScanner(readable).id();
        out.answerOwed = true;
        return out;
    }
    if (message.is_discarded()) {
        out.error = QStringLiteral("malformed control message: %1").arg(parseError);
        // A request whose id can still be read is answered, so its sender does not wait in vain.
        out.id = IdScanner(payload).id();
        out.answerOwed = !out.id.is_null();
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
