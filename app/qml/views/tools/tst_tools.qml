import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import HomeTest

// The tools page (brand header taps, the "More" list, contact rows) and the start-up error screen.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: toolsComponent
        ToolsView {}
    }
    Component {
        id: hostComponent
        NavigatorHost {
            anchors.fill: parent
            initialPage: toolsComponent
        }
    }
    Component {
        id: errorComponent
        InitErrorScreen {
            anchors.fill: parent
        }
    }

    TestCase {
        id: test
        name: "Tools"
        when: windowShown

        function open(width: int): Item {
            root.width = width
            HomeProbe.setViewSize(width, root.height)
            const host = createTemporaryObject(hostComponent, root)
            verify(host)
            return host
        }
        function init() {
            HomeProbe.useFullTable(true)
            HomeProbe.setFlags(false, true)
            HomeProbe.setSetting("developerMode", false)
            HomeProbe.clearRecords()
        }
        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.pop()
        }
        function moreLabels(host: Item): var {
            const labels = []
            for (const label of ["login", "requests", "connections", "resources", "logs"])
                if (findChild(host, "more_" + label))
                    labels.push(label)
            return labels
        }

        function test_everyFifthTapEnablesDeveloperMode() {
            const host = open(1000)
            const header = findChild(host, "brandHeader")
            for (let i = 0; i < 4; ++i)
                mouseClick(header)
            verify(!HomeProbe.setting("developerMode"))
            mouseClick(header)
            verify(HomeProbe.setting("developerMode"))
            compare(HomeProbe.notices(), ["success:Developer mode is enabled."])
            for (let i = 0; i < 5; ++i)
                mouseClick(header)
            compare(HomeProbe.notices().length, 2)
        }

        function test_moreListsWhatTheViewDoesNotShow_data() {
            return [
                { tag: "mobile", width: 500, labels: ["login", "requests", "connections", "resources"] },
                { tag: "desktop", width: 1000, labels: ["resources"] },
            ]
        }
        function test_moreListsWhatTheViewDoesNotShow(data) {
            const host = open(data.width)
            compare(moreLabels(host), data.labels)
            verify(findChild(host, "moreHeader").visible)
            const resources = findChild(host, "more_resources")
            compare(resources.title, "Resources")
            compare(resources.subtitle, "Information about external resources")
            // Opened beside the content on desktop, as a page on mobile.
            mouseClick(resources)
            compare(Navigator.depth, 1)
            tryVerify(() => findChild(host, "resources") !== null)
            // A page covers the list on mobile (once it has grown out of the row); beside it the
            // list stays the current page.
            tryVerify(() => host.currentPage.objectName === (data.width > 600 ? "toolsView" : "resources"))
        }

        function test_noMoreItemsNoHeader() {
            HomeProbe.useFullTable(false)
            HomeProbe.setFlags(true, false)
            const host = open(1000)
            compare(moreLabels(host), [])
            verify(!findChild(host, "moreHeader").visible)
            verify(findChild(host, "contactSection").visible)
        }

        function test_brandAndContact() {
            const host = open(1000)
            compare(findChild(host, "appName").text, "Kyv Access")
            verify(/^V\d+(\.\d+)?$/.test(findChild(host, "versionText").text))
            compare(findChild(host, "webSite").title, "kyv.invalid")
            compare(findChild(host, "email").title, "support@kyv.invalid")
        }

        function test_initErrorScreen() {
            const screen = createTemporaryObject(errorComponent, root, { error: "boom", stackTrace: "#0 main" })
            compare(findChild(screen, "errorText").text, "boom")
            compare(findChild(screen, "stackTraceText").text, "#0 main")
            compare(findChild(screen, "headline").text,
                    "The application encountered a critical error during startup and cannot continue.")
            mouseClick(findChild(screen, "copyDetails"))
            compare(HomeProbe.clipboard(), "=== ERROR ===\nboom\n\n=== STACK TRACE ===\n#0 main")
            const snack = findChild(screen, "snackBar")
            verify(snack.shown)
            compare(snack.text, "Error details copied to clipboard")
            HomeProbe.advance(1999)
            verify(snack.shown)
            HomeProbe.advance(1)
            verify(!snack.shown)
        }
    }
}
