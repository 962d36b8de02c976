import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// A primary tab: its label in the title-small style, primary when chosen with a 3 px indicator
// (rounded on top) as wide as the label under it.
T.TabButton {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 12
    leftPadding: 16
    rightPadding: 16
    spacing: 6
    hoverEnabled: true
    font: Theme.titleSmall
    icon.width: 24
    icon.height: 24

    readonly property color contentColor: !control.enabled ? Theme.withOpacity(Theme.onSurface, 0.38)
                                          : control.checked ? Theme.primary : Theme.onSurfaceVariant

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

    background: Item {
        implicitHeight: 48
        Rectangle {
            anchors.fill: parent
            color: control.checked ? Theme.primary : Theme.onSurface
            opacity: !control.enabled ? 0 : control.down ? 0.1 : control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0
        }
        // Rounded on top only: the lower half of a 6 px pill is cut off.
        Item {
            objectName: "tabIndicator"
            visible: control.checked
            width: Math.max(24, control.implicitContentWidth)
            height: 3
            x: (parent.width - width) / 2
            y: parent.height - 3
            clip: true
            Rectangle {
                width: parent.width
                height: 6
                radius: 3
                color: Theme.primary
            }
        }
    }
}
