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

        function test_selectionFlows() {
            // A selector takes the pick at once.
            const g = makeCard({ groupName: "G", groupType: "Selector", proxyName: "B", proxyType: "Shadowsocks" })
            mouseClick(g)
            compare(Probe.stored("G"), "B")
            tryVerify(() => g.cardState.selected)
            // A url-test group: tapping the pinned proxy clears the pin, tapping again pins it.
            const u = makeCard({ groupName: "U", groupType: "URLTest", proxyName: "A", proxyType: "Shadowsocks" })
            mouseClick(u)
            compare(Probe.stored("U"), "A")
            tryVerify(() => u.cardState.pinned)
            mouseClick(u)
            compare(Probe.stored("U"), "")
            verify(!u.cardState.pinned)
            mouseClick(u)
            compare(Probe.stored("U"), "A")
            // A load-balance group takes no pick: a warning, nothing stored.
            const l = makeCard({ groupName: "L", groupType: "LoadBalance", proxyName: "A", proxyType: "Shadowsocks" })
            mouseClick(l)
            compare(Probe.stored("L"), "")
            compare(Probe.warnings(), 1)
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
            const card = makeCard({ groupName: "G", groupType: "Selector", proxyName: "C", proxyType: "Shadowsocks",
                                    cardType: "shrink" })
            Probe.setDelay("C", data.ms)
            tryCompare(card.cardState, "delay", data.ms)
            const text = findText(card, data.text)
            verify(text, "no text " + data.text + " delay " + card.cardState.delay + " pending " + card.cardState.pending)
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
