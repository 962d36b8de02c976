#pragma once

// The desktop's accent colour, read from the XDG desktop portal's settings
// ("org.freedesktop.appearance", "accent-color": red, green and blue in 0..1).

#include <QDBusConnection>
#include <QRgb>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// The colour of the portal's value: a (ddd) structure, possibly wrapped in variants. A channel
// outside 0..1 is the portal's "no accent colour chosen"; any other shape is none as well.
std::optional<QRgb> accentColorOfPortalValue(const QVariant &value);

// Asks the portal on the bus. No bus, no portal or no such setting gives none quietly; any other
// failure is logged "Failed to get accent color: <error>" at warning level and gives none.
QCoro::Task<std::optional<QRgb>> readPortalAccentColor(QDBusConnection bus,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(2));
