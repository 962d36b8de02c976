import QtQuick
import Ostrel.Widgets

// The domains the system proxy leaves alone, edited on the list page.
ConfigListInputItem {
    objectName: "bypassDomainItem"
    title: AppLocalizations.bypassDomain
    subtitle: AppLocalizations.bypassDomainDesc
    value: settings.bypassDomain
    onWrite: v => settings.setBypassDomain(v)
    NetworkSettings { id: settings }
}
