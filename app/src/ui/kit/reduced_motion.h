#pragma once

// Whether the desktop asks for less motion, from the XDG desktop portal's settings: its own
// "org.freedesktop.appearance" "reduced-motion" (1: reduce) where the portal has it, else GNOME's
// animation switch "org.gnome.desktop.interface" "enable-animations" (false: reduce), which the
// portal passes on. The watcher reads it once and then follows the portal's SettingChanged signal.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// The answer of one setting's value (variants unwrapped); none when it is not one of the two
// settings or not of their type.
std::optional<bool> reducedMotionOfPortalValue(const QString &ns, const QString &key, const QVariant &value);

// Asks the portal on the bus: the portal's own setting first, then GNOME's. No bus, no portal or
// neither setting gives none quietly.
QCoro::Task<std::optional<bool>> readPortalReducedMotion(QDBusConnection bus,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(2));

class ReducedMotionWatcher : public QObject {
    Q_OBJECT

public:
    // apply is told the answer when it is first read and whenever the desktop changes it.
    ReducedMotionWatcher(QDBusConnection bus, std::function<void(bool)> apply, QObject *parent = nullptr);
    ~ReducedMotionWatcher() override;

private Q_SLOTS:
    void settingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    QCoro::Task<> readOnce();

    QDBusConnection _bus;
    std::function<void(bool)> _apply;
    // The portal has its own setting: GNOME's switch no longer counts.
    bool _portalOwn = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
