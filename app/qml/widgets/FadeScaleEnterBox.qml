import QtQuick
import Ostrel.Widgets

// Shows its content with a fade and scale in once when created: 300 ms eased in and out, fully
// opaque after the first 30 %, the scale running from 0.7 to 1 on a decelerating curve about the
// centre; at once under reduced motion. The content is its children, or the item named by
// target: a card that holds the box among its own children fades and scales itself.
//
//   FadeScaleEnterBox { SomeTile {} }
//   FadeScaleEnterBox { target: card; active: card.enterAnimation }
Item {
    id: box
    default property alias content: holder.data
    property Item target: holder
    // Without it the box leaves its target alone.
    property bool active: true
    // 0 -> 1 along the eased run.
    property real progress: 1
    readonly property real enterOpacity: Math.min(1, box.progress / 0.3)
    readonly property real enterScale: 0.7 + 0.3 * Theme.cubic(0, 0, 0.2, 1, box.progress)

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        width: box.width
        height: box.height
    }
    Binding {
        target: box.target
        when: box.active && box.target !== null
        property: "opacity"
        value: box.enterOpacity
        restoreMode: Binding.RestoreBindingOrValue
    }
    Binding {
        target: box.target
        when: box.active && box.target !== null
        property: "scale"
        value: box.enterScale
        restoreMode: Binding.RestoreBindingOrValue
    }
    NumberAnimation {
        id: run
        target: box
        property: "progress"
        from: 0
        to: 1
        duration: Theme.duration(300)
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
    }
    // Once, when created; later changes of its inputs do not replay it.
    Component.onCompleted: {
        if (box.active && run.duration > 0) {
            box.progress = 0
            run.start()
        }
    }
}
