#pragma once

// The XDG desktop portal's settings interface, which the desktop's appearance choices (colour
// scheme, accent colour, reduced motion) are read from and followed through.

#include <QDBusVariant>
#include <QString>
#include <QVariant>

namespace portal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
inline const QString appearance = QStringLiteral("org.freedesktop.appearance");

// A setting's value as the portal sends it, taken out of the variants it is wrapped in (a few
// levels at most).
inline QVariant unwrap(QVariant value) {
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace portal
