#pragma once

// The tray client: the application's side of the host's "tray" channel. The tray is described as
// plain data (icon, tooltip, menu), encoded with stable ids, and sent only when it changed; every
// operation runs in one serial queue, so a title never overtakes the item's creation.

#include "common/serial_task_scheduler.h"
#include "common/stream.h"

#include <channel/method_channel.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

enum class TrayIconPosition { leading };

struct TrayIcon {
    // Resource path of the 1x image; the other densities lie in "<scale>x" folders beside it.
    QString asset;
    bool isTemplate = false;
    int size = 18;
    TrayIconPosition position = TrayIconPosition::leading;
};

// One menu entry: a separator, an action, a checkbox or a submenu.
struct TrayMenuItem {
    enum class Kind { separator, action, checkbox, submenu };
    Kind kind = Kind::separator;
    QString label;
    bool enabled = true;
    bool checked = false;
    std::function<void()> onTap;
    std::vector<TrayMenuItem> items;

    static TrayMenuItem separator() { return {}; }
    static TrayMenuItem action(QString label, std::function<void()> onTap, bool enabled = true);
    static TrayMenuItem checkbox(QString label, bool checked, std::function<void()> onTap = {}, bool enabled = true);
    static TrayMenuItem submenu(QString label, std::vector<TrayMenuItem> items, bool enabled = true);
};

struct TraySpec {
    TrayIcon icon;
    QString toolTip;
    std::vector<TrayMenuItem> menu;
};

enum class TrayEvent { iconActivated, menuRequested, menuItemSelected };

struct EncodedTray {
    QString toolTip;
    ChannelValue::List items;
    std::map<qint64, TrayMenuItem> callbacks;
    // JSON text of icon, tooltip and menu: equal for equal trays.
    QString signature;
};

namespace TrayCodec {
// Ids start at 1024 and are handed out in menu order, depth first, a submenu before its entries;
// the same menu shape therefore always gets the same ids.
EncodedTray encode(const TraySpec &spec);
// Resource path of one density of an asset: the asset itself for 1.0, else "<dir>/<scale>x/<file>".
QString variantPath(const QString &asset, double scale);
} // namespace TrayCodec

class Tray {
public:
    // Reads a resource; absent when it does not exist, throws for any other failure.
    using AssetReader = std::function<std::optional<QByteArray>(const QString &asset)>;

    Tray(ChannelEndpoint &endpoint, QString id, AssetReader readAsset);
    ~Tray();
    Tray(const Tray &) = delete;
    Tray &operator=(const Tray &) = delete;

    // The process-wide tray over the application's endpoint of the process messenger.
    static Tray &instance();
    // Application resources (":/<asset>").
    static std::optional<QByteArray> readResource(const QString &asset);

    QCoro::Task<> show(TraySpec spec);
    // The newest title wins: a queued step applies the value pending when it runs.
    QCoro::Task<> setTitle(QString title);
    QCoro::Task<> hide();
    QCoro::Task<> openMenu();
    // Whether a system tray shows the item now; false when the host cannot tell.
    QCoro::Task<bool> isAvailable();

    Stream<TrayEvent> events() const { return _events.stream(); }
    bool visible() const { return _visible; }
    const QString &title() const { return _title; }

private:
    QCoro::Task<> doShow(std::shared_ptr<const TraySpec> spec);
    QCoro::Task<> doSetTitle();
    QCoro::Task<> doHide();
    QCoro::Task<> doOpenMenu();
    void handleCall(const MethodCall &call);
    ChannelValue showArguments(const TraySpec &spec, const EncodedTray &encoded) const;
    static ChannelValue titleArguments(const QString &title);

    MethodChannel _channel;
    QString _id;
    AssetReader _readAsset;
    StreamController<TrayEvent> _events;
    std::map<qint64, TrayMenuItem> _callbacks;
    SerialTaskScheduler _queue;
    std::optional<QString> _lastSignature;
    QString _title;
    QString _pendingTitle;
    bool _visible = false;
};
