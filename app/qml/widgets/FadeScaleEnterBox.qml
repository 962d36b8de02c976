import QtQuick
import Ostrel.Widgets

// Shows its child with a fade and scale in once when created (300 ms; scale 0.7 -> 1, fully
// opaque after the first 30 %); at once under reduced motion.
Item {
    id: box
    default property alias content: holder.data
    property real progress: Theme.motionScale > 0 ? 0 : 1
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        width: box.width
        height: box.height
        opacity: Math.min(1, box.progress / 0.3)
        scale: 0.7 + 0.3 * box.progress
    }
    NumberAnimation {
        id: run
        target: box
        property: "progress"
        from: 0
        to: 1
        duration: 300
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
    }
    Component.onCompleted: if (box.progress < 1) run.start()
}
