import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The linear progress indicator: a 4 px track in surface-container-highest with the primary
// indicator; indeterminate, two segments sweep across it (only while it is shown).
T.ProgressBar {
    id: control

    // 0 -> 1 over one sweep of the indeterminate indicator; it runs only while shown.
    property real sweep: 0
    NumberAnimation {
        target: control
        property: "sweep"
        running: control.indeterminate && control.visible && Theme.motionScale > 0
        from: 0
        to: 1
        duration: 1800
        loops: Animation.Infinite
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: Item {
        implicitWidth: 200
        implicitHeight: 4
        clip: true
        Rectangle {
            visible: !control.indeterminate
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Theme.primary
        }
        Item {
            anchors.fill: parent
            visible: control.indeterminate
            // The long segment leads, the short one follows, half a sweep behind.
            Rectangle {
                height: parent.height
                radius: 2
                color: Theme.primary
                x: (control.sweep * 1.6 - 0.4) * parent.width
                width: parent.width * 0.4
            }
            Rectangle {
                height: parent.height
                radius: 2
                color: Theme.primary
                x: ((control.sweep + 0.5) % 1 * 1.4 - 0.2) * parent.width
                width: parent.width * 0.2
            }
        }
    }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 4
        y: (control.height - height) / 2
        height: 4
        radius: 2
        color: Theme.surfaceContainerHighest
    }
}
