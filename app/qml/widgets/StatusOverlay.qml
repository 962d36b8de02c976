import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The column of status-message cards at the top right, above every page.
Item {
    id: overlay
    property real topOffset: 56
    readonly property alias manager: statusManager

    StatusManager {
        id: statusManager
        mobile: Theme.isMobile
    }

    Column {
        id: column
        objectName: "statusColumn"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: overlay.topOffset + 8
        anchors.rightMargin: 4
        spacing: 0
        Repeater {
            model: statusManager.entries
            StatusCard {
                required property var modelData
                entry: modelData
                manager: statusManager
                width: Math.min(500, overlay.width - 8)
            }
        }
    }
}
