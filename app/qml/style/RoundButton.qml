import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// A round icon button, 40 px across: standard (no container) unless ControlStyle.variant makes it
// filled, tonal or outlined; a highlighted one without a variant is filled.
T.RoundButton {
    id: control

    readonly property int variant: {
        const v = control.ControlStyle.variant
        if (v !== ControlStyle.Auto)
            return v
        return control.highlighted ? ControlStyle.Filled : ControlStyle.Text
    }
    readonly property color containerColor: {
        if (!control.enabled)
            return variant === ControlStyle.Filled || variant === ControlStyle.Tonal ? Theme.withOpacity(Theme.onSurface, 0.12) : "transparent"
        if (variant === ControlStyle.Filled)
            return control.checkable && !control.checked ? Theme.surfaceContainerHighest : Theme.primary
        if (variant === ControlStyle.Tonal)
            return control.checkable && !control.checked ? Theme.surfaceContainerHighest : Theme.secondaryContainer
        if (variant === ControlStyle.Outlined && control.checkable && control.checked)
            return Theme.inverseSurface
        return "transparent"
    }
    readonly property color contentColor: {
        if (!control.enabled)
            return Theme.withOpacity(Theme.onSurface, 0.38)
        if (control.icon.color.a > 0 && variant === ControlStyle.Text)
            return control.icon.color
        if (variant === ControlStyle.Filled)
            return control.checkable && !control.checked ? Theme.primary : Theme.onPrimary
        if (variant === ControlStyle.Tonal)
            return control.checkable && !control.checked ? Theme.onSurfaceVariant : Theme.onSecondaryContainer
        if (variant === ControlStyle.Outlined && control.checkable && control.checked)
            return Theme.onInverseSurface
        return control.checkable && control.checked ? Theme.primary : Theme.onSurfaceVariant
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 12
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
        implicitWidth: 40
        implicitHeight: 40
        radius: control.radius < 0 ? height / 2 : control.radius
        color: control.containerColor
        border.width: control.variant === ControlStyle.Outlined && !(control.checkable && control.checked) ? 1 : 0
        border.color: control.enabled ? Theme.outline : Theme.withOpacity(Theme.onSurface, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down || control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0
        }
    }
}
