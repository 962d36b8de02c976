#pragma once

// Block-style YAML writer for configuration maps. Its output, read back by a YAML parser, gives
// the same values in the same key order: texts are always quoted (or written as literal blocks
// where those read back exactly), control characters are escaped, and keys are left plain only
// when they cannot be read as anything but the same text.

#include "common/json.h"

#include <QString>

#include <string>

class Yaml {
public:
    // The YAML text of a value, UTF-8 encoded, ending with a line break. Maps are written as
    // "key: value" lines and lists as "- item" lines, nested by two blanks; an empty map as "{}",
    // an empty list as "[]"; numbers, booleans and null in plain form.
    std::string encodeUtf8(const Json &value) const;
    QString encode(const Json &value) const;
};

// The process-wide encoder.
extern const Yaml yaml;
