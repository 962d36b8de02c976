import QtQuick
import Ostrel.Widgets

// The number of a custom list beside its entry, shown as it is (-1 while not yet known).
Rectangle {
    id: badge
    property int count: -1
    implicitWidth: Math.max(44, label.implicitWidth + 16)
    implicitHeight: label.implicitHeight + 16
    radius: 16
    color: Theme.surfaceContainerHighest
    Text {
        id: label
        objectName: "countText"
        anchors.centerIn: parent
        text: String(badge.count)
        font: Theme.bodySmall
        color: Theme.onSurface
    }
}
