import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The radio button: a 20 px ring in the on-surface-variant colour, primary with a 10 px dot when
// chosen; a 40 px state layer marks hover and press.
T.RadioButton {
    id: control

    readonly property color ringColor: !control.enabled ? Theme.withOpacity(Theme.onSurface, 0.38)
                                                        : control.checked ? Theme.primary : Theme.onSurfaceVariant

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 10
    spacing: 4
    hoverEnabled: true
    font: Theme.bodyLarge

    indicator: Item {
        implicitWidth: 20
        implicitHeight: 20
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2

        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: control.checked ? Theme.primary : Theme.onSurface
            opacity: !control.enabled ? 0 : control.down ? 0.1 : control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0
        }
        Rectangle {
            objectName: "radioRing"
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: control.ringColor
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 10
                radius: 5
                color: control.ringColor
                visible: control.checked
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing + 10 : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing + 10 : 0
        text: control.text
        font: control.font
        color: control.enabled ? Theme.onSurface : Theme.withOpacity(Theme.onSurface, 0.38)
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        visible: control.text.length > 0
    }
}
