import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// Popup routes over their anchors and the nested popup menu, at both widths.
Item {
    id: root
    width: 1000
    height: 700

    property var log: []
    property var handleAtPress

    Component {
        id: homePage
        Page {}
    }
    Component {
        id: menuComponent
        PopupMenu {
            items: [
                { label: "Edit", iconName: "edit", onPressed: () => root.log.push("edit") },
                { label: "Disabled" },
                { label: "More", iconName: "more_horiz", children: [
                    { label: "Copy link", onPressed: () => root.log.push("copy") },
                    { label: "Export", children: [{ label: "As file", onPressed: () => root.log.push("file") }] },
                ] },
                { label: "Delete", iconName: "delete", danger: true,
                  onPressed: () => { root.handleAtPress = root.lastHandle.done; root.log.push("delete") } },
            ]
        }
    }
    Component {
        id: tallContent
        Rectangle {
            implicitWidth: 200
            implicitHeight: 5000
            color: "grey"
        }
    }
    property var lastHandle

    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }
    PopupBox {
        id: box
        x: root.width - 40
        y: 200
        width: 40
        height: 40
        popup: menuComponent
    }

    TestCase {
        name: "Popups"
        when: windowShown

        function init() {
            while (Navigator.depth > 0)
                Navigator.pop()
            root.log = []
            box.x = root.width - 40
        }

        function rowOf(menu, label) {
            const found = []
            const walk = item => {
                if (item.Accessible && item.Accessible.name === label && item.visible)
                    found.push(item)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(menu)
            return found.length > 0 ? found[found.length - 1] : null
        }

        function open() {
            root.lastHandle = box.open()
            const menu = root.lastHandle.item
            verify(menu)
            // Laid out once the rows are polished: four rows of 44 and the card's padding.
            tryCompare(menu, "height", 4 * 44 + 16)
            return menu
        }

        function test_placement_data() {
            return [{ tag: "mobile", width: 500 }, { tag: "desktop", width: 1000 }]
        }
        // An anchor at the right edge: the menu keeps 16 px inside the window, its top 8 above the
        // anchor; a window resize moves it with the anchor.
        function test_placement(data) {
            root.width = data.width
            box.x = root.width - 40
            const menu = open()
            const pos = menu.mapToItem(root, 0, 0)
            fuzzyCompare(pos.x + menu.width, root.width - 16, 1)
            fuzzyCompare(pos.y, 192, 1)
            compare(menu.width, 160) // the root level's minimum width

            root.width = data.width - 100
            box.x = root.width - 40
            tryVerify(() => Math.abs(menu.mapToItem(root, 0, 0).x + menu.width - (root.width - 16)) < 1)
            Navigator.back()
            compare(root.lastHandle.done, true)
            root.width = 1000
        }

        function test_tallPopupIsLimited() {
            const handle = Navigator.showPopup(tallContent, box)
            const content = handle.item
            tryVerify(() => content.height > 0)
            compare(content.height, root.height - 32)
            Navigator.pop()
        }

        // Disabled rows do nothing; a danger row closes the route before its action runs.
        function test_rows() {
            const menu = open()
            mouseClick(rowOf(menu, "Disabled"))
            compare(root.lastHandle.done, false)
            compare(root.log, [])
            mouseClick(rowOf(menu, "Delete"))
            compare(root.log, ["delete"])
            compare(root.handleAtPress, true)
            compare(root.lastHandle.result, undefined)
        }

        // A row with children opens a level (header = the row, its chevron turned); back closes
        // the level first, the menu only at the root.
        function test_nestedLevels() {
            const menu = open()
            mouseClick(rowOf(menu, "More"))
            compare(menu.levels.length, 2)
            tryVerify(() => menu.width > 160)
            compare(menu.levels[1].top, 2 * 44 + 8 - 8) // the tapped row's top, less 8
            // The root recedes behind the new level, 8 below its top: the menu grows to hold both.
            tryCompare(menu, "height", 96 + 4 * 44 + 16)
            mouseClick(rowOf(menu, "Export"))
            compare(menu.levels.length, 3)
            compare(menu.levels[2].top >= 0, true)
            verify(Navigator.back())
            compare(menu.levels.length, 2)
            compare(root.lastHandle.done, false)
            // The header closes its level too.
            tryCompare(menu, "height", 96 + 4 * 44 + 16)
            mouseClick(rowOf(menu, "More"))
            compare(menu.levels.length, 1)
            tryCompare(menu, "height", 4 * 44 + 16)
            mouseClick(rowOf(menu, "More"))
            tryVerify(() => rowOf(menu, "Copy link") !== null)
            tryCompare(menu, "height", 96 + 4 * 44 + 16)
            mouseClick(rowOf(menu, "Copy link"))
            compare(root.log, ["copy"])
            compare(root.lastHandle.done, true)
        }

        function test_backAtRootCloses() {
            open()
            const handle = root.lastHandle
            verify(Navigator.back())
            compare(handle.done, true)
            compare(handle.result, undefined)
        }
    }
}
