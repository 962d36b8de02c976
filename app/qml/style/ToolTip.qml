import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The plain tooltip: the inverse surface with its text in the body-small style, shown as plain
// text above its parent.
T.ToolTip {
    id: control

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 4
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    margins: 8
    horizontalPadding: 8
    verticalPadding: 4
    delay: 500
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    font: Theme.bodySmall

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.duration(100) } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.duration(75) } }

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        wrapMode: Text.Wrap
        color: Theme.onInverseSurface
    }

    background: Rectangle {
        implicitHeight: 24
        radius: 4
        color: Theme.inverseSurface
    }
}
