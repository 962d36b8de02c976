import QtQuick
import Ostrel.Widgets

// The VPN's system proxy; its subtitle says when proxy authentication keeps it from applying.
ConfigToggleItem {
    objectName: "vpnSystemProxyItem"
    title: AppLocalizations.systemProxy
    subtitle: settings.authenticationEnable ? AppLocalizations.authenticationSystemProxyDesc : AppLocalizations.systemProxyDesc
    value: settings.vpnSystemProxy
    onWrite: v => settings.setVpnSystemProxy(v)
    NetworkSettings { id: settings }
}
