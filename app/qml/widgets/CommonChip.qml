import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// A keyword chip: the label and, when deletable, a close button that emits deleted(); with
// pressable set the chip itself emits tapped().
Rectangle {
    id: chip
    property string label
    property bool deletable: false
    property bool pressable: false
    signal tapped()
    signal deleted()

    readonly property real leftPad: 8
    readonly property real rightPad: deletable ? 6 : 8
    implicitWidth: leftPad + row.implicitWidth + rightPad
    implicitHeight: 3 + row.implicitHeight + 3
    radius: 8
    color: Theme.surfaceContainerHighest
    border.width: 1
    border.color: Theme.outlineVariant
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Theme.withOpacity(Theme.onSurfaceVariant, tap.pressed ? 0.1 : 0)
    }
    TapHandler {
        id: tap
        enabled: chip.pressable
        onTapped: chip.tapped()
    }
    RowLayout {
        id: row
        x: chip.leftPad
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, chip.width - chip.leftPad - chip.rightPad)
        spacing: 4
        Text {
            Layout.fillWidth: true
            text: chip.label
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            color: Theme.onSurfaceVariant
            font: Theme.labelMedium
        }
        Icon {
            objectName: "chipDelete"
            visible: chip.deletable
            name: "close"
            size: 14
            color: Theme.onSurfaceVariant
            TapHandler { onTapped: chip.deleted() }
        }
    }
}
