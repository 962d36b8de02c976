import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The round check box: the style's check box with a circular shape and its padded tap target.
CheckBox {
    ControlStyle.round: true
}
