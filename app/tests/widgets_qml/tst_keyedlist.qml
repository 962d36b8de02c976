import QtQuick
import QtTest
import Ostrel.Widgets

// The keyed list inserts, removes and reorders rows by key (motion is off in tests, so every
// animation ends at once; the order of rows is what counts).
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
    }
}
