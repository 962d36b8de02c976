import QtQuick
import Ostrel.Widgets

// A scroll bar for long live lists that shows a position label in a pill beside the thumb while
// the user drags the list or the bar, and hides it 500 ms after the scrolling ends. labelFor maps
// the progress (0 at the end of the list, drawn from the bottom up, 1 at the start) to a text;
// an empty text shows no pill.
Item {
    id: box
    property Flickable target
    property var labelFor: p => ""
    property bool labelShown: false
    readonly property bool scrollable: target !== null && target.contentHeight > target.height
    readonly property real progress: {
        if (!scrollable)
            return 0
        const range = target.contentHeight - target.height
        return Math.max(0, Math.min(1, 1 - (target.contentY - target.originY) / range))
    }
    readonly property string label: labelShown && scrollable ? String(labelFor.call(null, progress) || "") : ""

    function startDrag() {
        hide.stop()
        labelShown = true
    }
    function endScroll() {
        if (labelShown)
            hide.restart(500)
    }

    CommonScrollBar {
        id: bar
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        orientation: Qt.Vertical
        size: box.target ? box.target.visibleArea.heightRatio : 1
        position: box.target ? box.target.visibleArea.yPosition : 0
        active: box.target ? box.target.moving || pressed : pressed
        onPressedChanged: pressed ? box.startDrag() : box.endScroll()
        // Dragging the bar itself moves the list.
        onPositionChanged: if (pressed && box.target) box.target.contentY = box.target.originY + position * box.target.contentHeight
    }
    Connections {
        target: box.target
        function onDraggingChanged() { box.target.dragging ? box.startDrag() : box.endScroll() }
        function onMovementEnded() { box.endScroll() }
    }
    ClockTimer {
        id: hide
        onTimeout: box.labelShown = false
    }
    Rectangle {
        objectName: "scrollbarHintPill"
        visible: box.label.length > 0
        readonly property real lowest: Math.max(0, box.height - Scope.bottomInset - 8)
        readonly property real thumbCentre: bar.height * (bar.position + bar.size / 2)
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: Math.max(height / 2, Math.min(thumbCentre, Math.max(height / 2, lowest - height / 2))) - height / 2
        width: pillText.implicitWidth + 16
        height: pillText.implicitHeight + 8
        radius: height / 2
        color: Theme.surfaceContainerHighest
        border.width: 1
        border.color: Theme.outlineVariant
        Text {
            id: pillText
            anchors.centerIn: parent
            text: box.label
            textFormat: Text.PlainText
            color: Theme.onSurfaceVariant
            font: Theme.labelMedium
        }
    }
}
