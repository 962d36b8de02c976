#include "common/yaml.h"

#include <charconv>
#include <cmath>
#include <string_view>

const Yaml yaml;

namespace {

constexpr std::string_view replacementChar = "\xEF\xBF\xBD"; // U+FFFD

// Decodes one UTF-8 sequence at text[i]; returns its length and sets cp, or 0 when the bytes are
// not valid UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
size_t decodeUtf8(std::string_view text, size_t i, char32_t &cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    size_t len;
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Characters that a YAML reader does not take literally: C1 controls (U+0085 is a line break),
// the line and paragraph separators, the byte-order mark and the two non-characters.
bool needsEscape(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE ||
           cp == 0xFFFF;
}

void appendHex(std::string &out, char prefix, char32_t cp, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(cp >> shift) & 0xF];
}

void appendQuoted(std::string &out, std::string_view text) {
    out += '"';
    size_t i = 0;
    size_t runStart = 0;
    const auto flush = [&] { out.append(text.substr(runStart, i - runStart)); };
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            char32_t cp = 0;
            const size_t len = decodeUtf8(text, i, cp);
            if (len != 0 && !needsEscape(cp)) {
                i += len;
                continue;
            }
            flush();
            if (len == 0) {
                out.append(replacementChar); // the text was not UTF-8; keep the output readable
                i += 1;
            } else {
                appendHex(out, cp <= 0xFF ? 'x' : 'u', cp, cp <= 0xFF ? 2 : 4);
                i += len;
            }
            runStart = i;
            continue;
        }
        flush();
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        default: appendHex(out, 'x', c, 2); break;
        }
        ++i;
        runStart = i;
    }
    flush();
    out += '"';
}

// A literal block reads back exactly only for texts of printable characters without tabs, whose
// lines are empty or hold more than blanks, whose first non-empty line does not start with a blank
// (it sets the indentation) and which end with at most one line break (clip or strip chomping).
bool fitsLiteralBlock(std::string_view text) {
    if (text.find('\n') == std::string_view::npos || text.ends_with("\n\n"))
        return false;
    bool seenContent = false;
    bool lineHasContent = false;
    bool lineHasBlank = false;
    bool lineStart = true;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            if (lineHasBlank && !lineHasContent)
                return false;
            lineHasBlank = lineHasContent = false;
            lineStart = true;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == ' ') {
            if (lineStart && !seenContent)
                return false;
            lineHasBlank = true;
        } else {
            lineHasContent = seenContent = true;
        }
        lineStart = false;
        if (c >= 0x80) {
            char32_t cp = 0;
            const size_t len = decodeUtf8(text, i, cp);
            if (len == 0 || needsEscape(cp))
                return false;
            i += len;
        } else {
            ++i;
        }
    }
    return seenContent && !(lineHasBlank && !lineHasContent);
}

void appendIndent(std::string &out, int indent) { out.append(static_cast<size_t>(indent), ' '); }

// Writes a text after "key:" or "-" (the caller has written the blank); block lines are indented
// by `contentIndent`. Ends the line.
void appendText(std::string &out, std::string_view text, int contentIndent) {
    if (!fitsLiteralBlock(text)) {
        appendQuoted(out, text);
        out += '\n';
        return;
    }
    const bool endsWithBreak = text.ends_with('\n');
    out += endsWithBreak ? "|\n" : "|-\n";
    if (endsWithBreak)
        text.remove_suffix(1);
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        if (!line.empty()) {
            appendIndent(out, contentIndent);
            out.append(line);
        }
        out += '\n';
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

bool isPlainKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '/' || c == '+';
}

// Plain keys: a letter or underscore first, then letters, digits and "_-./+", and nothing that a
// YAML 1.1 or 1.2 reader resolves to a boolean or null.
bool isPlainKey(std::string_view key) {
    if (key.empty())
        return false;
    const char first = key.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_'))
        return false;
    for (const char c : key)
        if (!isPlainKeyChar(c))
            return false;
    if (key.size() <= 5) {
        std::string lower(key);
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        for (const std::string_view reserved : {"y", "n", "yes", "no", "on", "off", "true", "false", "null"})
            if (lower == reserved)
                return false;
    }
    return true;
}

void appendKey(std::string &out, std::string_view key) {
    if (isPlainKey(key))
        out.append(key);
    else
        appendQuoted(out, key);
}

template <typename N>
void appendInteger(std::string &out, N value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendFloat(std::string &out, double value) {
    if (std::isnan(value)) {
        out += ".nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? ".inf" : "-.inf";
        return;
    }
    // The JSON writer's shortest exact form; a mantissa without a point gets ".0" so that YAML 1.1
    // readers also take "1e+20" as a number.
    std::string text = Json(value).dump();
    const size_t exponent = text.find_first_of("eE");
    if (exponent != std::string::npos && text.find('.') == std::string::npos)
        text.insert(exponent, ".0");
    out += text;
}

// Writes a scalar or an empty collection after "key:" or "-" (with its leading blank) and ends the line.
void appendScalar(std::string &out, const Json &value, int contentIndent) {
    out += ' ';
    switch (value.type()) {
    case Json::value_t::string:
        appendText(out, value.get_ref<const std::string &>(), contentIndent);
        return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: appendInteger(out, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: appendInteger(out, value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: appendFloat(out, value.get<double>()); break;
    case Json::value_t::object: out += "{}"; break;
    case Json::value_t::array: out += "[]"; break;
    case Json::value_t::binary: {
        // Byte strings have no place in a configuration; write their numbers as a flow list.
        out += '[';
        bool first = true;
        for (const auto byte : value.get_binary()) {
            if (!first)
                out += ", ";
            appendInteger(out, static_cast<unsigned>(byte));
            first = false;
        }
        out += ']';
        break;
    }
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; break;
    }
    out += '\n';
}

void appendList(std::string &out, const Json &list, int indent, bool firstInline);

// Map entries at column `indent`; the first one continues the current line when `firstInline`.
void appendMap(std::string &out, const Json &map, int indent, bool firstInline) {
    bool inlineEntry = firstInline;
    for (const auto &[key, value] : map.items()) {
        if (!inlineEntry)
            appendIndent(out, indent);
        inlineEntry = false;
        appendKey(out, key);
        out += ':';
        if (value.is_object() && !value.empty()) {
            out += '\n';
            appendMap(out, value, indent + 2, false);
        } else if (value.is_array() && !value.empty()) {
            out += '\n';
            appendList(out, value, indent + 2, false);
        } else {
            appendScalar(out, value, indent + 2);
        }
    }
}

// List items ("- ") at column `indent`; nested collections start on the item's own line.
void appendList(std::string &out, const Json &list, int indent, bool firstInline) {
    bool inlineEntry = firstInline;
    for (const auto &item : list) {
        if (!inlineEntry)
            appendIndent(out, indent);
        inlineEntry = false;
        out += '-';
        if (item.is_object() && !item.empty()) {
            out += ' ';
            appendMap(out, item, indent + 2, true);
        } else if (item.is_array() && !item.empty()) {
            out += ' ';
            appendList(out, item, indent + 2, true);
        } else {
            appendScalar(out, item, indent + 2);
        }
    }
}

} // namespace

std::string Yaml::encodeUtf8(const Json &value) const {
    std::string out;
    if (value.is_object() && !value.empty()) {
        appendMap(out, value, 0, false);
    } else if (value.is_array() && !value.empty()) {
        appendList(out, value, 0, false);
    } else {
        appendScalar(out, value, 2);
        out.erase(0, 1); // no blank before a document that is a single value
    }
    return out;
}

QString Yaml::encode(const Json &value) const {
    const std::string text = encodeUtf8(value);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
