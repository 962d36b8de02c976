import QtQuick
import Ostrel.Widgets

// The selection badge: a check on a round inverse-primary surface.
Rectangle {
    implicitWidth: 24
    implicitHeight: 24
    radius: width / 2
    color: Theme.inversePrimary
    Icon {
        anchors.centerIn: parent
        name: "check"
        size: 16
        color: Theme.onSurface
    }
}
