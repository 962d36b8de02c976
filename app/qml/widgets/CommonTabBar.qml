pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// A sliding segmented control: equally wide segments under a rounded thumb that springs to the
// selected one. A tap reports the tapped value; pressing the thumb and dragging moves it from
// segment to segment and reports where it was let go. The owner keeps `value` and passes it back.
// Under right-to-left layout mirroring the first segment stands on the right.
Item {
    id: bar
    // One entry per segment, in order: { value: <any>, text: <string> }.
    property var segments: []
    property var value
    property color thumbColor: Theme.surfaceContainerLowest
    signal chosen(var value)

    readonly property int count: segments.length
    readonly property real separatorWidth: 1
    readonly property real totalSeparatorWidth: Math.max(count - 1, 0) * separatorWidth
    // The widest label in the heavier weight, plus 20; the same width for every segment.
    readonly property real naturalSegmentWidth: {
        let w = 0
        for (let i = 0; i < measures.count; ++i)
            w = Math.max(w, measures.itemAt(i) ? measures.itemAt(i).implicitWidth + 20 : 0)
        return w
    }
    readonly property real segmentWidth: count > 0 ? (width - totalSeparatorWidth) / count : 0
    implicitWidth: naturalSegmentWidth * count + totalSeparatorWidth
    implicitHeight: {
        let h = 28
        for (let i = 0; i < measures.count; ++i)
            h = Math.max(h, measures.itemAt(i) ? measures.itemAt(i).implicitHeight : 0)
        return h
    }

    // Gesture state: the value the thumb stands on, the pressed value and whether the gesture
    // began on the thumb (a thumb drag runs exactly while that is true).
    property var highlighted
    property var pressed: undefined
    property var startedOnSelected: undefined
    readonly property bool thumbDragging: startedOnSelected === true
    // Visual index (left to right) of the highlighted segment, -1 for none.
    readonly property int highlightedIndex: visualIndex(indexOf(highlighted))
    readonly property bool mirrored: bar.LayoutMirroring.enabled

    function indexOf(v) {
        for (let i = 0; i < segments.length; ++i)
            if (segments[i].value === v)
                return i
        return -1
    }
    // Segment order left to right; logical and visual indices map onto each other the same way.
    function visualIndex(i) { return i < 0 ? -1 : mirrored ? count - 1 - i : i }
    function segmentX(visual) { return visual * (segmentWidth + separatorWidth) }
    // The first segment (visual index) whose right edge is at or past x; the last one when none is.
    function closestSegmentIndex(x) {
        for (let i = 0; i < count; ++i)
            if (segmentX(i) + segmentWidth >= x)
                return i
        return count - 1
    }
    function segmentForX(x) {
        const i = visualIndex(closestSegmentIndex(x))
        return i >= 0 ? segments[i].value : undefined
    }
    function draggedTooFar(x, y) {
        const dx = Math.max(Math.abs(x - width / 2) - width / 2, 0)
        const dy = Math.max(Math.abs(y - height / 2) - height / 2, 0)
        return dx * dx + dy * dy > 2500
    }

    // The thumb slides from where it is drawn to the highlighted segment, so a new selection
    // during a slide re-aims it without a jump.
    property real thumbFromX: 0
    function aimThumb() {
        thumbFromX = thumb.baseX
        thumbSpring.run(0, 1)
    }
    function highlightByGesture(v) {
        if (highlighted === v)
            return
        aimThumb()
        highlighted = v
    }
    function playThumbScale(expand) {
        thumbScaleFrom = thumbScale
        thumbScaleTo = expand ? 1.0 : 0.95
        thumbScaleSpring.run(0, 1)
    }
    property real thumbScaleFrom: 1
    property real thumbScaleTo: 1
    readonly property real thumbScale: thumbScaleFrom + (thumbScaleTo - thumbScaleFrom) * thumbScaleSpring.value

    Component.onCompleted: highlighted = value
    onValueChanged: {
        if (!thumbDragging && highlighted !== value) {
            aimThumb()
            highlighted = value
        }
    }

    SpringDriver { id: thumbSpring; mass: 1.0; stiffness: 503.551; damping: 44.8799; value: 1 }
    SpringDriver { id: thumbScaleSpring; mass: 1.0; stiffness: 503.551; damping: 44.8799; value: 1 }

    // Labels in the heavier weight, only measured: selection never changes a segment's size.
    Repeater {
        id: measures
        model: bar.count
        delegate: Text {
            required property int index
            visible: false
            text: bar.segments[index].text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            textFormat: Text.PlainText
        }
    }

    Item {
        anchors.fill: parent
        clip: true

        // Separators between neighbours; the two beside the thumb fade out.
        Repeater {
            model: Math.max(bar.count - 1, 0)
            delegate: Rectangle {
                required property int index
                // Between logical entries index and index + 1.
                readonly property bool besideThumb: bar.highlighted !== undefined
                    && (bar.segments[index].value === bar.highlighted || bar.segments[index + 1].value === bar.highlighted)
                objectName: "separator" + index
                x: bar.segmentX(Math.min(bar.visualIndex(index), bar.visualIndex(index + 1))) + bar.segmentWidth
                y: 5
                width: bar.separatorWidth
                height: bar.height - 10
                color: Theme.outlineVariant
                opacity: besideThumb ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: Theme.duration(412); easing.type: Easing.Bezier; easing.bezierCurve: [0.25, 0.1, 0.25, 1.0, 1, 1] } }
            }
        }

        // The thumb: a rounded superellipse over a faint outline half a pixel wider.
        SuperellipseShape {
            id: thumb
            objectName: "thumb"
            visible: bar.highlightedIndex >= 0
            readonly property real targetX: bar.segmentX(Math.max(bar.highlightedIndex, 0)) - 1
            readonly property real baseX: bar.thumbFromX + (targetX - bar.thumbFromX) * thumbSpring.value
            readonly property real baseWidth: bar.segmentWidth + 2
            // The leftmost thumb keeps its left edge when it shrinks, the rightmost its right edge.
            readonly property real shift: bar.highlightedIndex === 0 ? -(baseWidth - bar.thumbScale * baseWidth) / 2
                                        : bar.highlightedIndex === bar.count - 1 ? (baseWidth - bar.thumbScale * baseWidth) / 2 : 0
            // The painted thumb rectangle; the item is half a pixel larger on every side.
            readonly property real thumbWidth: baseWidth * bar.thumbScale
            readonly property real thumbHeight: bar.height * bar.thumbScale
            readonly property real thumbX: baseX + (baseWidth - thumbWidth) / 2 + shift
            x: thumbX - outlineWidth
            y: (bar.height - thumbHeight) / 2 - outlineWidth
            width: thumbWidth + 2 * outlineWidth
            height: thumbHeight + 2 * outlineWidth
            radius: 8
            color: bar.thumbColor
            outlineColor: Qt.rgba(0, 0, 0, 10 / 255)
            outlineWidth: 0.5
        }

        Repeater {
            model: bar.count
            delegate: Item {
                id: segment
                required property int index
                readonly property var segmentValue: bar.segments[index].value
                readonly property bool isHighlighted: bar.highlighted === segmentValue
                readonly property bool isPressed: bar.pressed === segmentValue
                objectName: "segment" + index
                x: bar.segmentX(bar.visualIndex(index))
                width: bar.segmentWidth
                height: bar.height

                Text {
                    id: label
                    anchors.fill: parent
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: bar.segments[segment.index].text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    clip: true
                    color: Theme.onSurface
                    font.pixelSize: 13
                    font.weight: segment.isHighlighted ? Font.DemiBold : Font.Medium
                    opacity: segment.isPressed && !segment.isHighlighted ? 0.2 : 1.0
                    Behavior on opacity { NumberAnimation { duration: Theme.duration(470); easing.type: Easing.Bezier; easing.bezierCurve: [0.25, 0.1, 0.25, 1.0, 1, 1] } }
                    // The label under a dragged thumb shrinks with it, towards its outer edge.
                    scale: segment.isPressed && segment.isHighlighted && bar.thumbDragging ? 0.95 : 1.0
                    transformOrigin: segment.index === 0 ? (bar.mirrored ? Item.Right : Item.Left)
                                   : segment.index === bar.count - 1 ? (bar.mirrored ? Item.Left : Item.Right) : Item.Center
                }
            }
        }
    }

    // A long press claims the gesture for the drag handling: its release selects like the end of a
    // drag (the thumb moves at once) instead of reporting a tap.
    ClockTimer {
        id: longPress
        onTimeout: gestures.moved = true
    }

    MouseArea {
        id: gestures
        anchors.fill: parent
        property bool moved: false
        property real pressX: 0
        onPressed: mouse => {
            moved = false
            pressX = mouse.x
            longPress.restart(Qt.styleHints.mousePressAndHoldInterval)
            const s = bar.segmentForX(mouse.x)
            bar.startedOnSelected = s === bar.highlighted
            bar.pressed = s
            if (bar.thumbDragging)
                bar.playThumbScale(false)
        }
        onPositionChanged: mouse => {
            if (!moved && Math.abs(mouse.x - pressX) < Qt.styleHints.startDragDistance)
                return
            moved = true
            longPress.stop()
            const s = bar.segmentForX(mouse.x)
            if (bar.thumbDragging) {
                bar.pressed = s
                bar.highlightByGesture(s)
            } else {
                bar.pressed = bar.draggedTooFar(mouse.x, mouse.y) ? undefined : s
            }
        }
        onReleased: mouse => {
            longPress.stop()
            if (bar.thumbDragging) {
                bar.playThumbScale(true)
                if (moved && bar.highlighted !== bar.value)
                    bar.chosen(bar.highlighted)
            } else if (moved) {
                if (bar.pressed !== undefined) {
                    bar.highlightByGesture(bar.pressed)
                    if (bar.highlighted !== bar.value)
                        bar.chosen(bar.highlighted)
                }
            } else {
                // A tap reports the tapped value; the thumb moves when the owner passes it back.
                const s = bar.segmentForX(mouse.x)
                if (s !== bar.value)
                    bar.chosen(s)
            }
            bar.pressed = undefined
            bar.startedOnSelected = undefined
        }
        onCanceled: {
            longPress.stop()
            if (bar.thumbDragging)
                bar.playThumbScale(true)
            bar.pressed = undefined
            bar.startedOnSelected = undefined
        }
    }
}
