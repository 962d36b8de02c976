import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The check box: an 18 px box with a 2 px outline, filled with the primary colour and a check mark
// (a dash when partially checked) when on; error colours with ControlStyle.error, a circle with
// ControlStyle.round. A 40 px state layer marks hover and press.
T.CheckBox {
    id: control

    readonly property bool marked: control.checkState !== Qt.Unchecked
    readonly property bool isError: control.ControlStyle.error
    readonly property color accent: isError ? Theme.error : Theme.primary

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 11
    spacing: 4
    hoverEnabled: true
    font: Theme.bodyLarge

    indicator: Item {
        implicitWidth: 18
        implicitHeight: 18
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2

        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: control.marked ? control.accent : control.isError ? Theme.error : Theme.onSurface
            opacity: !control.enabled ? 0 : control.down ? 0.1 : control.visualFocus ? 0.1 : control.hovered ? 0.08 : 0
        }
        Rectangle {
            objectName: "checkBoxContainer"
            anchors.fill: parent
            radius: control.ControlStyle.round ? width / 2 : 2
            color: !control.marked ? "transparent"
                   : control.enabled ? control.accent : Theme.withOpacity(Theme.onSurface, 0.38)
            border.width: control.marked ? 0 : 2
            border.color: !control.enabled ? Theme.withOpacity(Theme.onSurface, 0.38)
                          : control.isError ? Theme.error : Theme.onSurfaceVariant
            Icon {
                anchors.centerIn: parent
                visible: control.marked
                name: control.checkState === Qt.PartiallyChecked ? "remove" : "check"
                size: 16
                color: !control.enabled ? Theme.surface : control.isError ? Theme.onError : Theme.onPrimary
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing + 11 : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing + 11 : 0
        text: control.text
        font: control.font
        color: control.enabled ? Theme.onSurface : Theme.withOpacity(Theme.onSurface, 0.38)
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        visible: control.text.length > 0
    }
}
