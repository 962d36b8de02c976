import QtQuick
import Ostrel.Widgets

// Shows its child with a fade and slide in once when created: after delay ms the child moves from
// offset (from the left, or from below when vertical) to its place in 300 ms, fully opaque after
// the first quarter. Whether to animate is decided once, right after creation (so a creator may
// still set animate): without animate, under reduced motion, or while the enclosing page is not
// the one shown, it shows the child at once.
Item {
    id: box
    property int delay: 0
    property real offset: 30
    property bool vertical: false
    property bool animate: true
    default property alias content: holder.data
    // 0 -> 1 over the entering part of the run.
    property real progress: 1
    // Whether the decision has been made, and whether it was to animate.
    property bool decided: false
    property bool animated: false
    readonly property real eased: emphasized(progress)

    function emphasized(t: real): real {
        // Cubic (0.05, 0.7, 0.1, 1.0), solved for x by bisection.
        let lo = 0, hi = 1, s = t
        for (let i = 0; i < 20; ++i) {
            s = (lo + hi) / 2
            const x = 3 * (1 - s) * (1 - s) * s * 0.05 + 3 * (1 - s) * s * s * 0.1 + s * s * s
            if (x < t) lo = s; else hi = s
        }
        return 3 * (1 - s) * (1 - s) * s * 0.7 + 3 * (1 - s) * s * s * 1.0 + s * s * s
    }

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        width: box.width
        height: box.height
        opacity: Math.min(1, box.progress / 0.25)
        transform: Translate {
            x: box.vertical ? 0 : -box.offset * (1 - box.eased)
            y: box.vertical ? box.offset * (1 - box.eased) : 0
        }
    }
    SequentialAnimation {
        id: run
        PauseAnimation { duration: box.delay }
        NumberAnimation { target: box; property: "progress"; from: 0; to: 1; duration: 300 }
    }
    function decide() {
        if (box.decided)
            return
        box.decided = true
        box.animated = box.animate && Theme.motionScale > 0 && box.Scope.pageActive
        if (box.animated) {
            box.progress = 0
            run.start()
        } else {
            box.progress = 1
        }
    }
    // Decides on the next turn of the event loop. A timer of the box's own, not Qt.callLater: a
    // box destroyed before that turn (a delegate scrolled away) must not be called back.
    Timer {
        id: decider
        interval: 0
        onTriggered: box.decide()
    }
    Component.onCompleted: {
        if (box.animate && Theme.motionScale > 0 && box.Scope.pageActive)
            box.progress = 0
        decider.start()
    }
}
