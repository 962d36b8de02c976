#pragma once

#include <QString>

// Number formatting shown by the views.
namespace NumExt {

// One formatted amount: the number and the unit name (B, KB, MB, GB or TB, maybe after a blank).
struct TrafficShow {
    QString value;
    QString unit;
    bool operator==(const TrafficShow &) const = default;
};

// Bytes in the largest unit below 1024 (at most TB), one decimal without trailing zeros: 1536 -> "1.5" "KB".
TrafficShow traffic(double bytes);
// As traffic, but a whole number and the unit after one blank: 1536 -> "2" " KB".
TrafficShow shortTraffic(double bytes);
// One decimal, ties away from zero, trailing zeros and point removed: 2.25 -> "2.3", 1.0 -> "1".
QString fixed(double value);

// Spacing that follows half the text-scale deviation: n * (1 + (factor - 1) / 2).
double ap(double n, double textScaleFactor);
// As ap, but never enlarging.
double mAp(double n, double textScaleFactor);

} // namespace NumExt
