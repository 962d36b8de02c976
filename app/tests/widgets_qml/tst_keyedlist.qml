import QtQuick
import QtTest
import Ostrel.Widgets
import WidgetsTest

// The keyed list inserts, removes and reorders rows by key (motion is off in tests, so every
// animation ends at once; the order of rows is what counts). Rows removed where no delegate shows
// them leave on the model's clock; a diff of thousands of rows keeps every row.
Item {
    width: 300
    height: 400

    KeyedAnimatedList {
        id: list
        anchors.fill: parent
        items: [{ key: "A" }, { key: "B" }, { key: "C" }]
        rowDelegate: Text {
            property var modelItem: ({})
            height: 20
            text: modelItem.key
        }
    }

    TestCase {
        name: "KeyedAnimatedList"
        when: windowShown

        function rowY(key) {
            const row = findChild(list, "row_" + key)
            return row ? row.y : -1
        }

        function test_insertRemoveAndMoveByKey() {
            compare(list.count, 3)
            list.items = [{ key: "A" }, { key: "C" }]
            tryCompare(list, "count", 2)
            tryVerify(() => findChild(list, "row_B") === null)
            tryVerify(() => rowY("C") === 20)

            list.items = [{ key: "C" }, { key: "A" }, { key: "D" }]
            tryCompare(list, "count", 3)
            tryVerify(() => rowY("C") === 0 && rowY("A") === 20 && rowY("D") === 40)
            tryCompare(findChild(list, "row_D"), "presence", 1)
        }

        function keyed(prefix, from, to) {
            const out = []
            for (let i = from; i < to; ++i)
                out.push({ key: prefix + i })
            return out
        }

        // Polled churn: rows removed below the viewport (no delegate) still leave the list.
        function test_rowsRemovedOutOfViewLeave() {
            list.items = keyed("k", 0, 100)
            TestClock.advance(500)
            tryCompare(list, "count", 100)
            for (let round = 1; round <= 5; ++round) {
                // The visible head stays; the tail is replaced by new keys each round.
                list.items = keyed("k", 0, 10).concat(keyed("r" + round + "_", 10, 100))
                TestClock.advance(500)
            }
            tryCompare(list, "count", 100)
            compare(list.model.rowCount(), 100)
        }

        // A diff over 4,000 rows: reversed and with every tenth row replaced, every kept row in its
        // new place and nothing lost.
        function test_largeDiffKeepsEveryRow() {
            const before = keyed("n", 0, 4000)
            list.items = before
            TestClock.advance(500)
            tryCompare(list, "count", 4000)
            const after = []
            for (let i = 3999; i >= 0; --i)
                after.push(i % 10 === 0 ? { key: "m" + i } : before[i])
            list.items = after
            TestClock.advance(500)
            tryCompare(list, "count", 4000)
            const model = list.model
            for (const i of [0, 1, 9, 1999, 3998, 3999])
                compare(model.data(model.index(i, 0), 258), after[i].key)
            list.items = [{ key: "A" }, { key: "B" }, { key: "C" }]
            TestClock.advance(500)
            tryCompare(list, "count", 3)
        }
    }
}
