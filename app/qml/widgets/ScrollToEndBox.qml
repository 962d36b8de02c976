import QtQuick
import Ostrel.Widgets

// Keeps a list scrolled to its end while following is on: it scrolls (200 ms) when switched on and
// whenever the items change at the end (another length or another last item; new items only in
// the middle do not count). A user scroll towards the start calls cancelled(). A list laid out
// from the bottom up (verticalLayoutDirection BottomToTop) has its end at the top.
Item {
    id: box
    property Flickable target
    // The same list untyped, for list views' layout call.
    readonly property var view: target
    property var items: []
    property bool following: false
    signal cancelled()

    property var _previous: items
    property real _lastContentY: 0
    readonly property bool reversed: box.view !== null && box.view !== undefined
                                     && box.view.verticalLayoutDirection === ListView.BottomToTop

    function sourceChanged(before: var, after: var): bool {
        if (before === after)
            return false
        const a = before ? before.length : 0
        const b = after ? after.length : 0
        if (a !== b)
            return true
        if (a === 0)
            return false
        const x = before[a - 1], y = after[b - 1]
        if (x === y)
            return false
        return typeof x !== "object" || typeof y !== "object" || JSON.stringify(x) !== JSON.stringify(y)
    }
    function endY(): real {
        const t = box.target
        if (box.reversed)
            return t.originY - t.topMargin
        return Math.max(t.originY, t.originY + t.contentHeight + t.bottomMargin - t.height)
    }
    // After the list has taken the change in.
    function scheduleEnd() {
        Qt.callLater.call(Qt, box.scrollToEnd)
    }
    function scrollToEnd() {
        const t = box.target
        if (!t || !box.following)
            return
        const v = box.view
        if (typeof v.forceLayout === "function")
            v.forceLayout()
        const end = box.endY()
        if (Math.abs(end - t.contentY) < 1e-10)
            return
        scroll.to = end
        scroll.restart()
    }

    onItemsChanged: {
        if (box.following && box.sourceChanged(box._previous, box.items))
            box.scheduleEnd()
        box._previous = box.items
    }
    onFollowingChanged: if (following) scheduleEnd()

    NumberAnimation {
        id: scroll
        target: box.target
        property: "contentY"
        duration: Theme.duration(200)
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }
    Connections {
        target: box.target
        function onContentYChanged() {
            const t = box.target
            const towardsStart = box.reversed ? t.contentY > box._lastContentY : t.contentY < box._lastContentY
            if ((t.dragging || t.flicking) && !scroll.running && towardsStart)
                box.cancelled()
            box._lastContentY = t.contentY
        }
    }
}
