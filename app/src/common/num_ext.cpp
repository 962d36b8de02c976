/*
 * Formats byte counts as a number and a unit, and derives spacing from the text scale. Both
 * traffic functions share scaled and differ only in how they write the number. Rounding comes
 * after the unit is chosen, so 1023.96 bytes show as "1024" "B".
 */
#include "common/num_ext.h"

#include "common/base_enums.h"

#include <algorithm>
#include <cmath>

namespace NumExt {

namespace {

QString unitName(int position) { return enumName(enumValues<TrafficUnit>().at(position)); }

// Fixed-point text of the exact binary value, ties away from zero; NaN and infinities spelled out.
QString fixedText(double value, int decimals) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(value, 'f', decimals);
}

std::pair<double, int> scaled(double bytes) {
    double value = bytes;
    int unit = 0;
    // 3145728 becomes 3072, then 3 with unit 2. The size bound keeps the index valid for unitName,
    // even for infinity; negative values and NaN stay at unit 0.
    while (value >= 1024 && unit < int(enumValues<TrafficUnit>().size()) - 1) {
        value /= 1024;
        ++unit;
    }
    return {value, unit};
}

} // namespace

TrafficShow traffic(double bytes) {
    const auto [value, unit] = scaled(bytes);
    return {fixed(value), unitName(unit)};
}

TrafficShow shortTraffic(double bytes) {
    const auto [value, unit] = scaled(bytes);
    return {fixedText(value, 0), QStringLiteral(" ") + unitName(unit)};
}

QString fixed(double value) {
    QString text = fixedText(value, 1);
    if (text.contains(u'.')) {
        // "10.0" becomes "10." and then "10": the point stops the loop before it reaches the zero
        // of the number itself.
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text;
}

double ap(double n, double textScaleFactor) { return n * (1 + (textScaleFactor - 1) * 0.5); }

// With n = 10, a factor of 1.4 gives 10 (ap gives 12) and 0.8 gives 9.
double mAp(double n, double textScaleFactor) { return n * std::min(1 + (textScaleFactor - 1) * 0.5, 1.0); }

} // namespace NumExt
