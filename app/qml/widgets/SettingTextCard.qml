import QtQuick
import Ostrel.Widgets

// A selectable setting tile holding one text (the button's text).
CommonCard {
    id: card
    contentPadding: 12
    Text {
        width: parent.width
        text: card.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: card.foregroundColor
        font: Theme.bodyMedium
    }
}
