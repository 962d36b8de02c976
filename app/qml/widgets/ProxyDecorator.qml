import QtQuick
import Ostrel.Widgets

// The dragged copy of a row in a reorderable list: while active it is marked as a drag proxy for
// the rows inside (square, no divider, no presses) and scaled up to 1.02 about its centre as the
// drag lifts it (progress 0 -> 1, eased in and out).
Item {
    id: decorator
    property real progress: 0
    property bool active: true
    default property alias content: holder.data
    Scope.dragProxy: decorator.active
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
        scale: 1 + 0.02 * Theme.cubic(0.42, 0, 0.58, 1, decorator.progress)
    }
}
