import QtQuick
import Ostrel.Widgets

// A read-only tag in the colours of the chip.
Rectangle {
    id: chip
    property string label
    implicitWidth: text.implicitWidth + 8
    implicitHeight: text.implicitHeight + 4
    radius: 8
    color: Theme.surfaceContainerHighest
    border.width: 1
    border.color: Theme.outlineVariant
    Text {
        id: text
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, chip.width - 8)
        text: chip.label
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        color: Theme.onSurfaceVariant
        font: Theme.labelSmall
    }
}
