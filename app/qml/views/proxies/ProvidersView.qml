pragma ComponentBehavior: Bound


import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The external resources of the running configuration: proxy providers, then rule providers
// (a section without providers is left out), and an action that updates them all.
AdaptiveSheetScaffold {
    id: root
    title: ProxiesTexts.providers
    actions: [ViewRecords.iconButton(Theme.iconName(58927), () => proxyProviders.updateAll(), ProxiesTexts.update)]
    readonly property alias proxyProviders: proxyProviders
    readonly property alias ruleProviders: ruleProviders

    ProvidersModel { id: proxyProviders; providerType: "Proxy" }
    ProvidersModel { id: ruleProviders; providerType: "Rule" }

    Flickable {
        implicitHeight: sections.implicitHeight + 16
        contentHeight: sections.implicitHeight + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: CommonScrollBar {}
        Column {
            id: sections
            width: parent.width
            Repeater {
                model: [{ title: ProxiesTexts.proxies, model: proxyProviders },
                        { title: ProxiesTexts.rules, model: ruleProviders }]
                Column {
                    id: section
                    required property var modelData
                    visible: modelData.model.count > 0
                    width: sections.width
                    ListHeader {
                        width: parent.width
                        title: section.modelData.title
                    }
                    Repeater {
                        model: section.modelData.model
                        ProviderItem {
                            x: 16
                            width: section.width - 32
                            providers: section.modelData.model
                        }
                    }
                }
            }
        }
    }
}
