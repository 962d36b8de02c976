import QtQuick
import Ostrel.Widgets

// The dragged copy of a row in a reorderable list: marked as a drag proxy for the rows inside
// (square, no divider, no presses) and scaled up to 1.02 about its centre as the drag lifts it
// (progress 0 -> 1, eased in and out).
Item {
    id: decorator
    property real progress: 0
    default property alias content: holder.data
    Scope.dragProxy: true
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
        scale: 1 + 0.02 * decorator.eased
    }
    readonly property real eased: {
        // Cubic (0.42, 0, 0.58, 1) by bisection on x.
        let lo = 0, hi = 1, s = progress
        for (let i = 0; i < 20; ++i) {
            s = (lo + hi) / 2
            const x = 3 * (1 - s) * (1 - s) * s * 0.42 + 3 * (1 - s) * s * s * 0.58 + s * s * s
            if (x < progress) lo = s; else hi = s
        }
        return 3 * (1 - s) * s * s + s * s * s
    }
}
