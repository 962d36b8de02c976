#pragma once

#include <QString>

enum class PluralCategory { zero, one, two, few, many, other };

// The CLDR plural category of a count in a language ("en", "ja", "ru", "zh"; anything else is
// treated like English). A count with a fractional part is "other" in every supported language.
PluralCategory pluralCategory(const QString &language, double count);
