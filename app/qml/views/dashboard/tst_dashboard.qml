import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import DashboardTest

// The dashboard page in the shell's navigator over the application's real settings store: the
// default layout, edit mode (move, remove, add, back) and what survives a restart.
Item {
    id: root
    width: 1000
    height: 900

    Component {
        id: dashboardPage
        DashboardView {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: dashboardPage
    }

    readonly property var defaults: ["networkSpeed", "systemProxyButton", "tunButton", "outboundMode",
                                     "networkDetection", "trafficUsage", "intranetIp", "startButton"]

    TestCase {
        id: test
        name: "Dashboard"
        when: windowShown

        function page() { return findChild(host, "dashboardView") }
        function editGrid() { return findChild(page(), "dashboardEditGrid") }
        function shown() {
            const grid = findChild(page(), "dashboardGrid")
            const names = []
            if (!grid)
                return names
            for (let i = 0; i < grid.children.length; ++i) {
                const name = grid.children[i].objectName
                if (name.startsWith("cell_"))
                    names.push(name.substring(5))
            }
            return names
        }
        function enterEdit() {
            click("editButton")
            verify(page().editing)
            tryVerify(() => editGrid() !== null)
            waitForRendering(editGrid())
        }
        function editKeys() { return editGrid().snapshotChildren().map(i => i.widget) }
        // The app bar's buttons swap with an animation: press the one that is meant.
        function click(name) {
            let item = null
            tryVerify(() => (item = findChild(page(), name)) !== null, 1000, name)
            item.clicked()
        }
        // Lets the debounced save run and the page settle.
        function settle() {
            Probe.advance(700)
            wait(0)
        }

        function init() {
            Probe.setWidgets(root.defaults)
            Probe.setProfiles(1)
            settle()
        }
        function cleanup() {
            const p = page()
            if (p.editing)
                p.exitEdit()
            while (Navigator.depth > 0)
                Navigator.back()
            root.width = 1000
            Theme.textScale = 1
        }

        function test_defaultLayout_data() {
            return [{ tag: "mobile", width: 500, columns: 8 }, { tag: "desktop", width: 1000, columns: 16 }]
        }
        function test_defaultLayout(data) {
            root.width = data.width
            waitForRendering(page())
            compare(shown(), root.defaults)
            const content = findChild(page(), "dashboardContent")
            compare(content.columns, data.columns)
            // The start button stands at the right end of its full-width cell, as wide as a
            // 4-cell widget.
            const start = findChild(page(), "rightAlignedStart")
            tryCompare(start, "width", DashboardGrid.cellWidth(content.width))
            compare(start.mapToItem(content, 0, 0).x + start.width, content.width)
            compare(findChild(page(), "cell_startButton").width, content.width)
        }

        // A quick switch's options and the add sheet fill the sheet they open in, bottom or side.
        function test_sheetsFillTheirSheet_data() {
            return [
                { tag: "system proxy, mobile", width: 500, cell: "cell_systemProxyButton" },
                { tag: "system proxy, desktop", width: 1000, cell: "cell_systemProxyButton" },
                { tag: "tun, mobile", width: 500, cell: "cell_tunButton" },
                { tag: "tun, desktop", width: 1000, cell: "cell_tunButton" },
                { tag: "add, mobile", width: 500, cell: "" },
                { tag: "add, desktop", width: 1000, cell: "" },
            ]
        }
        function test_sheetsFillTheirSheet(data) {
            root.width = data.width
            waitForRendering(page())
            let handle
            if (data.cell) {
                const card = findCard(findChild(page(), data.cell))
                verify(card, "no card in " + data.cell)
                card.clicked()
                handle = card.sheetHandle
            } else {
                enterEdit()
                click("addWidgetButton")
                handle = page().addSheetHandle
            }
            verify(handle)
            const content = handle.item
            tryCompare(content, "width", handle.root.width)
            compare(content.height, handle.root.height)
            const body = findChild(content, "sheetBody")
            tryVerify(() => body.height > 100, 1000, "body " + body.height)
            const inner = body.children[0]
            compare(inner.width, body.width)
            compare(inner.height, body.height)
            tryVerify(() => inner.implicitHeight > 100, 1000, "content " + inner.implicitHeight)
            Navigator.back()
            tryVerify(() => handle.done)
        }
        // The system proxy's options, their bypass domains page, its add dialog, and back twice:
        // each step leaves what it closes without a script error, and the sheet is as it was.
        function test_bypassDomainsAddAndBack_data() {
            return [{ tag: "mobile", width: 500 }, { tag: "desktop", width: 1000 }]
        }
        function test_bypassDomainsAddAndBack(data) {
            root.width = data.width
            waitForRendering(page())
            const card = findCard(findChild(page(), "cell_systemProxyButton"))
            card.clicked()
            const sheet = card.sheetHandle
            verify(sheet)
            const row = findChild(sheet.item, "bypassDomainItem")
            verify(row)
            waitForRendering(row)
            mouseClick(row)
            tryCompare(Navigator, "depth", 2)
            const list = Navigator.topRoute.item
            compare(list.objectName, "listInputPage")
            tryVerify(() => Navigator.host.currentPage === list)
            const add = findChild(list, "addButton")
            waitForRendering(add)
            mouseClick(add)
            tryCompare(Navigator, "depth", 3)
            Navigator.back()
            tryCompare(Navigator, "depth", 2)
            Navigator.back()
            tryCompare(Navigator, "depth", 1)
            verify(!sheet.done)
            wait(50)
            Navigator.back()
            tryVerify(() => sheet.done)
        }
        function findCard(item) {
            if (!item)
                return null
            if (item.sheetHandle !== undefined)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findCard(item.children[i])
                if (found)
                    return found
            }
            return null
        }

        function test_gridMetrics() {
            const cases = [[479, 8], [480, 12], [840, 12], [841, 16]]
            for (const [w, n] of cases)
                compare(DashboardGrid.columnCount(w), n, "width " + w)
            Theme.textScale = 0.8
            fuzzyCompare(DashboardGrid.spacing(), 12.6, 1e-9)
            Theme.textScale = 1.3
            compare(DashboardGrid.spacing(), 14)
            Theme.textScale = 1
            // Four cells of 16 at 1000: (1000 - 15 * 14) / 16 * 4 + 3 * 14.
            fuzzyCompare(DashboardGrid.cellWidth(1000), (1000 - 15 * 14) / 16 * 4 + 42, 1e-9)
        }

        function test_editRemoveAddAndRestart() {
            enterEdit()
            // Remove the network speed widget with its delete badge.
            const first = findChild(editGrid(), "super_grid_item_0")
            mouseClick(findChild(first, "deleteBadge"))
            Probe.advance(310)
            Probe.advance(440)
            tryVerify(() => page().layout.addable.some(i => i.widget === "networkSpeed"))
            verify(!Probe.widgets().includes("networkSpeed"))

            // Add the memory widget from the add sheet; the sheet stays open and the item leaves it.
            click("addWidgetButton")
            const sheet = page().addSheetHandle
            verify(sheet)
            let button = null
            tryVerify(() => (button = findChild(sheet.item, "addButton_memoryInfo")) !== null)
            tryVerify(() => sheet.item.visible && sheet.item.width > 0)
            waitForRendering(sheet.item)
            mouseClick(button)
            settle()
            compare(Probe.widgets()[Probe.widgets().length - 1], "memoryInfo")
            tryVerify(() => findChild(sheet.item, "addButton_memoryInfo") === null)
            compare(Navigator.depth, 1)
            Navigator.back()

            // Save and leave; the stored list is what a restarted application shows.
            click("saveButton")
            settle()
            verify(!page().editing)
            const expected = root.defaults.filter(w => w !== "networkSpeed").concat(["memoryInfo"])
            compare(Probe.widgets(), expected)
            compare(Probe.restartedWidgets(), expected)
            compare(shown(), expected)
        }

        function test_backSavesAndStaysOnPage() {
            enterEdit()
            const grid = editGrid()
            // Drag the first widget (network speed, 8 cells) past the system-proxy switch.
            const cell = findChild(grid, "super_grid_item_0")
            const from = cell.mapToItem(grid, cell.width / 2, cell.height / 2)
            const next = findChild(grid, "super_grid_item_2")
            const to = next.mapToItem(grid, next.width / 2, next.height / 2)
            mousePress(grid, from.x, from.y)
            mouseMove(grid, from.x + 20, from.y, -1, Qt.LeftButton)
            mouseMove(grid, to.x, to.y, -1, Qt.LeftButton)
            verify(grid.gridState.dragging, JSON.stringify([from, to]))
            Probe.advance(130)
            compare(grid.gridState.dragIndex, 2)
            mouseRelease(grid, to.x, to.y, Qt.LeftButton)
            Probe.advance(2000)
            const order = editKeys()
            verify(order[0] !== "networkSpeed", JSON.stringify(order))
            // Back leaves edit mode with the order stored, not the page.
            verify(Navigator.back())
            verify(!page().editing)
            compare(Probe.widgets(), order)
            compare(page().StackView.status === StackView.Active || Navigator.depth === 0, true)
        }

        function test_unofferedWidgetIsDroppedOnSave() {
            Probe.setWidgets(["vpnButton", "memoryInfo", "startButton"])
            settle()
            compare(shown(), ["memoryInfo", "startButton"])
            verify(!page().layout.addable.some(i => i.widget === "vpnButton"))
            click("editButton")
            click("saveButton")
            settle()
            compare(Probe.widgets(), ["memoryInfo", "startButton"])
        }

        function test_everyWidgetShownHidesAddButton() {
            const all = ["networkSpeed", "outboundModeV2", "outboundMode", "trafficUsage", "networkDetection",
                         "tunButton", "systemProxyButton", "intranetIp", "memoryInfo", "startButton", "whmcsLogin"]
            Probe.setWidgets(all)
            settle()
            click("editButton")
            compare(page().layout.addable, [])
            verify(!findChild(page(), "addWidgetButton").visible)
        }

        function test_removingTheLastWidgetStoresNothing() {
            Probe.setWidgets(["memoryInfo"])
            settle()
            enterEdit()
            mouseClick(findChild(findChild(editGrid(), "super_grid_item_0"), "deleteBadge"))
            Probe.advance(310)
            Probe.advance(440)
            compare(editGrid().snapshotChildren().length, 0)
            compare(Probe.widgets(), ["memoryInfo"])
            click("saveButton")
            compare(Probe.widgets(), ["memoryInfo"])
        }
    }
}
