import QtQuick
import Ostrel.Widgets

// TUN on or off; the other TUN settings are kept.
ConfigToggleItem {
    objectName: "tunItem"
    title: AppLocalizations.tun
    subtitle: AppLocalizations.tunDesc
    value: settings.tunEnable
    onWrite: v => settings.setTunEnable(v)
    NetworkSettings { id: settings }
}
