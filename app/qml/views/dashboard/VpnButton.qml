import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The VPN quick switch (offered where the system has a VPN service).
QuickSwitchCard {
    objectName: "vpnButton"
    label: "VPN"
    iconName: Theme.iconName(0xE5F7)
    on: settings.vpnEnable
    onSwitchedTo: value => settings.setVpnEnable(value)
    items: Component {
        Section {
            isFirst: true
            VPNItem { Layout.fillWidth: true }
            VpnSystemProxyItem { Layout.fillWidth: true }
            TunStackItem { Layout.fillWidth: true }
        }
    }
    NetworkSettings { id: settings }
}
