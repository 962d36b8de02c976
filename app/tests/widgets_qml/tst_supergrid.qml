import QtQuick
import QtTest
import Ostrel.Widgets
import WidgetsTest

// The editable grid: dragging moves an item (the others slide, debounced by 120 ms), a drop lands
// it with a spring and hands the new order back; the delete badge removes an item after its fade
// and the reflow. Time is the test clock.
Item {
    id: root
    width: 600
    height: 400

    property var committedLists: []

    Component {
        id: gridComponent
        SuperGrid {
            width: 400
            crossAxisCount: 4
            initialItems: [{ key: "a", crossAxisCellCount: 1 }, { key: "b", crossAxisCellCount: 1 },
                           { key: "c", crossAxisCellCount: 1 }, { key: "d", crossAxisCellCount: 1 }]
            itemDelegate: Rectangle {
                property var modelItem
                implicitHeight: 50
                color: "steelblue"
            }
            onItemsChanged: root.committedLists.push(snapshotChildren().map(i => i.key))
        }
    }

    // Two rows of items in a scroll view that shows one and a half.
    Component {
        id: scrolledComponent
        Flickable {
            width: 400
            height: 75
            contentHeight: inner.implicitHeight
            property alias grid: inner
            SuperGrid {
                id: inner
                width: 400
                crossAxisCount: 4
                initialItems: [{ key: "a" }, { key: "b" }, { key: "c" }, { key: "d" }, { key: "e" }, { key: "f" }]
                itemDelegate: Rectangle { property var modelItem; implicitHeight: 50 }
                onItemsChanged: root.committedLists.push(snapshotChildren().map(i => i.key))
            }
        }
    }

    TestCase {
        id: test
        name: "SuperGrid"
        when: windowShown
        property var grid

        function init() {
            root.committedLists = []
            grid = createTemporaryObject(gridComponent, root)
            waitForRendering(grid)
        }
        function keys() { return grid.snapshotChildren().map(i => i.key) }
        function cell(i) { return findChild(grid, "super_grid_item_" + i) }
        function visualX(i) { return cell(i).x + grid.gridState.translationOf(i).x }
        // Press item `from` at its centre and move the pointer through the given points (grid coordinates).
        function drag(from, points) {
            mousePress(grid, from * 100 + 50, 25)
            mouseMove(grid, from * 100 + 70, 25, -1, Qt.LeftButton)
            for (const p of points)
                mouseMove(grid, p[0], p[1], -1, Qt.LeftButton)
        }

        function test_dragOverLastItemMovesNotSwaps() {
            drag(0, [[150, 25], [250, 25], [350, 25]])
            verify(grid.gridState.dragging)
            // Passing quickly over b and c did nothing; d, the last entered, acts after 120 ms.
            TestClock.advance(119)
            compare(grid.gridState.dragIndex, 0)
            TestClock.advance(1)
            compare(grid.gridState.dragIndex, 3)
            TestClock.advance(440)            // 420 ms, to the next frame
            compare([visualX(0), visualX(1), visualX(2), visualX(3)], [300, 0, 100, 200])
            compare(root.committedLists, [])
            mouseRelease(grid, 350, 25, Qt.LeftButton)
            // The new order is reported at once, committed when the item has landed.
            verify(grid.gridState.landing)
            compare(keys(), ["b", "c", "d", "a"])
            compare(root.committedLists, [])
            let settled = []
            grid.landingSettled(ok => settled.push(ok))
            TestClock.advance(2000)
            compare(settled, [true])
            compare(root.committedLists, [["b", "c", "d", "a"]])
            compare(grid.gridState.items.map(i => i.key), ["b", "c", "d", "a"])
            verify(!grid.gridState.landing)
            // Nothing lands now: the answer comes at once.
            grid.landingSettled(ok => settled.push(ok))
            compare(settled, [true, true])
        }

        function test_hoverRestartsFromCurrentPositions() {
            drag(0, [[150, 25]])
            TestClock.advance(120 + 210)      // half way through sliding b left
            const midway = visualX(1)
            verify(midway < 100 && midway > 0)
            mouseMove(grid, 250, 25, -1, Qt.LeftButton)
            TestClock.advance(120)
            // The new slide starts where b stands, no jump back to its slot.
            verify(Math.abs(visualX(1) - midway) < 1e-6 || visualX(1) < midway)
            TestClock.advance(440)
            compare([visualX(0), visualX(1), visualX(2), visualX(3)], [200, 0, 100, 300])
            mouseRelease(grid, 250, 25, Qt.LeftButton)
            TestClock.advance(2000)
            compare(root.committedLists, [["b", "c", "a", "d"]])
        }

        function test_releaseWithoutHoverLandsBack() {
            drag(1, [[160, 40]])
            TestClock.advance(500)
            mouseRelease(grid, 160, 40, Qt.LeftButton)
            // The lifted copy starts where it was let go (grabbed at 150, 25) and springs to b's slot.
            const copy = findChild(grid, "liftedCopy")
            verify(copy.visible)
            compare([copy.x, copy.y, copy.scale], [110, 15, 1.03])
            TestClock.advance(48)
            verify(copy.x > 100 && copy.x < 110 && copy.scale < 1.03)
            TestClock.advance(2000)
            verify(!copy.visible)
            compare(root.committedLists, [["a", "b", "c", "d"]])
        }

        function test_wideItemReflowsWithItsSpan() {
            grid.handleAdd({ key: "e", crossAxisCellCount: 9 })
            compare(root.committedLists, [["a", "b", "c", "d", "e"]])
            compare(grid.length, 5)
            waitForRendering(grid)
            compare([cell(4).x, cell(4).y, cell(4).width], [0, 50, 400])
            // Dragging a over e: b, c and d move left, e keeps its full row, a goes below it.
            drag(0, [[200, 75]])
            TestClock.advance(120 + 440)
            compare(grid.gridState.translationOf(1), Qt.point(-100, 0))
            compare(grid.gridState.translationOf(4), Qt.point(0, 0))
            compare(grid.gridState.translationOf(0), Qt.point(0, 100))
            mouseRelease(grid, 200, 75, Qt.LeftButton)
            TestClock.advance(2000)
            compare(root.committedLists[1], ["b", "c", "d", "e", "a"])
        }

        function test_deleteFadesThenCloses() {
            const badge = findChild(cell(1), "deleteBadge")
            mouseClick(badge)
            compare(grid.gridState.fadingItem, 1)
            // A second delete while one animates is ignored.
            mouseClick(findChild(cell(2), "deleteBadge"))
            TestClock.advance(310)            // the fade, to the next frame
            compare(keys(), ["a", "c", "d"])
            compare(root.committedLists, [])
            TestClock.advance(440)
            compare(root.committedLists, [["a", "c", "d"]])
            compare(grid.length, 3)
            compare(grid.gridState.fadingItem, -1)
        }

        // Dragged past the lower edge of the scroll view, the item scrolls it by at most 20 per
        // step, every 25 ms, until the end of the content.
        function test_edgeAutoScroll() {
            const view = createTemporaryObject(scrolledComponent, root, { x: 0, y: 0 })
            waitForRendering(view)
            compare(view.contentHeight, 100)
            mousePress(view, 50, 25)
            mouseMove(view, 50, 45, -1, Qt.LeftButton)
            mouseMove(view, 50, 90, -1, Qt.LeftButton)   // the item's bottom stands 40 below the edge
            compare(view.contentY, 20)
            TestClock.advance(25)
            compare(view.contentY, 25)                   // clamped to the end of the content
            TestClock.advance(100)
            compare(view.contentY, 25)
            mouseRelease(view, 50, 90, Qt.LeftButton)
            TestClock.advance(2000)
        }

        // A grid that cannot be measured (no width) shows the drag but neither reorders nor commits.
        function test_unmeasurableDragOnlyResets() {
            grid.width = 0
            drag(0, [[150, 25]])
            verify(!grid.gridState.dragging)
            TestClock.advance(600)
            mouseRelease(grid, 150, 25, Qt.LeftButton)
            TestClock.advance(2000)
            compare(root.committedLists, [])
            compare(keys(), ["a", "b", "c", "d"])
        }

        function test_noInputWhileLanding() {
            drag(0, [[60, 30]])
            mouseRelease(grid, 60, 30, Qt.LeftButton)
            verify(grid.gridState.landing)
            mouseClick(findChild(cell(2), "deleteBadge"))
            compare(grid.gridState.fadingItem, -1)
            TestClock.advance(2000)
            compare(root.committedLists, [["a", "b", "c", "d"]])
        }
    }
}
