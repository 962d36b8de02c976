import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import HomeTest

// The home shell at the mobile and desktop widths: which destinations the bar or the rail
// shows, pages built on first show and dropped or kept when left, and the order of back steps.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: homeComponent
        HomePage {}
    }
    Component {
        id: hostComponent
        NavigatorHost {
            anchors.fill: parent
            initialPage: homeComponent
        }
    }

    TestCase {
        id: test
        name: "HomeShell"
        when: windowShown
        property NavigatorHost host: null

        function open(width: int) {
            root.width = width
            HomeProbe.setViewSize(width, root.height)
            test.host = createTemporaryObject(hostComponent, root)
            verify(test.host)
            tryVerify(() => findChild(test.host, "homeFrame").item !== null)
        }
        function init() {
            HomeProbe.setFlags(true, true)
            HomeProbe.setSetting("minimizeOnExit", true)
            HomeProbe.setSetting("showLabel", true)
            HomeProbe.setPageLabel("dashboard")
            HomeProbe.clearRecords()
        }
        function cleanup() {
            root.height = 700
            Theme.motionScale = 0
            HomeProbe.setSetting("isAnimateToPage", false)
            while (Navigator.depth > 0)
                Navigator.pop()
            test.host = null
        }
        function labelsOf(prefix: string): var {
            const labels = []
            for (const label of ["dashboard", "proxies", "profiles", "login", "requests", "connections", "resources",
                                 "logs", "tools"]) {
                const item = findChild(test.host, prefix + label)
                if (item && item.visible)
                    labels.push(label)
            }
            return labels
        }
        function page(label: string): Item {
            return findChild(test.host, "page_" + label)
        }
        function select(prefix: string, label: string) {
            const item = findChild(test.host, prefix + label)
            verify(item, prefix + label)
            // The bar's and the rail's layouts place the destinations before the next frame.
            tryVerify(() => item.width > 0 && item.height > 0)
            waitForRendering(item)
            mouseClick(item)
            compare(HomeProbe.pageLabel(), label)
        }

        function test_nothingUntilTheViewHasASize() {
            HomeProbe.setViewSize(0, 0)
            test.host = createTemporaryObject(hostComponent, root)
            const frame = findChild(test.host, "homeFrame")
            verify(!frame.active)
            HomeProbe.setViewSize(1000, 0)
            verify(!frame.active)
            HomeProbe.setViewSize(1000, 700)
            verify(frame.active)
        }

        function test_barOrRail_data() {
            const mobile = ["dashboard", "proxies", "profiles", "login"]
            const desktop = ["dashboard", "proxies", "profiles", "login", "requests", "connections", "logs", "tools"]
            return [
                { tag: "500", width: 500, bar: true, labels: mobile },
                { tag: "600", width: 600, bar: true, labels: mobile },
                { tag: "601", width: 601, bar: false, labels: desktop },
                { tag: "1000", width: 1000, bar: false, labels: desktop },
            ]
        }
        function test_barOrRail(data) {
            open(data.width)
            const bar = findChild(test.host, "bottomBar")
            const sidebar = findChild(test.host, "sidebar")
            compare(bar.shown, data.bar)
            compare(sidebar.shown, !data.bar)
            compare(labelsOf(data.bar ? "bar_" : "rail_"), data.labels)
            // The visible part of the frame matches.
            tryCompare(bar, "height", data.bar ? 80 : 0)
            tryCompare(sidebar, "width", data.bar ? 0 : 96)
        }

        function test_flagsChangeTheDestinations() {
            open(1000)
            HomeProbe.setFlags(false, false)
            compare(labelsOf("rail_"), ["dashboard", "profiles", "login", "requests", "connections", "tools"])
            HomeProbe.setFlags(true, false)
            compare(labelsOf("rail_"), ["dashboard", "profiles", "login", "requests", "connections", "logs", "tools"])
        }

        function test_pagesBuildWhenShownAndKeepByTheirFlag() {
            open(1000)
            compare(HomeProbe.builds("dashboard"), 1)
            compare(HomeProbe.builds("profiles"), 0)
            select("rail_", "profiles")
            compare(HomeProbe.builds("profiles"), 1)
            const profiles = page("profiles").stack.currentItem
            profiles.value = 7
            verify(profiles.pageActive)
            // The dashboard is not kept: leaving dropped it, coming back builds it again.
            verify(!page("dashboard").stack)
            select("rail_", "dashboard")
            compare(HomeProbe.builds("dashboard"), 2)
            verify(!profiles.pageActive)
            verify(!page("profiles").enabled)
            select("rail_", "profiles")
            compare(HomeProbe.builds("profiles"), 1)
            compare(page("profiles").stack.currentItem.value, 7)
        }

        function test_selectedIndexFollowsTheLabel() {
            open(1000)
            HomeProbe.setPageLabel("tools")
            tryVerify(() => findChild(test.host, "toolsView") !== null)
            verify(findChild(test.host, "rail_tools").isSelected)
            // Narrowed, tools is no destination: the label stays, the bar marks the first one.
            root.width = 500
            HomeProbe.setViewSize(500, root.height)
            compare(HomeProbe.pageLabel(), "tools")
            verify(findChild(test.host, "bar_dashboard").isSelected)
            select("bar_", "login")
            verify(findChild(test.host, "bar_login").isSelected)
            verify(page("login").visible)
        }

        function test_backOnDesktopPopsThePageStackThenCloses() {
            open(1000)
            select("rail_", "profiles")
            const stack = page("profiles").stack
            const handle = stack.currentItem.pushDetail()
            // Pushed beside the rail, inside the page's own stack.
            compare(stack.depth, 2)
            compare(stack.currentItem.objectName, "detailPage")
            verify(findChild(test.host, "sidebar").shown)
            verify(Navigator.back())
            verify(handle.done)
            compare(stack.depth, 1)
            compare(HomeProbe.hides(), 0)
            // Nothing left to go back to on this page: the close request hides the window.
            verify(Navigator.back())
            tryVerify(() => HomeProbe.hides() === 1)
            compare(HomeProbe.pageLabel(), "profiles")
        }

        function test_backButtonOnlyWherePagesLieUnder() {
            open(1000)
            select("rail_", "profiles")
            const stack = page("profiles").stack
            const profiles = stack.currentItem
            verify(!findChild(profiles, "backButton").visible)
            stack.currentItem.pushDetail()
            verify(findChild(stack.currentItem, "backButton").visible)
            // Another destination has nothing under its page, whatever the profiles page holds.
            select("rail_", "login")
            verify(!findChild(page("login").stack.currentItem, "backButton").visible)
        }

        function test_backAsksThePageFirst() {
            open(1000)
            select("rail_", "profiles")
            const profiles = page("profiles").stack.currentItem
            profiles.addLayer()
            verify(Navigator.back())
            verify(!profiles.holdsLayer)
            compare(HomeProbe.hides(), 0)
            verify(Navigator.back())
            tryVerify(() => HomeProbe.hides() === 1)
        }

        function test_backOnMobileUsesTheRootStack() {
            open(500)
            select("bar_", "profiles")
            const stack = page("profiles").stack
            stack.currentItem.pushDetail()
            // No page stack of its own in the mobile view: the detail covers the frame.
            compare(stack.depth, 1)
            compare(Navigator.depth, 1)
            verify(Navigator.back())
            compare(Navigator.depth, 0)
            compare(HomeProbe.hides(), 0)
            verify(Navigator.back())
            tryVerify(() => HomeProbe.hides() === 1)
        }

        function test_leavingTheDashboardDropsItsStack() {
            open(1000)
            const handle = page("dashboard").stack.currentItem.pushDetail()
            select("rail_", "profiles")
            verify(handle.done)
            compare(Navigator.depth, 0)
            // Back on the profiles page closes: nothing of the dashboard is left to go back to.
            verify(Navigator.back())
            tryVerify(() => HomeProbe.hides() === 1)
        }

        function test_narrowingDropsPagesPushedBesideTheRail() {
            open(1000)
            select("rail_", "profiles")
            const stack = page("profiles").stack
            const handle = stack.currentItem.pushDetail()
            root.width = 500
            HomeProbe.setViewSize(500, root.height)
            verify(handle.done)
            compare(stack.depth, 1)
            compare(Navigator.depth, 0)
        }

        function test_slidesOnlyInTheMobileViewWhenAsked_data() {
            return [
                { tag: "mobile", width: 500, animate: true, slides: true },
                { tag: "mobile, setting off", width: 500, animate: false, slides: false },
                { tag: "desktop", width: 1000, animate: true, slides: false },
            ]
        }
        function test_slidesOnlyInTheMobileViewWhenAsked(data) {
            HomeProbe.setSetting("isAnimateToPage", data.animate)
            // Real durations: the page view reads them when it is made.
            Theme.motionScale = 1
            open(data.width)
            const pageView = findChild(test.host, "pageView")
            select(data.width > 600 ? "rail_" : "bar_", "profiles")
            compare(pageView.sliding, data.slides)
            tryVerify(() => !pageView.sliding)
            compare(pageView.position, 2)
        }

        // Destinations below the rail's end are announced by a fading edge with an arrow that scrolls on.
        function test_railShowsThatItScrolls() {
            root.height = 480
            HomeProbe.setViewSize(1000, 480)
            open(1000)
            const list = findChild(test.host, "railList")
            const above = findChild(test.host, "railMoreAbove")
            const below = findChild(test.host, "railMoreBelow")
            tryVerify(() => list.height > 0 && list.contentHeight > list.height)
            verify(below.visible)
            verify(!above.visible)
            mouseClick(below)
            verify(list.contentY > 0)
            verify(above.visible)
            list.contentY = list.contentHeight - list.height
            verify(!below.visible)
            mouseClick(above)
            verify(below.visible)

            // Without labels everything fits: no cue.
            HomeProbe.setSetting("showLabel", false)
            root.height = 700
            HomeProbe.setViewSize(1000, 700)
            tryVerify(() => list.contentHeight <= list.height)
            verify(!below.visible && !above.visible)
        }

        function test_toggleLabels() {
            open(1000)
            const rail = findChild(test.host, "rail_profiles")
            compare(rail.implicitHeight, 72)
            mouseClick(findChild(test.host, "toggleLabels"))
            verify(!HomeProbe.setting("showLabel"))
            compare(rail.implicitHeight, 56)
        }
    }
}
