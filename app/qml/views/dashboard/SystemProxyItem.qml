import QtQuick
import Ostrel.Widgets

// Whether the operating system's proxy is set while the proxy runs.
ConfigToggleItem {
    objectName: "systemProxyItem"
    title: AppLocalizations.systemProxy
    subtitle: AppLocalizations.systemProxyDesc
    value: settings.systemProxy
    onWrite: v => settings.setSystemProxy(v)
    NetworkSettings { id: settings }
}
