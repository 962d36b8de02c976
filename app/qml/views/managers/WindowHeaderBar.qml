import QtQuick
import Ostrel.Widgets

// A flat bar in the highest surface container colour with a 1-point outline along its bottom
// edge and the centred title; a drag on it reports dragStarted, a double tap doubleTapped.
Rectangle {
    id: bar
    property string title
    signal dragStarted()
    signal doubleTapped()

    implicitHeight: Theme.headerHeight
    color: Theme.surfaceContainerHighest

    MouseArea {
        id: area
        anchors.fill: parent
        property point pressedAt
        property bool dragging: false
        onPressed: mouse => {
            area.pressedAt = Qt.point(mouse.x, mouse.y)
            area.dragging = false
        }
        // A pan: once the pointer has moved past the drag threshold the window follows it.
        onPositionChanged: mouse => {
            if (area.dragging || !area.pressed)
                return
            if (Math.abs(mouse.x - area.pressedAt.x) >= Application.styleHints.startDragDistance
                    || Math.abs(mouse.y - area.pressedAt.y) >= Application.styleHints.startDragDistance) {
                area.dragging = true
                bar.dragStarted()
            }
        }
        onDoubleClicked: bar.doubleTapped()
    }
    Text {
        objectName: "headerTitle"
        anchors.centerIn: parent
        text: bar.title
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurface
    }
    Rectangle {
        objectName: "headerBorder"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.outlineVariant
    }
}
