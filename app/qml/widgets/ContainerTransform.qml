import QtQuick
import Ostrel.Widgets

// One run of the container transform over a navigator's stack: a surface grows from the closed
// container's rectangle (from) to the whole stack along the fast-out-slow-in curve (opening), or
// shrinks back to it along the flipped curve (closing). Inside it the closed content is drawn at
// its own size scaled to the surface's width, and the page over it, anchored at the top left and
// cut by the surface: opening, the page is invisible for the first fifth of the run and fades in
// during the second; closing, it stays for the first fifth and fades out during the second. The
// closed container and the page are hidden in place while they are drawn here. Calls onDone and
// destroys itself at the end. An opening closed before its end turns back where it is: the same
// curves run backwards to the container, and onDone is then the closing's.
Item {
    id: transform
    property Item closedItem
    property Item page
    property rect from
    property bool opening: true
    property int duration: 300
    property var onDone: null
    // Linear time of the run, 0 -> 1.
    property real time: 0

    anchors.fill: parent
    z: 100
    readonly property real grown: opening ? Theme.cubic(0.4, 0, 0.2, 1, time) : 1 - Theme.cubic(0.4, 0, 0.2, 1, time)
    readonly property real pageOpacity: opening ? Math.min(1, Math.max(0, (time - 0.2) / 0.2))
                                                : 1 - Math.min(1, Math.max(0, (time - 0.2) / 0.2))

    Rectangle {
        id: surface
        objectName: "containerSurface"
        x: transform.from.x * (1 - transform.grown)
        y: transform.from.y * (1 - transform.grown)
        width: transform.from.width + (transform.width - transform.from.width) * transform.grown
        height: transform.from.height + (transform.height - transform.from.height) * transform.grown
        color: Theme.surface
        clip: true
        ShaderEffectSource {
            sourceItem: transform.closedItem
            live: false
            hideSource: true
            width: surface.width
            height: transform.from.width > 0 ? transform.from.height * surface.width / transform.from.width : 0
        }
        ShaderEffectSource {
            sourceItem: transform.page
            live: true
            hideSource: true
            width: transform.width
            height: transform.height
            opacity: transform.pageOpacity
        }
    }

    NumberAnimation {
        id: run
        target: transform
        property: "time"
        from: 0
        to: 1
        duration: transform.duration
        onFinished: transform.finish()
    }
    // Turns an opening still under way back to the container from where it is, and calls done
    // (instead of the opening's end) once it is there.
    function reverse(done: var) {
        transform.onDone = done
        // Not started (no motion): the pending finish now ends it as a closing.
        if (transform.duration <= 0)
            return
        run.stop()
        back.from = transform.time
        back.duration = Math.round(transform.duration * transform.time)
        if (back.duration > 0)
            back.start()
        else
            Qt.callLater.call(Qt, transform.finish)
    }
    // Ends the run at once, calling done instead of the opening's end.
    function cancel(done: var) {
        transform.onDone = done
        run.stop()
        back.stop()
        Qt.callLater.call(Qt, transform.finish)
    }
    NumberAnimation {
        id: back
        target: transform
        property: "time"
        to: 0
        onFinished: transform.finish()
    }
    function finish() {
        const done = transform.onDone
        transform.destroy()
        if (done)
            done()
    }
    Component.onCompleted: {
        if (transform.duration <= 0)
            Qt.callLater.call(Qt, transform.finish)
        else
            run.start()
    }
}
