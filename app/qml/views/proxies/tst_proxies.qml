import QtQuick
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ProxiesTest

Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: pageComponent
        ProxiesView { width: root.width; height: root.height }
    }
    Component {
        id: cardComponent
        ProxyCard { width: 200; height: 110 }
    }
    Component {
        id: homePage
        Item {}
    }
    // Where the page's sheets open.
    NavigatorHost {
        anchors.fill: parent
        initialPage: homePage
    }
    Component {
        id: gridComponent
        ProxyGroupView { width: root.width; height: 400 }
    }

    TestCase {
        name: "ProxiesPage"
        when: windowShown

        function init() {
            Probe.resetGroups()
        }
        function makePage() {
            const page = createTemporaryObject(pageComponent, root)
            verify(page)
            return page
        }
        function makeCard(props) {
            const card = createTemporaryObject(cardComponent, root, props)
            verify(card)
            return card
        }
        // A group's grid, laid out; cardOf gives the card of a row.
        function makeGrid(groupName) {
            const grid = createTemporaryObject(gridComponent, root, { groupName: groupName })
            verify(grid)
            tryVerify(() => grid.itemAtIndex(0) !== null)
            return grid
        }
        function cardOf(grid, row) {
            const cell = grid.itemAtIndex(row)
            verify(cell && cell.card, "no card in row " + row)
            return cell.card
        }
        function findNamed(item, name) {
            if (item.objectName === name)
                return item
            const kids = item.children || []
            for (let i = 0; i < kids.length; ++i) {
                const found = findNamed(kids[i], name)
                if (found)
                    return found
            }
            if (item.contentItem && item.contentItem !== item) {
                const found = findNamed(item.contentItem, name)
                if (found)
                    return found
            }
            return null
        }

        // The display settings, the external resources and the list of all groups fill the
        // sheet they open in, a bottom sheet or a page in the mobile view, a side sheet otherwise.
        function test_sheetsFillTheirSheet_data() {
            return [
                { tag: "settings, desktop", width: 1000, sheet: "settings" },
                { tag: "settings, mobile", width: 500, sheet: "settings" },
                { tag: "providers, desktop", width: 1000, sheet: "providers" },
                { tag: "providers, mobile", width: 500, sheet: "providers" },
                { tag: "groups, desktop", width: 1000, sheet: "groups" },
                { tag: "groups, mobile", width: 500, sheet: "groups" },
            ]
        }
        function test_sheetsFillTheirSheet(data) {
            root.width = data.width
            if (data.sheet === "providers")
                Probe.addProvider()
            const page = makePage()
            let handle
            if (data.sheet === "settings") {
                handle = page.openSettings()
            } else if (data.sheet === "providers") {
                handle = page.openProviders()
            } else {
                tryVerify(() => page.tabView !== null && findNamed(page.tabView, "tabsMore") !== null)
                findNamed(page.tabView, "tabsMore").clicked()
                handle = Navigator.topRoute
            }
            verify(handle)
            const content = handle.item
            tryVerify(() => content.width > 0 && content.height > 0)
            if (handle.kind !== "page") {
                tryCompare(content, "width", handle.root.width)
                compare(content.height, handle.root.height)
            }
            const body = findNamed(content, "sheetBody")
            tryVerify(() => body.height > 100, 1000, "body " + body.height)
            const inner = body.children[0]
            compare(inner.width, body.width)
            compare(inner.height, body.height)
            // What the body holds is shown whole or scrolls: never cut to a strip.
            tryVerify(() => inner.implicitHeight > 40, 1000, "content " + inner.implicitHeight)
            verify(inner.height >= Math.min(inner.implicitHeight, 300))
            Navigator.back()
            tryVerify(() => handle.done)
            root.width = 1000
        }

        function test_layoutSwitchTogglesTabActions() {
            const page = makePage()
            const scroll = findNamed(page, "scrollToSelected")
            const fab = findNamed(page, "delayTestButton")
            verify(page.pageState.tabMode)
            verify(scroll.visible && fab.visible)
            page.pageState.setStyle("type", "list")
            compare(Probe.styleType(), "list")
            verify(!scroll.visible && !fab.visible)
            verify(page.listView)
            page.pageState.setStyle("type", "tab")
            verify(scroll.visible && fab.visible)
            verify(page.tabView)
        }

        function test_providersEntryFollowsTheProviders() {
            const page = makePage()
            compare(page.menuItems.length, 1)
            Probe.addProvider()
            compare(page.menuItems.length, 2)
            compare(page.menuItems[1].label, ProxiesTexts.providers)
        }

        function test_tabsOpenTheStoredGroupOrTheFirst() {
            const page = makePage()
            tryVerify(() => Probe.currentGroup() === "G")
            page.pageState.setCurrentGroupName("U")
            compare(page.tabView.currentGroup, "U")
            compare(page.tabView.grid.groupModel.count, 2)
            // A new group list keeps the open group selected.
            Probe.setGroupNames(["X", "U", "Y"])
            compare(page.tabView.currentIndex, 1)
            compare(page.tabView.currentGroup, "U")
        }

        // The open group's tab is marked (checked, its indicator and primary label) and no other.
        function verifyMarked(page, name) {
            const bar = findChild(page, "groupTabs")
            verify(bar, "no tab bar")
            const checked = []
            for (let i = 0; i < bar.count; ++i) {
                const tab = bar.itemAt(i)
                if (tab.checked)
                    checked.push(tab.modelData)
            }
            compare(checked, [name])
            compare(bar.currentIndex, page.tabView.currentIndex)
            const tab = findChild(bar, "groupTab_" + name)
            verify(findChild(tab, "tabIndicator").visible)
            verify(Qt.colorEqual(tab.contentItem.color, Theme.primary))
        }
        // Marked from the first frame, after a tap, after the group list changes and on a page
        // made again; also when the groups arrive after the page is shown.
        function test_currentTabIsMarked() {
            Probe.setGroupNames([])
            let page = makePage()
            waitForRendering(page)
            Probe.resetGroups()
            tryCompare(page.tabView, "currentGroup", "G")
            verifyMarked(page, "G")
            // A tap on another tab.
            waitForRendering(page)
            mouseClick(findChild(page, "groupTab_U"))
            tryVerify(() => Probe.currentGroup() === "U")
            verifyMarked(page, "U")
            // A new group list, the open group at another place.
            Probe.setGroupNames(["X", "Y", "U"])
            compare(page.tabView.currentIndex, 2)
            verifyMarked(page, "U")
            // The page made again shows the stored group marked from its first frame.
            page.destroy()
            wait(0)
            page = makePage()
            verifyMarked(page, "U")
            // The open group gone: the first tab.
            Probe.setGroupNames(["P", "Q"])
            verifyMarked(page, "P")
            // The next tests start from the first group stored.
            Probe.resetGroups()
            waitForRendering(page)
            mouseClick(findChild(page, "groupTab_G"))
            tryVerify(() => Probe.currentGroup() === "G")
            verifyMarked(page, "G")
        }

        function test_selectionFlows() {
            // A selector takes the pick at once.
            const g = cardOf(makeGrid("G"), 1)
            compare(g.name, "B")
            mouseClick(g)
            compare(Probe.stored("G"), "B")
            tryVerify(() => g.selected)
            // A url-test group: tapping the pinned proxy clears the pin, tapping again pins it.
            const u = cardOf(makeGrid("U"), 0)
            mouseClick(u)
            compare(Probe.stored("U"), "A")
            tryVerify(() => u.pinned)
            mouseClick(u)
            compare(Probe.stored("U"), "")
            tryVerify(() => !u.pinned)
            mouseClick(u)
            compare(Probe.stored("U"), "A")
            // A load-balance group takes no pick: a warning, nothing stored.
            const l = cardOf(makeGrid("L"), 0)
            mouseClick(l)
            compare(Probe.stored("L"), "")
            compare(Probe.warnings(), 1)
        }

        function test_delayResultReachesItsCardAndTapsTest() {
            const grid = makeGrid("G")
            const c = cardOf(grid, 2)
            Probe.setDelay("C", 120)
            tryCompare(c, "delay", 120)
            verify(c.hasDelay && !cardOf(grid, 0).hasDelay)
            // A tap on the delay tests the proxy and picks nothing.
            mouseClick(findText(c, "120 ms"))
            tryVerify(() => Probe.delayCalls() === 1)
            tryVerify(() => c.pending)
            compare(Probe.stored("G"), "")
            Probe.advance(150)
            tryVerify(() => !c.pending)
        }

        // Every cell the view shows (the laid-out ones and the current item it keeps) holds a
        // card of its own showing its proxy, also after cards were passed on from cells scrolled
        // away and after the model was replaced.
        function verifyCardsMatchCells(grid, proxyName) {
            grid.forceLayout()
            const cards = []
            for (let i = 0; i < grid.count; ++i) {
                const cell = grid.itemAtIndex(i) || (i === grid.currentIndex ? grid.currentItem : null)
                if (!cell)
                    continue
                const card = cell.card
                compare(card.name, proxyName(i))
                compare(card.parent, cell)
                verify(card.visible)
                verify(cards.indexOf(card) < 0, "a card shared by two cells")
                cards.push(card)
            }
            verify(cards.length > 0)
            return cards
        }
        function test_cardsFollowTheirCellsWhileScrolling() {
            failOnWarning(/.*/)
            Probe.addBigGroup(300)
            const grid = makeGrid("Big")
            const seen = new Set(verifyCardsMatchCells(grid, i => "P" + i))
            const step = grid.height / 3
            while (grid.contentY + grid.height < grid.contentHeight - step) {
                grid.contentY += step
                verifyCardsMatchCells(grid, i => "P" + i).forEach(card => seen.add(card))
            }
            // Cards were passed on rather than built per cell.
            verify(seen.size < 100, seen.size + " cards for 300 proxies")
            // A delay result reaches a card that was passed on.
            const last = grid.itemAtIndex(grid.indexAt(20, grid.contentY + 20))
            Probe.setDelay(last.name, 50)
            tryCompare(last.card, "delay", 50)
            grid.contentY = 0
            verifyCardsMatchCells(grid, i => "P" + i)
            grid.groupName = "G"
            tryCompare(grid, "count", 3)
            verifyCardsMatchCells(grid, i => ["A", "B", "C"][i])
        }

        function test_delayText_data() {
            return [
                { tag: "failed", ms: -1, text: "Timeout", color: "#f44336" },
                { tag: "zero", ms: 0, text: "Timeout", color: "#4caf50" },
                { tag: "fast", ms: 599, text: "599 ms", color: "#4caf50" },
                { tag: "slow", ms: 600, text: "600 ms", color: "#c57f0a" },
            ]
        }
        function test_delayText(data) {
            const card = makeCard({ name: "C", type: "Shadowsocks", cardType: "shrink", selected: false, pinned: false,
                                    hasDelay: true, delay: data.ms, pending: false, desc: "" })
            const text = findText(card, data.text)
            verify(text, "no text " + data.text)
            compare(String(text.color), data.color)
        }
        function findText(item, wanted) {
            if (item.text === wanted && item.visible)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findText(item.children[i], wanted)
                if (found)
                    return found
            }
            return null
        }

        function test_delayTestButtonRunsOnce() {
            const page = makePage()
            tryVerify(() => page.tabView && page.tabView.currentGroup === "G")
            const fab = findNamed(page, "delayTestButton")
            fab.healthcheck()
            fab.healthcheck()
            verify(fab.running)
            // The group's three proxies are pending, then answered.
            tryVerify(() => Probe.delayCalls() === 3)
            Probe.advance(150)
            tryVerify(() => !fab.running)
            compare(Probe.delayCalls(), 3)
        }

        function test_listUnfoldsAndFolds() {
            const page = makePage()
            page.pageState.setStyle("type", "list")
            const view = page.listView
            verify(view)
            tryCompare(view.listModel, "groupCount", 3)
            compare(view.listModel.rowCount(), 3)
            view.toggle("G")
            compare(view.entering, "G")
            // Three proxies in the columns of a 1000 wide view: one row.
            tryVerify(() => page.pageState.unfolded.indexOf("G") >= 0)
            compare(view.listModel.rowCount(), 3 + Math.ceil(3 / view.columns) - 1)
            view.toggle("G")
            compare(view.entering, "")
            tryCompare(view.listModel, "revision", view.listModel.revision)
            tryVerify(() => page.pageState.unfolded.length === 0)
        }

        function test_settingsWriteAndIconStyleFollowsTheStyle() {
            const page = makePage()
            const settings = createTemporaryObject(settingsComponent, root, { pageState: page.pageState })
            const iconSection = findNamed(settings, "section_iconStyle")
            verify(!iconSection.visible)
            mouseClick(findNamed(settings, "choice_list"))
            compare(Probe.styleType(), "list")
            verify(iconSection.visible)
            mouseClick(findNamed(settings, "choice_min"))
            compare(page.pageState.cardType, "min")
            // A third quick press would count as a double click.
            findNamed(settings, "choice_tab").clicked()
            compare(Probe.styleType(), "tab")
            verify(!iconSection.visible)
        }
    }
    Component {
        id: settingsComponent
        ProxiesSetting { width: 600; height: 600 }
    }
}
