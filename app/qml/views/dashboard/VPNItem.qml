import QtQuick
import Ostrel.Widgets

// The VPN service on or off; its title is the same in every language.
ConfigToggleItem {
    objectName: "vpnItem"
    title: "VPN"
    subtitle: AppLocalizations.vpnEnableDesc
    value: settings.vpnEnable
    onWrite: v => settings.setVpnEnable(v)
    NetworkSettings { id: settings }
}
