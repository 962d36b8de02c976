import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import WidgetsTest

// A page opened from a row of a sheet, clicked at as a user does while it comes in and goes out:
// the row opens the list page, then at each moment of its opening the page's back arrow, the
// sheet's close button and the row are clicked 30 ms apart, with motion on and the animations'
// time stepped by the test. Once a page's route has closed, what is left of it on the screen takes
// no press: nothing opens from it, and every route still open has its content.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: homePage
        Page {}
    }
    Component {
        id: listPage
        ListInputPage {}
    }
    // The rows of the system proxy's sheet: the bypass domains row opens the list page (a forced
    // page in the desktop view, growing out of the row in the mobile one); a container row grows
    // it out of itself in every view.
    Component {
        id: rowsContent
        AdaptiveSheetScaffold {
            title: "System proxy"
            Column {
                ConfigListInputItem {
                    objectName: "openRow"
                    width: parent.width
                    title: "Bypass domains"
                    value: ["a.example", "b.example", "c.example"]
                }
                OpenContainer {
                    objectName: "containerRow"
                    width: parent.width
                    height: 56
                    page: listPage
                    pageProperties: ({ title: "Bypass domains", items: ["a.example", "b.example"] })
                    Rectangle {
                        width: 200
                        height: 56
                        color: "steelblue"
                    }
                }
            }
        }
    }
    Component {
        id: pagedContent
        PagedSheet {
            id: paged
            nestedPop: result => Navigator.closeRouteOf(paged, result)
            initialPage: rowsContent
        }
    }

    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    // Routes opened while the list page's route had already closed.
    property bool pageClosed: false
    property var openedFromLeaving: []
    Connections {
        target: Navigator
        function onRoutesChanged() {
            const top = Navigator.topRoute
            if (root.pageClosed && top && top.kind === "dialog" && !top.done)
                root.openedFromLeaving.push(top.kind)
        }
    }

    TestCase {
        name: "PageLayer"
        when: windowShown

        function init() {
            TestClock.holdAnimations(true)
            Theme.motionScale = 1
        }
        function cleanup() {
            while (Navigator.depth > 0) {
                Navigator.back()
                settle()
            }
            Theme.motionScale = 0
            TestClock.holdAnimations(false)
            root.width = 1000
            root.pageClosed = false
        }
        // Runs the animations well past their ends.
        function settle() {
            for (let i = 0; i < 30; ++i) {
                TestClock.advanceAnimations(50)
                wait(0)
            }
        }
        // Waits until the item stays in one place on the screen (a bottom sheet follows its
        // content's height once that is laid out).
        function steady(item) {
            let last = null
            tryVerify(() => {
                const p = centre(item)
                const same = last !== null && p.x === last.x && p.y === last.y
                last = p
                wait(20)
                return same
            })
        }
        function step(ms) {
            TestClock.advanceAnimations(ms)
            wait(0)
        }
        function centre(item) {
            return item.mapToItem(root, item.width / 2, item.height / 2)
        }
        function clickAt(p) {
            mouseClick(root, p.x, p.y)
        }
        function shown(item, name) {
            const found = findChild(item, name)
            return found && found.visible && found.width > 0 ? found : null
        }

        // A sheet that is closing takes no press either: its row, clicked while the sheet slides
        // out, opens nothing over the view the sheet leaves.
        function test_aClosingSheetOpensNothing_data() {
            return [
                { tag: "side sheet", width: 1000, open: "sheet", content: rowsContent },
                { tag: "extend", width: 1000, open: "extend", content: rowsContent },
                { tag: "paged sheet", width: 1000, open: "sheet", content: pagedContent },
                { tag: "bottom sheet", width: 500, open: "sheet", content: rowsContent },
            ]
        }
        function test_aClosingSheetOpensNothing(data) {
            root.width = data.width
            tryVerify(() => Overlay.overlay.width === root.width)
            for (const moment of [0, 30, 60, 120]) {
                const sheet = data.open === "sheet" ? Navigator.showSheet(data.content) : Navigator.showExtend(data.content)
                settle()
                let row = null
                tryVerify(() => (row = shown(sheet.item, "openRow")) !== null)
                steady(row)
                const at = centre(row)
                clickAt(centre(shown(sheet.item, "sheetCloseButton")))
                verify(sheet.done)
                step(moment)
                clickAt(at)
                settle()
                compare(Navigator.depth, 0, "at " + moment)
            }
        }

        function test_clicksWhileAPageComesAndGoes_data() {
            const kinds = [
                { tag: "side sheet, forced page", width: 1000, open: "sheet", content: rowsContent, row: "openRow" },
                { tag: "side sheet, container", width: 1000, open: "sheet", content: rowsContent, row: "containerRow" },
                { tag: "extend, forced page", width: 1000, open: "extend", content: rowsContent, row: "openRow" },
                { tag: "paged sheet, forced page", width: 1000, open: "sheet", content: pagedContent, row: "openRow" },
                { tag: "bottom sheet, container", width: 500, open: "sheet", content: rowsContent, row: "openRow" },
                { tag: "extend as a page, container", width: 500, open: "extend", content: rowsContent, row: "openRow" },
            ]
            const sequences = [["back", "close", "back"], ["back", "row", "close"]]
            const rows = []
            for (const kind of kinds)
                for (const sequence of sequences)
                    rows.push(Object.assign({}, kind, { tag: kind.tag + ": " + sequence.join(", "), sequence: sequence }))
            return rows
        }
        function test_clicksWhileAPageComesAndGoes(data) {
            root.width = data.width
            tryVerify(() => Overlay.overlay.width === root.width)
            let row = null
            const openSheet = () => {
                const handle = data.open === "sheet" ? Navigator.showSheet(data.content) : Navigator.showExtend(data.content)
                settle()
                tryVerify(() => (row = shown(handle.item, data.row)) !== null, 1000, data.row)
                steady(row)
                return handle
            }
            let sheet = openSheet()
            // Where the user clicks: the row, the sheet's close button (the page's back arrow when
            // the sheet is a page), and the page's back arrow, measured once everything is open.
            const closeButton = shown(sheet.item, "sheetCloseButton") || shown(sheet.item, "backButton")
            verify(closeButton)
            const at = { row: centre(row), close: centre(closeButton) }
            clickAt(at.row)
            settle()
            compare(Navigator.depth, 2)
            const back = shown(Navigator.topRoute.item, "backButton")
            verify(back)
            at.back = centre(back)
            Navigator.back()
            settle()
            compare(Navigator.depth, 1)

            for (let moment = 0; moment <= 360; moment += 40) {
                const depth = Navigator.depth
                clickAt(at.row)
                compare(Navigator.depth, depth + 1, "at " + moment)
                root.pageClosed = false
                Navigator.topRoute.finished.connect(() => root.pageClosed = true)
                root.openedFromLeaving = []
                step(moment)
                for (const [i, click] of data.sequence.entries()) {
                    if (i > 0)
                        step(30)
                    clickAt(at[click])
                }
                settle()
                compare(root.openedFromLeaving, [], "at " + moment)
                // What is still open is whole: its content lives, and a page layer only holds a page.
                for (let i = 0; i < host.routes.length; ++i)
                    verify(host.routes[i].handle.item, "route " + i + " at " + moment)
                compare(host.routes.length, Navigator.depth)
                compare(host.topLayer !== null, host.routes.some(r => r.layer), "at " + moment)
                // Back to the sheet for the next moment, or open it again when the clicks closed it.
                while (Navigator.depth > 1 || (Navigator.depth === 1 && Navigator.topRoute !== sheet)) {
                    Navigator.back()
                    settle()
                }
                if (Navigator.depth === 0)
                    sheet = openSheet()
            }
        }
    }
}
