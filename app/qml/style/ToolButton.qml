import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The icon button: a 40 px circle (a pill with a text) with its state layer, standard (no
// container) unless ControlStyle.variant makes it filled, tonal or outlined. icon.color, when set,
// colours a standard button's content. Below a compact icon-button scope
// (Scope.compactIconButtons) it has no room around its shape.
T.ToolButton {
    id: control

    readonly property int variant: control.ControlStyle.variant
    readonly property bool compact: control.Scope.compactIconButtons
    readonly property color containerColor: {
        if (!control.enabled)
            return variant === ControlStyle.Filled || variant === ControlStyle.Tonal ? Theme.withOpacity(Theme.onSurface, 0.12) : "transparent"
        if (variant === ControlStyle.Filled)
            return Theme.primary
        if (variant === ControlStyle.Tonal)
            return Theme.secondaryContainer
        return "transparent"
    }
    readonly property color contentColor: {
        if (!control.enabled)
            return Theme.withOpacity(Theme.onSurface, 0.38)
        if (variant === ControlStyle.Filled)
            return Theme.onPrimary
        if (variant === ControlStyle.Tonal)
            return Theme.onSecondaryContainer
        if (control.icon.color.a > 0)
            return control.icon.color
        return control.checked ? Theme.primary : Theme.onSurfaceVariant
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    topInset: compact ? 0 : 4
    bottomInset: compact ? 0 : 4
    leftInset: compact ? 0 : 4
    rightInset: compact ? 0 : 4
    padding: compact ? 4 : 12
    spacing: 8
    hoverEnabled: true
    font: Theme.labelLarge
    icon.width: 24
    icon.height: 24

    contentItem: PlainIconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        iconName: control.icon.name
        iconSource: control.icon.source
        iconWidth: control.icon.width
        iconHeight: control.icon.height
        iconColor: control.contentColor
        text: control.text
        font: control.font
        color: control.contentColor
    }

    background: Rectangle {
        implicitWidth: control.compact ? 32 : 40
        implicitHeight: control.compact ? 32 : 40
        radius: height / 2
        color: control.containerColor
        border.width: control.variant === ControlStyle.Outlined ? 1 : 0
        border.color: control.enabled ? Theme.outline : Theme.withOpacity(Theme.onSurface, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down || control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0
        }
    }
}
