import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// The kit's switch. The stock Material indicator lifts its knob with an elevation shadow drawn as
// a layer effect (a shader); the software renderer draws no shader, so the knob vanished. Here the
// knob has no elevation and a hairline outline in place of the shadow, and renders everywhere.
Switch {
    id: control
    indicator: SwitchIndicator {
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        control: control
        Material.elevation: 0

        Rectangle {
            objectName: "switchKnobOutline"
            x: parent.handle.x
            y: parent.handle.y
            width: parent.handle.width
            height: parent.handle.height
            radius: width / 2
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.12)
        }
        Ripple {
            x: parent.handle.x + parent.handle.width / 2 - width / 2
            y: parent.handle.y + parent.handle.height / 2 - height / 2
            width: 28
            height: 28
            pressed: control.pressed
            active: enabled && (control.down || control.visualFocus || control.hovered)
            color: control.checked ? control.Material.highlightedRippleColor : control.Material.rippleColor
        }
    }
}
