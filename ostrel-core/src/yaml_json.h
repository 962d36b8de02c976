#pragma once

#include "json_util.h"

#include <QString>
#include <stdexcept>

// Failure to read a configuration text, with a message fit for the user.
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Reads YAML into ordered JSON. Map key order is kept; a quoted scalar stays text, a plain one is
// typed by the YAML core schema (null, true/false, integers, floats); "<<" merge keys are applied;
// duplicate keys are errors. Aliases are paid for before they are copied: what they add is
// bounded in nodes and in bytes, so a small text cannot expand into a large value. The work is
// linear in the size of the result (maps of many keys included). Plain functions over bytes:
// safe on any thread.
namespace YamlJson {
Json parse(const QByteArray &text);
// Reads a file of at most maxBytes; the error names the file's problem, not its content.
Json loadFile(const QString &path, qint64 maxBytes = 64LL * 1024 * 1024);
} // namespace YamlJson
