import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The system-proxy quick switch.
QuickSwitchCard {
    objectName: "systemProxyButton"
    label: AppLocalizations.systemProxy
    iconName: Theme.iconName(0xE5A1)
    on: settings.systemProxy
    onSwitchedTo: value => settings.setSystemProxy(value)
    items: Component {
        Section {
            isFirst: true
            SystemProxyItem { Layout.fillWidth: true }
            BypassDomainItem { Layout.fillWidth: true }
        }
    }
    NetworkSettings { id: settings }
}
