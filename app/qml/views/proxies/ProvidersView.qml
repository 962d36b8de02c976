pragma ComponentBehavior: Bound


import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The external resources of the running configuration: proxy providers, then rule providers
// (a section without providers is left out), and an action that updates them all.
Item {
    id: root
    implicitHeight: 480
    readonly property alias proxyProviders: proxyProviders
    readonly property alias ruleProviders: ruleProviders

    ProvidersModel { id: proxyProviders; providerType: "Proxy" }
    ProvidersModel { id: ruleProviders; providerType: "Rule" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            Text {
                Layout.fillWidth: true
                text: ProxiesTexts.providers
                textFormat: Text.PlainText
                font: Theme.titleLarge
                color: Theme.onSurface
                elide: Text.ElideRight
            }
            IconButton {
                objectName: "updateAll"
                iconName: Theme.iconName(58927)
                tip: ProxiesTexts.update
                onClicked: proxyProviders.updateAll()
            }
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: sections.implicitHeight + 16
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
}
