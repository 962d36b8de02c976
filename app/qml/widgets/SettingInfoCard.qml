import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// A selectable setting tile with an icon and a label.
CommonCard {
    id: card
    property string label
    property string iconName
    contentPadding: 12
    RowLayout {
        width: parent.width
        spacing: 8
        Icon {
            visible: card.iconName.length > 0
            name: card.iconName
            size: 20
            color: card.foregroundColor
        }
        Text {
            Layout.fillWidth: true
            text: card.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: card.foregroundColor
            font: Theme.bodyMedium
        }
    }
}
