pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// The column of status-message cards at the top right, above every page: newest on top, each card
// kept from its entry to the end of its exit by the manager's row model.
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
            model: statusManager.model
            StatusCard {
                anchors.right: parent ? parent.right : undefined
                manager: statusManager
                maxWidth: Math.min(500, overlay.width - 8)
            }
        }
    }
}
