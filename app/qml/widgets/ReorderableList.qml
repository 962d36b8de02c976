pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// A vertical list whose rows the user reorders: a press on a row's handle (its last handleWidth
// pixels) or a long press anywhere on it lifts the row, the other rows make room while it is
// dragged, and the list scrolls by itself while the pointer is near its top or bottom edge;
// Ctrl+Up and Ctrl+Down move the focused row by one place. The list never changes its model:
// it reports a move as moved(from, to), `to` counted after the row has been taken out (the
// row's index in the new list), and the owner reorders its model. A drop on the row's own place
// is not reported.
//
// rowDelegate: the row's look; the list sets its `modelData`, `index` and `dragging` properties,
// which it must declare. While dragged the row is marked as a drag proxy (Scope.dragProxy). The
// list takes the presses of its rows: a tap that lifted nothing is reported as rowClicked(index,
// x, y). With handleWidth 0 a row is lifted only by a long press.
//
// rowsTakePresses: the rows keep their own presses (buttons inside a row work, a tap is the row's
// own) and the list only watches them: a long press anywhere on a row lifts it while
// longPressDrag is on; with it off only a long press on the row's own handle does, for rows that
// declare `function dragHandleContains(x, y)` (row coordinates). rowExtent, when above 0, gives
// every row that fixed height, so long lists lay out without measuring their rows.
ListView {
    id: list

    property Component rowDelegate
    // Handed to every row that declares `rowContext` (the owner's state, say), so a row needs
    // nothing from the file it was declared in.
    property var rowContext: null
    property real handleWidth: 48
    property bool rowsTakePresses: false
    property bool longPressDrag: true
    property real rowExtent: 0
    // How long a press is held before it lifts a row.
    property int longPressInterval: 500
    // Width of the band at each edge where a drag scrolls the list, and the largest step per tick.
    property real edgeSize: 48
    property real maxScrollStep: 16

    signal moved(int from, int to)
    // A press and release on a row that lifted nothing; x and y in the row's own coordinates.
    signal rowClicked(int index, real x, real y)

    // The drag in progress: the lifted row, where it would land, and the pointer.
    property int dragFrom: -1
    property int dragTo: -1
    property real dragHeight: 0
    property real pointerY: 0
    readonly property bool dragging: dragFrom >= 0
    property real _startPointerY: 0
    property real _startContentY: 0
    property int _pendingFocus: -1

    readonly property real dragOffset: dragging ? pointerY + contentY - _startPointerY - _startContentY : 0

    interactive: !dragging
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    // The lifted row keeps its delegate while the list scrolls it away from its own slot.
    cacheBuffer: dragging ? 100000 : 320

    function _clampedTo(center) {
        if (count === 0)
            return -1
        const at = indexAt(width / 2, center)
        if (at >= 0)
            return at
        const first = itemAtIndex(0)
        return first && center < first.y ? 0 : count - 1
    }

    function _updateTarget() {
        const row = itemAtIndex(dragFrom)
        if (!row)
            return
        dragTo = _clampedTo(row.y + row.height / 2 + dragOffset)
    }

    // Lifts the row at index; y is the pointer in the list's own coordinates.
    function startDrag(index, y) {
        const row = itemAtIndex(index)
        if (!row || dragging)
            return
        dragHeight = row.height + spacing
        _startPointerY = y
        _startContentY = contentY
        pointerY = y
        dragFrom = index
        dragTo = index
    }
    function moveDrag(y) {
        if (!dragging)
            return
        pointerY = y
        _updateTarget()
    }
    // Drops the lifted row where it would land and reports the move.
    function endDrag() {
        if (!dragging)
            return
        const from = dragFrom
        const to = dragTo
        dragFrom = -1
        dragTo = -1
        if (from !== to && to >= 0) {
            _pendingFocus = to
            list.moved(from, to)
            focusTimer.restart()
        }
    }
    function cancelDrag() {
        dragFrom = -1
        dragTo = -1
    }

    // One step of the edge scrolling: faster the closer the pointer is to the edge. Returns the
    // distance scrolled.
    function autoScrollStep() {
        if (!dragging)
            return 0
        let step = 0
        if (pointerY < edgeSize)
            step = -maxScrollStep * Math.min(1, (edgeSize - pointerY) / edgeSize)
        else if (pointerY > height - edgeSize)
            step = maxScrollStep * Math.min(1, (pointerY - (height - edgeSize)) / edgeSize)
        if (step === 0)
            return 0
        const top = originY - topMargin
        const bottom = Math.max(top, originY + contentHeight + bottomMargin - height)
        const next = Math.max(top, Math.min(bottom, contentY + step))
        const moved = next - contentY
        contentY = next
        _updateTarget()
        return moved
    }

    // Moves the row at index by one place (delta -1 or 1) from the keyboard.
    function moveByKey(index, delta) {
        const to = index + delta
        if (dragging || to < 0 || to >= count)
            return false
        _pendingFocus = to
        list.moved(index, to)
        focusTimer.restart()
        return true
    }

    // After the owner has reordered its model, the moved row keeps the keyboard focus.
    Timer {
        id: focusTimer
        interval: 0
        onTriggered: {
            const row = list.itemAtIndex(list._pendingFocus)
            if (row) {
                list.currentIndex = list._pendingFocus
                list.positionViewAtIndex(list._pendingFocus, ListView.Contain)
                row.forceActiveFocus()
            }
            list._pendingFocus = -1
        }
    }
    Timer {
        interval: 16
        repeat: true
        running: list.dragging
        onTriggered: list.autoScrollStep()
    }

    delegate: FocusScope {
        id: wrapper
        required property int index
        required property var modelData
        readonly property bool lifted: list.dragFrom === index
        // Room made for the lifted row as it passes.
        readonly property real shift: {
            if (!list.dragging || lifted)
                return 0
            if (list.dragFrom < list.dragTo && index > list.dragFrom && index <= list.dragTo)
                return -list.dragHeight
            if (list.dragTo < list.dragFrom && index >= list.dragTo && index < list.dragFrom)
                return list.dragHeight
            return 0
        }
        width: ListView.view.width
        height: list.rowExtent > 0 ? list.rowExtent : loader.implicitHeight
        z: lifted ? 2 : 0
        activeFocusOnTab: true
        transform: Translate {
            y: wrapper.lifted ? list.dragOffset : wrapper.shift
            Behavior on y {
                enabled: !wrapper.lifted && Theme.motionScale > 0
                NumberAnimation { duration: Theme.duration(150); easing.type: Easing.OutCubic }
            }
        }

        Keys.onPressed: event => {
            if (!(event.modifiers & Qt.ControlModifier))
                return
            if (event.key === Qt.Key_Up)
                event.accepted = list.moveByKey(wrapper.index, -1)
            else if (event.key === Qt.Key_Down)
                event.accepted = list.moveByKey(wrapper.index, 1)
        }

        // The lifted row is decorated as the drag proxy (square, no divider, scaled up a little).
        ProxyDecorator {
            id: holder
            anchors.fill: parent
            active: wrapper.lifted
            progress: wrapper.lifted ? 1 : 0
            Behavior on progress { NumberAnimation { duration: Theme.duration(150) } }
            Loader {
                id: loader
                width: parent.width
                sourceComponent: list.rowDelegate
                onLoaded: {
                    item.width = Qt.binding(() => loader.width)
                    item.modelData = Qt.binding(() => wrapper.modelData)
                    item.index = Qt.binding(() => wrapper.index)
                    item.dragging = Qt.binding(() => wrapper.lifted)
                    if ("rowContext" in item)
                        item.rowContext = Qt.binding(() => list.rowContext)
                    if (list.rowExtent > 0)
                        item.height = Qt.binding(() => list.rowExtent)
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: wrapper.activeFocus
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            radius: 12
        }
        MouseArea {
            id: area
            objectName: "reorderArea"
            anchors.fill: parent
            enabled: !list.rowsTakePresses
            preventStealing: list.dragging
            pressAndHoldInterval: list.longPressInterval
            // Whether this press lifted the row (then its release is no tap).
            property bool lifted: false
            function listY(mouse) { return mapToItem(list, mouse.x, mouse.y).y }
            onPressed: mouse => {
                wrapper.forceActiveFocus()
                lifted = false
                if (mouse.x >= width - list.handleWidth) {
                    lifted = true
                    list.startDrag(wrapper.index, listY(mouse))
                }
            }
            onPressAndHold: mouse => {
                lifted = true
                list.startDrag(wrapper.index, listY(mouse))
            }
            onPositionChanged: mouse => list.moveDrag(listY(mouse))
            onReleased: list.endDrag()
            onClicked: mouse => {
                if (!lifted)
                    list.rowClicked(wrapper.index, mouse.x, mouse.y)
            }
            onCanceled: list.cancelDrag()
        }
        // Rows that keep their presses: the list only looks on (a passive grab), and a press held
        // still for longPressInterval (on the row, or on its handle) lifts the row; the lifted row
        // turns into a drag proxy, which takes no presses, so its own tap does not follow the drop.
        Item {
            anchors.fill: parent
            visible: list.rowsTakePresses
            PointHandler {
                id: watcher
                objectName: "rowLongPress"
                // Whether this press lifted the row.
                property bool lifted: false
                function listY() { return watcher.parent.mapToItem(list, watcher.point.position.x, watcher.point.position.y).y }
                onActiveChanged: {
                    if (active) {
                        lifted = false
                        hold.restart()
                        return
                    }
                    hold.stop()
                    if (lifted) {
                        lifted = false
                        list.endDrag()
                    }
                }
                onPointChanged: {
                    if (!active)
                        return
                    if (lifted) {
                        list.moveDrag(listY())
                        return
                    }
                    const dx = point.position.x - point.pressPosition.x
                    const dy = point.position.y - point.pressPosition.y
                    if (Math.abs(dx) > Qt.styleHints.startDragDistance || Math.abs(dy) > Qt.styleHints.startDragDistance)
                        hold.stop()
                }
                onCanceled: {
                    hold.stop()
                    if (lifted) {
                        lifted = false
                        list.cancelDrag()
                    }
                }
            }
            Timer {
                id: hold
                interval: list.longPressInterval
                onTriggered: {
                    if (list.dragging || !watcher.active)
                        return
                    const row = loader.item
                    const at = watcher.point.pressPosition
                    const onHandle = row && typeof row.dragHandleContains === "function"
                                     && row.dragHandleContains(at.x, at.y)
                    if (!list.longPressDrag && !onHandle)
                        return
                    watcher.lifted = true
                    list.startDrag(wrapper.index, watcher.listY())
                }
            }
        }
    }
}
