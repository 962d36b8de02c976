/*
 * Splits and rewrites locale names purely as text, without checking that a language or country
 * exists. resolveLocaleName chains the helpers, trying less and less specific spellings against a
 * list of names. A helper hands back a name it cannot split, at most lower-cased, so the chain
 * needs no error path.
 */
#include "l10n/locale.h"

#include <QStringList>

namespace {

bool isSeparator(QChar c) {
    return c == QLatin1Char('-') || c == QLatin1Char('_');
}

// Position of the separator after a two- or three-letter language code, or -1.
qsizetype separatorIndex(const QString &name) {
    // "zh-Hans" gives 2, "fil_PH" gives 3 and "en" gives -1; the size tests keep the index inside
    // the string.
    if (name.size() >= 3 && isSeparator(name[2]))
        return 2;
    if (name.size() >= 4 && isSeparator(name[3]))
        return 3;
    return -1;
}

// Longer tails keep their case so that a script is not upper-cased: "us" becomes "US", "Hans"
// stays.
QString upperShortRegion(const QString &region) {
    return region.size() <= 3 ? region.toUpper() : region;
}

} // namespace

QString Locale::toString() const {
    QString out = languageCode;
    if (scriptCode && !scriptCode->isEmpty())
        out += QLatin1Char('_') + *scriptCode;
    if (countryCode && !countryCode->isEmpty())
        out += QLatin1Char('_') + *countryCode;
    return out;
}

QString localeNameOf(const Locale &locale) {
    // This drops the script as well: "zh" with script "Hans" and an empty country gives "zh",
    // where toString() would give "zh_Hans".
    if (locale.countryCode && locale.countryCode->isEmpty())
        return locale.languageCode;
    return locale.toString();
}

std::optional<Locale> getLocaleForString(const std::optional<QString> &text) {
    if (!text)
        return std::nullopt;
    // Empty parts count, so "zh_" has two parts and an empty country, and an empty text has one
    // part and an empty language code.
    const QStringList parts = text->split(QLatin1Char('_'));
    switch (parts.size()) {
    case 1:
        return Locale{parts[0], std::nullopt, std::nullopt};
    case 2:
        return Locale{parts[0], std::nullopt, parts[1]};
    case 3:
        return Locale{parts[0], parts[1], parts[2]};
    default:
        return std::nullopt;
    }
}

QString canonicalizeLocaleName(const QString &name) {
    if (name.size() < 5)
        return name;
    const qsizetype sep = separatorIndex(name);
    if (sep < 0)
        return name;
    // Only the first separator is normalized: "zh-Hans-CN" becomes "zh_Hans-CN".
    return name.left(sep) + QLatin1Char('_') + upperShortRegion(name.mid(sep + 1));
}

QString languageAndRegionOf(const QString &name) {
    if (name.size() < 10)
        return name;
    const qsizetype sep = separatorIndex(name);
    if (sep < 0)
        return name;
    QString region = name.mid(sep + 1);
    // In "Hans-CN" the separator at index 4 marks a four-letter script, and skipping five
    // characters leaves "CN".
    if (region.size() >= 5 && isSeparator(region[4]))
        region = region.mid(5);
    return name.left(sep) + QLatin1Char('_') + upperShortRegion(region);
}

QString languageOf(const QString &name) {
    const qsizetype sep = separatorIndex(name);
    if (sep < 0)
        return name.size() < 4 ? name.toLower() : name;
    return name.left(sep).toLower();
}

std::optional<QString> resolveLocaleName(const QString &name, const QList<QString> &names) {
    // Order decides the match. With "zh_CN" among the names, "zh_Hans_CN" matches at the third
    // candidate; "zh_TW" only shortens to "zh", which does not match "zh_CN".
    for (const QString &candidate :
         {name, canonicalizeLocaleName(name), languageAndRegionOf(name), languageOf(name)}) {
        if (names.contains(candidate))
            return candidate;
    }
    return std::nullopt;
}
