import QtQuick
import Ostrel.Widgets

// Whether the system DNS is set automatically while TUN runs.
ConfigToggleItem {
    objectName: "autoSetSystemDnsItem"
    title: AppLocalizations.autoSetSystemDns
    value: settings.autoSetSystemDns
    onWrite: v => settings.setAutoSetSystemDns(v)
    NetworkSettings { id: settings }
}
