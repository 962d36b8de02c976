#pragma once

// The desktop's light or dark preference, live: the XDG desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting (read at start, then followed through the
// portal's SettingChanged signal) when the desktop states a preference, else the lightness of the
// application palette (followed through palette changes). Installs itself as the platform
// brightness reader while it lives.

#include "models/view_state.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

class SystemBrightness : public QObject {
    Q_OBJECT

public:
    explicit SystemBrightness(QDBusConnection bus, QObject *parent = nullptr);
    ~SystemBrightness() override;

    // Reads the portal's current preference and starts following it and the palette.
    QCoro::Task<> start();

    // The brightness the desktop asks for now.
    Brightness current() const;
    // The portal's preference: none while the portal gives none (or no portal answered).
    std::optional<Brightness> portalPreference() const { return _portal; }

    // The portal's value of "color-scheme" (a uint, possibly wrapped in variants): 1 dark,
    // 2 light, anything else no preference.
    static std::optional<Brightness> brightnessOfPortalValue(const QVariant &value);

Q_SIGNALS:
    // The brightness the desktop asks for changed.
    void changed();

public Q_SLOTS:
    // The portal's SettingChanged signal.
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setPortal(std::optional<Brightness> preference);

    QDBusConnection _bus;
    std::optional<Brightness> _portal;
    Brightness _last = Brightness::light;
};
