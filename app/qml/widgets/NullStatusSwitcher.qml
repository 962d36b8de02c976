import QtQuick
import Ostrel.Widgets

// Swaps between a list's content and its empty state with a cross-fade and a slight scale
// (in 300 ms, out 150 ms; instant when motion is off). The content stays alive while hidden.
// An empty state that appears after the page was shown plays its enter animation (animateIn).
Item {
    id: switcher
    property bool isEmpty: false
    property Component empty
    default property alias content: contentHolder.data
    property bool _ready: false
    property bool _becameEmptyLater: false

    onIsEmptyChanged: if (isEmpty && _ready) _becameEmptyLater = true
    Component.onCompleted: _ready = true

    Item {
        id: contentHolder
        objectName: "contentSlot"
        anchors.fill: parent
        visible: opacity > 0
        opacity: switcher.isEmpty ? 0 : 1
        scale: switcher.isEmpty ? 0.92 : 1
        Behavior on opacity { NumberAnimation { duration: Theme.duration(switcher.isEmpty ? 150 : 300); easing.type: Easing.BezierSpline; easing.bezierCurve: switcher.isEmpty ? [0.42, 0, 1, 1, 1, 1] : [0.05, 0.7, 0.1, 1, 1, 1] } }
        Behavior on scale { NumberAnimation { duration: Theme.duration(switcher.isEmpty ? 150 : 300) } }
    }
    // The empty state, made while it shows or fades (a repeater of at most one, so pages may hand
    // in components bound to their own file).
    Item {
        id: emptySlot
        objectName: "emptySlot"
        anchors.fill: parent
        readonly property bool active: switcher.isEmpty || opacity > 0
        // The state while it exists.
        property Item item: null
        opacity: switcher.isEmpty ? 1 : 0
        scale: switcher.isEmpty ? 1 : 0.92
        Behavior on opacity { NumberAnimation { duration: Theme.duration(switcher.isEmpty ? 300 : 150); easing.type: Easing.BezierSpline; easing.bezierCurve: switcher.isEmpty ? [0.05, 0.7, 0.1, 1, 1, 1] : [0.42, 0, 1, 1, 1, 1] } }
        Behavior on scale { NumberAnimation { duration: Theme.duration(switcher.isEmpty ? 300 : 150) } }
        Repeater {
            model: emptySlot.active && switcher.empty !== null ? 1 : 0
            delegate: switcher.empty
            onItemAdded: (index, state) => {
                state.width = Qt.binding(() => emptySlot.width)
                state.height = Qt.binding(() => emptySlot.height)
                if (state.animateIn !== undefined)
                    state.animateIn = switcher._becameEmptyLater
                emptySlot.item = state
            }
            onItemRemoved: emptySlot.item = null
        }
    }
}
