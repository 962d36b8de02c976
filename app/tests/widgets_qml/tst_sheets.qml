import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// Adaptive sheets: the extend is a page in the mobile view and a side sheet of the requested
// width on the desktop; a sheet's content fills it; the sheet scaffold's header picks a close or
// a back button; the paged sheet returns to its previous page; a side sheet's barrier asks for
// the blur where shader effects run; a page opened from a row in a sheet opens above the sheet.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: homePage
        Page {}
    }
    Component {
        id: scaffoldContent
        AdaptiveSheetScaffold {
            property var sheetActions: []
            title: "Details"
            actions: sheetActions
            ListView {
                objectName: "sheetList"
                implicitHeight: contentHeight
                model: 3
                delegate: Item { width: 10; height: 40 }
            }
        }
    }
    Component {
        id: bareContent
        Item {
            objectName: "bareContent"
        }
    }
    Component {
        id: pagedContent
        PagedSheet {
            id: paged
            nestedPop: result => Navigator.closeRouteOf(paged, result)
            initialPage: Component {
                AdaptiveSheetScaffold {
                    objectName: "firstPage"
                    title: "First"
                    implicitHeight: 300
                }
            }
        }
    }
    Component {
        id: secondPage
        AdaptiveSheetScaffold {
            objectName: "secondPage"
            title: "Second"
        }
    }

    Component {
        id: sameHeightPage
        AdaptiveSheetScaffold {
            objectName: "sameHeightPage"
            title: "Same height"
            implicitHeight: 300
        }
    }

    Component {
        id: containedPage
        Page {
            objectName: "containedPage"
        }
    }

    // A page that counts the presses it receives.
    Component {
        id: listPage
        Page {
            id: pressed
            objectName: "listPage"
            property int presses: 0
            MouseArea {
                anchors.fill: parent
                onClicked: pressed.presses++
            }
        }
    }
    // A sheet with one row of each kind that opens a page.
    Component {
        id: rowsContent
        AdaptiveSheetScaffold {
            title: "Options"
            Column {
                ListItem {
                    objectName: "openRow"
                    width: parent.width
                    kind: ListItem.Open
                    title: "Bypass domains"
                    page: listPage
                }
                ListItem {
                    objectName: "pushRow"
                    width: parent.width
                    title: "Push"
                    onTapped: Navigator.push(listPage)
                }
                OpenContainer {
                    objectName: "containerRow"
                    width: parent.width
                    height: 56
                    page: listPage
                    Rectangle {
                        width: 200
                        height: 56
                        color: "steelblue"
                    }
                }
            }
        }
    }

    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    OpenContainer {
        id: openContainer
        x: 40
        y: 300
        width: 200
        height: 56
        page: containedPage
        property var results: []
        onClosed: result => results.push(result)
        Rectangle {
            width: 200
            height: 56
            color: "steelblue"
        }
    }

    TestCase {
        name: "Sheets"
        when: windowShown

        function init() {
            Theme.motionScale = 0
            openContainer.results = []
            root.width = 1000
            // The window follows the root's width a little later.
            tryVerify(() => Overlay.overlay.width === root.width)
            while (Navigator.depth > 0)
                Navigator.pop()
        }
        function resultOf(handle) {
            const box = { done: false, value: "unset" }
            handle.finished.connect(r => { box.done = true; box.value = r })
            return box
        }
        function sheetOf(handle) {
            return host.routes[host.routes.length - 1].popup
        }

        function test_extendFollowsTheViewMode_data() {
            return [
                { tag: "mobile", width: 500, options: {}, page: true },
                { tag: "desktop", width: 1000, options: {}, page: false, sheetWidth: 360 },
                { tag: "desktop, wider", width: 1000, options: { maxWidth: 480 }, page: false, sheetWidth: 480 },
                { tag: "desktop, forced page", width: 1000, options: { forcePage: true }, page: true },
            ]
        }
        function test_extendFollowsTheViewMode(data) {
            root.width = data.width
            const handle = Navigator.showExtend(scaffoldContent, {}, data.options)
            compare(handle.kind, data.page ? "page" : "extend")
            const content = handle.item
            compare(content.Scope.sheetType, data.page ? Scope.Page : Scope.SideSheet)
            if (data.page) {
                compare(content.form, Scope.Page)
                verify(findChild(content, "scaffoldTitle") !== null)
            } else {
                const sheet = sheetOf(handle)
                tryCompare(sheet, "position", 1)
                compare(sheet.width, data.sheetWidth)
                // The content fills the sheet, whatever size it gave itself.
                compare(content.width, sheet.width)
                compare(content.height, sheet.height)
            }
            Navigator.back()
            tryVerify(() => handle.done)
        }

        function test_sheetWithUnboundedWidthTakesItsContentWidth() {
            const handle = Navigator.showSheet(bareContent, { implicitWidth: 520 }, { maxWidth: Number.MAX_VALUE })
            compare(sheetOf(handle).width, 520)
            Navigator.back()
        }

        function test_contentWithoutASizeStillFillsTheSheet_data() {
            return [{ tag: "mobile", width: 500 }, { tag: "desktop", width: 1000 }]
        }
        function test_contentWithoutASizeStillFillsTheSheet(data) {
            root.width = data.width
            const handle = Navigator.showSheet(bareContent)
            const sheet = sheetOf(handle)
            tryCompare(sheet, "position", 1)
            verify(sheet.height >= 56)
            compare(handle.item.width, sheet.width)
            compare(handle.item.height, sheet.height)
            Navigator.back()
        }

        // Without actions the close button stands alone at the right; with actions it leads.
        function test_headerButtons_data() {
            return [
                { tag: "bottom, no actions", width: 500, actions: false },
                { tag: "bottom, actions", width: 500, actions: true },
                { tag: "side, actions", width: 1000, actions: true },
            ]
        }
        function test_headerButtons(data) {
            root.width = data.width
            const actions = data.actions ? [ViewRecords.iconButton("check", () => {}, "Save")] : []
            const handle = Navigator.showSheet(scaffoldContent, { sheetActions: actions })
            const scaffold = handle.item
            const close = findChild(scaffold, "sheetCloseButton")
            verify(close && close.visible)
            const title = findChild(scaffold, "sheetTitle")
            if (data.actions)
                verify(close.x < title.x)
            else
                verify(close.x > title.x)
            compare(scaffold.inBottomSheet, data.width <= 600)
            verify(findChild(scaffold, "dragHandle").visible === scaffold.inBottomSheet)
            const result = resultOf(handle)
            mouseClick(close)
            tryVerify(() => result.done)
            compare(result.value, undefined)
        }

        function test_bottomSheetIsAsHighAsItsContent() {
            root.width = 500
            const handle = Navigator.showSheet(scaffoldContent)
            const sheet = sheetOf(handle)
            // Handle and header (64) above three rows of 40.
            compare(sheet.height, 64 + 120)
            Navigator.back()
        }

        function test_barrierTapDismisses() {
            const result = resultOf(Navigator.showSheet(scaffoldContent))
            tryCompare(sheetOf(null), "opened", true)
            mouseClick(host, 100, 300)
            tryVerify(() => result.done)
            compare(result.value, undefined)
        }

        // The container transform: the page grows out of the container onto the stack, and its
        // result reaches the container when it closes back into it.
        function test_containerOpensAPageAndTellsItsResult() {
            const handle = openContainer.open()
            compare(handle.kind, "page")
            tryVerify(() => host.currentPage === handle.item)
            compare(handle.item.objectName, "containedPage")
            compare(handle.item.width, host.width)
            Navigator.close(handle, "done")
            tryCompare(openContainer.results, "length", 1)
            compare(openContainer.results[0], "done")
            tryVerify(() => findChild(host, "containerSurface") === null)
            compare(Navigator.depth, 0)
        }

        // Escape while a container opens (motion on, a long run so that the close lands inside it)
        // turns the opening back from where it is, without a jump to a full-size surface; the page
        // never reaches the stack, and the page below, or the sheet the row lies in, stays usable.
        function surfacesIn(item) {
            let n = item.objectName === "containerSurface" ? 1 : 0
            for (let i = 0; i < item.children.length; ++i)
                n += surfacesIn(item.children[i])
            return n
        }
        function test_closingWhileOpeningTurnsBack_data() {
            return [
                { tag: "on the page stack", inSheet: false },
                { tag: "from a sheet's row", inSheet: true },
            ]
        }
        function test_closingWhileOpeningTurnsBack(data) {
            root.width = 500
            const below = host.currentPage
            let sheetHandle = null
            let container = openContainer
            if (data.inSheet) {
                sheetHandle = Navigator.showSheet(rowsContent)
                tryCompare(sheetOf(sheetHandle), "opened", true)
                container = findChild(sheetHandle.item, "containerRow")
                waitForRendering(container)
            }
            const depth = Navigator.depth
            container.transitionDuration = 4000
            Theme.motionScale = 1
            const result = { done: false }
            container.open().finished.connect(() => result.done = true)
            const surface = findChild(host, "containerSurface")
            verify(surface)
            const transform = surface.parent
            tryVerify(() => transform.time > 0.02)
            keyClick(Qt.Key_Escape)
            tryVerify(() => result.done)
            const from = transform.time
            const width = surface.width
            verify(from < 0.9)
            // The one surface shown is the one that was growing, and it shrinks from where it was.
            compare(surfacesIn(root.Window.window.contentItem), 1)
            tryVerify(() => transform.time < from, 2000)
            verify(surface.width <= width + 1)
            tryVerify(() => findChild(host, "containerSurface") === null, 4000)
            Theme.motionScale = 0
            compare(Navigator.depth, depth)
            tryVerify(() => host.topLayer === null)
            compare(host.currentPage, below)
            // The opening's end never comes: nothing is pushed afterwards.
            wait(100)
            compare(host.currentPage, below)
            // What lay below still works: the container opens its page again and back closes it.
            const again = { done: false }
            const handle = container.open()
            handle.finished.connect(() => again.done = true)
            tryVerify(() => host.currentPage === handle.item)
            keyClick(Qt.Key_Escape)
            tryVerify(() => again.done)
            tryVerify(() => host.currentPage === below && host.topLayer === null)
            compare(Navigator.depth, depth)
            container.transitionDuration = 300
            if (sheetHandle) {
                Navigator.back()
                tryVerify(() => sheetHandle.done)
            }
        }

        // A page above another in a paged sheet shows a back button that returns to it; closing
        // any page closes the whole sheet through its nested pop.
        function test_pagedSheetGoesBackThenCloses() {
            const handle = Navigator.showSheet(pagedContent)
            const paged = handle.item
            compare(paged.depth, 1)
            const first = findChild(paged, "firstPage")
            verify(findChild(first, "sheetCloseButton").visible)
            paged.push(secondPage, {})
            compare(paged.depth, 2)
            const second = findChild(paged, "secondPage")
            const back = findChild(second, "sheetBackButton")
            verify(back && back.visible)
            mouseClick(back)
            tryCompare(paged, "depth", 1)
            const result = resultOf(handle)
            Navigator.safeNestedPop(first, "saved")
            tryVerify(() => result.done)
            compare(result.value, "saved")
        }

        // A bottom sheet keeps its 28 px rounded top corners: what its content paints (the sheet
        // scaffold's surface and header, a paged sheet's surface and its pages) leaves the corner
        // outside the curve, in both schemes; a side sheet's corners stay square.
        function test_bottomSheetKeepsItsRoundedCorners_data() {
            return [
                { tag: "scaffold, light", content: scaffoldContent, dark: false },
                { tag: "scaffold, dark", content: scaffoldContent, dark: true },
                { tag: "paged sheet, light", content: pagedContent, dark: false },
                { tag: "paged sheet, dark", content: pagedContent, dark: true },
            ]
        }
        function test_bottomSheetKeepsItsRoundedCorners(data) {
            Theme.setSeed("#d8c0c3", data.dark)
            root.width = 500
            const handle = Navigator.showSheet(data.content)
            const sheet = sheetOf(handle)
            tryCompare(sheet, "opened", true)
            waitForRendering(sheet.contentItem)
            const at = sheet.contentItem.mapToItem(root, 0, 0)
            const image = grabImage(root)
            const sheetColor = Theme.surfaceContainerLow
            // Inside the curve at both top corners: the barrier, not the sheet.
            verify(!Qt.colorEqual(image.pixel(at.x + 2, at.y + 2), sheetColor), "top left " + image.pixel(at.x + 2, at.y + 2))
            verify(!Qt.colorEqual(image.pixel(at.x + sheet.width - 3, at.y + 2), sheetColor), "top right")
            // Below and beside the curve: the sheet.
            verify(Qt.colorEqual(image.pixel(at.x + 2, at.y + 40), sheetColor), "left edge " + image.pixel(at.x + 2, at.y + 40))
            verify(Qt.colorEqual(image.pixel(at.x + 40, at.y + 2), sheetColor), "top edge " + image.pixel(at.x + 40, at.y + 2))
            Navigator.back()
            tryVerify(() => handle.done)
            Theme.setSeed("#d8c0c3", false)
        }

        // While a paged bottom sheet changes pages (motion on, slowed down so that the check lands
        // inside the change), its top corners stay as round as before: what shows outside the curve
        // is what showed there before the change, and the page still fills the sheet's edges.
        // Two colours within a few levels of each other in every channel.
        function near(a, b) {
            const x = Qt.color(a), y = Qt.color(b)
            return Math.abs(x.r - y.r) < 0.02 && Math.abs(x.g - y.g) < 0.02 && Math.abs(x.b - y.b) < 0.02
        }
        function test_pagedSheetKeepsItsCornersWhilePagesChange_data() {
            return [{ tag: "push", pop: false }, { tag: "pop", pop: true }]
        }
        function test_pagedSheetKeepsItsCornersWhilePagesChange(data) {
            root.width = 500
            // The sheet takes its page change's length when it is made.
            Theme.motionScale = 2
            const handle = Navigator.showSheet(pagedContent)
            const sheet = sheetOf(handle)
            tryCompare(sheet, "opened", true, 5000)
            const paged = handle.item
            if (data.pop)
                paged.push(sameHeightPage, {})
            const stack = findChild(paged, "pagedSheetStack")
            tryCompare(stack, "busy", false)
            waitForRendering(sheet.contentItem)
            const at = sheet.contentItem.mapToItem(root, 0, 0)
            const points = [[at.x + 2, at.y + 2], [at.x + sheet.width - 3, at.y + 2]]
            const before = grabImage(root)
            const outside = points.map(p => before.pixel(p[0], p[1]))
            if (data.pop)
                paged.pop()
            else
                paged.push(sameHeightPage, {})
            tryCompare(stack, "busy", true)
            let checked = 0
            for (let i = 0; i < 40 && stack.busy; ++i) {
                wait(20)
                const image = grabImage(root)
                if (!stack.busy)
                    break
                for (let k = 0; k < points.length; ++k)
                    verify(near(image.pixel(points[k][0], points[k][1]), outside[k]),
                           "corner " + k + ": " + image.pixel(points[k][0], points[k][1]) + " instead of " + outside[k])
                // Below the curve the pages' surface still reaches the sheet's edge (the moving
                // pages are blended, so within a few levels).
                verify(near(image.pixel(at.x + 2, at.y + 200), Theme.surfaceContainerLow),
                       "left edge: " + image.pixel(at.x + 2, at.y + 200))
                ++checked
            }
            verify(checked > 0, "the page change ended before it was looked at")
            tryCompare(stack, "busy", false, 5000)
            Theme.motionScale = 0
            Navigator.back()
            tryVerify(() => handle.done, 5000)
            // The sheet leaves as slowly as it was made to.
            tryVerify(() => barrier() === null, 5000)
            // The window takes the desktop width back before the next test.
            root.width = 1000
            tryVerify(() => Overlay.overlay.width === 1000)
        }

        // The barrier the overlay made for the newest modal route.
        function barrier() {
            const items = Overlay.overlay.children
            for (let i = items.length - 1; i >= 0; --i)
                if (items[i].objectName === "barrier")
                    return items[i]
            return null
        }

        // A side sheet's barrier is labelled "Dismiss" and asks for the blur over the host where
        // the renderer runs shader effects; the software renderer (these tests) keeps the scrim
        // alone. Without blur, and under a bottom sheet, the scrim alone too. Closed, it is gone.
        function test_barrierBlursBehindSideSheets_data() {
            return [
                { tag: "side sheet", width: 1000, options: {}, blur: true },
                { tag: "side sheet without blur", width: 1000, options: { blur: false }, blur: false },
                { tag: "bottom sheet", width: 500, options: {}, blur: false },
            ]
        }
        function test_barrierBlursBehindSideSheets(data) {
            root.width = data.width
            const handle = data.width > 600 ? Navigator.showExtend(scaffoldContent, {}, data.options)
                                            : Navigator.showSheet(scaffoldContent)
            const sheet = sheetOf(handle)
            tryCompare(sheet, "opened", true)
            const b = barrier()
            verify(b)
            compare(b.Accessible.name, "Dismiss")
            compare(b.shaderEffects, false)
            compare(b.blurred, false)
            const blur = findChild(b, "barrierBlur")
            compare(blur.active, false)
            verify(findChild(b, "barrierScrim").visible)
            // A renderer with shader effects: the blur is asked for, over the host.
            b.shaderEffects = true
            compare(b.blurred, data.blur)
            compare(blur.active, data.blur)
            if (data.blur) {
                tryCompare(blur, "status", Loader.Ready)
                compare(blur.item.sources[0], host)
                compare(blur.item.width, b.width)
            }
            Navigator.back()
            tryVerify(() => barrier() === null)
        }

        // A row in a sheet opens its page above the sheet, in both views and for every kind of row
        // that opens one: the page takes the presses where the sheet lies, and back returns to the
        // sheet as it was.
        function test_pageFromASheetOpensAboveIt_data() {
            return [
                { tag: "open row, mobile (container transform)", width: 500, row: "openRow" },
                { tag: "open row, desktop (forced page)", width: 1000, row: "openRow" },
                { tag: "pushed page, desktop", width: 1000, row: "pushRow" },
                { tag: "pushed page, mobile", width: 500, row: "pushRow" },
                { tag: "container, desktop", width: 1000, row: "containerRow" },
            ]
        }
        function test_pageFromASheetOpensAboveIt(data) {
            root.width = data.width
            const sheetHandle = Navigator.showSheet(rowsContent)
            const sheet = sheetOf(sheetHandle)
            tryCompare(sheet, "opened", true)
            const content = sheetHandle.item
            const row = findChild(content, data.row)
            verify(row)
            waitForRendering(row)
            mouseClick(row)
            tryCompare(Navigator, "depth", 2)
            const page = Navigator.topRoute.item
            compare(page.objectName, "listPage")
            tryVerify(() => host.currentPage === page)
            tryVerify(() => page.visible && page.width === host.width)
            // A press in the middle of the sheet reaches the page.
            const p = sheet.contentItem.mapToItem(root, sheet.width / 2, sheet.height / 2)
            mouseClick(root, p.x, p.y)
            tryCompare(page, "presses", 1)
            verify(!sheetHandle.done)
            // Escape goes back from the page to the sheet, which is as it was and takes presses.
            keyClick(Qt.Key_Escape)
            tryCompare(Navigator, "depth", 1)
            tryVerify(() => host.topLayer === null)
            verify(!sheetHandle.done)
            verify(sheet.opened)
            compare(sheet.position, 1)
            compare(sheetHandle.item, content)
            compare(findChild(content, data.row), row)
            mouseClick(row)
            tryCompare(Navigator, "depth", 2)
            Navigator.back()
            tryCompare(Navigator, "depth", 1)
            Navigator.back()
            tryVerify(() => sheetHandle.done)
        }
    }
}
