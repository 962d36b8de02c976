import QtQuick
import Ostrel.Widgets

// Switches between children with an animation: whenever sourceComponent or key changes the
// previous child leaves while the new one enters, both in one clipped stack. The mode chooses the
// transition; Fade and FadeThrough follow the motion setting, the others always take 300 ms.
Item {
    id: box
    enum Mode { Fade, FadeThrough, FadeRotationScale, FadeScale }
    property int mode: SwitcherBox.Fade
    property Component sourceComponent
    property var key
    property int alignment: Qt.AlignCenter
    readonly property var currentItem: front.item
    readonly property int duration: mode === SwitcherBox.Fade || mode === SwitcherBox.FadeThrough ? Theme.duration(300) : 300

    clip: true
    implicitWidth: Math.max(front.implicitWidth, back.implicitWidth)
    implicitHeight: Math.max(front.implicitHeight, back.implicitHeight)

    function place(loader: Item) {
        const horizontal = box.alignment & (Qt.AlignLeft | Qt.AlignRight | Qt.AlignHCenter)
        const vertical = box.alignment & (Qt.AlignTop | Qt.AlignBottom | Qt.AlignVCenter)
        loader.x = horizontal === Qt.AlignLeft ? 0 : horizontal === Qt.AlignRight ? box.width - loader.width : (box.width - loader.width) / 2
        loader.y = vertical === Qt.AlignTop ? 0 : vertical === Qt.AlignBottom ? box.height - loader.height : (box.height - loader.height) / 2
    }
    // a: the child's animation value, 1 when fully in.
    function apply(loader: Item, a: real, incoming: bool) {
        switch (box.mode) {
        case SwitcherBox.Fade:
            loader.opacity = a; loader.scale = 1; loader.rotation = 0
            break
        case SwitcherBox.FadeThrough:
            // The outgoing child fades out in the first 35 %, the incoming one fades and scales in after.
            loader.opacity = incoming ? Math.max(0, (a - 0.35) / 0.65) : Math.max(0, (a - 0.65) / 0.35)
            loader.scale = incoming ? 0.92 + 0.08 * a : 1
            loader.rotation = 0
            break
        case SwitcherBox.FadeRotationScale:
            loader.opacity = 0.6 + 0.4 * a; loader.scale = a; loader.rotation = 360 * (0.8 + 0.2 * a)
            break
        case SwitcherBox.FadeScale:
            loader.opacity = a; loader.scale = 0.4 + 0.6 * a; loader.rotation = 0
            break
        }
    }
    property real t: 1
    onTChanged: {
        box.apply(front, box.t, true)
        if (back.item)
            box.apply(back, 1 - box.t, false)
    }
    function clearBack() {
        back.sourceComponent = null
    }
    function swap() {
        back.sourceComponent = front.sourceComponent
        front.sourceComponent = null
        front.sourceComponent = box.sourceComponent
        if (box.duration <= 0 || !back.item) {
            back.sourceComponent = null
            box.t = 1
            box.apply(front, 1, true)
            return
        }
        run.restart()
    }
    onSourceComponentChanged: swap()
    onKeyChanged: if (front.item) swap()

    // A holder of one child that takes the child's size. A repeater of at most one makes the
    // child, so pages may hand in components bound to their own file.
    component Holder: Item {
        id: holder
        property Component sourceComponent: null
        property Item item: null
        signal loaded()
        width: holder.item ? holder.item.width : 0
        height: holder.item ? holder.item.height : 0
        implicitWidth: width
        implicitHeight: height
        Repeater {
            model: holder.sourceComponent ? 1 : 0
            delegate: holder.sourceComponent
            onItemAdded: (index, made) => {
                holder.item = made
                holder.loaded()
            }
            onItemRemoved: holder.item = null
        }
    }
    Holder {
        id: back
        onWidthChanged: box.place(back)
        onHeightChanged: box.place(back)
    }
    Holder {
        id: front
        onWidthChanged: box.place(front)
        onHeightChanged: box.place(front)
        onLoaded: box.place(front)
    }
    onWidthChanged: { place(front); place(back) }
    onHeightChanged: { place(front); place(back) }
    SequentialAnimation {
        id: run
        NumberAnimation {
            target: box
            property: "t"
            from: 0
            to: 1
            duration: box.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: box.mode === SwitcherBox.FadeScale ? [0.6, -0.28, 0.735, 0.045, 1, 1]
                              : box.mode === SwitcherBox.FadeRotationScale ? [0.175, 0.885, 0.32, 1.275, 1, 1]
                              : [0, 0, 0.58, 1, 1, 1]
        }
        ScriptAction { script: box.clearBack() }
    }
}
