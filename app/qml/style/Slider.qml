import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The slider: a 4 px track, primary up to the 20 px handle and surface-container-highest after
// it, with a 40 px state layer around the handle.
T.Slider {
    id: control

    readonly property color activeColor: control.enabled ? Theme.primary : Theme.withOpacity(Theme.onSurface, 0.38)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitHandleWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitHandleHeight + topPadding + bottomPadding)
    padding: 10
    hoverEnabled: true

    handle: Item {
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding + (control.horizontal ? control.visualPosition * (control.availableWidth - width)
                                                     : (control.availableWidth - width) / 2)
        y: control.topPadding + (control.horizontal ? (control.availableHeight - height) / 2
                                                    : control.visualPosition * (control.availableHeight - height))
        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: Theme.primary
            opacity: !control.enabled ? 0 : control.pressed ? 0.1 : control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: control.activeColor
        }
    }

    background: Item {
        implicitWidth: control.horizontal ? 200 : 20
        implicitHeight: control.horizontal ? 20 : 200
        x: control.leftPadding + (control.horizontal ? 0 : (control.availableWidth - width) / 2)
        y: control.topPadding + (control.horizontal ? (control.availableHeight - height) / 2 : 0)
        width: control.horizontal ? control.availableWidth : 4
        height: control.horizontal ? 4 : control.availableHeight
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: control.enabled ? Theme.surfaceContainerHighest : Theme.withOpacity(Theme.onSurface, 0.12)
        }
        Rectangle {
            x: control.horizontal ? 0 : 0
            y: control.horizontal ? 0 : control.visualPosition * parent.height
            width: control.horizontal ? control.position * parent.width : parent.width
            height: control.horizontal ? parent.height : (1 - control.visualPosition) * parent.height
            radius: 2
            color: control.activeColor
        }
    }
}
