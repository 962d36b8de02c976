import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// A menu row, 48 high: its label in the label-large style with a state layer on hover and press, a
// check mark when checkable and checked, a chevron when it opens a sub-menu.
T.MenuItem {
    id: control

    readonly property color contentColor: control.enabled ? Theme.onSurface : Theme.withOpacity(Theme.onSurface, 0.38)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 12
    spacing: 12
    hoverEnabled: true
    font: Theme.labelLarge
    icon.width: 24
    icon.height: 24
    icon.color: control.enabled ? Theme.onSurfaceVariant : Theme.withOpacity(Theme.onSurface, 0.38)

    contentItem: PlainIconLabel {
        readonly property real arrowPadding: control.subMenu && control.arrow ? control.arrow.width + control.spacing : 0
        readonly property real indicatorPadding: control.checkable && control.indicator ? control.indicator.width + control.spacing : 0
        leftPadding: !control.mirrored ? indicatorPadding : arrowPadding
        rightPadding: control.mirrored ? indicatorPadding : arrowPadding
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        alignment: Qt.AlignLeft
        iconName: control.icon.name
        iconSource: control.icon.source
        iconWidth: control.icon.width
        iconHeight: control.icon.height
        iconColor: control.icon.color
        text: control.text
        font: control.font
        color: control.contentColor
    }

    indicator: Icon {
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        visible: control.checkable
        name: control.checked ? "check" : ""
        size: 24
        width: control.checkable ? 24 : 0
        color: control.contentColor
    }

    arrow: Icon {
        x: control.mirrored ? control.leftPadding : control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        visible: control.subMenu
        rotation: control.mirrored ? 180 : 0
        name: "chevron_right"
        size: 24
        color: control.contentColor
    }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 48
        color: control.contentColor
        opacity: !control.enabled ? 0 : control.down ? 0.1 : control.highlighted || control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0
    }
}
