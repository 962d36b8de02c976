#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// Scrambling of stored secrets: "v1.<salt>.<data>", both parts base64url with padding.
// It keeps a password from being readable at a glance in the stored settings; it is not
// encryption, as nothing outside the program is needed to reverse it.

using ScrambleTable = std::array<std::uint8_t, 16>;

// The table built into the program, the default of the scramble-table setting.
const ScrambleTable &builtInScrambleTable();
// The table in use; the built-in one until a caller installs another.
ScrambleTable scrambleTable();
// Installs the table from the settings (usable from any thread).
void setScrambleTable(const ScrambleTable &table);

// "" for "", otherwise a new scrambled text with a fresh random salt.
QString obfuscateSecret(const QString &secret);
// The plain text of a stored value: "" for absent, empty or damaged scrambled text; text that is
// not in the scrambled form is returned unchanged (values stored in the clear stay readable).
QString deobfuscateSecret(const std::optional<QString> &stored);
