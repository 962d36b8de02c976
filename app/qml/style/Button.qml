import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The common button: a pill in sentence case. Its variant (ControlStyle.variant) is filled,
// tonal, outlined, text or elevated; without one a flat button is a text button, a highlighted one
// filled and any other one tonal. Below a compact filled-button scope (Scope.compactFilledButtons)
// it is 32 high with 8 px of padding and no room around its shape.
T.Button {
    id: control

    readonly property int variant: {
        const v = control.ControlStyle.variant
        if (v !== ControlStyle.Auto)
            return v
        return control.flat ? ControlStyle.Text : control.highlighted ? ControlStyle.Filled : ControlStyle.Tonal
    }
    readonly property bool compact: control.Scope.compactFilledButtons
    readonly property bool hasIcon: control.icon.name.length > 0 || String(control.icon.source).length > 0
    readonly property bool isText: variant === ControlStyle.Text
    readonly property bool toggled: control.checkable && control.checked
    readonly property bool isError: control.ControlStyle.error
    readonly property color containerColor: {
        if (!control.enabled)
            return isText || variant === ControlStyle.Outlined ? "transparent" : Theme.withOpacity(Theme.onSurface, 0.12)
        if (isError && variant === ControlStyle.Filled)
            return Theme.error
        if (isError && variant === ControlStyle.Tonal)
            return Theme.errorContainer
        switch (variant) {
        case ControlStyle.Filled:
            return control.checkable && !control.checked ? Theme.surfaceContainer : Theme.primary
        case ControlStyle.Tonal:
            return toggled ? Theme.secondary : Theme.secondaryContainer
        case ControlStyle.Outlined:
            return toggled ? Theme.inverseSurface : "transparent"
        case ControlStyle.Elevated:
            return Theme.surfaceContainerLow
        default:
            return "transparent"
        }
    }
    readonly property color contentColor: {
        if (!control.enabled)
            return Theme.withOpacity(Theme.onSurface, 0.38)
        if (isError)
            return variant === ControlStyle.Filled ? Theme.onError : variant === ControlStyle.Tonal ? Theme.onErrorContainer : Theme.error
        switch (variant) {
        case ControlStyle.Filled:
            return control.checkable && !control.checked ? Theme.onSurfaceVariant : Theme.onPrimary
        case ControlStyle.Tonal:
            return toggled ? Theme.onSecondary : Theme.onSecondaryContainer
        case ControlStyle.Outlined:
            return toggled ? Theme.onInverseSurface : Theme.primary
        default:
            return Theme.primary
        }
    }
    readonly property real stateOpacity: !control.enabled ? 0 : control.down ? 0.1 : control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    topInset: compact ? 0 : 4
    bottomInset: compact ? 0 : 4
    topPadding: compact ? 0 : 14
    bottomPadding: compact ? 0 : 14
    leftPadding: compact ? 8 : isText ? 12 : hasIcon ? 16 : 24
    rightPadding: compact ? 8 : isText ? (hasIcon ? 16 : 12) : 24
    spacing: 8
    hoverEnabled: true
    font: Theme.labelLarge

    icon.width: 18
    icon.height: 18
    icon.color: control.contentColor

    contentItem: PlainIconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        iconName: control.icon.name
        iconSource: control.icon.source
        iconWidth: control.icon.width
        iconHeight: control.icon.height
        iconColor: control.icon.color
        text: control.text
        font: control.font
        color: control.contentColor
    }

    background: Rectangle {
        implicitWidth: control.compact ? 48 : 64
        implicitHeight: control.compact ? 32 : 40
        radius: height / 2
        color: control.containerColor
        border.width: control.variant === ControlStyle.Outlined && !control.toggled ? 1 : 0
        border.color: control.enabled ? (control.visualFocus ? Theme.primary : Theme.outline)
                                      : Theme.withOpacity(Theme.onSurface, 0.12)
        // The elevated button's shadow: a darker edge below its shape.
        Rectangle {
            z: -1
            visible: control.variant === ControlStyle.Elevated && control.enabled
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: parent.radius
            color: Theme.withOpacity(Theme.shadow, control.hovered ? 0.24 : 0.16)
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: control.stateOpacity
        }
    }
}
