import QtQuick
import Ostrel.Widgets

// A glyph of the Material icon font, by its name.
Text {
    property string name
    property real size: 24
    text: name
    color: Theme.onSurfaceVariant
    font.family: Theme.iconFamily
    font.pixelSize: size
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
