import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The switch: a 52 x 32 track; off, an outlined track with a small handle in the outline colour;
// on, a primary track with a large handle; pressed, the handle grows to 28. Plain shapes only, so
// the software renderer draws it as the GPU does.
T.Switch {
    id: control

    readonly property real handleSize: control.down ? 28 : control.checked ? 24 : 16
    readonly property color trackColor: {
        if (!control.enabled)
            return control.checked ? Theme.withOpacity(Theme.onSurface, 0.12) : Theme.withOpacity(Theme.surfaceContainerHighest, 0.12)
        return control.checked ? Theme.primary : Theme.surfaceContainerHighest
    }
    readonly property color handleColor: {
        if (!control.enabled)
            return control.checked ? Theme.surface : Theme.withOpacity(Theme.onSurface, 0.38)
        if (control.checked)
            return control.hovered || control.down ? Theme.primaryContainer : Theme.onPrimary
        return control.hovered || control.down ? Theme.onSurfaceVariant : Theme.outline
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 4
    spacing: 12
    hoverEnabled: true
    font: Theme.bodyLarge

    indicator: Item {
        objectName: "switchTrack"
        implicitWidth: 52
        implicitHeight: 32
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: control.trackColor
            border.width: control.checked ? 0 : 2
            border.color: control.enabled ? Theme.outline : Theme.withOpacity(Theme.onSurface, 0.12)
        }
        // The handle's centre runs from 16 to 36 (the middle of each end of the track).
        Item {
            width: 40
            height: 40
            x: 16 + control.visualPosition * 20 - width / 2
            y: (parent.height - height) / 2
            Behavior on x {
                enabled: !control.pressed
                NumberAnimation { duration: Theme.duration(150); easing.type: Easing.OutCubic }
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: control.checked ? Theme.primary : Theme.onSurface
                opacity: !control.enabled ? 0 : control.down ? 0.1 : control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0
            }
            Rectangle {
                objectName: "switchHandle"
                anchors.centerIn: parent
                width: control.handleSize
                height: control.handleSize
                radius: width / 2
                color: control.handleColor
                Behavior on width { NumberAnimation { duration: Theme.duration(100) } }
                Behavior on height { NumberAnimation { duration: Theme.duration(100) } }
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        font: control.font
        color: control.enabled ? Theme.onSurface : Theme.withOpacity(Theme.onSurface, 0.38)
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        visible: control.text.length > 0
    }
}
