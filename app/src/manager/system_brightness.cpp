/*
 * Combines two sources, the portal's stated preference and the lightness of the application
 * palette, into one light or dark answer. The portal's reply, its change signal and palette events
 * all end in setPortal, which compares the new answer with _last and emits changed only when they
 * differ. The palette counts only while _portal is empty.
 */
#include "manager/system_brightness.h"

#include "common/common_print.h"
#include "common/portal_settings.h"
#include "providers/actions/theme_action.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {
const QString colorScheme = QStringLiteral("color-scheme");

Brightness paletteBrightness() {
    // Without a QGuiApplication there is no desktop palette to judge, so the answer is light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Brightness::light;
    // Lightness runs from 0 to 255, so 127 still counts as dark and 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}
} // namespace

SystemBrightness::SystemBrightness(QDBusConnection bus, QObject *parent) : QObject(parent), _bus(std::move(bus)) {
    _last = current();
    setPlatformBrightnessReader([this] { return current(); });
}

SystemBrightness::~SystemBrightness() {
    // The registered reader captures this, so it has to go before the object does.
    setPlatformBrightnessReader({});
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

std::optional<Brightness> SystemBrightness::brightnessOfPortalValue(const QVariant &value) {
    const QVariant v = portal::unwrap(value);
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return Brightness::dark;
    if (scheme == 2)
        return Brightness::light;
    return std::nullopt;
}

Brightness SystemBrightness::current() const { return _portal.value_or(paletteBrightness()); }

QCoro::Task<> SystemBrightness::start() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    if (!_bus.isConnected())
        co_return;
    // Subscribing before the read means a change made while the read is under way still arrives.
    // The empty service name accepts the signal from whichever connection sends it.
    _bus.connect(QString(), portal::path, portal::settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(portal::service, portal::path, portal::settingsInterface, QStringLiteral("Read"));
    call << portal::appearance << colorScheme;
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(_bus.asyncCall(call, 2000));
    // The object may be destroyed while the reply is awaited; the pointer then turns null and no
    // member is touched.
    QPointer<SystemBrightness> self(this);
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    if (!self)
        co_return;
    const QDBusMessage reply = watcher->reply();
    // No portal or no such setting: the palette decides.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return;
    setPortal(brightnessOfPortalValue(reply.arguments().constFirst()));
}

void SystemBrightness::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value) {
    if (ns != portal::appearance || key != colorScheme)
        return;
    setPortal(brightnessOfPortalValue(value.variant()));
}

void SystemBrightness::setPortal(std::optional<Brightness> preference) {
    _portal = preference;
    const Brightness now = current();
    if (now == _last)
        return;
    _last = now;
    commonPrint().log(QStringLiteral("system brightness: ") + enumName(now));
    Q_EMIT changed();
}

bool SystemBrightness::eventFilter(QObject *watched, QEvent *event) {
    // Passing the unchanged preference only makes setPortal compare again with the new palette.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        setPortal(_portal);
    return false;
}
