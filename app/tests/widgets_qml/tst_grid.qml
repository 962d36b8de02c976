import QtQuick
import QtTest
import Ostrel.Widgets

// The packed column grid: children land at the lowest free place in list order, span whole
// columns and keep their heights; the grid is as tall as its packing and clips when it is not.
Item {
    id: root
    width: 600
    height: 600

    Component {
        id: block
        Rectangle { property int h: 10; implicitHeight: h; color: "grey" }
    }

    Grid {
        id: grid
        width: 400
        crossAxisCount: 4
        mainAxisSpacing: 10
        crossAxisSpacing: 10
        GridItem { objectName: "a"; crossAxisCellCount: 2; Rectangle { implicitHeight: 100 } }
        GridItem { objectName: "b"; Rectangle { implicitHeight: 50 } }
        GridItem { objectName: "c"; Rectangle { implicitHeight: 80 } }
        GridItem { objectName: "d"; crossAxisCellCount: 2; Rectangle { implicitHeight: 60 } }
    }

    Grid {
        id: generated
        y: 300
        width: 400
        crossAxisCount: 4
        mainAxisSpacing: 10
        crossAxisSpacing: 10
        property var spans: []
        Repeater {
            model: generated.spans
            delegate: GridItem {
                required property var modelData
                crossAxisCellCount: modelData[0]
                Rectangle { implicitHeight: modelData[1] }
            }
        }
    }

    TestCase {
        name: "Grid"
        when: windowShown

        function child(name) { return findChild(grid, name) }

        function test_workedExample() {
            grid.layoutNow()
            const want = { a: [0, 0, 195, 100], b: [205, 0, 92.5, 50], c: [307.5, 0, 92.5, 80], d: [205, 90, 195, 60] }
            for (const name in want) {
                const c = child(name)
                compare([c.x, c.y, c.width, c.height], want[name], name)
            }
            compare(grid.implicitHeight, 150)
            compare(grid.height, 150)
            compare(grid.hasOverflow, false)
        }

        function test_packingCases_data() {
            return [
                // [span, height] per child -> expected [x, y, width] per child, content height
                { tag: "no children", items: [], want: [], height: 0 },
                { tag: "span above column count takes the row below the tallest column",
                  items: [[1, 40], [1, 70], [9, 20]], want: [[0, 0, 92.5], [102.5, 0, 92.5], [0, 80, 400]], height: 100 },
                { tag: "a later short child fills the gap beside a tall one",
                  items: [[2, 100], [1, 100], [2, 20], [1, 10]],
                  want: [[0, 0, 195], [205, 0, 92.5], [0, 110, 195], [307.5, 0, 92.5]], height: 130 },
                { tag: "span below one counts as one", items: [[0, 20], [-3, 20]], want: [[0, 0, 92.5], [102.5, 0, 92.5]], height: 20 },
            ]
        }
        function test_packingCases(data) {
            generated.spans = data.items
            generated.layoutNow()
            const kids = []
            for (let i = 0; i < generated.children.length; ++i)
                if (generated.children[i].crossAxisCellCount !== undefined)
                    kids.push(generated.children[i])
            compare(kids.length, data.want.length)
            for (let i = 0; i < kids.length; ++i)
                compare([kids[i].x, kids[i].y, kids[i].width], data.want[i], "child " + i)
            compare(generated.implicitHeight, data.height)
        }

        function test_plainChildTakesOneColumn() {
            const plain = block.createObject(grid, { h: 30 })
            grid.layoutNow()
            // Columns 0-1 stand at 110, 2-3 at 160: the lowest, leftmost column is 0.
            compare([plain.x, plain.y, plain.width], [0, 110, 92.5])
            plain.destroy()
            tryCompare(grid, "implicitHeight", 150)
        }

        function test_spanChangeRelaysOut() {
            const d = child("d")
            wait(20)                          // let layouts asked for earlier run first
            const before = grid.layoutCount
            d.crossAxisCellCount = 2          // unchanged: no new layout
            wait(20)
            compare(grid.layoutCount, before)
            d.crossAxisCellCount = 4
            tryCompare(d, "width", 400)
            compare(d.y, 110)                 // at the top of the tallest column (A: 100 + 10)
            d.crossAxisCellCount = 2
            tryCompare(d, "width", 195)
        }

        function test_tooShortGridClips() {
            grid.height = 100
            compare(grid.hasOverflow, true)
            compare(grid.clip, true)
            grid.height = Qt.binding(() => grid.implicitHeight)
            compare(grid.hasOverflow, false)
            compare(grid.clip, false)
        }
    }
}
