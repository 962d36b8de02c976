import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// An icon button showing one glyph of the icon font, with its tooltip: standard unless
// ControlStyle.variant makes it filled, tonal or outlined. iconColor, when set, colours a standard
// button's glyph. Below a CommonMinIconButtonTheme it is compact: a 20 px glyph (scaled with the
// text), 4 px padding and no room around its 32 px circle. iconSize, when above 0, sets the
// glyph's size instead.
ToolButton {
    id: button
    property string iconName
    property string tip
    property color iconColor: "transparent"
    property real iconSize: 0
    readonly property bool compact: button.Scope.compactIconButtons
    readonly property int variant: button.ControlStyle.variant

    Accessible.name: tip
    contentItem: Icon {
        name: button.iconName
        size: button.iconSize > 0 ? button.iconSize : button.compact ? Theme.ap(20) : 24
        color: !button.enabled ? Theme.withOpacity(Theme.onSurface, 0.38)
               : button.variant === ControlStyle.Filled ? Theme.onPrimary
               : button.variant === ControlStyle.Tonal ? Theme.onSecondaryContainer
               : button.iconColor.a > 0 ? button.iconColor
               : button.checked ? Theme.primary : Theme.onSurfaceVariant
    }
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
}
