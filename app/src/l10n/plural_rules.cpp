/*
 * Classifies a count by its magnitude, with separate rules for Russian, a single category for
 * Japanese and Chinese, and the English rule for the rest.
 */
#include "l10n/plural_rules.h"

#include <cmath>

namespace {

PluralCategory russian(long long n) {
    const long long mod10 = n % 10;
    const long long mod100 = n % 100;
    // The last two digits settle the exceptions: 21 is "one" but 11 is "many"; 22 is "few" but 12
    // to 14 are "many".
    if (mod10 == 1 && mod100 != 11)
        return PluralCategory::one;
    if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14))
        return PluralCategory::few;
    return PluralCategory::many;
}

} // namespace

PluralCategory pluralCategory(const QString &language, double count) {
    const double magnitude = std::fabs(count);
    // NaN and infinity are not whole and become "other"; the bound keeps the later cast in range.
    const bool whole = std::isfinite(magnitude) && magnitude == std::floor(magnitude) && magnitude < 9.0e15;
    if (language == QLatin1String("ja") || language == QLatin1String("zh"))
        return PluralCategory::other;
    if (!whole)
        return PluralCategory::other;
    const auto n = static_cast<long long>(magnitude);
    if (language == QLatin1String("ru"))
        return russian(n);
    return n == 1 ? PluralCategory::one : PluralCategory::other;
}
