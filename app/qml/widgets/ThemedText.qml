import QtQuick
import Ostrel.Widgets

// Text in a role of the type scale, in the on-surface colour; plain text unless asked otherwise.
Text {
    color: Theme.onSurface
    textFormat: Text.PlainText
    font: Theme.bodyMedium
}
