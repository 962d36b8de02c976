/*
 * Turns YAML text into Json so that tests can compare it with the value it was written from.
 * readYaml parses the text, yamlToJson walks the nodes recursively, and plainScalarToJson gives
 * unquoted scalars their type. Malformed YAML and duplicate keys throw.
 */
#pragma once

// Reads YAML back with yaml-cpp into Json, keeping what a reader of the configuration sees:
// quoted and block texts are texts, plain scalars resolve to null, booleans and numbers.

#include "common/json.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>

inline Json plainScalarToJson(const std::string &text) {
    static const std::regex integer(R"([-+]?[0-9]+)");
    static const std::regex number(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return nullptr;
    if (text == "true" || text == "True" || text == "TRUE")
        return true;
    if (text == "false" || text == "False" || text == "FALSE")
        return false;
    // Integers are tried first because the number pattern matches them too: 12 would otherwise
    // become the double 12.0.
    if (std::regex_match(text, integer)) {
        // Only negative numbers need the signed type; the unsigned one reaches
        // 18446744073709551615. Anything beyond either range throws std::out_of_range.
        if (text.front() == '-')
            return std::stoll(text);
        return std::stoull(text);
    }
    if (std::regex_match(text, number))
        return std::strtod(text.c_str(), nullptr);
    if (text == ".nan" || text == ".NaN")
        return std::nan("");
    if (text == ".inf" || text == "+.inf")
        return HUGE_VAL;
    if (text == "-.inf")
        return -HUGE_VAL;
    return text;
}

inline Json yamlToJson(const YAML::Node &node) {
    switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return nullptr;
    case YAML::NodeType::Scalar:
        // "!" marks a quoted or block scalar, "?" a plain one.
        return node.Tag() == "?" ? plainScalarToJson(node.Scalar()) : Json(node.Scalar());
    case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const auto &item : node)
            list.push_back(yamlToJson(item));
        return list;
    }
    case YAML::NodeType::Map: {
        Json map = Json::object();
        for (const auto &entry : node) {
            // Json keys are texts, so the key's type is dropped: 1 and "1" in one map count as
            // duplicates.
            const std::string key = entry.first.Scalar();
            if (map.contains(key))
                throw std::runtime_error("duplicate key " + key);
            map[key] = yamlToJson(entry.second);
        }
        return map;
    }
    }
    return nullptr;
}

inline Json readYaml(const std::string &text) { return yamlToJson(YAML::Load(text)); }
