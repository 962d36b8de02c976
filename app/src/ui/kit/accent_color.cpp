/*
 * Asks the desktop portal for its accent colour and turns the answer into an RGB value.
 * readPortalAccentColor sends the call, awaits the reply without blocking the event loop and
 * passes its first argument to accentColorOfPortalValue, which checks shape and range before
 * scaling. Failures end as an empty optional, and only unexpected error replies are logged.
 */
#include "ui/kit/accent_color.h"

#include "common/common_print.h"
#include "common/portal_settings.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <memory>

std::optional<QRgb> accentColorOfPortalValue(const QVariant &value) {
    const QVariant v = portal::unwrap(value);
    if (v.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument arg = v.value<QDBusArgument>();
    // The extraction below expects exactly three doubles in a structure, so any other signature is
    // turned away first.
    if (arg.currentSignature() != QLatin1String("(ddd)"))
        return std::nullopt;
    double channels[3] = {0, 0, 0};
    arg.beginStructure();
    arg >> channels[0] >> channels[1] >> channels[2];
    arg.endStructure();
    int bytes[3];
    for (int i = 0; i < 3; ++i) {
        // NaN slips through both range comparisons, so it needs the isfinite test. A channel of
        // 0.5 becomes lround(127.5) = 128.
        if (!std::isfinite(channels[i]) || channels[i] < 0 || channels[i] > 1)
            return std::nullopt;
        bytes[i] = static_cast<int>(std::lround(channels[i] * 255));
    }
    return qRgb(bytes[0], bytes[1], bytes[2]);
}

QCoro::Task<std::optional<QRgb>> readPortalAccentColor(QDBusConnection bus, std::chrono::milliseconds timeout) {
    if (!bus.isConnected())
        co_return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(portal::service, portal::path, portal::settingsInterface, QStringLiteral("Read"));
    call << portal::appearance << QStringLiteral("accent-color");
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, static_cast<int>(timeout.count())));
    // A call that has already finished is read at once, without waiting for the signal.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        // The desktop has no portal, or the portal has no such setting: nothing to report.
        const bool absent = name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                            name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                            name == QLatin1String("org.freedesktop.portal.Error.NotFound");
        // A timeout comes back as an error reply too and, not being one of the three names, is
        // logged.
        if (!absent)
            commonPrint().log(QStringLiteral("Failed to get accent color: %1: %2").arg(name, reply.errorMessage()),
                              LogLevel::warning);
        co_return std::nullopt;
    }
    if (reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return accentColorOfPortalValue(reply.arguments().constFirst());
}
