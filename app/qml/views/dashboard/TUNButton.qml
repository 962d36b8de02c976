import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The TUN quick switch.
QuickSwitchCard {
    objectName: "tunButton"
    label: AppLocalizations.tun
    iconName: Theme.iconName(0xE5F7)
    on: settings.tunEnable
    onSwitchedTo: value => settings.setTunEnable(value)
    items: Component {
        Section {
            isFirst: true
            TUNItem { Layout.fillWidth: true }
            AutoSetSystemDnsItem { Layout.fillWidth: true }
            TunStackItem { Layout.fillWidth: true }
        }
    }
    NetworkSettings { id: settings }
}
