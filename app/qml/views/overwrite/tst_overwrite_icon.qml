import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import OverwriteIconTest

// The icon editor pushed on the nested editing sheet of a proxy group, as the group sheet does:
// the history from a real database, previews from a local HTTP server through the icon cache, and
// the one result it hands back.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: blankPage
        Item {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: blankPage
    }

    // The group sheet's first page: its icon row pushes the editor and writes back what it finishes
    // with, popping the editor if it is still on top.
    Component {
        id: groupPage
        AdaptiveSheetScaffold {
            id: page
            objectName: "groupPage"
            title: "Group"
            property var results: []
            function openIcon() {
                const view = page.StackView.view
                const editor = view.push(iconEditView, { icon: TestProbe.groupIcon(page.Scope.stateScope) })
                editor.finished.connect(icon => {
                    page.results = page.results.concat([icon])
                    TestProbe.setGroupIcon(page.Scope.stateScope, icon)
                    if (view.currentItem === editor)
                        view.pop()
                })
            }
            Item {
                implicitWidth: 360
                implicitHeight: 200
            }
        }
    }
    Component {
        id: iconEditView
        IconEditView {}
    }

    TestCase {
        name: "IconEditView"
        when: windowShown

        property var sheet: null
        property var group: null
        property var editor: null

        function initTestCase() {
            // The served pictures that history rows show are in the cache from the start.
            TestProbe.cacheIcons([TestProbe.url("/red.png"), TestProbe.url("/blue.png")])
        }
        function init() {
            TestProbe.reset()
            Theme.motionScale = 0
        }
        function cleanup() {
            Theme.motionScale = 0
            while (Navigator.depth > 0)
                Navigator.pop()
            sheet = group = editor = null
            // Debounced refreshes of the last test run now, against a closed editor.
            TestProbe.advance(1000)
            root.width = 1000
        }
        // The group sheet at this width on a group with this icon, the editor pushed on it.
        function open(icon, width) {
            root.width = width || 1000
            sheet = TestProbe.openGroup(host, groupPage, icon || "").item
            verify(sheet)
            tryVerify(() => findChild(sheet, "groupPage") !== null)
            group = findChild(sheet, "groupPage")
            group.openIcon()
            tryCompare(sheet.pagedSheet, "depth", 2)
            editor = sheet.pagedSheet.currentPage
            compare(editor.objectName, "iconEditView")
            return editor
        }
        function state() { return editor.editState }
        function type(text) {
            editor.field.text = text
        }
        function settleRecords(expected) {
            tryCompare(state(), "records", expected)
        }
        function rows() {
            const list = editor.recordList
            list.forceLayout()
            const shown = []
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i)
                if (item)
                    shown.push(item)
            }
            return shown
        }
        function dialog() {
            const route = host.routes[host.routes.length - 1]
            return route && route.popup && route.popup.text !== undefined ? route.popup : null
        }
        function scopeIcon() { return TestProbe.groupIcon(sheet.state.stateScope) }

        readonly property var history: [
            TestProbe.url("/blue.png"), TestProbe.url("/flags/hk.svg"), TestProbe.url("/red.png"),
            TestProbe.url("/flags/jp.png"),
        ]

        function test_historyMostRecentFirstAndFilteredByTheText() {
            TestProbe.setHistory(history)
            open("", 500)
            compare(editor.field.text, "")
            settleRecords(history)
            const shown = rows()
            compare(shown.length, 4)
            compare(shown.map(r => r.Scope.itemPosition), [Scope.Start, Scope.Middle, Scope.Middle, Scope.End])
            compare(shown[1].title, TestProbe.url("/flags/hk.svg"))
            // Typing waits for a pause of 600 ms; only the text at its end is used.
            type("flag")
            TestProbe.advance(400)
            type("flags/")
            TestProbe.advance(599)
            compare(state().records, history)
            TestProbe.advance(1)
            settleRecords([TestProbe.url("/flags/hk.svg"), TestProbe.url("/flags/jp.png")])
            compare(rows().map(r => r.Scope.itemPosition), [Scope.Start, Scope.End])
            // The search is case-blind and a single match is a whole group.
            type("HK.SVG")
            TestProbe.advance(600)
            settleRecords([TestProbe.url("/flags/hk.svg")])
            compare(rows()[0].Scope.itemPosition, Scope.StartAndEnd)
            // Characters of the pattern language match themselves.
            type("%")
            TestProbe.advance(600)
            settleRecords([])
            const switcher = findChild(editor, "iconRecordsSwitcher")
            verify(switcher.isEmpty)
            tryVerify(() => switcher.emptyItem !== null && switcher.emptyItem.label === "No records")
        }

        function test_openingWithAnIconFiltersByIt() {
            TestProbe.setHistory(history)
            open(TestProbe.url("/red.png"), 1000)
            compare(editor.field.text, TestProbe.url("/red.png"))
            settleRecords([TestProbe.url("/red.png")])
        }

        function test_emptyHistoryShowsTheEmptyState() {
            TestProbe.setHistory([])
            open("", 1000)
            const switcher = findChild(editor, "iconRecordsSwitcher")
            tryVerify(() => switcher.emptyItem !== null)
            compare(switcher.emptyItem.label, "No records")
            compare(state().records, [])
        }

        function test_previewOfAnImage_data() {
            return [
                { tag: "png, mobile", path: "/green.png", width: 500, svg: false },
                { tag: "svg, desktop", path: "/mark.svg", width: 1000, svg: true },
            ]
        }
        function test_previewOfAnImage(data) {
            TestProbe.setHistory([])
            open("", data.width)
            const card = findChild(editor, "iconUrlCard")
            const row = findChild(editor, "iconSourceRow")
            // Without a picture the field fills the row.
            compare(card.width, row.width)
            type(TestProbe.url(data.path))
            TestProbe.advance(600)
            tryVerify(() => state().previewPath.length > 0)
            compare(state().previewSvg, data.svg)
            tryCompare(state(), "fetching", false)
            compare(state().layoutFactor, 1)
            compare(state().previewOpacity, 1)
            const image = findChild(editor, "iconPreviewImage")
            tryCompare(image, "ready", true)
            verify(findChild(editor, "iconPreview").visible)
            compare(card.width, row.width - editor.rowHeight - 12)
            // No error dialog, nothing recorded by looking.
            compare(Navigator.depth, 1)
            compare(TestProbe.history(), [])
        }

        function test_noPreview_data() {
            return [
                { tag: "an answer that is no image", path: "/page.png", fetched: true },
                { tag: "an answer beyond the size limit", path: "/big.png", fetched: true },
                { tag: "an SVG at an address without .svg", path: "/mark-svg", fetched: true },
                { tag: "a picture at an address with .svg", path: "/picture.svg", fetched: true },
                { tag: "a local file", text: "local", fetched: false },
                { tag: "an ftp address", text: "ftp://127.0.0.1/red.png", fetched: false },
                { tag: "a plain word", text: "Proxy", fetched: false },
                { tag: "an inline image", text: "data:image/png;base64,iVBORw0KGgo=", fetched: false },
            ]
        }
        function test_noPreview(data) {
            TestProbe.setHistory([])
            open("", 1000)
            const text = data.path ? TestProbe.url(data.path) : data.text === "local" ? TestProbe.localPicture() : data.text
            type(text)
            TestProbe.advance(600)
            tryCompare(state(), "fetching", false)
            // A late answer would arrive now.
            wait(50)
            compare(state().previewPath, "")
            compare(state().layoutFactor, 0)
            verify(!findChild(editor, "iconPreview").visible)
            compare(findChild(editor, "iconUrlCard").width, findChild(editor, "iconSourceRow").width)
            compare(TestProbe.served().length > 0, data.fetched)
            // No error dialog: the editor is still the top of the only route.
            compare(Navigator.depth, 1)
            compare(sheet.pagedSheet.currentPage, editor)
        }

        function test_aSilentServerGivesNoPreviewOnceTheTimeLimitPasses() {
            TestProbe.setHistory([])
            open("", 1000)
            type(TestProbe.silentUrl("/slow.png"))
            TestProbe.advance(600)
            verify(state().fetching)
            wait(50)
            TestProbe.advance(14000)
            verify(state().fetching)
            TestProbe.advance(1000)
            tryCompare(state(), "fetching", false)
            compare(state().previewPath, "")
            compare(Navigator.depth, 1)
        }

        function test_previewOpensAndClosesInTwoSteps() {
            TestProbe.setHistory([])
            Theme.motionScale = 1
            open("", 1000)
            compare(state().duration, 600)
            type(TestProbe.url("/red.png"))
            TestProbe.advance(600)
            tryVerify(() => state().previewPath.length > 0)
            compare(state().progress, 0)
            // The first 60 %: the slot opens, the picture not shown yet.
            TestProbe.advance(192)
            fuzzyCompare(state().progress, 0.32, 0.001)
            verify(state().layoutFactor > 0.4 && state().layoutFactor < 0.7, state().layoutFactor)
            compare(state().previewOpacity, 0)
            TestProbe.advance(176)
            compare(state().layoutFactor, 1)
            // The last 40 %: it fades and grows in, overshooting before it settles.
            let largest = 0
            for (let i = 0; i < 15; ++i) {
                TestProbe.advance(16)
                largest = Math.max(largest, state().previewScale)
            }
            verify(largest > 1, largest)
            compare(state().progress, 1)
            compare(state().previewScale, 1)
            // Another address: the old picture hides backwards, and is gone once fully hidden.
            type(TestProbe.url("/page.png"))
            TestProbe.advance(600)
            TestProbe.advance(304)
            verify(state().progress > 0.4 && state().progress < 0.6, state().progress)
            verify(state().previewPath.length > 0)
            TestProbe.advance(304)
            compare(state().progress, 0)
            compare(state().previewPath, "")
        }

        function test_aNewPictureWhileHidingKeepsIt() {
            TestProbe.setHistory([])
            Theme.motionScale = 2
            open(TestProbe.url("/blue.png"), 1000)
            tryVerify(() => state().previewPath.length > 0)
            TestProbe.advance(1200)
            compare(state().progress, 1)
            const blue = state().previewPath
            type(TestProbe.url("/page.png"))
            TestProbe.advance(600)
            // Hiding; the cached picture comes back before it is gone.
            type(TestProbe.url("/blue.png"))
            TestProbe.advance(600)
            verify(state().progress > 0 && state().progress < 1, state().progress)
            compare(state().previewPath, blue)
            TestProbe.advance(1200)
            compare(state().progress, 1)
            compare(state().previewPath, blue)
        }

        // A history entry, or the typed address confirmed by the page's back button, is handed
        // back once and written to the group.
        function test_finishedOnce_data() {
            return [
                { tag: "a history entry, mobile", width: 500, leave: "choose", icon: "", typed: "old", expected: TestProbe.url("/flags/jp.png") },
                { tag: "a history entry, desktop", width: 1000, leave: "choose", icon: "x", typed: "", expected: TestProbe.url("/flags/jp.png") },
                { tag: "the back button, desktop", width: 1000, leave: "button", icon: "x", typed: TestProbe.url("/a.png"), expected: TestProbe.url("/a.png") },
                { tag: "the back button with an empty field, mobile", width: 500, leave: "button", icon: TestProbe.url("/a.png"), typed: "", expected: "" },
                { tag: "the back button with markup, desktop", width: 1000, leave: "button", icon: "", typed: "<b>plain</b>", expected: "<b>plain</b>" },
            ]
        }
        function test_finishedOnce(data) {
            TestProbe.setHistory([TestProbe.url("/flags/hk.svg"), TestProbe.url("/flags/jp.png")])
            open(data.icon, data.width)
            const spy = signalSpy.createObject(root, { target: editor, signalName: "finished" })
            type(data.typed)
            if (data.leave === "choose") {
                type("")
                TestProbe.advance(600)
                settleRecords([TestProbe.url("/flags/hk.svg"), TestProbe.url("/flags/jp.png")])
                mouseClick(rows()[1])
            } else {
                mouseClick(findChild(editor, "sheetBackButton"))
            }
            tryCompare(sheet.pagedSheet, "depth", 1)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], data.expected)
            compare(group.results, [data.expected])
            compare(scopeIcon(), data.expected)
            // The sheet stays open on the group page.
            compare(Navigator.depth, 1)
            compare(sheet.pagedSheet.currentPage, group)
            spy.destroy()
        }

        // A system back cancels the edit: the page leaves, nothing is handed back and the group
        // keeps its icon, whatever the field holds.
        function test_systemBackLeavesTheIconUnchanged_data() {
            return [
                { tag: "Escape, desktop", width: 1000, key: true, icon: TestProbe.url("/a.png"), typed: TestProbe.url("/b.png") },
                { tag: "Escape with an empty field, mobile", width: 500, key: true, icon: TestProbe.url("/a.png"), typed: "" },
                { tag: "the back key, no icon", width: 1000, key: false, icon: "", typed: TestProbe.url("/b.png") },
            ]
        }
        function test_systemBackLeavesTheIconUnchanged(data) {
            TestProbe.setHistory([TestProbe.url("/flags/hk.svg")])
            open(data.icon, data.width)
            const spy = signalSpy.createObject(root, { target: editor, signalName: "finished" })
            editor.field.forceActiveFocus()
            type(data.typed)
            if (data.key)
                keyClick(Qt.Key_Escape)
            else
                Navigator.back()
            tryCompare(sheet.pagedSheet, "depth", 1)
            // A late debounced refresh of the left page changes nothing either.
            TestProbe.advance(600)
            compare(spy.count, 0)
            compare(group.results, [])
            compare(scopeIcon(), data.icon)
            compare(Navigator.depth, 1)
            compare(sheet.pagedSheet.currentPage, group)
            spy.destroy()
        }

        function test_closingTheSheetHandsBackNothing() {
            TestProbe.setHistory([])
            open(TestProbe.url("/a.png"), 1000)
            const spy = signalSpy.createObject(root, { target: editor, signalName: "finished" })
            type(TestProbe.url("/b.png"))
            // Closing with a page above the first asks first.
            sheet.state.handleClose()
            tryVerify(() => dialog() !== null)
            mouseClick(findChild(dialog().footer, "confirmButton"))
            tryCompare(Navigator, "depth", 0)
            compare(spy.count, 0)
            spy.destroy()
        }

        function test_iconAddressesArePlainText() {
            const text = "<img src=x>https://cdn.example/<b>bold</b>.png"
            TestProbe.setHistory([text])
            open("", 1000)
            settleRecords([text])
            const title = findChild(rows()[0], "tileTitle")
            compare(title.textFormat, Text.PlainText)
            compare(title.text, text)
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
