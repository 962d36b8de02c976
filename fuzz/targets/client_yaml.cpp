// The client's YAML writer (profile preview, final configuration): whatever value it is given,
// the text it writes must read back, through yaml-cpp, as the same texts in the same key order.
// The input is a JSON value; an input that is not JSON becomes a text and a key of its own bytes.
#include "common/yaml.h"

#include "../fuzz_support.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <string>

namespace {

// fromUtf8 replaces invalid sequences with U+FFFD, so such bytes don't survive the round trip: the
// single byte FF comes back as EF BF BD.
bool validUtf8(const std::string &text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Walks the value and the parsed node together and aborts at the first difference. yamlText serves
// only the failure message.
void expectSame(const Json &value, const YAML::Node &node, const std::string &yamlText) {
    switch (value.type()) {
    case Json::value_t::object:
        if (value.empty()) {
            FUZZ_CHECK(node.IsMap() && node.size() == 0, "%s", yamlText.c_str());
            return;
        }
        FUZZ_CHECK(node.IsMap() && node.size() == value.size(), "%s", yamlText.c_str());
        {
            // Members are paired by position, not looked up by key, so a changed order fails too.
            auto it = node.begin();
            for (const auto &[key, member] : value.items()) {
                FUZZ_CHECK(it->first.IsScalar(), "%s", yamlText.c_str());
                // The exact text is compared only for valid UTF-8. For other keys the member's
                // value is still checked.
                if (validUtf8(key))
                    FUZZ_CHECK(it->first.Scalar() == key, "key '%s' read back as '%s' from\n%s", key.c_str(),
                               it->first.Scalar().c_str(), yamlText.c_str());
                expectSame(member, it->second, yamlText);
                ++it;
            }
        }
        return;
    case Json::value_t::array:
        FUZZ_CHECK(node.IsSequence() && node.size() == value.size(), "%s", yamlText.c_str());
        for (size_t i = 0; i < value.size(); ++i)
            expectSame(value[i], node[i], yamlText);
        return;
    case Json::value_t::string: {
        const std::string &text = value.get_ref<const std::string &>();
        // yaml-cpp tags quoted and block scalars "!" and plain ones "?". A text such as "true"
        // must therefore be quoted, or it would read back as a boolean.
        FUZZ_CHECK(node.IsScalar() && node.Tag() == "!", "text not written as a quoted or block text:\n%s",
                   yamlText.c_str());
        if (validUtf8(text))
            FUZZ_CHECK(node.Scalar() == text, "text '%s' read back as '%s' from\n%s", text.c_str(), node.Scalar().c_str(),
                       yamlText.c_str());
        return;
    }
    case Json::value_t::boolean:
        FUZZ_CHECK(node.IsScalar() && node.Scalar() == (value.get<bool>() ? "true" : "false"), "%s", yamlText.c_str());
        return;
    case Json::value_t::number_integer:
        // Compared as decimal text, so no digit of a 64-bit number is lost through a double.
        FUZZ_CHECK(node.IsScalar() && node.Scalar() == std::to_string(value.get<std::int64_t>()), "%s", yamlText.c_str());
        return;
    case Json::value_t::number_unsigned:
        FUZZ_CHECK(node.IsScalar() && node.Scalar() == std::to_string(value.get<std::uint64_t>()), "%s", yamlText.c_str());
        return;
    case Json::value_t::number_float: {
        FUZZ_CHECK(node.IsScalar() && node.Tag() == "?", "%s", yamlText.c_str());
        const double d = value.get<double>();
        // NaN is unequal even to itself, so values that aren't finite are checked only for being
        // plain scalars.
        if (std::isfinite(d))
            FUZZ_CHECK(std::stod(node.Scalar()) == d, "number %s read back as %s", value.dump().c_str(),
                       node.Scalar().c_str());
        return;
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
        FUZZ_CHECK(node.IsNull() || node.IsScalar() || node.IsSequence(), "%s", yamlText.c_str());
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    // With exceptions turned off, a failed parse returns a discarded value, which the next test
    // turns into an object.
    Json value = Json::parse(input, nullptr, false);
    if (value.is_discarded()) {
        value = Json::object();
        value["text"] = input;
        // Puts the same bytes through the writer as a key and as a list element. If the input is
        // the bare word text, this replaces the member set above and leaves one key.
        value[input] = Json::array({input, 1});
    }
    const std::string text = yaml.encodeUtf8(value);
    YAML::Node node;
    try {
        node = YAML::Load(text);
    } catch (const YAML::Exception &e) {
        // FUZZ_CHECK aborts here, so the comparison below runs only on a node that was loaded.
        FUZZ_CHECK(false, "written YAML does not read back (%s):\n%s", e.what(), text.c_str());
    }
    expectSame(value, node, text);
    return 0;
}
