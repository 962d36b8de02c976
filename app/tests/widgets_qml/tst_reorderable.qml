import QtQuick
import QtTest
import Ostrel.Widgets

// The reorderable list reports moves as (from, to) with `to` the index in the new list, lifted
// by the handle or a long press, scrolled at its edges while dragging, and moved from the
// keyboard; the owner applies the move to its model.
Item {
    id: root
    width: 300
    height: 200

    property var rows: ["A", "B", "C", "D", "E", "F", "G", "H", "I", "J"]
    property var moves: []

    ReorderableList {
        id: list
        anchors.fill: parent
        model: root.rows
        onMoved: (from, to) => {
            root.moves.push([from, to])
            const next = root.rows.slice()
            next.splice(to, 0, next.splice(from, 1)[0])
            root.rows = next
        }
        rowDelegate: Component {
            Rectangle {
                property var modelData
                property int index
                property bool dragging
                implicitHeight: 40
                color: dragging ? "lightblue" : "white"
                Text { text: parent.modelData }
            }
        }
    }

    TestCase {
        name: "ReorderableList"
        when: windowShown

        function init() {
            root.rows = ["A", "B", "C", "D", "E", "F", "G", "H", "I", "J"]
            root.moves = []
            list.contentY = list.originY
            waitForRendering(list)
        }
        // Drags row `index` by its handle, dy pixels in steps; the pointer positions are the list's
        // own, since the lifted row moves under the pointer. Returns where the pointer ends.
        function dragBy(index, dy) {
            const row = list.itemAtIndex(index)
            const x = list.width - 10
            const y = row.y - list.contentY + row.height / 2
            mousePress(list, x, y)
            const steps = 8
            for (let i = 1; i <= steps; ++i)
                mouseMove(list, x, y + dy * i / steps)
            return Qt.point(x, y + dy)
        }

        function test_dragByHandle_data() {
            return [
                { tag: "down two places", index: 0, dy: 85, moves: [[0, 2]], rows: "B,C,A,D,E,F,G,H,I,J" },
                { tag: "up one place", index: 3, dy: -45, moves: [[3, 2]], rows: "A,B,D,C,E,F,G,H,I,J" },
                { tag: "dropped on its own place", index: 1, dy: 10, moves: [], rows: "A,B,C,D,E,F,G,H,I,J" },
                { tag: "above the first row", index: 2, dy: -200, moves: [[2, 0]], rows: "C,A,B,D,E,F,G,H,I,J" },
            ]
        }
        function test_dragByHandle(data) {
            const end = dragBy(data.index, data.dy)
            verify(list.dragging)
            mouseRelease(list, end.x, end.y)
            verify(!list.dragging)
            compare(JSON.stringify(root.moves), JSON.stringify(data.moves))
            compare(root.rows.join(","), data.rows)
        }

        function test_pressOutsideTheHandleNeedsALongPress() {
            const row = list.itemAtIndex(0)
            mousePress(row, 20, 20)
            mouseMove(row, 20, 70)
            verify(!list.dragging)
            mouseRelease(row, 20, 70)
            compare(root.moves.length, 0)
            // After the long press the row lifts where the pointer is.
            mousePress(row, 20, 20)
            tryVerify(() => list.dragging, 2000)
            compare(list.dragFrom, 0)
            list.cancelDrag()
            mouseRelease(row, 20, 20)
            compare(root.moves.length, 0)
        }

        function test_edgeScrollsWhileDragging() {
            // Pointer in the bottom band: the list scrolls down, faster nearer the edge, and the
            // lifted row travels with it.
            list.startDrag(1, 60)
            list.moveDrag(list.height - 24)
            const half = list.autoScrollStep()
            verify(half > 0)
            list.moveDrag(list.height - 1)
            const full = list.autoScrollStep()
            verify(full > half)
            for (let i = 0; i < 100; ++i)
                list.autoScrollStep()
            // Stopped at the end of the content.
            compare(list.contentY, list.originY + list.contentHeight - list.height)
            compare(list.autoScrollStep(), 0)
            list.endDrag()
            compare(JSON.stringify(root.moves), JSON.stringify([[1, 9]]))
            // Nothing scrolls outside the bands or without a drag.
            list.contentY = list.originY + 40
            list.startDrag(2, 100)
            compare(list.autoScrollStep(), 0)
            list.moveDrag(5)
            verify(list.autoScrollStep() < 0)
            list.cancelDrag()
            compare(list.autoScrollStep(), 0)
        }

        function test_keyboardMovesTheFocusedRow() {
            list.itemAtIndex(1).forceActiveFocus()
            keyClick(Qt.Key_Down, Qt.ControlModifier)
            compare(root.rows.join(",").slice(0, 5), "A,C,B")
            // The moved row keeps the focus, so a second press moves it again.
            tryVerify(() => list.itemAtIndex(2) && list.itemAtIndex(2).activeFocus)
            keyClick(Qt.Key_Down, Qt.ControlModifier)
            compare(root.rows.join(",").slice(0, 7), "A,C,D,B")
            // Without Ctrl, or past the first row, nothing moves.
            keyClick(Qt.Key_Down)
            list.itemAtIndex(0).forceActiveFocus()
            keyClick(Qt.Key_Up, Qt.ControlModifier)
            compare(JSON.stringify(root.moves), JSON.stringify([[1, 2], [2, 3]]))
        }
    }
}
