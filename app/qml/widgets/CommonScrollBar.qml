import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The thin scroll bar of the application; extraPadding insets its track.
ScrollBar {
    id: bar
    property real extraTop: 0
    property real extraBottom: 0
    topPadding: 2 + extraTop
    bottomPadding: 2 + extraBottom
    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 48
        radius: 3
        color: Theme.withOpacity(Theme.onSurfaceVariant, bar.pressed ? 0.7 : 0.45)
        opacity: bar.active || bar.policy === ScrollBar.AlwaysOn ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.duration(200) } }
    }
}
