pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Ostrel.Widgets

// A page bound to its own file hands its components to the kit's holders: the empty-state
// switcher, the switcher boxes and the edit grid make them, and they read the page's ids.
Item {
    id: root
    width: 400
    height: 400
    property string word: "first"

    NullStatusSwitcher {
        id: switcher
        width: 300
        height: 300
        isEmpty: true
        empty: Component {
            NullStatus { label: root.word }
        }
    }
    FadeThroughBox {
        id: box
        key: root.word
        sourceComponent: Component {
            Text { objectName: "boxText"; text: root.word }
        }
    }
    SuperGrid {
        id: grid
        width: 300
        crossAxisCount: 2
        initialItems: [{ crossAxisCellCount: 1, name: "a" }]
        itemDelegate: Component {
            Item {
                id: cell
                property var modelItem
                implicitHeight: 40
                Text { objectName: "gridText"; text: (cell.modelItem ? cell.modelItem.name : "") + root.word }
            }
        }
    }

    TestCase {
        name: "BoundParts"
        when: windowShown

        function test_holdersMakeBoundComponents() {
            const slot = findChild(switcher, "emptySlot")
            tryVerify(() => slot.item !== null)
            compare(slot.item.label, "first")
            tryVerify(() => box.currentItem !== null)
            compare(box.currentItem.text, "first")
            tryVerify(() => findChild(grid, "gridText") !== null)
            compare(findChild(grid, "gridText").text, "afirst")

            // A new key makes the box's child anew; the old one leaves.
            root.word = "second"
            tryVerify(() => box.currentItem !== null && box.currentItem.text === "second")
            compare(slot.item.label, "second")
            // Content shown again: the empty state goes.
            switcher.isEmpty = false
            tryCompare(slot, "item", null)
        }
    }
}
