import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A round check box with a padded tap target.
CheckBox {
    id: box
    padding: 8
    implicitWidth: leftPadding + 18 + rightPadding
    implicitHeight: topPadding + 18 + bottomPadding
    indicator: Rectangle {
        x: box.leftPadding
        y: (box.height - height) / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: width / 2
        color: box.checked ? Theme.primary : "transparent"
        border.width: box.checked ? 0 : 2
        border.color: box.enabled ? Theme.onSurfaceVariant : Theme.withOpacity(Theme.onSurface, 0.38)
        Icon {
            anchors.centerIn: parent
            visible: box.checked
            name: "check"
            size: 14
            color: Theme.onPrimary
        }
    }
    contentItem: Item { implicitWidth: 0 }
}
