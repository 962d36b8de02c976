#pragma once

#include <QList>
#include <QString>

#include <optional>

// A locale as the interface handles it: a language code with optional script and country codes.
// Unlike QLocale it keeps the codes exactly as given, so "zh_" (an empty country) stays distinct from "zh".
struct Locale {
    QString languageCode;
    std::optional<QString> scriptCode;
    std::optional<QString> countryCode;

    // "zh_CN", "zh_Hans_CN", "en": the language, then each non-empty script and country code after "_".
    QString toString() const;

    bool operator==(const Locale &) const = default;
};

// The name under which a locale is loaded: the language alone when the country is set but empty,
// otherwise the text form.
QString localeNameOf(const Locale &locale);

// The stored locale setting as a locale: split at "_" into language, [script,] country; none for
// none or more than three parts. Parts are taken as they are (no case change, empty parts kept).
std::optional<Locale> getLocaleForString(const std::optional<QString> &text);

// Canonical form of a locale name: "en-us" gives "en_US"; names shorter than 5 characters or
// without a separator at the third or fourth character stay the same.
QString canonicalizeLocaleName(const QString &name);

// Language and region without a four-letter script: "zh_Hans_CN" and "zh-Hant-TW" give "zh_CN"
// and "zh_TW"; names shorter than 10 characters stay the same.
QString languageAndRegionOf(const QString &name);

// The language part, lower-cased: "en_GB" gives "en".
QString languageOf(const QString &name);

// The first of name, canonical form, language and region, and language that is among the names;
// none when no candidate is. Never fails, whatever the name holds.
std::optional<QString> resolveLocaleName(const QString &name, const QList<QString> &names);
