#include "tray_service.h"

#include "channel/channel_names.h"
#include "host_log.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPixmap>

namespace {

QString stringOr(const ChannelMap &map, const QString &key, const QString &fallback = {}) {
    return map.value(key).asString().value_or(fallback);
}

bool boolOr(const ChannelMap &map, const QString &key, bool fallback) {
    return map.value(key).asBool().value_or(fallback);
}

// A list whose every element is a map; absent otherwise.
const ChannelValue::List *listOfMaps(const ChannelValue &value) {
    const ChannelValue::List *list = value.asList();
    if (!list)
        return nullptr;
    for (const ChannelValue &item : *list) {
        if (!item.asMap())
            return nullptr;
    }
    return list;
}

constexpr int defaultIconSize = 18;

} // namespace

TrayService::TrayService(ChannelEndpoint &endpoint, QObject *parent)
    : QObject(parent), _channel(endpoint, ChannelNames::tray) {
    _channel.setMethodCallHandler([this](const MethodCall &call, const MethodResult &result) {
        if (call.method == QLatin1String("show"))
            result.success(show(call.arguments));
        else if (call.method == QLatin1String("setTitle"))
            result.success(setTitle(call.arguments));
        else if (call.method == QLatin1String("hide")) {
            hide();
            result.success(true);
        } else if (call.method == QLatin1String("openMenu"))
            result.success(openMenu());
        else if (call.method == QLatin1String("isAvailable"))
            result.success(isAvailable());
        else
            result.notImplemented();
    });
}

TrayService::~TrayService() { _channel.setMethodCallHandler({}); }

QIcon TrayService::buildIcon(const ChannelMap &icon, QList<QSize> *sizes) {
    const qint64 size = icon.value(QStringLiteral("size")).asInt().value_or(defaultIconSize);
    QIcon image;
    const ChannelValue::List *reps = listOfMaps(icon.value(QStringLiteral("reps")));
    if (!reps || size <= 0)
        return image;
    for (const ChannelValue &rep : *reps) {
        const std::optional<QString> text = rep.asMap()->value(QStringLiteral("bytes")).asString();
        if (!text)
            continue;
        // The lenient decoding skips characters outside the base64 alphabet.
        const QByteArray bytes = QByteArray::fromBase64(text->toLatin1());
        QPixmap pixmap;
        if (bytes.isEmpty() || !pixmap.loadFromData(bytes) || pixmap.isNull())
            continue;
        // One representation per pixel density: the bitmap covers size x size points.
        pixmap.setDevicePixelRatio(qreal(pixmap.width()) / qreal(size));
        image.addPixmap(pixmap);
        if (sizes)
            sizes->append(pixmap.size());
    }
    return image;
}

bool TrayService::show(const ChannelValue &arguments) {
    const ChannelMap *map = arguments.asMap();
    if (!map)
        return false;
    if (!_item) {
        _item = std::make_unique<QSystemTrayIcon>();
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            hostLog(QStringLiteral("tray: no system tray yet; the item appears when one starts"));
        connect(_item.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                sendEvent(QStringLiteral("onIconActivated"));
            // With a context menu the tray opens it itself on a right press: asking the
            // application to open it as well would open it twice.
            else if (reason == QSystemTrayIcon::Context && !_item->contextMenu())
                sendEvent(QStringLiteral("onMenuRequested"));
        });
        _title.clear();
        _imageSizes.clear();
    }
    if (const ChannelMap *icon = map->value(QStringLiteral("icon")).asMap()) {
        QList<QSize> sizes;
        const QIcon image = buildIcon(*icon, &sizes);
        if (image.isNull()) {
            // The item stays as it was, with its earlier image, title and menu.
            _item->setVisible(!_item->icon().isNull());
            return false;
        }
        _item->setIcon(image);
        _imageSizes = sizes;
    }
    _toolTip = stringOr(*map, QStringLiteral("toolTip"));
    _title = stringOr(*map, QStringLiteral("title"));
    applyToolTip();
    if (const ChannelValue *menu = map->find(QStringLiteral("menu"))) {
        if (const ChannelValue::List *items = listOfMaps(*menu))
            installMenu(buildMenu(*items));
    }
    _item->setVisible(!_item->icon().isNull());
    return true;
}

bool TrayService::setTitle(const ChannelValue &arguments) {
    if (!_item)
        return false;
    const ChannelMap *map = arguments.asMap();
    _title = map ? stringOr(*map, QStringLiteral("title")) : QString();
    applyToolTip();
    return true;
}

void TrayService::installMenu(std::unique_ptr<QMenu> menu) {
    // The item's own context menu: on a StatusNotifier host it is exported over D-Bus and shown by
    // the host, on an X11 tray Qt opens it on a right press. The old one may still be open or
    // running its choice: it goes once control is back in the event loop.
    if (_item)
        _item->setContextMenu(menu.get());
    if (_menu) {
        _menu->hide();
        _menu.release()->deleteLater();
    }
    _menu = std::move(menu);
}

void TrayService::hide() {
    if (_item) {
        _item->setContextMenu(nullptr);
        _item->hide();
    }
    _item.reset();
    if (_menu)
        _menu.release()->deleteLater();
    _title.clear();
    _imageSizes.clear();
}

bool TrayService::openMenu() {
    if (!_item || !_menu)
        return false;
    // Under the item when the tray tells where it is, else at the pointer.
    const QRect geometry = _item->geometry();
    _menu->popup(geometry.isValid() ? geometry.bottomLeft() : QCursor::pos());
    return true;
}

bool TrayService::isAvailable() const {
    return _item && _item->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayService::applyToolTip() {
    if (!_item)
        return;
    if (_title.isEmpty())
        _item->setToolTip(_toolTip);
    else if (_toolTip.isEmpty())
        _item->setToolTip(_title);
    else
        _item->setToolTip(_toolTip + QLatin1Char('\n') + _title);
}

std::unique_ptr<QMenu> TrayService::buildMenu(const ChannelValue::List &items) {
    auto menu = std::make_unique<QMenu>();
    for (const ChannelValue &value : items) {
        const ChannelMap &item = *value.asMap();
        const QString type = stringOr(item, QStringLiteral("type"));
        if (type == QLatin1String("separator")) {
            menu->addSeparator();
            continue;
        }
        const QString label = stringOr(item, QStringLiteral("label"));
        const qint64 id = item.value(QStringLiteral("id")).asInt().value_or(0);
        const bool enabled = boolOr(item, QStringLiteral("enabled"), true);
        if (type == QLatin1String("submenu")) {
            const ChannelValue::List *children = listOfMaps(item.value(QStringLiteral("items")));
            std::unique_ptr<QMenu> submenu = buildMenu(children ? *children : ChannelValue::List{});
            submenu->setTitle(label);
            submenu->setEnabled(enabled);
            // The submenu entry only opens its submenu; the parent menu owns it from here on.
            QMenu *owned = submenu.release();
            owned->setParent(menu.get(), owned->windowFlags());
            menu->addMenu(owned);
            continue;
        }
        QAction *action = menu->addAction(label);
        action->setEnabled(enabled);
        const bool checkbox = type == QLatin1String("checkbox");
        const bool checked = checkbox && boolOr(item, QStringLiteral("checked"), false);
        if (checkbox) {
            action->setCheckable(true);
            action->setChecked(checked);
        }
        // Bound to this service: nothing is sent once it is gone. A click flips a checkable entry
        // on its own; the mark shows the application's state, so it is put back at once and only
        // a new menu from the application moves it (choosing the checked mode changes nothing).
        connect(action, &QAction::triggered, this, [this, id, action, checkbox, checked] {
            if (checkbox)
                action->setChecked(checked);
            sendEvent(QStringLiteral("onMenuItemSelected"), ChannelMap{{QStringLiteral("id"), id}});
        });
    }
    return menu;
}

void TrayService::sendEvent(const QString &method, const ChannelValue &arguments) {
    _channel.invokeMethod(method, arguments);
}
