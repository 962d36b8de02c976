/*
 * Turns YAML text into JSON by listening to yaml-cpp's parser events, without building a YAML tree
 * first. The parser drives a builder that keeps open lists and maps on a stack; a finished node
 * goes to the container on top of it, or becomes the root when the stack is empty. Scalars are
 * typed on arrival, while merge keys are resolved when their map closes. Running totals of nodes
 * and bytes are shared by these steps, so an anchored node's cost is known before an alias copies
 * it. Failures leave as ConfigError, and yaml-cpp's own exceptions are converted to it.
 */
#include "yaml_json.h"

#include "file_reader.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int maxDepth = 200;
// Every node produced, read directly or through aliases.
constexpr qint64 maxNodes = 4'000'000;
// What aliases may add on top of the text itself: a shared node is copied once per alias, so
// these bound billion-laughs, alias-as-key and merge bombs before the copy is made.
constexpr qint64 maxAliasNodes = 250'000;
constexpr qint64 maxAliasBytes = 16LL * 1024 * 1024;

// Empty input is refused, so a lone "+" or a bare "0x" is not taken for a number and ends up as
// text.
bool isDigits(std::string_view s, bool (*accept)(char)) {
    if (s.empty())
        return false;
    for (const char c : s) {
        if (!accept(c))
            return false;
    }
    return true;
}

bool decimalDigit(char c) { return c >= '0' && c <= '9'; }
bool hexDigit(char c) { return decimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool octalDigit(char c) { return c >= '0' && c <= '7'; }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looksFloat(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    // Digits are counted on both sides of the dot because either side may be missing, but not
    // both: "1." and ".5" pass, "." fails.
    size_t intDigits = 0, fracDigits = 0;
    while (i < s.size() && decimalDigit(s[i]))
        ++i, ++intDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && decimalDigit(s[i]))
            ++i, ++fracDigits;
    }
    if (intDigits == 0 && fracDigits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            ++i;
        size_t expDigits = 0;
        while (i < s.size() && decimalDigit(s[i]))
            ++i, ++expDigits;
        // An exponent mark needs digits after it, so "1e" and "1e+" stay text.
        if (expDigits == 0)
            return false;
    }
    return i == s.size();
}

// Locale-independent; nothing when the text is not a finite double in range.
std::optional<double> decimalDouble(std::string_view s) {
    // std::from_chars does not accept a leading plus, so it is dropped first.
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // A partial parse counts as failure too. The finite check is needed because from_chars also
    // reads words such as "inf" and "nan".
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// Prefers the signed type and uses the unsigned one just above its range: 9223372036854775807 is
// stored signed, 9223372036854775808 unsigned.
Json unsignedJson(quint64 u) {
    return u <= quint64(std::numeric_limits<qint64>::max()) ? Json(qint64(u)) : Json(u);
}

// A plain scalar typed by the YAML core schema; quoted and locally tagged scalars stay text.
Json typedScalar(const std::string &tag, const std::string &raw) {
    // yaml-cpp reports a quoted scalar with the tag "!" and a plain one with "?", which is how
    // "12" in quotes stays text while a bare 12 becomes a number.
    if (tag == "!" || tag == "tag:yaml.org,2002:str")
        return Json(raw);
    if (tag != "?" && !tag.empty() && tag.rfind("tag:yaml.org,2002:", 0) != 0)
        return Json(raw); // local tags carry text
    // Null and boolean words are recognised just for untagged scalars. One with another core
    // schema tag skips this block and goes straight to the number rules, so its tag does not force
    // a type.
    if (tag == "?" || tag.empty()) {
        if (raw.empty() || raw == "~" || raw == "null" || raw == "Null" || raw == "NULL")
            return Json(nullptr);
        if (raw == "true" || raw == "True" || raw == "TRUE")
            return Json(true);
        if (raw == "false" || raw == "False" || raw == "FALSE")
            return Json(false);
    }
    const std::string_view s(raw);
    const bool negative = !s.empty() && s[0] == '-';
    const std::string_view digits = !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
    // Decimal integers come first, and leading zeros do not mean octal: "010" gives 10.
    if (isDigits(digits, decimalDigit)) {
        quint64 u = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, 10);
        if (ec == std::errc() && end == digits.data() + digits.size()) {
            if (!negative)
                return unsignedJson(u);
            if (u <= quint64(std::numeric_limits<qint64>::max()))
                return Json(-qint64(u));
            // The lowest signed value needs its own case: its magnitude, 9223372036854775808, does
            // not fit in qint64, so it cannot be made by negating one.
            if (u == quint64(std::numeric_limits<qint64>::max()) + 1)
                return Json(std::numeric_limits<qint64>::min());
        }
        // Whole numbers beyond 64 bits fall back to a double, so 18446744073709551616 becomes
        // about 1.8e19 and loses exactness. When even a double cannot hold the value, the result
        // is an infinity of the same sign.
        const std::optional<double> d = decimalDouble(s);
        return Json(d ? *d : (negative ? -HUGE_VAL : HUGE_VAL));
    }
    // The prefix must come first and be lower case: "0x10" gives 16 and "0o17" gives 15, while
    // "-0x10" stays text. A value over 64 bits matches no later rule and stays text as well.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
        const bool hex = s[1] == 'x';
        const std::string_view body = s.substr(2);
        if (isDigits(body, hex ? hexDigit : octalDigit)) {
            quint64 u = 0;
            const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), u, hex ? 16 : 8);
            if (ec == std::errc() && end == body.data() + body.size())
                return unsignedJson(u);
        }
    }
    // The shape is checked before conversion, so words that from_chars would accept never reach
    // it. "1.5e3" gives 1500, while "1e400" has the right shape but no finite value and stays
    // text.
    if (looksFloat(s)) {
        if (const std::optional<double> d = decimalDouble(s))
            return Json(*d);
    }
    return Json(raw);
}

QString where(const YAML::Mark &mark) {
    if (mark.line < 0)
        return {};
    // yaml-cpp counts lines from zero, hence the added one. A negative line means the position is
    // unknown, and the prefix is then left out.
    return QStringLiteral("line %1: ").arg(mark.line + 1);
}

[[noreturn]] void tooLarge() { throw ConfigError(QStringLiteral("configuration is too large (alias expansion)")); }

// Size of a piece of the result. Bytes cover scalar text and the serialized text of container
// keys, not the memory the JSON takes.
struct Cost {
    qint64 nodes = 0;
    qint64 bytes = 0;
};

// One finished node: its JSON form, and for scalars the text a map key is read from.
struct Value {
    Json json;
    bool scalar = false;  // a scalar or null: keys take its raw text
    std::string raw;
    std::string tag;
    int height = 1;       // levels of nesting, 1 for a scalar
};

// Builds JSON straight from the parser's events. Containers are kept on an explicit stack; an
// anchored node is stored once with what it cost, and an alias pays that cost against the
// expansion budget before the stored node is copied in.
class Builder : public YAML::EventHandler {
public:
    std::optional<Value> root;

    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark &mark, YAML::anchor_t anchor) override {
        Value v;
        v.json = Json(nullptr);
        v.scalar = true;
        // Gives a null used as a map key the spelling "null".
        v.raw = "null";
        count(1, 0);
        finish(std::move(v), mark, anchor, _total);
    }

    void OnScalar(const YAML::Mark &mark, const std::string &tag, YAML::anchor_t anchor, const std::string &value) override {
        // Taken before counting, so that an anchored scalar's cost includes the scalar itself:
        // "abc" costs one node and three bytes.
        const Cost before = _total;
        count(1, qint64(value.size()));
        Value v;
        v.json = typedScalar(tag, value);
        v.scalar = true;
        v.raw = value;
        v.tag = tag;
        finish(std::move(v), mark, anchor, before);
    }

    void OnAlias(const YAML::Mark &mark, YAML::anchor_t anchor) override {
        const auto it = _anchors.find(anchor);
        // An anchor is registered when its container opens but marked complete when it closes, so
        // an alias inside its own anchor is caught here instead of copying a half-built value.
        if (it == _anchors.end() || !it->second.complete)
            throw ConfigError(where(mark) + QStringLiteral("an alias refers to the node that contains it"));
        const Anchored &stored = it->second;
        // The alias budget runs over the whole document, not per anchor. With an anchored list of
        // 999 plain numbers, 1000 nodes in all, 250 aliases reach the node limit exactly and the
        // next one is refused.
        _alias.nodes += stored.cost.nodes;
        _alias.bytes += stored.cost.bytes;
        if (_alias.nodes > maxAliasNodes || _alias.bytes > maxAliasBytes)
            tooLarge();
        // The copy also enters the general total. An enclosing anchor's cost then includes what
        // its inner aliases expanded to, so nested aliases are charged at their full size.
        count(stored.cost.nodes, stored.cost.bytes);
        // The copied value brings its own levels with it: with 198 containers open, a value of
        // height 2 fits and one of height 3 is refused.
        if (int(_stack.size()) + stored.value.height > maxDepth)
            throw ConfigError(where(mark) + QStringLiteral("nesting is too deep"));
        // A copy is delivered because later aliases may need the stored value again.
        deliver(Value(stored.value), mark);
    }

    void OnSequenceStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, anchor, false);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        open(mark, anchor, true);
    }
    void OnMapEnd() override { close(); }

private:
    struct Anchored {
        Value value;
        Cost cost;
        bool complete = false;
    };
    // A map pair waiting for its map to close. Merge pairs stay in the same list as ordinary ones,
    // so merged keys appear where the "<<" stood.
    struct Entry {
        std::string key;
        Json value;
        bool merge = false;
        YAML::Mark valueMark;
    };
    // A list or map still being read. For a map, haveKey tells whether the next delivered node is
    // a value or a key.
    struct Frame {
        bool map = false;
        YAML::Mark mark;
        YAML::anchor_t anchor = 0;
        // The running total just before this container was counted; its cost is the difference
        // when it closes.
        Cost start;
        int childHeight = 0;
        Json list = Json::array();
        std::vector<Entry> entries;
        // Keys written in the map itself, known in full by the time merges are applied. It serves
        // both to detect duplicates and to let these keys win over merged ones.
        std::unordered_set<std::string> explicitKeys;
        bool haveKey = false;
        std::string key;
        bool keyIsMerge = false;
    };

    void count(qint64 nodes, qint64 bytes) {
        _total.nodes += nodes;
        _total.bytes += bytes;
        if (_total.nodes > maxNodes)
            tooLarge();
    }

    void open(const YAML::Mark &mark, YAML::anchor_t anchor, bool map) {
        // Checked before the push, so the stack never holds more than maxDepth containers.
        if (int(_stack.size()) >= maxDepth)
            throw ConfigError(where(mark) + QStringLiteral("nesting is too deep"));
        Frame f;
        f.map = map;
        f.mark = mark;
        f.anchor = anchor;
        f.start = _total;
        count(1, 0);
        if (anchor)
            _anchors[anchor] = Anchored{};  // known but not finished: an alias to it now is a cycle
        _stack.push_back(std::move(f));
    }

    void close() {
        // The frame must leave the stack before finish is called, because deliver hands the value
        // to whatever is on top, which now has to be the parent.
        Frame f = std::move(_stack.back());
        _stack.pop_back();
        Value v;
        v.height = f.childHeight + 1;
        if (!f.map) {
            v.json = std::move(f.list);
        } else {
            v.json = Json::object();
            // Appends to the object's underlying container directly, which avoids a key search per
            // insertion. Nothing there rejects a repeated key, so the two key sets have to do it.
            auto &out = static_cast<Json::object_t::Container &>(v.json.get_ref<Json::object_t &>());
            out.reserve(f.entries.size());
            std::unordered_set<std::string> present;
            auto mergeFrom = [&](Json &source) {
                if (!source.is_object())
                    return;
                for (auto &[key, value] : static_cast<Json::object_t::Container &>(source.get_ref<Json::object_t &>())) {
                    // The map's own keys win wherever they stand, and among merged maps the first
                    // to supply a key wins. Merging {x: 2, y: 3} into a map that then sets x to 1
                    // gives y: 3 followed by x: 1.
                    if (f.explicitKeys.count(key) || !present.insert(key).second)
                        continue;
                    out.emplace_back(key, std::move(value));
                }
            };
            for (Entry &e : f.entries) {
                if (!e.merge) {
                    present.insert(e.key);
                    out.emplace_back(std::move(e.key), std::move(e.value));
                    continue;
                }
                if (e.value.is_array()) {
                    for (Json &m : e.value)
                        mergeFrom(m);
                } else if (e.value.is_object()) {
                    mergeFrom(e.value);
                } else {
                    throw ConfigError(where(e.valueMark) + QStringLiteral("'<<' needs a map to merge"));
                }
            }
        }
        finish(std::move(v), f.mark, f.anchor, f.start);
    }

    void finish(Value &&v, const YAML::Mark &mark, YAML::anchor_t anchor, const Cost &start) {
        if (anchor) {
            Anchored &stored = _anchors[anchor];
            // Copied before v is moved on to deliver, which would leave nothing to store.
            stored.value = v;
            stored.cost = {_total.nodes - start.nodes, _total.bytes - start.bytes};
            stored.complete = true;
        }
        deliver(std::move(v), mark);
    }

    void deliver(Value &&v, const YAML::Mark &mark) {
        if (_stack.empty()) {
            root = std::move(v);
            return;
        }
        Frame &f = _stack.back();
        f.childHeight = std::max(f.childHeight, v.height);
        if (!f.map) {
            f.list.push_back(std::move(v.json));
            return;
        }
        if (!f.haveKey) {
            // A container used as a key becomes compact JSON text, so the list [1, 2] gives the
            // key "[1,2]". The replace handler substitutes invalid UTF-8, on which dump would
            // otherwise throw.
            f.key = v.scalar ? v.raw : v.json.dump(-1, ' ', false, Json::error_handler_t::replace);
            // A quoted "<<" has the tag "!" and is an ordinary key.
            f.keyIsMerge = v.scalar && v.raw == "<<" && v.tag != "!";
            // Keys are compared by raw text, so a plain 1 and a quoted "1" collide. Merge keys are
            // exempt, and a map may hold several.
            if (!f.keyIsMerge && !f.explicitKeys.insert(f.key).second)
                throw ConfigError(where(mark) + QStringLiteral("duplicate key '%1'").arg(QString::fromStdString(f.key)));
            // The key's text is new output beyond the nodes already counted, so its bytes are
            // added: five for "[1,2]".
            if (!v.scalar)
                count(0, qint64(f.key.size()));
            f.haveKey = true;
            return;
        }
        f.haveKey = false;
        f.entries.push_back({std::move(f.key), std::move(v.json), f.keyIsMerge, mark});
    }

    std::vector<Frame> _stack;
    std::unordered_map<YAML::anchor_t, Anchored> _anchors;
    Cost _total;
    Cost _alias;
};

} // namespace

Json YamlJson::parse(const QByteArray &text) {
    std::istringstream stream(text.toStdString());
    Builder builder;
    try {
        YAML::Parser parser(stream);
        // Reads one document and leaves later ones unread. A ConfigError thrown by the builder
        // passes the handler below unchanged, as it is not a YAML::Exception.
        parser.HandleNextDocument(builder);
    } catch (const YAML::Exception &e) {
        QString message = QString::fromStdString(e.msg);
        if (e.mark.line >= 0)
            message = QStringLiteral("line %1, column %2: %3").arg(e.mark.line + 1).arg(e.mark.column + 1).arg(message);
        throw ConfigError(QStringLiteral("invalid YAML: %1").arg(message));
    }
    // No root means the text held no document, which gives null instead of an error.
    return builder.root ? std::move(builder.root->json) : Json(nullptr);
}

Json YamlJson::loadFile(const QString &path, qint64 maxBytes) {
    QByteArray content;
    QString error;
    if (!FileReader::readRegular(path, maxBytes, content, &error))
        throw ConfigError(error);
    return parse(content);
}
