import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// A removable keyword chip.
Rectangle {
    id: chip
    property string text
    signal removed()
    implicitHeight: 32
    implicitWidth: row.implicitWidth + 20
    radius: Theme.radiusChip
    color: Theme.secondaryContainer
    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            text: chip.text
            textFormat: Text.PlainText
            color: Theme.onSecondaryContainer
            font: Theme.labelLarge
        }
        Icon {
            name: "close"
            size: 18
            color: Theme.onSecondaryContainer
            TapHandler { onTapped: chip.removed() }
        }
    }
}
