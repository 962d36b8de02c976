import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A popup menu of actions: items is a list of {label, iconName, danger, enabled}; picking one emits
// triggered(index) and closes the menu.
Menu {
    id: menu
    property var items: []
    signal triggered(int index)

    background: Rectangle {
        implicitWidth: 200
        color: Theme.surfaceContainer
        radius: Theme.radiusMenu
    }
    Repeater {
        model: menu.items
        MenuItem {
            id: item
            required property var modelData
            required property int index
            text: modelData.label
            enabled: modelData.enabled !== false
            contentItem: Row {
                spacing: 12
                Icon {
                    visible: (item.modelData.iconName || "").length > 0
                    name: item.modelData.iconName || ""
                    size: 20
                    color: item.modelData.danger ? Theme.error : Theme.onSurfaceVariant
                }
                Text {
                    text: item.text
                    textFormat: Text.PlainText
                    color: item.modelData.danger ? Theme.error : Theme.onSurface
                    font: Theme.labelLarge
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            onTriggered: menu.triggered(index)
        }
    }
}
