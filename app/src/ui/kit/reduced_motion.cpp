/*
 * Asks the settings portal over D-Bus for up to two settings in turn and reduces the replies to
 * one optional yes or no. One-shot reads run through readBoth, and change signals go through the
 * same value parser, so both paths judge a value alike. The watcher subscribes first and then
 * starts a single asynchronous read; whichever delivers a usable value calls _apply. _portalOwn
 * links the two paths: once the portal's own setting has been seen, values of GNOME's switch are
 * dropped.
 */
#include "ui/kit/reduced_motion.h"

#include "common/async.h"
#include "common/portal_settings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");


// The arguments are taken by value because the coroutine can suspend and outlive the caller's
// temporaries. An error reply, a timeout included, and an empty one both end as none.
QCoro::Task<std::optional<bool>> readOne(QDBusConnection bus, QString ns, QString key, std::chrono::milliseconds timeout) {
    QDBusMessage call = QDBusMessage::createMethodCall(portal::service, portal::path, portal::settingsInterface, QStringLiteral("Read"));
    call << ns << key;
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, static_cast<int>(timeout.count())));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return reducedMotionOfPortalValue(ns, key, reply.arguments().constFirst());
}

// The portal's own setting where it has one, else GNOME's switch, and which of the two answered.
struct PortalReading {
    std::optional<bool> reduce;
    bool portalOwn = false;
};
QCoro::Task<PortalReading> readBoth(QDBusConnection bus, std::chrono::milliseconds timeout) {
    // This tests whether there is an answer, not what it is: a portal value of "no preference"
    // still wins over GNOME's switch. The reads run one after the other, so with a timeout of 2 s
    // the whole can take about 4 s.
    if (const std::optional<bool> own = co_await readOne(bus, portal::appearance, QStringLiteral("reduced-motion"), timeout))
        co_return PortalReading{own, true};
    co_return PortalReading{co_await readOne(bus, gnomeInterface, QStringLiteral("enable-animations"), timeout), false};
}
} // namespace

std::optional<bool> reducedMotionOfPortalValue(const QString &ns, const QString &key, const QVariant &value) {
    const QVariant v = portal::unwrap(value);
    if (ns == portal::appearance && key == QLatin1String("reduced-motion")) {
        bool ok = false;
        const uint reduce = v.toUInt(&ok);
        // toUInt also converts text such as "1", so the type is checked as well as the conversion.
        if (!ok || (v.userType() != QMetaType::UInt && v.userType() != QMetaType::Int))
            return std::nullopt;
        // Numbers other than 1 answer false rather than none, so they still keep readBoth from
        // falling back.
        return reduce == 1;
    }
    if (ns == gnomeInterface && key == QLatin1String("enable-animations")) {
        if (v.userType() != QMetaType::Bool)
            return std::nullopt;
        return !v.toBool();
    }
    return std::nullopt;
}

QCoro::Task<std::optional<bool>> readPortalReducedMotion(QDBusConnection bus, std::chrono::milliseconds timeout) {
    if (!bus.isConnected())
        co_return std::nullopt;
    const PortalReading reading = co_await readBoth(bus, timeout);
    co_return reading.reduce;
}

ReducedMotionWatcher::ReducedMotionWatcher(QDBusConnection bus, std::function<void(bool)> apply, QObject *parent)
    : QObject(parent), _bus(std::move(bus)), _apply(std::move(apply)) {
    if (!_bus.isConnected())
        return;
    // Subscribed before the read starts, so a change made while the read is pending is not missed.
    _bus.connect(portal::service, portal::path, portal::settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant)));
    detached(readOnce(), QStringLiteral("read reduced motion"));
}

// Clearing the shared flag makes a readOnce that is still suspended return without touching the
// destroyed object.
ReducedMotionWatcher::~ReducedMotionWatcher() {
    *_alive = false;
    if (_bus.isConnected())
        _bus.disconnect(portal::service, portal::path, portal::settingsInterface, QStringLiteral("SettingChanged"), this,
                        SLOT(settingChanged(QString, QString, QDBusVariant)));
}

QCoro::Task<> ReducedMotionWatcher::readOnce() {
    // The coroutine holds its own reference to the flag, since this may be gone when it resumes;
    // *alive must be tested before any member is used.
    const std::shared_ptr<bool> alive = _alive;
    const PortalReading reading = co_await readBoth(_bus, std::chrono::seconds(2));
    if (!*alive || !reading.reduce)
        co_return;
    // A signal may have arrived during the read. If it carried the portal's own setting, a GNOME
    // answer from the read must not overwrite it.
    if (reading.portalOwn)
        _portalOwn = true;
    else if (_portalOwn)
        co_return;
    _apply(*reading.reduce);
}

void ReducedMotionWatcher::settingChanged(const QString &ns, const QString &key, const QDBusVariant &value) {
    const std::optional<bool> reduce = reducedMotionOfPortalValue(ns, key, QVariant::fromValue(value));
    if (!reduce)
        return;
    if (ns == portal::appearance)
        _portalOwn = true;
    else if (_portalOwn)
        return;
    _apply(*reduce);
}
