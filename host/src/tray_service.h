#pragma once

#include "channel/method_channel.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

class QMenu;

// The "tray" channel: one item in the desktop's system tray (QSystemTrayIcon) with the image,
// tooltip and menu the application sends as data. The menu is the item's context menu, so the
// tray itself opens it on a right press (a StatusNotifier host shows it from its D-Bus export);
// "openMenu" opens it on request. Left presses, right presses on an item without a menu and the
// choice of a menu entry go back to the application as calls without a reply. A system tray has
// no text beside the icon, so the title is shown in the tooltip, under the tooltip text.
class TrayService : public QObject {
    Q_OBJECT

public:
    explicit TrayService(ChannelEndpoint &endpoint, QObject *parent = nullptr);
    ~TrayService() override;

    // What the item shows now; for tests and the screenshot runner.
    QSystemTrayIcon *item() const { return _item.get(); }
    QMenu *menu() const { return _menu.get(); }
    QString title() const { return _title; }
    // Pixel sizes of the image's representations.
    QList<QSize> imageSizes() const { return _imageSizes; }

    // The image built from an icon map, or a null icon when no representation can be made.
    // Representations are scaled to size x size points, one per supplied pixel density.
    static QIcon buildIcon(const ChannelMap &icon, QList<QSize> *sizes = nullptr);

private:
    bool show(const ChannelValue &arguments);
    bool setTitle(const ChannelValue &arguments);
    void hide();
    bool openMenu();
    bool isAvailable() const;
    void installMenu(std::unique_ptr<QMenu> menu);
    void applyToolTip();
    std::unique_ptr<QMenu> buildMenu(const ChannelValue::List &items);
    void sendEvent(const QString &method, const ChannelValue &arguments = {});

    MethodChannel _channel;
    std::unique_ptr<QSystemTrayIcon> _item;
    std::unique_ptr<QMenu> _menu;
    QString _toolTip;
    QString _title;
    QList<QSize> _imageSizes;
};
